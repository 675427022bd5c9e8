/*
 * Checks the cubic and monotone (pchip) splines against reference results that a Python script
 * writes to a temporary directory once for the whole fixture, and against small cases worked out
 * by hand. In both families a set routine first computes derivatives at the knots, and the val
 * routine needs them together with the same data. The failure tests tell the reporting styles
 * apart: spline_cubic_set prints a report and returns null, while the pchip setup throws.
 */
#include "dsptoolbox/primitives/interpolation.h"
#include "DiagnosticCapture.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace halvotoolbox;

using halvo::test::readDoubles;

namespace {

// Gives 0 for an empty vector, which expectClose turns into a scale of 1.
double maxAbs(const std::vector<double>& v)
{
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

// Relative to the largest reference value, so that the tolerance scales with the data.
void expectClose(const std::vector<double>& got, const std::vector<double>& ref, double tol, const char* what)
{
    // A failed ASSERT leaves only this helper, not the calling test. It has to come first, as the
    // loop below indexes both vectors by the size of ref.
    ASSERT_EQ(got.size(), ref.size()) << what;
    // The floor of 1 keeps the tolerance from shrinking to nothing for tiny data. With a largest
    // value of 50, a tol of 1e-12 allows 5e-11.
    const double scale = std::max(1.0, maxAbs(ref));
    for (std::size_t i = 0; i < ref.size(); ++i)
        ASSERT_NEAR(got[i], ref[i], tol * scale) << what << " at " << i;
}

std::string messageOf(auto&& call)
{
    try {
        call();
    } catch (const std::exception& e) { // also checks that it is catchable as std::exception
        return e.what();
    }
    return "(no exception)";
}

} // namespace

// Holds the reference directory for the tests below. It is static so that the script runs once,
// not once per test; the tests only read from it.
class SplineReference : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory must exist before the script runs, as its path is the script's argument.
        dir = std::make_unique<halvo::test::TempDir>();
        halvo::test::runPython("tba_splines.py", {dir->path().string()});
    }
    // Destroys the directory object as the suite ends instead of leaving it to static destruction
    // at program exit.
    static void TearDownTestSuite() { dir.reset(); }
    static std::vector<double> load(const char* name) { return readDoubles(dir->path() / name); }
    static inline std::unique_ptr<halvo::test::TempDir> dir;
};

TEST_F(SplineReference, PchipMatchesScipyInAnyAbscissaOrder)
{
    const auto x = load("x"), y = load("y"), xe = load("xe");
    const int n = static_cast<int>(x.size());
    ASSERT_EQ(n, 200);
    std::vector<double> d(x.size());
    // Has to run before the evaluations, which take the derivatives d as input.
    spline_pchip_set(n, x.data(), y.data(), d.data());
    expectClose(d, load("pchip_d"), 1e-12, "pchip derivatives");

    std::vector<double> fe(xe.size());
    spline_pchip_val(n, x.data(), y.data(), d.data(), static_cast<int>(xe.size()), xe.data(), fe.data());
    expectClose(fe, load("pchip"), 1e-12, "pchip values (mixed order)");

    // Ascending and one-at-a-time evaluation (the chart spline's use) give the same values.
    std::vector<double> sorted = xe;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> fs(sorted.size());
    spline_pchip_val(n, x.data(), y.data(), d.data(), static_cast<int>(sorted.size()), sorted.data(), fs.data());
    for (std::size_t i = 0; i < xe.size(); ++i) {
        const auto pos = std::lower_bound(sorted.begin(), sorted.end(), xe[i]) - sorted.begin();
        // Exact equality is intended: a point's result must not depend on which points were
        // evaluated before it. Equal abscissas do no harm, since lower_bound then finds the first
        // of several equal results.
        EXPECT_EQ(fs[pos], fe[i]);
        double single = 0.0;
        spline_pchip_val(n, x.data(), y.data(), d.data(), 1, &xe[i], &single);
        EXPECT_EQ(single, fe[i]);
    }
    // Data values are reproduced exactly at the knots.
    std::vector<double> atKnots(x.size());
    spline_pchip_val(n, x.data(), y.data(), d.data(), n, x.data(), atKnots.data());
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(atKnots[i], y[i], 1e-14) << i;
}

TEST_F(SplineReference, CubicSplinesMatchScipy)
{
    const auto x = load("x"), y = load("y"), xe = load("xe");
    const int n = static_cast<int>(x.size());
    // A code of 1 prescribes the first derivative at that end and 2 the second derivative; beg and
    // end are the prescribed values. The name is also the prefix of the reference files, such as
    // natural_v.
    struct Case {
        const char* name;
        int ibcbeg;
        double beg;
        int ibcend;
        double end;
    };
    // The mixed case has slope 0.7 at the left end and second derivative -1.3 at the right, so
    // swapping the ends or the codes would show.
    const Case cases[] = {{"natural", 2, 0.0, 2, 0.0}, {"clamped", 1, 0.7, 1, -1.3}, {"mixed", 1, 0.7, 2, -1.3}};
    for (const auto& c : cases) {
        // The result holds the second derivatives at the knots and belongs to the caller; null
        // means failure, hence the check before use.
        std::unique_ptr<double[]> ypp(spline_cubic_set(n, x.data(), y.data(), c.ibcbeg, c.beg, c.ibcend, c.end));
        ASSERT_NE(ypp, nullptr) << c.name;
        std::vector<double> v(xe.size()), d1(xe.size()), d2(xe.size());
        for (std::size_t i = 0; i < xe.size(); ++i)
            v[i] = spline_cubic_val(n, x.data(), xe[i], y.data(), ypp.get(), &d1[i], &d2[i]);
        const std::string name = c.name;
        expectClose(v, load((name + "_v").c_str()), 1e-12, c.name);
        expectClose(d1, load((name + "_d1").c_str()), 1e-12, c.name);
        expectClose(d2, load((name + "_d2").c_str()), 1e-12, c.name);
        // A prescribed second derivative must be stored exactly, not merely closely. Only the
        // natural case has code 2 at the left, with the value 0.
        if (c.ibcbeg == 2) {
            EXPECT_EQ(ypp[0], 0.0);
        }
        if (c.ibcend == 2) {
            EXPECT_EQ(ypp[n - 1], c.end);
        }
    }
}

TEST(CubicSpline, QuadraticEndConditionsAndStraightLine)
{
    // End condition 0 makes the end pieces quadratics, so a parabola is reproduced exactly.
    const std::vector<double> t = {0.0, 0.5, 1.7, 2.0, 3.1, 4.0};
    std::vector<double> y;
    for (double v : t)
        y.push_back(3.0 * v * v - v + 2.0);
    std::unique_ptr<double[]> ypp(spline_cubic_set(6, t.data(), y.data(), 0, 0.0, 0, 0.0));
    ASSERT_NE(ypp, nullptr);
    // -1.0 and 5.0 lie outside the knots, where the end pieces continue, and 1.7 is a knot.
    for (double tv : {-1.0, 0.25, 1.7, 2.5, 5.0}) {
        double d1 = 0.0, d2 = 0.0;
        EXPECT_NEAR(spline_cubic_val(6, t.data(), tv, y.data(), ypp.get(), &d1, &d2), 3 * tv * tv - tv + 2, 1e-12);
        EXPECT_NEAR(d1, 6 * tv - 1, 1e-12);
        EXPECT_NEAR(d2, 6.0, 1e-12);
    }

    // Two points with both ends 0: the straight line, also beyond the ends.
    const double t2[] = {1.0, 3.0}, y2[] = {2.0, -2.0};
    std::unique_ptr<double[]> line(spline_cubic_set(2, t2, y2, 0, 0.0, 0, 0.0));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line[0], 0.0);
    EXPECT_EQ(line[1], 0.0);
    double d1 = 0.0, d2 = 0.0;
    EXPECT_DOUBLE_EQ(spline_cubic_val(2, t2, 0.0, y2, line.get(), &d1, &d2), 4.0);
    EXPECT_DOUBLE_EQ(spline_cubic_val(2, t2, 2.5, y2, line.get(), &d1, &d2), -1.0);
    EXPECT_DOUBLE_EQ(d1, -2.0);

    // Without pivoting the solver refuses a zero diagonal and leaves nothing behind.
    double band[] = {0.0, 0.0, 1.0, 1.0, 2.0, 0.0};
    const double rhs[] = {1.0, 1.0};
    EXPECT_EQ(tridiag_solve(2, band, rhs), nullptr);
}

TEST(CubicSpline, FailureReportsAreExact)
{
    // One call that must fail, with its complete expected report. In the IBCEND case the start
    // code is valid, so that the check of the end code is reached.
    struct Case {
        int n;
        std::vector<double> t;
        int ibcbeg, ibcend;
        const char* report;
    };
    const Case cases[] = {
        {1, {0.0}, 2, 2,
            "SPLINE_CUBIC_SET - Fatal error!\n  The number of data points N must be at least 2.\n"
            "  The input value is 1.\n"},
        {4, {0.0, 1.0, 1.0, 2.0}, 2, 2,
            "SPLINE_CUBIC_SET - Fatal error!\n  The knots must be strictly increasing, but\n  T(1) = 1\n  T(2) = "
            "1\n"},
        {4, {0.0, 1.0, 2.0, 3.0}, 3, 2,
            "SPLINE_CUBIC_SET - Fatal error!\n  IBCBEG must be 0, 1 or 2.\n  The input value is 3.\n"},
        {4, {0.0, 1.0, 2.0, 3.0}, 0, -1,
            "SPLINE_CUBIC_SET - Fatal error!\n  IBCEND must be 0, 1 or 2.\n  The input value is -1.\n"},
        // A first interval of the smallest denormal width: its diagonal h/3 underflows to 0.
        {2, {0.0, 4.9406564584124654e-324}, 1, 2,
            "SPLINE_CUBIC_SET - Fatal error!\n  The linear system could not be solved.\n"},
    };
    const std::vector<double> y = {1.0, 2.0, 0.0, 1.0};
    for (const auto& c : cases) {
        // A new capture for each case keeps one report from running into the next.
        halvotest::DiagnosticCapture capture;
        double* r = spline_cubic_set(c.n, c.t.data(), y.data(), c.ibcbeg, 0.0, c.ibcend, 0.0);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(capture.take(), c.report);
        // Does nothing for the expected null, and frees the array if a case succeeds against
        // expectation.
        delete[] r;
    }
}

TEST(Pchip, ShapeRulesAndFailures)
{
    // Two points: both derivatives are the secant slope.
    const double x2[] = {1.0, 3.0}, f2[] = {1.0, 5.0};
    double d2[2] = {};
    spline_pchip_set(2, x2, f2, d2);
    EXPECT_EQ(d2[0], 2.0);
    EXPECT_EQ(d2[1], 2.0);

    // A turn at index 2 and a flat segment 3..4 give zero derivatives there; between
    // monotone points the interpolant stays monotone; beyond the ends it extrapolates.
    const std::vector<double> x = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    // The secant slopes are 0.1, 2.9, -2, 0, 1 and 8: the sign changes at index 2, and the zero
    // slope touches indices 3 and 4.
    const std::vector<double> f = {0.0, 0.1, 3.0, 1.0, 1.0, 2.0, 10.0};
    std::vector<double> d(7);
    spline_pchip_set(7, x.data(), f.data(), d.data());
    EXPECT_EQ(d[2], 0.0);
    EXPECT_EQ(d[3], 0.0);
    EXPECT_EQ(d[4], 0.0);
    std::vector<double> xe, fe;
    // Covers the two rising intervals before the turn, where no value may be smaller than the one
    // before.
    for (double v = 0.0; v <= 2.0; v += 0.01)
        xe.push_back(v);
    fe.resize(xe.size());
    spline_pchip_val(7, x.data(), f.data(), d.data(), static_cast<int>(xe.size()), xe.data(), fe.data());
    for (std::size_t i = 1; i < fe.size(); ++i)
        EXPECT_GE(fe[i], fe[i - 1]) << xe[i];
    const double outside[] = {-1.0, 7.0};
    double fo[2] = {};
    spline_pchip_val(7, x.data(), f.data(), d.data(), 2, outside, fo);
    // Extension of the end cubics (Hermite form over [0,1] and [5,6] evaluated at s = -1 and 2).
    auto hermite = [](double x1, double x2v, double y1, double y2, double p1, double p2, double t) {
        const double h = x2v - x1, s = (t - x1) / h;
        const double h00 = 2 * s * s * s - 3 * s * s + 1, h10 = s * s * s - 2 * s * s + s;
        const double h01 = -2 * s * s * s + 3 * s * s, h11 = s * s * s - s * s;
        return h00 * y1 + h10 * h * p1 + h01 * y2 + h11 * h * p2;
    };
    EXPECT_NEAR(fo[0], hermite(0, 1, f[0], f[1], d[0], d[1], -1.0), 1e-12);
    EXPECT_NEAR(fo[1], hermite(5, 6, f[5], f[6], d[5], d[6], 7.0), 1e-12);

    // ne = 0: the report, fe untouched.
    double untouched = 42.0;
    {
        halvotest::DiagnosticCapture capture;
        spline_pchip_val(7, x.data(), f.data(), d.data(), 0, xe.data(), &untouched);
        EXPECT_EQ(capture.take(), "SPLINE_PCHIP_VAL - Fatal error!\n  Number of evaluation points less than 1.\n");
    }
    EXPECT_EQ(untouched, 42.0);

    // The repeated 1.0 makes this invalid for three points. The calls with a count of 1 must
    // complain about the count instead.
    const double bad[] = {0.0, 1.0, 1.0};
    double dd[3] = {};
    EXPECT_EQ(messageOf([&] { spline_pchip_set(3, bad, f.data(), dd); }),
        "spline_pchip_set : X array not strictly increasing");
    EXPECT_EQ(messageOf([&] { spline_pchip_set(1, bad, f.data(), dd); }),
        "spline_pchip_set : Number of data points less than 2");
    EXPECT_EQ(messageOf([&] { spline_pchip_val(1, bad, f.data(), dd, 1, bad, dd); }),
        "spline_pchip_val : Number of data points less than 2");
    EXPECT_EQ(messageOf([&] { spline_pchip_val(3, bad, f.data(), dd, 1, bad, dd); }),
        "spline_pchip_val : X array not strictly increasing");
    int next[2];
    EXPECT_EQ(messageOf([&] { chfev(0, 1, 0, 1, 0, 0, 0, bad, dd, next); }),
        "chfev : Number of evaluation points is less than 1");
    EXPECT_EQ(messageOf([&] { chfev(2, 2, 0, 1, 0, 0, 1, bad, dd, next); }),
        "chfev : The interval [X1,X2] is of zero length");

    // chfev counts abscissas left and right of the interval.
    const double probe[] = {-0.5, 0.5, 1.5, 2.5};
    double out[4];
    // The interval is [0, 2] with end slopes 1, so the cubic is y = x. Only -0.5 lies to the left
    // and only 2.5 to the right, which gives both counts of 1; the return value 0 means success.
    EXPECT_EQ(chfev(0.0, 2.0, 0.0, 2.0, 1.0, 1.0, 4, probe, out, next), 0);
    EXPECT_EQ(next[0], 1);
    EXPECT_EQ(next[1], 1);
    EXPECT_DOUBLE_EQ(out[1], 0.5); // a straight line
}

// Text is built up with <<, using the default six significant digits, so 1/3 becomes 0.333333. The
// copy must carry the text along, because a standard string stream cannot be copied and throwing
// an object may copy it.
TEST(InterpolationExceptionTest, StreamsValuesLikeADefaultStream)
{
    InterpolationException e;
    EXPECT_STREQ(e.what(), "");
    e << "r8"
      << " : "
      << "value " << 1.0 / 3.0 << ' ' << 42;
    InterpolationException copy(e);
    EXPECT_STREQ(copy.what(), "r8 : value 0.333333 42");
}
