#include "dsptoolbox/design/gain_delay_cal.h"

#include "TargetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvotoolbox::targetParamS;
using halvotoolbox::Vector;

constexpr std::int32_t kRate = 48000;

Vector<float> makeResponse(std::int32_t length, std::vector<std::pair<std::int32_t, float>> samples)
{
    Vector<float> v;
    EXPECT_TRUE(v.assign(nullptr, length));
    for (auto [i, x] : samples)
        v[i] = x;
    return v;
}

// A response that starts at `start`, rises linearly over `rise` samples to 1, then decays.
Vector<float> rampResponse(std::int32_t start, std::int32_t rise, std::int32_t length = 4096)
{
    Vector<float> v = makeResponse(length, {});
    for (std::int32_t k = 0; k < rise; ++k)
        v[start + k] = static_cast<float>(k + 1) / static_cast<float>(rise);
    float x = 1.0f;
    for (std::int32_t i = start + rise; i < length; ++i) {
        x *= 0.9f;
        v[i] = x;
    }
    return v;
}

targetParamS flatTarget(float lowHz = 20.0f, float highHz = 20000.0f)
{
    targetParamS t;
    t.lowLimitHz = lowHz;
    t.highLimitHz = highHz;
    t.tgtBreakPoints = {{25.0f, 0.0f}, {18000.0f, 0.0f}};
    return t;
}

struct GainCase {
    std::map<std::uint32_t, targetParamS*> targets;
    std::map<std::uint32_t, Vector<float>*> responses;
    std::map<std::uint32_t, float> measured;
    std::map<std::uint32_t, float> gains;
    std::map<std::uint32_t, bool> sub;

    void add(std::uint32_t ch, targetParamS* t, Vector<float>* r, float measuredGain, bool isSub = false)
    {
        targets[ch] = t;
        responses[ch] = r;
        measured[ch] = measuredGain;
        gains[ch] = 0.0f;
        sub[ch] = isSub;
    }
    ERR_CODE run(std::int32_t rate = kRate) { return gainCalibration(targets, responses, measured, gains, sub, rate); }
};

TEST(GainCalibrationTest, ChannelsBelowOrAboveTheirTargets)
{
    targetParamS t = flatTarget();
    // Impulses of amplitude 0.5 lie 6.02 dB below a flat 0 dB target, 2.0 lie 6.02 dB above.
    Vector<float> quiet = makeResponse(2048, {{10, 0.5f}});
    Vector<float> loud = makeResponse(2048, {{10, 2.0f}});
    {
        GainCase c;
        c.add(0, &t, &quiet, 1.0f);
        c.add(1, &t, &quiet, 1.0f);
        ASSERT_EQ(c.run(), OK);
        EXPECT_FLOAT_EQ(c.gains[0], c.gains[1]);
        EXPECT_NEAR(c.gains[0], 0.0f, 1e-4f);
    }
    {
        GainCase c;
        c.add(0, &t, &loud, 1.0f);
        c.add(1, &t, &loud, 1.0f);
        ASSERT_EQ(c.run(), OK);
        EXPECT_NEAR(c.gains[0], -6.0206f, 0.01f);
        EXPECT_FLOAT_EQ(c.gains[0], c.gains[1]);
    }
    {
        // 50 dB louder by its measured gain: the cut stops at 40 dB.
        GainCase c;
        c.add(0, &t, &quiet, 1.0f);
        c.add(1, &t, &quiet, std::pow(10.0f, 50.0f / 20.0f));
        c.add(2, &t, &quiet, std::pow(10.0f, 12.0f / 20.0f));
        ASSERT_EQ(c.run(), OK);
        EXPECT_NEAR(c.gains[0], 0.0f, 1e-4f);
        EXPECT_FLOAT_EQ(c.gains[1], -40.0f);
        EXPECT_NEAR(c.gains[2], -12.0f, 1e-3f);
    }
}

TEST(GainCalibrationTest, SubwooferBand)
{
    // A subwoofer target up to 20 kHz is measured only up to 250 Hz: a response that is
    // as loud at low frequencies but up to 3 dB louder towards 10 kHz keeps its level.
    targetParamS t = flatTarget();
    Vector<float> impulse = makeResponse(2048, {{10, 0.5f}});
    Vector<float> bright = makeResponse(2048, {{10, 0.75f}, {11, -0.25f}});
    for (bool subwoofer : {true, false}) {
        GainCase c;
        c.add(0, &t, &impulse, 1.0f, subwoofer);
        c.add(1, &t, &bright, 1.0f, subwoofer);
        ASSERT_EQ(c.run(), OK);
        if (subwoofer) {
            EXPECT_NEAR(c.gains[0], c.gains[1], 0.05f);
        } else {
            EXPECT_LT(c.gains[1], c.gains[0] - 0.2f);
        }
    }
}

TEST(GainCalibrationTest, BandsNearZeroHz)
{
    Vector<float> impulse = makeResponse(2048, {{10, 0.5f}});
    // A band that reaches below 1 Hz is measured from 1 Hz on: the same level as a band
    // that starts at 1 Hz. A high-pass slope at 1.5 Hz puts the measurement about 9 dB
    // above its target there, so that every value of the band counts.
    targetParamS nearZero = flatTarget(0.5f, 1.2f);
    nearZero.tgtBreakPoints.clear();
    nearZero.HPSlopeOn = true;
    nearZero.HPorder = 2;
    nearZero.f_HP = 1.5f;
    targetParamS fromOne = nearZero;
    fromOne.lowLimitHz = 1.0f;
    GainCase low;
    low.add(0, &nearZero, &impulse, 1.0f);
    low.add(1, &fromOne, &impulse, 1.0f);
    ASSERT_EQ(low.run(), OK);
    EXPECT_LT(low.gains[1], -5.0f);
    EXPECT_NEAR(low.gains[0], low.gains[1], 1e-4f);

    // One that lies entirely below 1 Hz has no level to measure.
    targetParamS belowOne = flatTarget(0.75f, 0.95f);
    belowOne.tgtBreakPoints.clear();
    GainCase none;
    none.add(0, &belowOne, &impulse, 1.0f);
    none.add(1, &belowOne, &impulse, 1.0f);
    EXPECT_EQ(none.run(), GAINCALIBRATION_INVALID_INPUT);
}

TEST(GainCalibrationTest, RejectsBadInput)
{
    targetParamS t = flatTarget();
    Vector<float> r = makeResponse(2048, {{0, 1.0f}});
    {
        GainCase c;
        c.add(0, &t, &r, 1.0f);
        EXPECT_EQ(c.run(), GAINCALIBRATION_INVALID_INPUT); // one channel
    }
    {
        GainCase c;
        c.add(0, &t, &r, 1.0f);
        c.add(1, &t, &r, 1.0f);
        EXPECT_EQ(c.run(32000), GAINCALIBRATION_INVALID_INPUT);
        c.gains.erase(1);
        EXPECT_EQ(c.run(), GAINCALIBRATION_INVALID_INPUT);
        c.gains[1] = 0.0f;
        c.responses[1] = nullptr;
        EXPECT_EQ(c.run(), GAINCALIBRATION_INVALID_INPUT);
        c.responses[1] = &r;
        c.targets[1] = nullptr;
        EXPECT_EQ(c.run(), GAINCALIBRATION_INVALID_INPUT);
    }
}

struct DelayCase {
    std::map<std::uint32_t, Vector<float>*> responses;
    std::map<std::uint32_t, std::int32_t> measured;
    std::map<std::uint32_t, float> delaysMs;
    std::map<std::uint32_t, std::int32_t> onsets;
    std::map<std::uint32_t, bool> sub;

    void add(std::uint32_t ch, Vector<float>* r, std::int32_t measuredDelay = 0, bool isSub = false)
    {
        responses[ch] = r;
        measured[ch] = measuredDelay;
        sub[ch] = isSub;
    }
    ERR_CODE run(std::int32_t rate = kRate)
    {
        return delayCalibration(responses, measured, delaysMs, onsets, sub, rate);
    }
};

TEST(DelayCalibrationTest, ResponsesStartingAt100And148Samples)
{
    Vector<float> a = rampResponse(100, 3);
    Vector<float> b = rampResponse(148, 3);
    DelayCase c;
    c.add(0, &a);
    c.add(1, &b);
    ASSERT_EQ(c.run(), OK);
    EXPECT_FLOAT_EQ(c.delaysMs[0], 1.0f);
    EXPECT_FLOAT_EQ(c.delaysMs[1], 0.0f);
    EXPECT_EQ(c.onsets[1] - c.onsets[0], 48);

    const Vector<float> original = a;
    ASSERT_EQ(applyDelayCalToQvImps(c.responses, c.onsets), OK);
    for (std::int32_t i = 0; i < 48; ++i)
        ASSERT_EQ(a[i], 0.0f);
    for (std::int32_t i = 48; i < a.size; ++i)
        ASSERT_EQ(a[i], original[i - 48]);
    EXPECT_EQ(b, rampResponse(148, 3)); // the latest channel stays
}

TEST(DelayCalibrationTest, OnsetFollowsTheShapeOfTheRise)
{
    // At 48 kHz the blend runs from 10 to 17 samples of rise (peak minus start).
    struct Case {
        std::int32_t rise;
        std::int32_t expectedOnset;
    };
    const Case cases[] = {
        {5, 204}, // steep: the first peak at 200 + 5 - 1
        {40, 200}, // slow: the start (the first sample below 4 % walking back from 25 %)
        {14, 205}, // between: 213 + (14 - 10) * (199 - 213) / (17 - 10)
    };
    for (const Case& tc : cases) {
        Vector<float> r = rampResponse(200, tc.rise);
        Vector<float> ref = rampResponse(200, 5);
        DelayCase c;
        c.add(0, &r, 10);
        c.add(1, &ref, 10);
        ASSERT_EQ(c.run(), OK) << tc.rise;
        EXPECT_EQ(c.onsets[0], tc.expectedOnset) << tc.rise;
        EXPECT_FLOAT_EQ(c.delaysMs[0], static_cast<float>(std::max(204 - tc.expectedOnset, 0)) / kRate * 1000.0f);
    }
}

TEST(DelayCalibrationTest, MeasuredDelaysAndSubwoofers)
{
    // A subwoofer's impulse at 300 is band-limited before the 3 % search: its onset lies just after 300.
    Vector<float> sub = makeResponse(8192, {{300, 1.0f}});
    Vector<float> zeros = makeResponse(1024, {});
    DelayCase c;
    c.add(3, &sub, 100, true);
    c.add(5, &zeros, 1000);
    ASSERT_EQ(c.run(), OK);
    EXPECT_GE(c.onsets[3], 300);
    EXPECT_LE(c.onsets[3], 305);
    EXPECT_EQ(c.onsets[5], 0); // a silent response: every search ends at 0
    // Arrivals: 100 + onset and 1000 + 0; the later one gets no delay.
    EXPECT_EQ(c.delaysMs[5], 0.0f);
    EXPECT_FLOAT_EQ(c.delaysMs[3], static_cast<float>(1000 - 100 - c.onsets[3]) / kRate * 1000.0f);
}

TEST(DelayCalibrationTest, Errors)
{
    Vector<float> r = rampResponse(100, 3);
    Vector<float> empty;
    {
        DelayCase c;
        c.add(0, &r);
        c.delaysMs[9] = 1.0f;
        EXPECT_EQ(c.run(), DELAYCALIBRATION_INVALID_INPUT);
        EXPECT_EQ(c.delaysMs.size(), 1u); // untouched on invalid input
    }
    {
        DelayCase c;
        c.add(0, &r);
        c.add(1, &r);
        EXPECT_EQ(c.run(32000), DELAYCALIBRATION_INVALID_INPUT);
        c.responses[1] = nullptr;
        EXPECT_EQ(c.run(), DELAYCALIBRATION_INVALID_INPUT);
    }
    {
        // The second channel's search finds nothing: the first one's onset stays, no delays.
        DelayCase c;
        c.add(0, &r);
        c.add(1, &empty);
        c.delaysMs[0] = 5.0f;
        EXPECT_EQ(c.run(), DELAYCALIBRATION_FAILED_TO_DETECT_IMP_RESP_MAX);
        EXPECT_TRUE(c.delaysMs.empty());
        EXPECT_EQ(c.onsets.size(), 1u);
    }
    EXPECT_EQ(signOf(0.0f), -1);
    EXPECT_EQ(signOf(1e-30f), 1);
}

TEST(ApplyDelayCalTest, ShiftsAndErrors)
{
    Vector<float> a = rampResponse(10, 3, 64);
    Vector<float> b = rampResponse(10, 3, 64);
    Vector<float> c = rampResponse(10, 3, 64);
    std::map<std::uint32_t, Vector<float>*> responses {{0, &a}, {1, &b}, {2, &c}};
    ASSERT_EQ(applyDelayCalToQvImps(responses, {{0, 100}, {1, 36}, {2, 90}}), OK);
    EXPECT_EQ(a, rampResponse(10, 3, 64));
    for (std::int32_t i = 0; i < 64; ++i)
        ASSERT_EQ(b[i], 0.0f); // a shift of 64 empties a 64-sample response
    EXPECT_EQ(c[10 + 10], rampResponse(10, 3, 64)[10]);

    EXPECT_EQ(applyDelayCalToQvImps(responses, {{0, 1}, {1, 2}}), APPLYDELAYCALTOQVIMPS_INVALID_INPUT);
    EXPECT_EQ(applyDelayCalToQvImps(responses, {{0, 1}, {1, 2}, {5, 2}}), APPLYDELAYCALTOQVIMPS_INVALID_INPUT);
}

} // namespace
