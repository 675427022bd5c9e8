/*
 * These tests check the tilt gain, the detection of a response's usable band and the target tables
 * built from both. Synthetic dB curves with known Butterworth edges stand in for measurements, so
 * the expected limits follow from a formula. Tables hold frequency in column 0 and gain in dB in
 * column 1. The last part runs the whole design on responses paired with impulse responses.
 */
#include "dsptoolbox/lib2/auto_target_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace halvotoolbox::lib2;

namespace {

constexpr double kFs = 48000.0;
constexpr Eigen::Index kPoints = 4097; // 5.86 Hz apart

// A loudspeaker-like response: 4th-order Butterworth high-pass and low-pass, in dB.
Eigen::VectorXf bandResponse(double highPassHz, double lowPassHz, double bassBoostDb = 0.0)
{
    Eigen::VectorXf r(kPoints);
    for (Eigen::Index i = 0; i < kPoints; ++i) {
        // The floor keeps the DC bin finite: f = 0 would divide by zero and end in the logarithm
        // of 0.
        const double f = std::max(double(i) * kFs / 2.0 / double(kPoints - 1), 1e-3);
        // The exponent is twice the order because this is squared magnitude, hence the factor 10
        // and not 20 in the dB conversion.
        const double hp = 1.0 / (1.0 + std::pow(highPassHz / f, 8.0));
        const double lp = 1.0 / (1.0 + std::pow(f / lowPassHz, 8.0));
        r[i] = float(10.0 * std::log10(hp * lp) + (f < 100.0 ? bassBoostDb : 0.0));
    }
    return r;
}

// Where a 4th-order Butterworth edge is 6 dB down: fc·(10^0.6 − 1)^(∓1/8).
double sixDbPoint(double fc, bool highPass)
{
    // Solves 1 + k^8 = 10^0.6, so k ≈ 1.146: a 50 Hz high-pass is 6 dB down near 43.6 Hz, an 8 kHz
    // low-pass near 9170 Hz.
    const double k = std::pow(std::pow(10.0, 0.6) - 1.0, 1.0 / 8.0);
    return highPass ? fc / k : fc * k;
}

} // namespace

TEST(AutoTarget, TiltAndResponseLimits)
{
    // The tilt is zero at the geometric mean of 20 Hz and 20 kHz, about 632 Hz. One octave higher
    // it equals the slope, which is therefore in dB per octave.
    EXPECT_NEAR(tiltGainDb(float(20.0 * std::sqrt(1000.0)), -1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(tiltGainDb(float(40.0 * std::sqrt(1000.0)), -1.0f), -1.0f, 1e-6f);

    const auto [low, high] = detectResponseLimits(bandResponse(50.0, 8000.0), 10.0f, kFs);
    const double spacing = kFs / 2.0 / double(kPoints - 1);
    EXPECT_NEAR(low, sixDbPoint(50.0, true), spacing);
    EXPECT_NEAR(high, sixDbPoint(8000.0, false), spacing);

    // A full-range response: low at the minimum (at least 12 Hz), high pinned to 19900 Hz.
    const auto full = detectResponseLimits(Eigen::VectorXf::Zero(kPoints), 5.0f, kFs);
    EXPECT_EQ(full.first, 12.0f);
    EXPECT_EQ(full.second, 19900.0f);
    const auto smoothed = detectResponseLimitsAt(bandResponse(50.0, 30000.0), kFs);
    EXPECT_NEAR(smoothed.first, sixDbPoint(50.0, true), 10.0);
    EXPECT_EQ(smoothed.second, 19900.0f);

    // Both values are negative, so they cannot be mistaken for frequencies. The calls below each
    // break one condition: too few points, a negative minimum, a minimum above Nyquist, an
    // unsupported rate.
    const std::pair<float, float> invalid {-2.0f, -1.0f};
    EXPECT_EQ(detectResponseLimits(Eigen::VectorXf::Zero(9), 10.0f, kFs), invalid);
    EXPECT_EQ(detectResponseLimits(Eigen::VectorXf::Zero(kPoints), -1.0f, kFs), invalid);
    EXPECT_EQ(detectResponseLimits(Eigen::VectorXf::Zero(kPoints), 30000.0f, kFs), invalid);
    EXPECT_EQ(detectResponseLimits(Eigen::VectorXf::Zero(kPoints), 10.0f, 96000.0), invalid);
}

TEST(AutoTarget, TargetTables)
{
    const Eigen::MatrixXf def = defaultTargetBreakpoints(1, {20.0f, 20000.0f});
    ASSERT_EQ(def.rows(), 5);
    EXPECT_EQ(def(0, 0), 20.0f);
    EXPECT_EQ(def(4, 0), 20000.0f);
    // From 20 Hz to 20 kHz is log2(1000) ≈ 9.97 octaves, so −0.5 dB per octave drops about 4.98
    // dB.
    EXPECT_NEAR(def(4, 1) - def(0, 1), -0.5f * std::log2(1000.0f), 1e-4f);
    EXPECT_EQ(defaultTargetBreakpoints(1, {100.0f, 800.0f}).rows(), 3);
    EXPECT_EQ(defaultTargetBreakpoints(2, {20.0f, 20000.0f}).rows(), 0);

    const Eigen::VectorXf plain = bandResponse(40.0, 30000.0);
    const Eigen::MatrixXf t1 = designTargetBreakpoints(1, plain, 48000, -1.0f, {40.0f, 19900.0f});
    ASSERT_GE(t1.rows(), 5);
    EXPECT_EQ(t1(0, 0), 40.0f);
    EXPECT_EQ(t1(t1.rows() - 1, 0), 19900.0f);
    // The gain is held flat near both limits: 44 is 40·1.1 and 17910 is 19900·0.9. The 40 Hz row
    // thus takes the 44 Hz gain, about 3.85 dB.
    for (Eigen::Index i = 1; i < t1.rows(); ++i) {
        EXPECT_GT(t1(i, 0), t1(i - 1, 0));
        EXPECT_NEAR(t1(i, 1), tiltGainDb(std::clamp(t1(i, 0), 44.0f, 17910.0f), -1.0f), 1e-4f);
    }
    // Mode 2 lifts the bass of a response that has more of it than the tilt.
    const Eigen::VectorXf boosted = bandResponse(25.0, 30000.0, 6.0);
    const Eigen::MatrixXf t2 = designTargetBreakpoints(2, boosted, 48000, 0.0f, {25.0f, 19900.0f});
    const Eigen::MatrixXf t1b = designTargetBreakpoints(1, boosted, 48000, 0.0f, {25.0f, 19900.0f});
    EXPECT_GT(t2(0, 1) - t1b(0, 1), 3.0f);
    EXPECT_LE(t2(0, 1) - t1b(0, 1), 8.0f);
    EXPECT_NEAR(t2(t2.rows() - 1, 1), t1b(t1b.rows() - 1, 1), 1e-6f);

    Eigen::VectorXf ir = Eigen::VectorXf::Zero(4800);
    ir[100] = 1.0f;
    for (int k = 1; k < 4000; ++k) {
        ir[100 + k] = 0.02f * std::pow(0.999f, float(k)) * (k % 2 == 0 ? 1.0f : -1.0f);
    }
    // The slope is written by the call. It starts outside the accepted range of −0.8 to 0, so a
    // value left unchanged would fail.
    float slope = 1.0f;
    const auto tables = designAutoTargets(1, {plain, plain}, {ir, ir}, 48000, 15.0f, 3.0f, slope);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_GE(slope, -0.8f);
    EXPECT_LE(slope, 0.0f);
    // Row 0 has the tilt gain of row 1's frequency, as the low end is flat, plus the 3 dB offset
    // passed in.
    EXPECT_NEAR(tables[0](0, 1), tiltGainDb(tables[0](1, 0), slope) + 3.0f, 1e-4f);
    // Mode 0 still returns a table but sets the slope to 0; starting from −1 makes that visible.
    slope = -1.0f;
    EXPECT_EQ(designAutoTargets(0, {plain}, {ir}, 48000, 15.0f, 0.0f, slope).size(), 1u);
    EXPECT_EQ(slope, 0.0f);
    // An unknown mode, an unsupported rate or fewer impulse responses than magnitude responses
    // gives an empty result.
    EXPECT_TRUE(designAutoTargets(4, {plain}, {ir}, 48000, 15.0f, 0.0f, slope).empty());
    EXPECT_TRUE(designAutoTargets(1, {plain}, {ir}, 96000, 15.0f, 0.0f, slope).empty());
    EXPECT_TRUE(designAutoTargets(1, {plain}, {}, 48000, 15.0f, 0.0f, slope).empty());
}
