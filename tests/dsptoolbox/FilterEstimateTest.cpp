/*
 * Checks that estimateFilterDelayGain reduces a filter to one signed gain at a relative frequency
 * and one delay in taps. The first test feeds it filters whose answers are known by construction
 * and runs them through one table of cases. The second fills both outputs with marker values,
 * makes a series of rejected calls and confirms that the markers survive, then makes one accepted
 * call at the limits.
 */
#include "dsptoolbox/design/filter_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace halvotoolbox;

TEST(FilterEstimate, PulsesAndLinearPhaseFilters)
{
    struct Case {
        const char* name;
        std::vector<float> taps;
        float relFreq;
        float gain, gainTol;
        std::uint32_t delay;
    };
    std::vector<float> pulse(300, 0.0f), negPulse(300, 0.0f);
    pulse[100] = 1.0f;
    negPulse[100] = -1.0f;

    // -0.5 × a Hann-windowed sinc low pass (cut-off 0.8 × Nyquist) centred on tap 200.
    std::vector<float> lowPass(401);
    for (int i = 0; i <= 400; ++i) {
        const double t = i - 200;
        // At t = 0 the quotient would be 0/0, so its limit, 0.8, is put in directly.
        const double sinc = t == 0 ? 0.8 : std::sin(0.8 * M_PI * t) / (M_PI * t);
        // The window is 0 at taps 0 and 400 and 1 at tap 200, where the value is -0.5 × 0.8 =
        // -0.4. The symmetry about tap 200 makes the expected delay exact.
        lowPass[i] = static_cast<float>(-0.5 * sinc * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / 400.0)));
    }
    // Longer than the FFT: a larger tap beyond 65536 must not count.
    std::vector<float> longFir(70000, 0.0f);
    longFir[100] = 1.0f;
    longFir[69000] = 5.0f;

    // The low pass gets a wider gain tolerance because a windowed sinc only approximates a flat
    // pass band.
    const Case cases[]
        = {{"pulse", pulse, 0.5f, 1.0f, 1e-6f, 100}, {"negated pulse", negPulse, 0.5f, -1.0f, 1e-6f, 100},
            {"inverted low pass", lowPass, 0.5f, -0.5f, 0.005f, 200}, {"long filter", longFir, 0.5f, 1.0f, 1e-6f, 100}};
    for (const auto& c : cases) {
        float gain = 0.0f;
        std::uint32_t delay = 0;
        ASSERT_EQ(estimateFilterDelayGain(c.taps.data(), static_cast<int>(c.taps.size()), c.relFreq, &gain, &delay), OK)
            << c.name;
        EXPECT_NEAR(gain, c.gain, c.gainTol) << c.name;
        EXPECT_EQ(delay, c.delay) << c.name;
    }
}

TEST(FilterEstimate, InvalidInputWritesNothing)
{
    std::vector<float> taps(10, 0.0f);
    taps[3] = 1.0f;
    float gain = 7.0f;
    std::uint32_t delay = 7;
    const auto bad = ESTIMATEFILTERDELAYGAIN_INVALID_INPUT;
    EXPECT_EQ(estimateFilterDelayGain(taps.data(), 4, 0.5f, &gain, &delay), bad);
    // The vector holds ten taps, so this call relies on the length being rejected before any tap
    // is read.
    EXPECT_EQ(estimateFilterDelayGain(taps.data(), 2000001, 0.5f, &gain, &delay), bad);
    EXPECT_EQ(estimateFilterDelayGain(taps.data(), 10, 1.5f, &gain, &delay), bad);
    EXPECT_EQ(estimateFilterDelayGain(taps.data(), 10, -0.1f, &gain, &delay), bad);
    // NaN makes ordered comparisons false, so a range test of the form x < 0 || x > 1 would let it
    // through.
    EXPECT_EQ(estimateFilterDelayGain(taps.data(), 10, NAN, &gain, &delay), bad);
    EXPECT_EQ(estimateFilterDelayGain(nullptr, 10, 0.5f, &gain, &delay), bad);
    EXPECT_EQ(estimateFilterDelayGain(taps.data(), 10, 0.5f, nullptr, &delay), bad);
    EXPECT_EQ(gain, 7.0f);
    EXPECT_EQ(delay, 7u);
    EXPECT_EQ(estimateFilterDelayGain(taps.data(), 5, 1.0f, &gain, &delay), OK); // both limits accepted
    EXPECT_EQ(delay, 3u);
}
