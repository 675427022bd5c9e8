/*
 * Feeds createAutoTarget with spectra of modelled speakers whose band edges are known, and checks
 * the limits found, what channels of a group share, and the error paths. speaker() sets up the
 * model, dbSpectrum() turns it into levels, and Group passes its two maps to createAutoTarget and
 * deletes the targets afterwards. endPoints() runs the search for one channel alone, which gives
 * the values that group results are compared with. A Group only points at its spectra, so they
 * must outlive its calls.
 */
#include "dsptoolbox/design/auto_target.h"
#include "dsptoolbox/design/target_curve.h"

#include "TargetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvotoolbox::targetParamS;
using halvotoolbox::Vector;

constexpr std::int32_t kRate = 48000;
// Half of kRate plus one, which makes one bin per hertz from 0 to 24000 Hz with both ends counted.
constexpr std::int32_t kBins = 24001;

Vector<float> dbSpectrum(const tgt_test::Speaker& s)
{
    const std::vector<float> v = tgt_test::dbSpectrum(s, kBins, kRate);
    Vector<float> out;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(out.assign(v.data(), static_cast<std::int32_t>(v.size())));
    return out;
}

tgt_test::Speaker speaker(double hpHz, double lpHz)
{
    tgt_test::Speaker s;
    s.hpHz = hpHz;
    s.lpHz = lpHz;
    return s;
}

// The targets of one call, deleted with the test.
struct Group {
    std::map<std::uint32_t, targetParamS*> targets;
    std::map<std::uint32_t, const Vector<float>*> spectra;
    ~Group()
    {
        // Entries that are still null need no check, since deleting a null pointer does nothing.
        for (auto& [ch, t] : targets)
            delete t;
    }
    void add(std::uint32_t channel, const Vector<float>& spectrum)
    {
        // The null entry asks for a target for this channel; run() replaces it on success.
        targets[channel] = nullptr;
        spectra[channel] = &spectrum;
    }
    // The default of -1 leaves the upper limit uncapped.
    ERR_CODE run(float maxUpperHz = -1.0f, std::int32_t rate = kRate)
    {
        return createAutoTarget(targets, spectra, rate, true, maxUpperHz);
    }
};

targetParamS endPoints(const Vector<float>& spectrum)
{
    targetParamS t;
    EXPECT_EQ(findSpectrumEndPoints(&t, spectrum.data, spectrum.size, 15.0f, kRate, true), OK);
    return t;
}

TEST(AutoTargetTest, SingleSpeakerGetsItsMinus12DbPointsAndPresetBreakpoints)
{
    const Vector<float> s = dbSpectrum(speaker(40.0, 18000.0));
    Group g;
    g.add(3, s);
    ASSERT_EQ(g.run(), OK);
    const targetParamS* t = g.targets.at(3);
    ASSERT_NE(t, nullptr);
    // The reference is the point 12 dB down on a fourth-order slope, well outside the corner:
    // about 29 Hz for a corner of 40 Hz. The tolerance of 1/12 octave is one semitone, some 6
    // percent.
    const double lowRef = tgt_test::butterworthLevelHz(40.0, 4, kRate, true, -12.0);
    const double highRef = tgt_test::butterworthLevelHz(18000.0, 4, kRate, false, -12.0);
    EXPECT_LT(std::abs(std::log2(t->lowLimitHz / lowRef)), 1.0 / 12.0) << t->lowLimitHz;
    EXPECT_LT(std::abs(std::log2(t->highLimitHz / highRef)), 1.0 / 12.0) << t->highLimitHz;
    EXPECT_FLOAT_EQ(t->tilt_per_oct, -0.5f);
    EXPECT_FALSE(t->HPSlopeOn);
    EXPECT_FALSE(t->LPSlopeOn);
    EXPECT_EQ(t->HPorder, 4);
    ASSERT_EQ(t->tgtBreakPoints.size(), 3u);
    EXPECT_GT(t->tgtBreakPoints.front().freq, t->lowLimitHz);
    EXPECT_FLOAT_EQ(t->tgtBreakPoints.back().freq, 0.8f * t->highLimitHz);
}

TEST(AutoTargetTest, GroupSharesTheWidestBand)
{
    const Vector<float> a = dbSpectrum(speaker(30.0, 15000.0));
    const Vector<float> b = dbSpectrum(speaker(60.0, 18000.0));
    const targetParamS ea = endPoints(a);
    const targetParamS eb = endPoints(b);
    // The test needs each speaker to be the wider one at one end: the first reaches lower, the
    // second higher. The shared band then has to mix the two, with the low limit of one and the
    // high limit of the other.
    ASSERT_LT(ea.lowLimitHz, eb.lowLimitHz);
    ASSERT_LT(ea.highLimitHz, eb.highLimitHz);

    Group g;
    g.add(0, a);
    g.add(1, b);
    ASSERT_EQ(g.run(), OK);
    for (std::uint32_t ch : {0u, 1u}) {
        const targetParamS* t = g.targets.at(ch);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->lowLimitHz, ea.lowLimitHz);
        EXPECT_EQ(t->highLimitHz, eb.highLimitHz);
    }
    // Corner frequencies stay those of each channel's own search.
    EXPECT_EQ(g.targets.at(1)->f_HP, eb.f_HP);
    // Equal limits must not mean a shared object, as Group deletes the target of each channel.
    EXPECT_NE(g.targets.at(0), g.targets.at(1));
}

TEST(AutoTargetTest, UpperLimitCapForSmallGroupsOnly)
{
    // A subwoofer whose own upper limit lies near 210 Hz.
    const Vector<float> sub = dbSpectrum(speaker(25.0, 150.0));
    const Vector<float> sub2 = dbSpectrum(speaker(22.0, 160.0));
    const float ownHigh = endPoints(sub).highLimitHz;
    ASSERT_GT(ownHigh, 150.0f);
    {
        Group g;
        g.add(0, sub);
        ASSERT_EQ(g.run(120.0f), OK);
        // The cap need not be met exactly: a limit from 60 to 120 Hz passes.
        EXPECT_GE(g.targets.at(0)->highLimitHz, 60.0f);
        EXPECT_LE(g.targets.at(0)->highLimitHz, 120.0f);
    }
    {
        Group g;
        g.add(0, sub);
        g.add(1, sub2);
        ASSERT_EQ(g.run(120.0f), OK);
        EXPECT_GE(g.targets.at(1)->highLimitHz, 60.0f);
        EXPECT_LE(g.targets.at(1)->highLimitHz, 120.0f);
    }
    {
        Group g;
        g.add(0, sub);
        ASSERT_EQ(g.run(-1.0f), OK);
        EXPECT_EQ(g.targets.at(0)->highLimitHz, ownHigh);
    }
    {
        Group g;
        g.add(0, sub);
        g.add(1, sub2);
        // With a third channel the same cap of 120 Hz has no effect, and the limit stays above 150
        // Hz. Two channels may use one spectrum, since only its address is kept.
        g.add(2, sub);
        ASSERT_EQ(g.run(120.0f), OK);
        EXPECT_GT(g.targets.at(2)->highLimitHz, 150.0f);
    }
}

TEST(AutoTargetTest, FailuresLeaveNoTargets)
{
    const Vector<float> tweeter = dbSpectrum(speaker(2000.0, 20000.0));
    const Vector<float> woofer = dbSpectrum(speaker(40.0, 18000.0));
    Vector<float> tooShort;
    // Five bins are too few for the end point search.
    ASSERT_TRUE(tooShort.assign(woofer.data, 5));
    {
        Group g;
        EXPECT_EQ(g.run(), CREATEAUTOTARGET_INVALID_INPUT);
    }
    {
        // Rejected calls empty the map too: the caller's null entries are no result.
        Group g;
        g.add(0, woofer);
        // Channel 7 has a target entry but no spectrum: both maps must hold the same channels.
        g.targets[7] = nullptr;
        EXPECT_EQ(g.run(), CREATEAUTOTARGET_INVALID_INPUT);
        EXPECT_TRUE(g.targets.empty());
    }
    {
        Group g;
        g.add(0, woofer);
        // Only the rate differs from a call that succeeds.
        EXPECT_EQ(g.run(-1.0f, 32000), CREATEAUTOTARGET_INVALID_INPUT);
        EXPECT_TRUE(g.targets.empty());
    }
    {
        Group g;
        g.add(0, woofer);
        g.add(1, woofer);
        g.spectra[1] = nullptr;
        EXPECT_EQ(g.run(), CREATEAUTOTARGET_INVALID_INPUT);
        EXPECT_TRUE(g.targets.empty());
    }
    {
        // The capped upper limit falls below the tweeter's lower limit.
        Group g;
        g.add(0, tweeter);
        EXPECT_EQ(g.run(120.0f), CREATEAUTOTARGET_FAILED_TO_FIND_COMMON_LIMITS);
        EXPECT_TRUE(g.targets.empty());
    }
    {
        // The second channel's search fails after the first target was made.
        Group g;
        g.add(0, woofer);
        g.add(1, tooShort);
        // The error code of the search is passed on unchanged, and the target already made for
        // channel 0 is not left in the map.
        EXPECT_EQ(g.run(), FINDSPECTRUMENDPOINTS_INVALID_INDATA);
        EXPECT_TRUE(g.targets.empty());
    }
}

} // namespace
