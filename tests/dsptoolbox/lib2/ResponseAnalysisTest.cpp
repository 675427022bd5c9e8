#include "dsptoolbox/lib2/response_analysis.h"

#include "dsptoolbox/lib2/fft_convolve.h"
#include "dsptoolbox/lib2/log_sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace halvotoolbox::lib2;

TEST(ResponseAnalysis, SmallHelpers)
{
    EXPECT_DOUBLE_EQ(amplitudeToDb(10.0), 20.0);
    EXPECT_EQ(nextPowerOfTwo(1), 1u);
    EXPECT_EQ(nextPowerOfTwo(5), 8u);
    EXPECT_EQ(nextPowerOfTwo(8), 8u);
    EXPECT_EQ(nextPowerOfTwo(0), 0u);
    EXPECT_EQ(nextPowerOfTwo(0x80000001u), 0u); // wraps like the bit trick it is

    Eigen::VectorXf x(6);
    x << 0.5f, -3.0f, 1.0f, 3.0f, 0.0f, 2.0f;
    EXPECT_EQ(indexOfAbsMax(x), 1); // first of the equal maxima
    EXPECT_EQ(indexOfAbsMax(Eigen::VectorXf::Constant(1, 5.0f)), 0);
    EXPECT_NEAR(rmsLevel(x), std::sqrt((0.25 + 9 + 1 + 9 + 0 + 4) / 6.0), 1e-6);
    EXPECT_EQ(firstIndexAtLeast(x.data(), 6, 2.5f), 3);
    EXPECT_EQ(firstIndexAtLeast(x.data(), 3, 2.5f), -1);
    EXPECT_EQ(firstIndexAtLeast(nullptr, 6, 0.0f), -1);
    EXPECT_EQ(firstIndexAtLeast(x.data(), 0, -10.0f), -1);
    EXPECT_EQ(onsetIndex(x, 0.1f), 0);
    EXPECT_EQ(onsetIndex(x, 0.5f), 1);
    EXPECT_EQ(onsetIndex(x, 0.0005f), -1);
    EXPECT_EQ(onsetIndex(Eigen::VectorXf(), 0.1f), -1);
}

TEST(ResponseAnalysis, PowerSpectrumAndBandLevel)
{
    Eigen::VectorXf a = Eigen::VectorXf::Zero(100), b = Eigen::VectorXf::Zero(100);
    a[3] = 1.0f;
    b[10] = 3.0f;
    const Eigen::VectorXf p = averagePowerSpectrumDb({a, b}, 1.0 / 3.0, 2); // nfft 256
    ASSERT_EQ(p.size(), 129);
    EXPECT_LT((p.array() - float(10.0 * std::log10(5.0))).abs().maxCoeff(), 1e-4f); // (1 + 9)/2
    EXPECT_THROW(averagePowerSpectrumDb({}, 0.0, 1), std::invalid_argument);

    // A scaled impulse has a flat spectrum at the scale: normalising removes exactly it.
    Eigen::VectorXf block = Eigen::VectorXf::Zero(4096);
    block[100] = 0.25f;
    float gain = 0.0f;
    const Eigen::VectorXf unit = normalizeBandLevel(block, 16.0f, 20000.0f, 48000.0, gain);
    EXPECT_NEAR(gain, 0.25f, 1e-5f);
    EXPECT_NEAR(unit[100], 1.0f, 1e-4f);
    EXPECT_THROW(normalizeBandLevel(block, 100.0f, 30000.0f, 48000.0, gain), std::invalid_argument);
}

TEST(ResponseAnalysis, RepeatedResponsesAndClockRatio)
{
    // Three repetitions of a sweep, each through a delayed and scaled impulse.
    const Eigen::Index m = 8192;
    const Eigen::VectorXf sweep = generateExpSineSweep(std::uint32_t(m), 20.0, 20000.0, 0, 1, 48000.0, 200.0);
    const int delays[] = {400, 448, 424};
    const float gains[] = {0.5f, 1.0f, 0.25f};
    Eigen::VectorXf recording = Eigen::VectorXf::Zero(3 * m);
    for (int i = 0; i < 3; ++i) {
        const Eigen::Index at = i * m + delays[i];
        const Eigen::Index k = std::min<Eigen::Index>(m, recording.size() - at);
        recording.segment(at, k) += gains[i] * sweep.head(k);
    }
    Eigen::MatrixXf out;
    std::vector<float> seen;
    const auto responses = splitRepeatedResponses(recording, 3, sweep, 48000.0, 1024, out, [&](float f) {
        seen.push_back(f);
        return true;
    });
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(seen, (std::vector<float> {0.0f, 1.0f / 3.0f, 2.0f / 3.0f}));
    ASSERT_EQ(out.rows(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out(i, 0), (delays[i] - 400) * 1000.0 / 48000.0, 1e-3) << i;
        EXPECT_NEAR(out(i, 1), gains[i], 0.02f) << i;
        EXPECT_EQ(responses[std::size_t(i)].size(), 1024);
        Eigen::Index peak = 0;
        responses[std::size_t(i)].cwiseAbs().maxCoeff(&peak);
        EXPECT_EQ(peak, 256);
    }
    // Cancelled by the callback, or a peak too close to its segment's start: nothing.
    EXPECT_TRUE(splitRepeatedResponses(recording, 3, sweep, 48000.0, 1024, out, [](float) { return false; }).empty());
    Eigen::VectorXf early = Eigen::VectorXf::Zero(2 * m);
    early.segment(100, m) = sweep;
    EXPECT_TRUE(splitRepeatedResponses(early, 2, sweep, 48000.0, 1024, out).empty());

    // The same sweep 300 samples into the first period and 310 into the third: the clock
    // ratio is (310 + 2m − 300)/(2m).
    Eigen::VectorXf drift = Eigen::VectorXf::Zero(3 * m);
    drift.segment(300, m - 300) = sweep.head(m - 300);
    drift.segment(2 * m + 310, m - 310) = sweep.head(m - 310);
    EXPECT_NEAR(estimateClockRatio(drift, sweep, 2), double(310 + 2 * m - 300) / double(2 * m), 1e-12);
    EXPECT_THROW(estimateClockRatio(drift, sweep, 3), std::invalid_argument);
}

TEST(ResponseAnalysis, ClarityEnergyAndTapSearch)
{
    // At 16 kHz there is nothing above 15 kHz to filter: the ratio is a closed form.
    Eigen::VectorXf ir = Eigen::VectorXf::Zero(2000);
    ir[300] = 1.0f;
    for (int k = 1; k < 1700; ++k) {
        ir[300 + k] = 0.05f * std::pow(0.995f, float(k));
    }
    const int split = 300 + 16; // 1 ms
    double early = 0.0, late = 0.0;
    for (int i = 250; i < 2000; ++i) {
        (i < split ? early : late) += double(ir[i]) * ir[i];
    }
    EXPECT_NEAR(hfClarityDb(ir, 1.0f, 16000), 10.0 * std::log10(early / late), 1e-3);
    const float tilt = hfClarityTilt(ir, 16000);
    EXPECT_NEAR(tilt, std::clamp(0.044 * 10.0 * std::log10(early / late) - 0.5359, -0.8, 0.0), 1e-4);
    EXPECT_EQ(hfClarityDb(Eigen::VectorXf(), 1.0f, 48000), -1.0f); // no onset
    // With the 15 kHz low-pass at 48 kHz the ratio stays close (the response is broadband).
    EXPECT_TRUE(std::isfinite(hfClarityDb(ir, 1.0f, 48000)));

    // A short burst in silence ends up a rise length (100 samples) into the segment.
    Eigen::VectorXf x = Eigen::VectorXf::Zero(5000);
    x.segment(3000, 20).setConstant(1.0f);
    std::int32_t start = -1;
    const Eigen::VectorXf seg = maxEnergySegment(x, 400, 0.25, start, 0);
    EXPECT_EQ(seg.size(), 400);
    EXPECT_NEAR(start, 3000 + 10 - 100, 6); // the uneven triangle shifts the optimum a little
    EXPECT_NEAR(seg.sum(), 20.0f, 1e-3f); // the whole burst is inside
    maxEnergySegment(x, 400, 0.25, start, 1000);
    EXPECT_EQ(start, 1000);

    // A unit impulse: g = 1, and adding +1 at the impulse's own tap doubles every bin.
    Eigen::VectorXf delta = Eigen::VectorXf::Zero(64);
    delta[20] = 1.0f;
    const auto [amplitude, tap] = findBestTapPerturbation(delta, 0.25);
    EXPECT_NEAR(amplitude, 1.0f, 1e-5f);
    EXPECT_EQ(tap, 20);
}
