/*
 * Checks the exponential sine sweep generator, plain and shaped by a gain table, against a closed
 * form evaluated by a Python script. Each case is turned into a flat parameter file, the script
 * returns the whole signal, and the two are compared sample by sample. Structural properties are
 * then checked on the generated signal itself: exact zeros at the start, after the fade and in the
 * pauses, and identical periods. The other tests fix levels, the final phase and the refused
 * parameters.
 */
#include "dsptoolbox/lib2/log_sweep.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

using namespace halvotoolbox::lib2;

namespace {

// One period is n sweep samples followed by the silence samples. The rows are pairs of frequency
// in Hz and linear gain, not dB.
struct SweepCase {
    const char* name;
    std::uint32_t n;
    double fStart, fEnd;
    std::uint32_t silence, periods;
    double fs, fadeBand;
    std::vector<std::pair<float, float>> rows;
};

Eigen::MatrixXf table(const std::vector<std::pair<float, float>>& rows)
{
    // No rows give a 0×2 matrix, which leaves the sweep unshaped.
    Eigen::MatrixXf t(Eigen::Index(rows.size()), 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        t(Eigen::Index(i), 0) = rows[i].first;
        t(Eigen::Index(i), 1) = rows[i].second;
    }
    return t;
}

std::vector<double> reference(const SweepCase& c)
{
    halvo::test::TempDir dir;
    // Eight header values, the last being the row count, then the pairs; the order must agree with
    // what lib2_sweep.py reads.
    std::vector<double> p = {
        double(c.n), c.fStart, c.fEnd, double(c.silence), double(c.periods), c.fs, c.fadeBand, double(c.rows.size())};
    for (const auto& [f, g] : c.rows) {
        // Widening float to double is exact, so the script works with the same rounded 0.1f as the
        // generator.
        p.insert(p.end(), {f, g});
    }
    halvo::test::writeDoubles(dir / "p.f64", p);
    halvo::test::runPython("lib2_sweep.py", {(dir / "p.f64").string(), (dir / "x.f64").string()});
    return halvo::test::readDoubles(dir / "x.f64");
}

} // namespace

TEST(LogSweep, MatchesClosedForm)
{
    const SweepCase cases[] = {
        // The ZKFIR handlers' call at 48 kHz: constant level 0.25, faded over 23700 ... 24000 Hz.
        {"handlers48k", 144000, 10.0, 24000.0, 24000, 1, 48000.0, 300.0, {{10.0f, 0.25f}, {10000.0f, 0.25f}}},
        {"noFade", 20000, 20.0, 20000.0, 0, 1, 44100.0, 0.0, {}},
        {"twoPeriods", 8000, 50.0, 8000.0, 1000, 2, 16000.0, 500.0, {}},
        {"ramp", 30000, 20.0, 20000.0, 500, 1, 48000.0, 100.0, {{100.0f, 1.0f}, {2000.0f, 0.1f}}},
    };
    for (const auto& c : cases) {
        const Eigen::VectorXf x
            = generateShapedLogSweep(c.n, c.fStart, c.fEnd, c.silence, c.periods, c.fs, c.fadeBand, table(c.rows));
        const std::vector<double> want = reference(c);
        // The silence is repeated too: twoPeriods gives 2·(8000 + 1000) = 18000 samples.
        ASSERT_EQ(std::size_t(x.size()), std::size_t(c.periods) * (c.n + c.silence)) << c.name;
        ASSERT_EQ(want.size(), std::size_t(x.size())) << c.name;
        // Only the largest deviation is kept, so a bad sweep yields one failure instead of
        // thousands.
        double worst = 0.0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            worst = std::max(worst, std::abs(double(x[Eigen::Index(i)]) - want[i]));
        }
        // Phases reach 1e5 rad: the double phase of two implementations differs by ~1e-11 rad.
        EXPECT_LT(worst, 2e-6) << c.name;
        // The phase starts at 0, so the first sample is exactly sin(0).
        EXPECT_EQ(x[0], 0.0f) << c.name;
        if (c.fadeBand > 1.0) {
            // The fade must end at exactly zero on the last sweep sample, before the silence.
            EXPECT_EQ(x[c.n - 1], 0.0f) << c.name;
        }
        for (std::uint32_t p = 0; p < c.periods; ++p) {
            // In twoPeriods the second period starts at 9000.
            const Eigen::Index start = Eigen::Index(p) * (c.n + c.silence);
            EXPECT_TRUE(x.segment(start + c.n, c.silence).isZero(0.0f)) << c.name;
            // Later periods must equal the first bit for bit, with no phase carried over.
            EXPECT_EQ(x.segment(start, c.n), x.head(c.n)) << c.name;
        }
    }
}

TEST(LogSweep, LevelsAndPlainForm)
{
    const std::uint32_t n = 144000;
    const Eigen::VectorXf plain = generateExpSineSweep(n, 10.0, 24000.0, 24000, 1, 48000.0, 300.0);
    const Eigen::VectorXf shaped = generateShapedLogSweep(
        n, 10.0, 24000.0, 24000, 1, 48000.0, 300.0, table({{10.0f, 0.25f}, {10000.0f, 0.25f}}));
    EXPECT_EQ(shaped.size(), 168000);
    // The first 100000 samples reach only about 2.2 kHz, far below the fade from 23.7 kHz, so the
    // full level is visible.
    EXPECT_NEAR(plain.head(100000).cwiseAbs().maxCoeff(), 1.0f, 1e-4f);
    EXPECT_NEAR(shaped.head(100000).cwiseAbs().maxCoeff(), 0.25f, 1e-4f);
    // Covers the whole signal, so the last gain must also hold above the table's final 10 kHz row.
    EXPECT_TRUE(shaped.isApprox(plain * 0.25f, 1e-6f));
    // Without fade the last sample is sin(K·(fEnd/fStart − 1)).
    const Eigen::VectorXf noFade = generateExpSineSweep(1000, 100.0, 1000.0, 0, 1, 8000.0, 0.0);
    // K uses the full count 1000, while the frequency ratio reaches 10 at index 999. Here K ≈
    // 34.11 and the final phase is 9·K ≈ 307 rad.
    const double k = 1000.0 * 2.0 * std::numbers::pi * 100.0 / (8000.0 * std::log(10.0));
    EXPECT_NEAR(noFade[999], std::sin(k * 9.0), 1e-6);
    // An empty table leaves the sweep as it is.
    EXPECT_EQ(generateShapedLogSweep(1000, 100.0, 1000.0, 10, 1, 8000.0, 50.0, Eigen::MatrixXf(0, 2)),
        generateExpSineSweep(1000, 100.0, 1000.0, 10, 1, 8000.0, 50.0));
}

TEST(LogSweep, BadParametersAreRefused)
{
    // Each call breaks one rule: at least two samples, a start above 0 Hz, an end that is not
    // below the start, a positive sample rate.
    EXPECT_THROW(generateExpSineSweep(1, 10.0, 100.0, 0, 1, 48000.0, 0.0), std::invalid_argument);
    EXPECT_THROW(generateExpSineSweep(100, 0.0, 100.0, 0, 1, 48000.0, 0.0), std::invalid_argument);
    EXPECT_THROW(generateExpSineSweep(100, 200.0, 100.0, 0, 1, 48000.0, 0.0), std::invalid_argument);
    EXPECT_THROW(generateExpSineSweep(100, 10.0, 100.0, 0, 1, 0.0, 0.0), std::invalid_argument);
}
