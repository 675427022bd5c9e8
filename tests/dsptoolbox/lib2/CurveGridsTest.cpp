/*
 * Exercises the curve interpolation, frequency-grid and index helpers with small inputs whose
 * results are known in advance. The two spline routines are compared with values computed by a
 * Python script, which exchanges flat files of doubles with the test through a temporary
 * directory. The remaining expectations are worked out by hand from short tables, so a failure
 * points at one conversion rule. Several checks pin edge behaviour: values held outside a table,
 * refused ranges, empty results.
 */
#include "dsptoolbox/lib2/curve_grids.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using namespace halvotoolbox::lib2;

TEST(CurveGrids, SplinesMatchScipy)
{
    const std::vector<double> x = {1.0, 2.0, 4.0, 7.0, 8.0, 12.0};
    const std::vector<double> y = {0.0, 3.0, 2.0, 2.5, -1.0, 4.0};
    std::vector<double> xNew;
    // Queries run from 0.5 to 12.71, so both ends leave the knot range 1 to 12 and extrapolation
    // is compared too.
    for (double v = 0.5; v <= 13.0; v += 0.37) {
        xNew.push_back(v);
    }
    // Flat layout: 6 knots, 6 values, then the queries. Nothing in the file marks the borders; the
    // "6" argument equals the knot count.
    std::vector<double> in = x;
    in.insert(in.end(), y.begin(), y.end());
    in.insert(in.end(), xNew.begin(), xNew.end());
    halvo::test::TempDir dir;
    halvo::test::writeDoubles(dir / "in.f64", in);
    halvo::test::runPython(
        "lib2_shaping_ref.py", {"splines", (dir / "in.f64").string(), (dir / "out.f64").string(), "6"});
    const std::vector<double> want = halvo::test::readDoubles(dir / "out.f64");
    const Eigen::Map<const Eigen::VectorXd> xs(x.data(), 6), ys(y.data(), 6),
        xn(xNew.data(), Eigen::Index(xNew.size()));
    const Eigen::VectorXd cubic = cubicSplineAt(xs, ys, xn);
    const Eigen::VectorXd pchip = pchipAt(xs, ys, xn);
    // The reference holds all cubic values first, then all pchip values, hence the offset
    // xNew.size() below.
    ASSERT_EQ(want.size(), 2 * xNew.size());
    for (std::size_t i = 0; i < xNew.size(); ++i) {
        EXPECT_NEAR(cubic[Eigen::Index(i)], want[i], 1e-10) << xNew[i];
        EXPECT_NEAR(pchip[Eigen::Index(i)], want[xNew.size() + i], 1e-10) << xNew[i];
    }
    Eigen::VectorXd bad = xs;
    // Knots must increase strictly; this repeats 4.0.
    bad[3] = bad[2];
    EXPECT_THROW(cubicSplineAt(bad, ys, xn), std::invalid_argument);
}

TEST(CurveGrids, BreakpointGridsAndLogGrids)
{
    Eigen::MatrixXf t(3, 2);
    // Each row is a frequency in Hz and a level in dB.
    t << 100.0f, 0.0f, 1000.0f, 10.0f, 10000.0f, -10.0f;
    const Eigen::VectorXf g = breakpointsToLinearGrid(t, 2400, 48000.0); // 10 Hz per point
    ASSERT_EQ(g.size(), 2400);
    EXPECT_EQ(g[0], 0.0f); // below the table
    EXPECT_EQ(g[5], 0.0f);
    EXPECT_NEAR(g[32], 10.0f * std::log10(3.2f), 1e-4f); // 320 Hz: linear in log frequency
    EXPECT_NEAR(g[100], 10.0f, 1e-5f);
    // 5500 Hz lies on the falling segment, 20 dB per decade: 10 - 20·log10(5.5) ≈ -4.81.
    EXPECT_NEAR(g[550], 10.0f - 20.0f * std::log10(5500.0f / 1000.0f), 1e-4f);
    EXPECT_EQ(g[2000], -10.0f); // above

    const Eigen::VectorXf resp = breakpointsToResponse(t, 2401, 48000.0, true);
    EXPECT_NEAR(resp[100], 10.0f, 0.3f); // 1 kHz
    const Eigen::VectorXf lin = breakpointsToResponse(t, 2401, 48000.0, false);
    // With the last argument false the same curve comes back as amplitude: 10 dB becomes about
    // 3.16.
    EXPECT_NEAR(lin[100], std::pow(10.0f, resp[100] / 20.0f), 1e-4f);

    // A response equal to its frequency maps onto the log grid exactly.
    Eigen::VectorXf ramp(4097);
    // Bins are 24000/4096 ≈ 5.86 Hz apart, so 20 kHz falls between bins 3413 and 3414 and needs
    // interpolation.
    for (Eigen::Index i = 0; i < ramp.size(); ++i) {
        ramp[i] = float(i) * 24000.0f / 4096.0f;
    }
    double octaves = 0.0;
    const Eigen::VectorXf onLog = linearToLogGrid(ramp, 48000.0, 20.0, 20000.0, 31, octaves);
    EXPECT_NEAR(octaves, std::log2(1000.0), 1e-12);
    EXPECT_TRUE(onLog.isApprox(logFrequencyGrid(31, 20.0f, 20000.0f), 1e-5f));
    EXPECT_EQ(onLog[30], 20000.0f);

    const Eigen::VectorXf grid = logFrequencyGrid(3, 100.0f, 400.0f);
    EXPECT_TRUE(grid.isApprox((Eigen::VectorXf(3) << 100.0f, 200.0f, 400.0f).finished(), 1e-6f));
    EXPECT_EQ(logFrequencyGrid(1, 100.0, 400.0)[0], 400.0);
    // The upper limit comes before the lower one, unlike in logFrequencyGrid. 200 Hz is halfway
    // from 100 to 400 on a log scale: index 1 of 0..2.
    EXPECT_EQ(logGridIndex(200.0f, 400.0f, 100.0f, 3), 1);
    // The position is about 1.996, so truncating it would give 1.
    EXPECT_EQ(logGridIndex(399.0f, 400.0f, 100.0f, 3), 2);
    EXPECT_EQ(logGridIndex(50.0f, 400.0f, 100.0f, 3), -1);
    // Swapped limits give -1, as do the out-of-bounds limits in the next two calls, although the
    // frequency lies between them.
    EXPECT_EQ(logGridIndex(200.0f, 100.0f, 400.0f, 3), -1);
    EXPECT_EQ(logGridIndex(200.0f, 200000.0f, 100.0f, 3), -1);
    EXPECT_EQ(logGridIndex(1.0f, 400.0f, 0.4f, 3), -1);
}

TEST(CurveGrids, IndexHelpersAndResizing)
{
    // Each step adds 0.5·(i + 1) and rounds up; after 92 comes ⌈138.5⌉ = 139, past the length 100,
    // so the list ends.
    const Eigen::VectorXi idx = logSpacedIndices(100, 0.5, 1.0);
    // 0, ⌈0.5⌉ = 1, ⌈1 + 1⌉ = 2, ⌈2 + 1.5⌉ = 4, ⌈4 + 2.5⌉ = 7, 11, 17, 26, 40, 61, 92
    EXPECT_EQ(idx, (Eigen::VectorXi(11) << 0, 1, 2, 4, 7, 11, 17, 26, 40, 61, 92).finished());
    EXPECT_EQ(logSpacedIndices(0, 0.5, 1.0).size(), 0);

    Eigen::VectorXf s(5);
    s << 1.0f, 2.0f, 3.0f, 4.0f, 5.0f;
    // The bin spacing stays 6 kHz: halving the rate keeps 0, 6 and 12 kHz, doubling it repeats the
    // last value up to 48 kHz.
    EXPECT_EQ(resizeSpectrumGrid(s, 48000.0, 24000.0), (Eigen::VectorXf(3) << 1.0f, 2.0f, 3.0f).finished());
    EXPECT_EQ(resizeSpectrumGrid(s, 48000.0, 96000.0),
        (Eigen::VectorXf(9) << 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 5.0f, 5.0f, 5.0f, 5.0f).finished());

    Eigen::Array<std::uint8_t, Eigen::Dynamic, 1> flags(6);
    // The 7 shows that a flag counts when it is non-zero, not only when it equals 1.
    flags << 0, 1, 0, 7, 1, 0;
    EXPECT_EQ(findTrue(flags), (Eigen::VectorXi(3) << 1, 3, 4).finished());

    Eigen::VectorXf x(3), y(3), xn(2);
    x << 0.0f, 1.0f, 2.0f;
    y << 0.0f, 20.0f, 40.0f; // a straight line: the natural spline reproduces it
    xn << 0.5f, 1.5f;
    EXPECT_TRUE(interpolateCurve(x, y, xn, true).isApprox((Eigen::VectorXf(2) << 10.0f, 30.0f).finished(), 1e-6f));
    // Without the dB flag the interpolated 10 and 30 dB are returned as 10^(dB/20).
    EXPECT_TRUE(interpolateCurve(x, y, xn, false)
                    .isApprox((Eigen::VectorXf(2) << std::pow(10.0f, 0.5f), std::pow(10.0f, 1.5f)).finished(), 1e-5f));
}
