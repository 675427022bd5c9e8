/*
 * Checks the spectral shaping functions in three ways: against arrays computed by Python scripts,
 * against closed forms worked out in the tests, and against bounds the result has to respect.
 * Reference data passes through files of doubles in a temporary directory, so each script's output
 * is one flat array that the tests walk with a running offset. Filters are judged by their taps
 * where the exact impulse response is known, and otherwise by their magnitude at a few
 * frequencies. The tests share no state, and their random input comes from a fixed seed.
 */
#include "dsptoolbox/lib2/spectral_shaping.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace halvotoolbox::lib2;

namespace {

// Writes the input, runs the script on it and reads the result back before the directory object
// goes out of scope. The script sees a fourth argument only when arg is not empty.
std::vector<double> reference(const std::string& kind, const std::vector<double>& in, const std::string& arg = "")
{
    halvo::test::TempDir dir;
    halvo::test::writeDoubles(dir / "in.f64", in);
    std::vector<std::string> args = {kind, (dir / "in.f64").string(), (dir / "out.f64").string()};
    if (!arg.empty()) {
        args.push_back(arg);
    }
    halvo::test::runPython("lib2_shaping_ref.py", args);
    return halvo::test::readDoubles(dir / "out.f64");
}

// |H(e^{iω})| at frequency fraction f of the sample rate, by a direct DFT sum.
double magnitudeAt(const Eigen::VectorXf& h, double f)
{
    // The sum takes any f in cycles per sample, not just the centre of an FFT bin, so 20 Hz at 48
    // kHz goes in as 20/48000, about 0.000417.
    std::complex<double> acc = 0.0;
    for (Eigen::Index n = 0; n < h.size(); ++n) {
        acc += double(h[n]) * std::polar(1.0, -2.0 * std::numbers::pi * f * double(n));
    }
    return std::abs(acc);
}

// Breakpoint table (Hz, dB) from rows written as pairs.
Eigen::MatrixXf table(std::initializer_list<std::pair<float, float>> rows)
{
    std::vector<float> flat;
    for (const auto& row : rows) {
        flat.insert(flat.end(), {row.first, row.second});
    }
    // The flat list holds Hz, dB, Hz, dB, hence the row-major view; Eigen's default column order
    // would mix the two columns. Returning a MatrixXf copies the values out while flat is still
    // alive.
    return Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::RowMajor>>(
        flat.data(), Eigen::Index(rows.size()), 2);
}

} // namespace

TEST(SpectralShaping, FractionalOctaveSmoothingFollowsItsDefinition)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> uni(-20.0, 20.0);
    Eigen::VectorXd x(3000);
    for (auto& v : x) {
        v = uni(rng);
    }
    for (const float fraction : {1.0f / 3.0f, 1.0f / 24.0f}) {
        std::ostringstream exact;
        // Seventeen digits carry a double through text unchanged. The script therefore smooths
        // with the float's own value, 0.3333333433 for a third, and not with an ideal 1/3 that
        // could move a window edge.
        exact.precision(17);
        exact << double(fraction);
        const std::vector<double> want = reference("smooth", std::vector<double>(x.begin(), x.end()), exact.str());
        const Eigen::VectorXd got = smoothFractionalOctave(x, fraction);
        const Eigen::VectorXf gotF = smoothFractionalOctave(Eigen::VectorXf(x.cast<float>()), fraction);
        ASSERT_EQ(want.size(), std::size_t(got.size()));
        for (Eigen::Index i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], want[std::size_t(i)], 1e-9) << fraction << " bin " << i;
            ASSERT_NEAR(gotF[i], want[std::size_t(i)], 1e-4) << fraction << " bin " << i;
        }
    }
    // The sparse form matches the full smoothing on a smooth curve.
    Eigen::VectorXf curve(8193);
    for (Eigen::Index i = 0; i < curve.size(); ++i) {
        curve[i] = float(10.0 * std::log10(1.0 + double(i)) + 3.0 * std::sin(double(i) / 900.0));
    }
    const Eigen::VectorXf full = smoothFractionalOctave(curve, 0.5f);
    const Eigen::VectorXf sparse = smoothFractionalOctaveSparse(curve, 0.5f);
    EXPECT_LT((full - sparse).cwiseAbs().maxCoeff(), 0.01f);
    EXPECT_THROW(smoothFractionalOctave(curve, 0.0f), std::invalid_argument);
}

TEST(SpectralShaping, SoftLimitKnee)
{
    Eigen::VectorXf x(5);
    x << -10.0f, -4.0f, 0.0f, 6.0f, -2.0f;
    const Eigen::VectorXf y = softLimit(x, Eigen::VectorXf::Zero(1), 4.0f);
    // With the limit at 0 and a knee of 4, the values -10 and -4 lie at or below the start of the
    // knee, so they must come back bit for bit.
    EXPECT_EQ(y[0], -10.0f);
    EXPECT_EQ(y[1], -4.0f);
    EXPECT_NEAR(y[2], -1.2266f, 1e-3f);
    EXPECT_NEAR(y[3], 0.0f, 1e-6f);
    EXPECT_LT(y[4], -1.2266f); // still rising below the limit
    // One limit per value.
    Eigen::VectorXf limits(5);
    // The limit of 100 puts the knee far above the value 0, which must pass unchanged, while -4
    // against -10 and 6 against 6 have to be held down.
    limits << 0.0f, -10.0f, 100.0f, 6.0f, 0.0f;
    const Eigen::VectorXf z = softLimit(x, limits, 4.0f);
    EXPECT_LE(z[1], -10.0f);
    EXPECT_EQ(z[2], 0.0f);
    EXPECT_LE(z[3], 6.0f);
    EXPECT_THROW(softLimit(x, Eigen::VectorXf::Zero(3), 4.0f), std::invalid_argument);
}

TEST(SpectralShaping, WindowsAndAnalyticSignalMatchScipy)
{
    EXPECT_TRUE(hanningWindow(3).isApprox((Eigen::VectorXf(3) << 0.5f, 1.0f, 0.5f).finished(), 1e-6f));
    // For each length n the script returns n Hann values and then n triangular ones, 28 in all for
    // 1, 6 and 7. That is why pos moves on by 2n.
    const std::vector<double> windows = reference("windows", {0.0}, "1,6,7");
    std::size_t pos = 0;
    for (int n : {1, 6, 7}) {
        const Eigen::VectorXf hann = hanningWindow(n);
        const Eigen::VectorXf tri = triangularWindow(n);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(hann[i], windows.at(pos + std::size_t(i)), 1e-6) << n;
            EXPECT_NEAR(tri[i], windows.at(pos + std::size_t(n + i)), 1e-6) << n;
        }
        pos += 2 * std::size_t(n);
    }
    // One odd and one even length, stored back to back: the 8-sample signal starts at offset 7.
    // The reference holds n real parts and then n imaginary parts for each signal.
    std::vector<double> signals;
    for (int n : {7, 8}) {
        for (int i = 0; i < n; ++i) {
            signals.push_back(std::cos(0.7 * i) + 0.3 * i);
        }
    }
    const std::vector<double> want = reference("hilbert", signals, "7,8");
    pos = 0;
    for (int n : {7, 8}) {
        const Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(signals.data() + (n == 7 ? 0 : 7), n);
        const Eigen::VectorXcd a = analyticSignal(x);
        const Eigen::VectorXcf af = analyticSignal(Eigen::VectorXf(x.cast<float>()));
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(a[i].real(), want.at(pos + std::size_t(i)), 1e-12);
            EXPECT_NEAR(a[i].imag(), want.at(pos + std::size_t(n + i)), 1e-12);
            EXPECT_NEAR(af[i].imag(), want.at(pos + std::size_t(n + i)), 1e-5);
        }
        pos += 2 * std::size_t(n);
    }
}

TEST(SpectralShaping, MinimumPhaseConstructions)
{
    // |1 − 0.5·e^{−iω}| on a fine grid: the minimum-phase response is 1 − 0.5·z^-1 itself.
    const int bins = 1025;
    Eigen::VectorXd mag(bins);
    for (int k = 0; k < bins; ++k) {
        // The grid includes both 0 and π, running from 0.5 at k = 0 to 1.5 at k = 1024. Such a
        // half spectrum of 1025 bins belongs to 2 · 1024 = 2048 samples.
        mag[k] = std::abs(1.0 - 0.5 * std::polar(1.0, -std::numbers::pi * k / (bins - 1)));
    }
    const Eigen::VectorXd h = minimumPhaseImpulse(mag);
    ASSERT_EQ(h.size(), 2048);
    EXPECT_NEAR(h[0], 1.0, 1e-9);
    EXPECT_NEAR(h[1], -0.5, 1e-9);
    EXPECT_LT(h.tail(2046).cwiseAbs().maxCoeff(), 1e-9);

    // The half-magnitude form: magnitude √|1 − 0.5·z^-1|, whose minimum-phase response is
    // the binomial series of (1 − 0.5·z^-1)^(1/2).
    Eigen::VectorXf two = Eigen::VectorXf::Zero(64);
    two[0] = 1.0f;
    two[1] = -0.5f;
    const Eigen::VectorXf half = minimumPhaseFromMagnitude(two, 0.0f);
    ASSERT_EQ(half.size(), 33);
    double c = 1.0;
    for (int k = 0; k < 33; ++k) {
        EXPECT_NEAR(half[k], c, 1e-5) << k;
        // Updated after the check, so c is the coefficient of z^-k when tap k is compared: 1, then
        // -0.25, then -0.03125.
        c *= (0.5 - k) / (k + 1) * -0.5; // next binomial term
    }

    // From breakpoints: a flat 6 dB table gives a scaled impulse; a step keeps its levels.
    const Eigen::VectorXf flat = minimumPhaseFromBreakpoints(table({{20.0f, 6.0f}, {20000.0f, 6.0f}}), 512, 48000.0);
    ASSERT_EQ(flat.size(), 513);
    EXPECT_NEAR(flat[0], std::pow(10.0f, 0.3f), 1e-3f);
    EXPECT_LT(flat.tail(512).cwiseAbs().maxCoeff(), 1e-3f);
    const auto step = table({{100.0f, 0.0f}, {200.0f, -12.0f}});
    for (const Eigen::VectorXf& s :
        {minimumPhaseFromBreakpoints(step, 2048, 48000.0), minimumPhaseFromBreakpointsFloored(step, 2048, 48000.0)}) {
        // Both probes lie outside the table, 20 Hz below its first row and 2000 Hz above its last,
        // so the end levels must carry on beyond the breakpoints.
        EXPECT_NEAR(20.0 * std::log10(magnitudeAt(s, 20.0 / 48000.0)), 0.0, 0.5);
        EXPECT_NEAR(20.0 * std::log10(magnitudeAt(s, 2000.0 / 48000.0)), -12.0, 0.5);
    }
}

TEST(SpectralShaping, BlendedCurveAndCorrectionFilters)
{
    const Eigen::Index n = 4097;
    const double fs = 48000.0;
    const Eigen::VectorXf spectrum = Eigen::VectorXf::Constant(n, -3.0f);
    const Eigen::VectorXf blended
        = blendBreakpointCurve(spectrum, table({{100.0f, 10.0f}, {1000.0f, 10.0f}, {10000.0f, 10.0f}}), fs);
    // Rounds down after scaling by n: 100 Hz gives 17, 1000 Hz gives 170 and 10 kHz gives 1707.
    // The exact comparisons thus cover bins 0 to 16 and 1707 upwards.
    const auto bin = [&](double f) { return Eigen::Index(f / (fs / 2.0) * double(n)); };
    EXPECT_EQ(blended.head(bin(100.0)), spectrum.head(bin(100.0)));
    EXPECT_EQ(blended.tail(n - bin(10000.0)), spectrum.tail(n - bin(10000.0)));
    // Halfway between the spectrum's -3 dB and the table's 10 dB is 3.5, so a value above 5 shows
    // that the table dominates mid-range.
    EXPECT_GT(blended[bin(1000.0)], 5.0f);

    // Flat measurement, desired 6 dB lower, ceiling well above: half a unit impulse.
    const Eigen::MatrixXf ceiling = table({{20.0f, 20.0f}, {20000.0f, 20.0f}});
    Eigen::VectorXf corrected;
    const auto filters = designCorrectionFilters(
        Eigen::VectorXf::Zero(n), Eigen::VectorXf::Constant(n, -6.0f), ceiling, fs, {48000, 96000}, &corrected);
    ASSERT_EQ(filters.size(), 2u);
    for (const auto& [rate, h] : filters) {
        ASSERT_EQ(h.size(), 8192) << rate;
        // -6 dB is 10^(-6/20) = 0.501. The length stays at 2 · (4097 - 1) = 8192 taps for both
        // rates.
        EXPECT_NEAR(h[0], 0.501f, 2e-3f) << rate;
        EXPECT_LT(h.tail(8191).cwiseAbs().maxCoeff(), 2e-3f) << rate;
    }
    EXPECT_NEAR(corrected.mean(), -6.0f, 1e-3f);
    EXPECT_THROW(designCorrectionFilters(Eigen::VectorXf::Zero(100), Eigen::VectorXf::Zero(100), ceiling, fs, {48000}),
        std::invalid_argument);

    // Averaged design: unit impulses measured, desired +30 dB, ceiling 10 dB: the soft
    // ceiling holds the gain just below 10 dB.
    Eigen::MatrixXf responses = Eigen::MatrixXf::Zero(1024, 3);
    // Each column is one response, so ones in the first row make three unit impulses, each flat at
    // 0 dB.
    responses.row(0).setOnes();
    const Eigen::VectorXf avg = designAveragedCorrectionFilter(responses, table({{10.0f, 30.0f}, {24000.0f, 30.0f}}),
        table({{10.0f, 10.0f}, {24000.0f, 10.0f}}), 1.0f / 6.0f, 48000.0f, 4);
    ASSERT_EQ(avg.size(), 2048);
    const double gainDb = 20.0 * std::log10(magnitudeAt(avg, 1000.0 / 48000.0));
    EXPECT_LE(gainDb, 10.05);
    EXPECT_GT(gainDb, 8.0);
}
