/*
 * Tests the filter that corrects a measurement microphone from its calibration curve, and the
 * check that accepts or rejects such curves. Most tests pass a curve through one helper, which
 * owns the returned taps, and then compare the filter's magnitude with a Python calculation or
 * with figures worked out by hand. The correction is relative to a level reference taken from the
 * middle of the curve, so a constant offset in a curve must vanish. The error cases pin which code
 * comes back for which kind of bad input.
 */
#include "dsptoolbox/design/miccal_filter.h"
#include "dsptoolbox/primitives/htb_alloc.h"

#include "TargetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvo::test::TempDir;
using halvotoolbox::targetBreakPointS;
using Curve = std::vector<targetBreakPointS>;

// Blocks from the toolbox must go back through htb_free, not delete[]. unique_ptr skips the
// deleter for a null pointer, so a failed design needs no special case.
struct HtbFree {
    void operator()(float* p) const { htb_free(p); }
};
using HtbFloats = std::unique_ptr<float[], HtbFree>;

constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kLength = 8880; // 0.185 s at 48 kHz, as the measurement job asks

// A realistic measurement microphone: flat in the mids, a small bass droop, a presence
// rise and a top-octave roll-off; the curve ends at 20 kHz.
Curve typicalMic()
{
    return {{10.0f, -3.0f}, {20.0f, -1.2f}, {50.0f, -0.3f}, {100.0f, 0.0f}, {500.0f, 0.1f}, {1000.0f, 0.0f},
        {3000.0f, 0.4f}, {6000.0f, 1.5f}, {10000.0f, 2.5f}, {15000.0f, 1.0f}, {20000.0f, -2.0f}};
}

// Starts from a null pointer so that the routine allocates the block, then takes ownership of it.
// A wrong code is only recorded and the test continues, so callers assert that the result is
// non-null before they index it. Error cases can drop the result, which frees whatever was
// returned.
HtbFloats design(const Curve& curve, std::int32_t length = kLength, std::int32_t rate = kRate, ERR_CODE expect = OK)
{
    float* out = nullptr;
    EXPECT_EQ(designMicCalFilter(&out, length, curve, rate), expect);
    return HtbFloats(out);
}

// The script reads the curve as interleaved doubles (frequency, gain, frequency, gain) and writes
// one linear magnitude per bin, the bins evenly spaced from 0 Hz to half the rate. The result is
// read before the temporary directory goes out of scope.
std::vector<double> referenceMagnitude(const Curve& curve, std::int32_t length, std::int32_t rate)
{
    TempDir dir;
    std::vector<double> pts;
    for (const auto& p : curve) {
        pts.push_back(p.freq);
        pts.push_back(p.gain);
    }
    halvo::test::writeDoubles(dir / "p.bin", pts);
    halvo::test::runPython("tgt_miccal.py",
        {(dir / "p.bin").string(), (dir / "m.bin").string(), std::to_string(rate), std::to_string(length)});
    return halvo::test::readDoubles(dir / "m.bin");
}

TEST(ValidateMicCalCurveTest, AcceptsAndRejects)
{
    const Curve eight {{20.0f, -2.0f}, {50.0f, 0.0f}, {100.0f, 1.0f}, {1000.0f, 0.0f}, {3000.0f, 2.0f}, {8000.0f, 5.0f},
        {12000.0f, 10.0f}, {20000.0f, -10.0f}};
    EXPECT_TRUE(validateMicCalCurve(eight));

    // Edits a copy of the accepted curve, so each case differs from a valid one only by its own
    // edit and the cases do not affect each other.
    auto changed = [&](auto edit) {
        Curve c = eight;
        edit(c);
        return c;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Curve curve;
    };
    const std::vector<Case> rejected {
        {"seven points", changed([](Curve& c) {
             c.pop_back();
             c.back().freq = 12000.0f;
         })},
        {"repeated frequency", changed([](Curve& c) { c[3].freq = c[2].freq; })},
        {"falling frequency", changed([](Curve& c) { c[3].freq = 90.0f; })},
        {"first at 6000 Hz", changed([](Curve& c) {
             // Five points leave and five enter, giving 6000, 7000, 7500, 7800, 7900, 8000, 12000
             // and 20000 Hz. The curve still has eight rising points, so only its late start can
             // be the reason for rejection.
             c.erase(c.begin(), c.begin() + 5);
             c.insert(c.begin(), {{6000.0f, 0}, {7000.0f, 0}, {7500.0f, 0}, {7800.0f, 0}, {7900.0f, 0}});
         })},
        {"last at 9000 Hz", changed([](Curve& c) {
             // Both points move because the order must stay rising: 8000, 8500, 9000 Hz. Changing
             // the last one alone would leave it below 12000 Hz and test the order instead.
             c[6].freq = 8500.0f;
             c[7].freq = 9000.0f;
         })},
        {"gain above 100 dB", changed([](Curve& c) { c[2].gain = 100.5f; })},
        {"gain below -200 dB", changed([](Curve& c) { c[2].gain = -200.5f; })},
        {"NaN gain", changed([&](Curve& c) { c[4].gain = nan; })},
        {"infinite gain", changed([&](Curve& c) { c[4].gain = -inf; })},
        {"NaN frequency", changed([&](Curve& c) { c[4].freq = nan; })},
        {"infinite last frequency", changed([&](Curve& c) { c[7].freq = inf; })},
    };
    for (const Case& c : rejected)
        EXPECT_FALSE(validateMicCalCurve(c.curve)) << c.name;
    // The limits themselves are allowed: a first point at 0 Hz and a gain of exactly -200 dB pass,
    // whereas -200.5 dB was rejected above.
    EXPECT_TRUE(validateMicCalCurve(changed([](Curve& c) {
        c[0].freq = 0.0f;
        c[2].gain = -200.0f;
    })));
}

TEST(DesignMicCalFilterTest, FlatCurveGivesUnitImpulse)
{
    Curve flat = typicalMic();
    // With 4 dB everywhere the reference is also 4 dB, which leaves a 0 dB correction at all
    // frequencies. Its minimum-phase form is a single 1 at tap 0.
    for (auto& p : flat)
        p.gain = 4.0f; // removed by the level reference
    const HtbFloats h = design(flat);
    ASSERT_TRUE(h);
    EXPECT_NEAR(h[0], 1.0f, 1e-5f);
    float tail = 0.0f;
    for (std::int32_t i = 1; i < kLength; ++i)
        tail = std::max(tail, std::abs(h[i]));
    EXPECT_LT(tail, 1e-5f);
}

TEST(DesignMicCalFilterTest, InvertsTheCurveWithBoundedBoost)
{
    struct Case {
        const char* name;
        Curve curve;
        std::int32_t rate;
        std::int32_t length;
    };
    // A microphone 30 dB low over an octave around 2 kHz (a damaged capsule), the curve
    // densely sampled elsewhere so that the level reference stays near 0 dB: the
    // correction is bent towards 18 dB and never exceeds it.
    const Curve dip {{10.0f, -3.0f}, {20.0f, -1.2f}, {50.0f, -0.3f}, {100.0f, 0.0f}, {150.0f, 0.0f}, {200.0f, 0.0f},
        {300.0f, 0.0f}, {400.0f, 0.0f}, {500.0f, 0.0f}, {600.0f, 0.0f}, {700.0f, 0.0f}, {800.0f, 0.0f}, {1000.0f, 0.0f},
        {1200.0f, 0.0f}, {1500.0f, -30.0f}, {3000.0f, -30.0f}, {3600.0f, 0.0f}, {4000.0f, 0.0f}, {5000.0f, 0.5f},
        {6000.0f, 1.0f}, {7000.0f, 1.5f}, {10000.0f, 2.5f}, {20000.0f, -2.0f}};
    const std::vector<Case> cases {
        {"typical at 48 kHz", typicalMic(), 48000, 8880},
        {"typical at 44.1 kHz", typicalMic(), 44100, 8159},
        {"30 dB dip", dip, 48000, 8880},
    };
    for (const Case& c : cases) {
        const HtbFloats h = design(c.curve, c.length, c.rate);
        ASSERT_TRUE(h) << c.name;
        const std::vector<double> ref = referenceMagnitude(c.curve, c.length, c.rate);
        const auto bins = static_cast<std::int32_t>(ref.size());
        std::vector<double> hz;
        std::vector<double> expectDb;
        // The sweep stops 500 Hz short of half the rate. Each frequency is snapped to the nearest
        // reference bin and the filter is measured at that bin's exact frequency, so no
        // interpolation error enters. With 4097 bins at 48 kHz, for example, 1000 Hz gives 171.17,
        // hence bin 171 at about 1002 Hz.
        for (double f : tgt_test::logFrequencies(20.0, c.rate / 2.0 - 500.0, 240)) {
            const auto k = static_cast<std::int32_t>(f / (c.rate / 2.0) * (bins - 1) + 0.5);
            hz.push_back(static_cast<double>(k) / (bins - 1) * (c.rate / 2.0));
            expectDb.push_back(20.0 * std::log10(ref[k]));
        }
        const std::vector<double> got = tgt_test::firMagnitudeDb(h.get(), c.length, hz, c.rate);
        double peak = -100.0;
        for (std::size_t i = 0; i < hz.size(); ++i) {
            EXPECT_NEAR(got[i], expectDb[i], 0.5) << c.name << " at " << hz[i] << " Hz";
            peak = std::max(peak, got[i]);
        }
        EXPECT_LE(peak, 18.0 + 0.1) << c.name;
        // The point count tells the cases apart: the dip curve has 23 points, the typical one 11.
        // Another case with 23 points would also have to reach 16 dB here.
        if (c.curve.size() == dip.size()) {
            EXPECT_GT(peak, 16.0) << c.name; // the dip is boosted, only limited
        }
        // Faded out: the last tap is scaled by the smallest gain of the half window.
        EXPECT_LT(std::abs(h[c.length - 1]), 1e-6f) << c.name;
    }
}

TEST(DesignMicCalFilterTest, CurveEndingAt20kHzIsHeldFlatToNyquist)
{
    Curve c = typicalMic();
    c.back().gain = -6.0f;
    const HtbFloats h = design(c);
    ASSERT_TRUE(h);
    // Level reference: mean of the points strictly between 100 Hz and 8 kHz.
    const double mean = (0.1 + 0.0 + 0.4 + 1.5) / 4.0;
    const std::vector<double> db = tgt_test::firMagnitudeDb(h.get(), kLength, {22000.0, 23500.0}, kRate);
    // Points at 500, 1000, 3000 and 6000 Hz give a reference of 0.5 dB; 100 Hz itself is excluded.
    // The curve is held at -6 dB above 20 kHz, so the correction there is 0.5 - (-6) = 6.5 dB.
    EXPECT_NEAR(db[0], 6.0 + mean, 0.3);
    EXPECT_NEAR(db[1], 6.0 + mean, 0.3);
}

TEST(DesignMicCalFilterTest, Errors)
{
    const Curve good = typicalMic();
    // The minimum-phase step needs at least 32 taps; below that its code comes back.
    for (std::int32_t length : {10, 19, 31})
        design(good, length, kRate, MAGN2MINPHASE_INVALID_INPUT);
    design(good, 32, kRate, OK);
    // Nine taps are refused by the design routine's own check, while 10 to 31 pass it and fail in
    // the later step.
    design(good, 9, kRate, DESIGNMICCALFILTER_INVALID_INPUT);
    design(good, kLength, 32000, DESIGNMICCALFILTER_INVALID_INPUT);
    design(Curve(good.begin(), good.begin() + 1), kLength, kRate, DESIGNMICCALFILTER_INVALID_INPUT);
    Curve high;
    for (int i = 0; i < 8; ++i)
        high.push_back({5000.0f + 3000.0f * i, 0.0f}); // one point below 24 kHz after the cut
    // The final frequencies are 4000 Hz and then 24200 to 24800 Hz, so one point remains below
    // half the rate, too few to design from.
    high[0].freq = 4000.0f;
    for (int i = 1; i < 8; ++i)
        high[i].freq = 24100.0f + 100.0f * i;
    design(high, kLength, kRate, DESIGNMICCALFILTER_INVALID_INPUT);
    Curve withNan = good;
    withNan[5].gain = std::numeric_limits<float>::quiet_NaN();
    // Called directly because the helper hides the pointer: after a failure it must still be null,
    // leaving the caller nothing to free.
    float* untouched = nullptr;
    EXPECT_EQ(designMicCalFilter(&untouched, kLength, withNan, kRate), DESIGNMICCALFILTER_INVALID_INPUT);
    EXPECT_EQ(untouched, nullptr);

    // A block given by the caller is filled in place.
    std::vector<float> block(kLength, 7.0f);
    // This memory belongs to the vector, so it must not be wrapped in HtbFloats, which would free
    // it a second time. The 7.0 prefill exposes any tap left unwritten, and the taps must match a
    // freshly allocated design exactly.
    float* out = block.data();
    ASSERT_EQ(designMicCalFilter(&out, kLength, good, kRate), OK);
    EXPECT_EQ(out, block.data());
    const HtbFloats fresh = design(good);
    for (std::int32_t i = 0; i < kLength; ++i)
        ASSERT_EQ(block[i], fresh[i]);
}

} // namespace
