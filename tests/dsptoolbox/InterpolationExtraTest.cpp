/*
 * Checks the interpolation primitives against values worked out by hand, known matrices, and
 * polynomials that a method has to reproduce. Returned arrays are owned by the caller, so the
 * tests wrap them in a smart pointer at once. Most routines report bad input with an
 * InterpolationException, whose text is compared in full or by its start, while least_set prints a
 * report that is captured instead. Random routines advance a seed passed by pointer, so the order
 * of draws inside a test matters.
 */
#include "DiagnosticCapture.h"
#include "dsptoolbox/primitives/interpolation_extra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace halvotoolbox;

namespace {

using Owned = std::unique_ptr<double[]>;

// Runs the call and returns the exception's text as a string of its own, since what() points into
// an object that dies with the handler. A call that returns normally yields a marker text, so a
// missing failure shows up as a readable mismatch. Other exception types pass through and fail the
// test.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const InterpolationException& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(InterpolationExtra, BernsteinAndBezierForms)
{
    // Degree 3 at x = 0.3: C(3,i) x^i (1-x)^(3-i).
    const Owned b(bernstein01_basis(3, 0.3));
    // For i = 1 this is 3 * 0.3 * 0.49 = 0.441; the four values add up to 1.
    const double expect[] = {0.343, 0.441, 0.189, 0.027};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(b[i], expect[i], 1e-15) << i;
    // (2.6 - 2) / (4 - 2) = 0.3, so the same four values are expected.
    const Owned ab(bpab(3, 2.0, 4.0, 2.6)); // the same point mapped to [2, 4]
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(ab[i], expect[i], 1e-15) << i;

    // Bernstein approximation and Bezier functions reproduce straight lines exactly.
    const double line[] = {1.0, 1.5, 2.0, 2.5, 3.0}; // f(x) = 1 + x/2 sampled at 0..4 for [0, 4]
    EXPECT_NEAR(bernstein_approx_val(4, 0.0, 4.0, line, 1.3), 1.65, 1e-14);
    // The argument order differs from bernstein_approx_val: here the point comes before the
    // interval ends. 1 + 3.1 / 2 = 2.55.
    EXPECT_NEAR(bez_val(4, 3.1, 0.0, 4.0, line), 2.55, 1e-14);
    double x = 0.0, y = 0.0;
    const double xc[] = {0.0, 1.0, 2.0}, yc[] = {0.0, 2.0, 0.0}; // a parabola's control polygon
    // At the middle the weights are 1/4, 1/2, 1/4, so x = 0.5 * 1 + 0.25 * 2 = 1 and y = 0.5 * 2 =
    // 1. The curve stays below the middle control point, whose y is 2.
    bezier_curve_point(2, 0.5, xc, yc, &x, &y);
    EXPECT_DOUBLE_EQ(x, 1.0);
    EXPECT_DOUBLE_EQ(y, 1.0);

    EXPECT_EQ(messageOf([] { Owned(bpab(3, 2.0, 2.0, 1.0)); }), "bpab :   A = B = 2");
    // The text names bpab because the null interval is detected there and its exception passes
    // through bernstein_approx_val unchanged; bez_val below reports under its own name.
    EXPECT_EQ(messageOf([&] { bernstein_approx_val(4, 1.5, 1.5, line, 1.0); }), "bpab :   A = B = 1.5");
    EXPECT_EQ(messageOf([&] { bez_val(4, 1.0, 0.25, 0.25, line); }), "bez_val :   Null interval, A = B = 0.25");
}

TEST(InterpolationExtra, BasisFunctionsAndMatrices)
{
    // Shifted cubic B-spline (and beta-spline) basis functions sum to 1.
    for (double t = 2.0; t < 3.0; t += 0.1) {
        double bs = 0.0, beta = 0.0;
        // A cubic basis function spans four intervals. With knots2 running from shift to shift +
        // 4, the shifts -1 to 2 are exactly the ones whose support covers [2, 3], so leaving one
        // out would break the sum.
        for (int shift = -1; shift <= 2; ++shift) {
            const double knots[5] = {shift - 2.0, shift - 1.0, shift + 0.0, shift + 1.0, shift + 2.0};
            const double knots2[5] = {knots[0] + 2, knots[1] + 2, knots[2] + 2, knots[3] + 2, knots[4] + 2};
            bs += cubic_bspline_basis_val(knots2, t);
            // The sum has to be 1 for uneven parameters as well, not just for 1 and 0, where the
            // beta-spline equals the B-spline.
            beta += beta_spline_basis_val(1.5, 2.0, knots2, t);
        }
        EXPECT_NEAR(bs, 1.0, 1e-14) << t;
        EXPECT_NEAR(beta, 1.0, 1e-14) << t;
    }
    const double knots[5] = {0, 1, 2, 3, 4};
    // The peak is 4/6 at the middle knot; the function is exactly zero at its first knot and past
    // its last.
    EXPECT_NEAR(cubic_bspline_basis_val(knots, 2.0), 2.0 / 3.0, 1e-15);
    EXPECT_EQ(cubic_bspline_basis_val(knots, 0.0), 0.0);
    EXPECT_EQ(cubic_bspline_basis_val(knots, 4.5), 0.0);

    // Matrices against their textbook forms (by columns, highest power first).
    const Owned bspline(cubic_bspline_matrix()), beta10(beta_spline_matrix(1.0, 0.0));
    // Each group of four belongs to one control point: the first is (-u³ + 3u² - 3u + 1) / 6. The
    // last entries of the groups, 1, 4, 1 and 0, are the weights at u = 0 and add up to 6.
    const double bsRef[16] = {-1, 3, -3, 1, 3, -6, 0, 4, -3, 3, 3, 1, 1, 0, 0, 0};
    // With both parameters at 0.5 the nonuniform matrix must reduce to the uniform one, so a
    // single reference serves both.
    const Owned cr(overhauser_uni_matrix()), crNonuni(overhauser_nonuni_matrix(0.5, 0.5));
    const double crRef[16] = {-1, 2, -1, 0, 3, -5, 0, 2, -3, 4, 1, 0, 1, -1, 0, 0};
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(bspline[i], bsRef[i] / 6.0, 1e-15) << i;
        EXPECT_NEAR(beta10[i], bsRef[i] / 6.0, 1e-15) << i;
        EXPECT_NEAR(cr[i], crRef[i] / 2.0, 1e-15) << i;
        EXPECT_NEAR(crNonuni[i], crRef[i] / 2.0, 1e-15) << i;
    }
    const Owned left(overhauser_uni_left_matrix()), right(overhauser_uni_right_matrix());
    // These columns are the parabolas through values at u = 0, 0.5 and 1. The first, 2u² - 3u + 1,
    // is 1 at u = 0 and zero at the other two points.
    const double parRef[9] = {2, -3, 1, -4, 4, 0, 2, -1, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(left[i], parRef[i], 1e-15) << i;
        EXPECT_EQ(left[i], right[i]);
    }

    // Hermite and Bezier matrices through basis_matrix_spline_val on one interior interval
    // (local parameter = offset from the interval start): t³ from its end values/slopes.
    const double t[] = {0, 1, 2, 3};
    const Owned hermite(hermite_matrix()), bezier(bezier_matrix());
    const double ctlH[] = {0.0, 1.0, 0.0, 3.0}; // p(0)=0, p(1)=1, p'(0)=0, p'(1)=3 : u³
    const double ctlB[] = {0.0, 0.0, 0.0, 1.0}; // Bezier control values of u³
    // Interval 2, counted from 1, is [1, 2], so 1.4 has the local parameter 0.4 and the expected
    // value is 0.064.
    EXPECT_NEAR(basis_matrix_spline_val(2, 4, hermite.get(), 4, t, ctlH, 1.4), 0.4 * 0.4 * 0.4, 1e-15);
    EXPECT_NEAR(basis_matrix_spline_val(2, 4, bezier.get(), 4, t, ctlB, 1.4), 0.4 * 0.4 * 0.4, 1e-15);
}

TEST(InterpolationExtra, SplineEvaluatorsReproduceTheirPolynomials)
{
    // The knots are unevenly spaced, so a formula that assumes equal steps would fail. There are
    // seven because spline_quadratic_val needs an odd number of points.
    const std::vector<double> t = {0.0, 0.7, 1.5, 2.0, 3.2, 4.0, 5.5};
    const int n = static_cast<int>(t.size());
    auto cubic = [](double x) { return 0.5 * x * x * x - x * x + 2.0 * x - 1.0; };
    auto dcubic = [](double x) { return 1.5 * x * x - 2.0 * x + 2.0; };
    auto lin = [](double x) { return 3.0 - 0.5 * x; };
    std::vector<double> yc, dyc, yl, yq;
    for (double v : t) {
        yc.push_back(cubic(v));
        dyc.push_back(dcubic(v));
        yl.push_back(lin(v));
        yq.push_back(v * v - 3.0 * v);
    }
    const Owned coeffs(spline_hermite_coeffs(n, t.data(), yc.data(), dyc.data()));
    // -0.5 and 6.0 lie outside the knots and check extrapolation by the end pieces; 1.5 is itself
    // a knot, where two pieces meet.
    for (double x : {-0.5, 0.3, 1.5, 2.9, 6.0}) {
        double v = 0.0, d = 0.0;
        spline_hermite_eval(n, t.data(), coeffs.get(), x, &v, &d);
        EXPECT_NEAR(v, cubic(x), 1e-12) << x;
        EXPECT_NEAR(d, dcubic(x), 1e-12) << x;
        spline_linear_eval(n, t.data(), yl.data(), x, &v, &d);
        EXPECT_NEAR(v, lin(x), 1e-14) << x;
        EXPECT_NEAR(d, -0.5, 1e-14);
        // Takes the points in groups of three, one parabola per pair of intervals, so data from a
        // parabola come back exactly.
        spline_quadratic_val(n, t.data(), yq.data(), x, &v, &d);
        EXPECT_NEAR(v, x * x - 3.0 * x, 1e-12) << x;
        EXPECT_NEAR(d, 2.0 * x - 3.0, 1e-12) << x;
        EXPECT_NEAR(spline_overhauser_nonuni_val(n, t.data(), yl.data(), x), lin(x), 1e-12) << x;
        double ov = 0.0;
        spline_overhauser_val(1, n, t.data(), yq.data(), x, &ov); // blends of exact parabolas
        EXPECT_NEAR(ov, x * x - 3.0 * x, 1e-12) << x;
    }
    // B-spline and beta-spline approximants on equally spaced points keep straight lines,
    // also in the end intervals (linear extension of the missing neighbours).
    const double eq[] = {0, 1, 2, 3, 4}, eqy[] = {1, 3, 5, 7, 9};
    // The data are y = 2x + 1, so 2.3 gives 5.6, and 0.4 in the first interval gives 1.8.
    EXPECT_NEAR(spline_cubic_bspline_val(5, eq, eqy, 2.3), 5.6, 1e-14);
    EXPECT_NEAR(spline_beta_spline_val(1.0, 0.0, 5, eq, eqy, 0.4), 1.8, 1e-14);
    // Uniform and nonuniform Overhauser pass through the data points.
    const double oy[] = {1.0, -2.0, 0.5, 4.0, 3.0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(spline_overhauser_uni_val(5, eq, oy, eq[i]), oy[i], 1e-14) << i;
        EXPECT_NEAR(spline_overhauser_nonuni_val(5, eq, oy, eq[i]), oy[i], 1e-14) << i;
    }
    // A point between two knots takes the value of the right one: 1.5 lies between 1 and 2 and
    // gives oy[2] = 0.5. Past the last knot the last value holds.
    EXPECT_EQ(spline_step_val(5, eq, oy, 1.5), 0.5);
    EXPECT_EQ(spline_step_val(5, eq, oy, 9.0), 3.0);

    // Hinted cubic spline equals the plain evaluation and remembers its interval.
    const Owned ypp(spline_cubic_set(n, t.data(), yc.data(), 2, 0.0, 2, 0.0));
    // The starting hint is out of range on purpose. The points then jump forwards and backwards,
    // so each search starts from the interval left by the previous one; the last point, -1.0, must
    // bring the hint back to interval 0.
    int left = -1;
    for (double x : {0.2, 0.9, 5.0, 2.1, -1.0}) {
        double v = 0.0, d1 = 0.0, d2 = 0.0, r1 = 0.0, r2 = 0.0;
        spline_cubic_val_hinted(n, t.data(), x, &left, yc.data(), ypp.get(), &v, &d1, &d2);
        EXPECT_DOUBLE_EQ(v, spline_cubic_val(n, t.data(), x, yc.data(), ypp.get(), &r1, &r2)) << x;
        EXPECT_DOUBLE_EQ(d1, r1);
    }
    EXPECT_EQ(left, 0);

    // Integrals of the piecewise linear interpolant, and their inverse.
    const double tl[] = {0.0, 1.0, 3.0}, ylv[] = {0.0, 2.0, 0.0};
    // The interpolant is a triangle with base 3 and height 2, so its area is 3.
    EXPECT_DOUBLE_EQ(spline_linear_integral(3, tl, ylv, 0.0, 3.0), 3.0);
    // Swapped limits change the sign: the area from 0.5 to 3 is 3 - 0.25 = 2.75.
    EXPECT_DOUBLE_EQ(spline_linear_integral(3, tl, ylv, 3.0, 0.5), -2.75);
    EXPECT_DOUBLE_EQ(spline_linear_integral(3, tl, ylv, 4.0, 4.0), 0.0);
    EXPECT_DOUBLE_EQ(spline_linear_integral(3, tl, ylv, -1.0, 0.0), -1.0); // extrapolated: y(-1) = -2
    const double ends[] = {0.0, 0.5, 2.0, 2.5, 4.0};
    double integrals[4], mid[4], vals[4];
    // The midpoint rule is exact for a straight line, so these are true integrals: the first is
    // 0.5 * lin(0.25) = 0.5 * 2.875 = 1.4375. The inverse must then find the line's values at the
    // midpoints.
    for (int i = 0; i < 4; ++i)
        integrals[i] = (ends[i + 1] - ends[i]) * lin(0.5 * (ends[i] + ends[i + 1]));
    spline_linear_from_integrals(4, ends, integrals, mid, vals);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(mid[i], 0.5 * (ends[i] + ends[i + 1]));
        EXPECT_NEAR(vals[i], lin(mid[i]), 1e-13) << i;
    }

    // Failures.
    EXPECT_EQ(messageOf([&] {
        // These are only outputs, and the call is refused for its even count of 6, so they stay
        // unset.
        double v, d;
        spline_quadratic_val(6, t.data(), yq.data(), 1.0, &v, &d);
    }),
        "spline_quadratic_val : NDATA must be odd");
    const double twice[] = {0.0, 1.0, 1.0};
    EXPECT_EQ(messageOf([&] {
        double v, d;
        spline_quadratic_val(3, twice, oy, 1.0, &v, &d);
    }),
        "spline_quadratic_val : T2 <= T1 or T3 <= T2");
    double out[2];
    EXPECT_EQ(messageOf([&] { parabola_val2(1, 3, twice, oy, 1, 0.5, out); }),
        "parabola_val2 : T2 <= T1 or T3 <= T2. T1 = 0 T2 = 1 T3 = 1");
    // The start index counts from 1, so with five points 0 and 4 lie just outside the range, the
    // largest start being 5 - 2 = 3.
    EXPECT_EQ(messageOf([&] { parabola_val2(1, 5, eq, oy, 0, 0.5, out); }), "parabola_val2 : LEFT < 0");
    EXPECT_EQ(messageOf([&] { parabola_val2(1, 5, eq, oy, 4, 0.5, out); }), "parabola_val2 : NDATA-2 < LEFT");
    EXPECT_EQ(messageOf([&] { parabola_val2(0, 5, eq, oy, 1, 0.5, out); }), "parabola_val2 : NDIM < 1");
    EXPECT_EQ(messageOf([&] { spline_overhauser_val(1, 3, twice, oy, 0.5, out); }),
        "spline_overhauser_val : The data abscissas are not strictly ascending");
    EXPECT_EQ(messageOf([&] { spline_overhauser_uni_val(2, eq, oy, 0.5); }), "spline_overhauser_uni_val : NDATA < 3");
}

TEST(InterpolationExtra, DividedDifferencesAndLeastSquares)
{
    const double x[] = {-1.0, 0.0, 0.5, 2.0, 3.0, 4.5};
    auto poly = [](double v) { return 2.0 * v * v * v - v + 0.5; };
    double y[6], dif[6];
    for (int i = 0; i < 6; ++i)
        y[i] = poly(x[i]);
    // Turns the values into divided differences, which newton_form_val needs together with the
    // same abscissas in the same order.
    data_to_dif(6, x, y, dif);
    EXPECT_NEAR(newton_form_val(6, x, dif, 1.7), poly(1.7), 1e-12);
    EXPECT_NEAR(dif[3], 2.0, 1e-12); // the third divided difference of a cubic is its leading coefficient
    EXPECT_NEAR(dif[5], 0.0, 1e-12);
    // The equal entries are not neighbours, so comparing adjacent values alone would miss them.
    const double dup[] = {0.0, 1.0, 0.0};
    // rfind with position 0 tests the start of the text only; the details after it are left
    // unchecked.
    EXPECT_EQ(
        messageOf([&] { data_to_dif(3, dup, y, dif); }).rfind("data_to_dif : Two entries of XTAB are equal! ", 0), 0u);

    // A weighted fit with as many terms as the degree + 1 reproduces the cubic.
    const double w[] = {1.0, 2.0, 0.5, 1.0, 3.0, 1.0};
    double b[4], c[4], d[4];
    // Fills b, c and d, which the evaluators below need as a set. The size here is a number of
    // terms, 4 for a cubic, whereas least_set_old takes the degree.
    least_set(6, x, y, w, 4, b, c, d);
    double v = 0.0, dv = 0.0;
    least_poly_val_deriv(4, b, c, d, 1.3, &v, &dv);
    EXPECT_NEAR(v, poly(1.3), 1e-11);
    EXPECT_NEAR(dv, 6.0 * 1.3 * 1.3 - 1.0, 1e-10);
    EXPECT_NEAR(least_poly_val(4, b, c, d, -0.7), poly(-0.7), 1e-11);
    // A straight-line fit to (0,0), (1,1), (2,0), (3,1): 0.2x + 0.2, RMS error 0.4472.
    const double lx[] = {0.0, 1.0, 2.0, 3.0}, ly[] = {0.0, 1.0, 0.0, 1.0};
    double ptab[4], eps = 0.0;
    // Starts at -1 so that the 0 below proves the routine wrote it.
    int error = -1;
    least_set_old(4, lx, ly, 1, ptab, b, c, d, &eps, &error);
    EXPECT_EQ(error, 0);
    EXPECT_NEAR(least_old_poly_val(2.5, 1, b, c, d), 0.7, 1e-14);
    EXPECT_NEAR(ptab[0], 0.2, 1e-14);
    // The residuals are 0.2, 0.6, 0.6 and 0.2 in size; their squares add up to 0.8, and over four
    // points the mean is 0.2.
    EXPECT_NEAR(eps, std::sqrt(0.2), 1e-14);
    EXPECT_EQ(messageOf([&] { least_set_old(4, lx, ly, 0, ptab, b, c, d, &eps, &error); }), "least_set_old : NDEG < 1");
    // The flag is set before the exception leaves, so a failure is visible both ways.
    EXPECT_EQ(error, 1);
    EXPECT_EQ(
        messageOf([&] { least_set_old(4, lx, ly, 4, ptab, b, c, d, &eps, &error); }), "least_set_old : NTAB <= NDEG");
    // The repeated 2 leaves three distinct values: too few for four terms in least_set, and not
    // increasing for least_set_old.
    const double bad[] = {0.0, 2.0, 2.0, 3.0};
    EXPECT_EQ(messageOf([&] { least_set_old(4, bad, ly, 1, ptab, b, c, d, &eps, &error); }),
        "least_set_old : XTAB must be strictly increasing, but XTAB(1) = 2 & XTAB(2) = 2");

    halvotest::DiagnosticCapture capture;
    least_set(4, bad, ly, w, 4, b, c, d);
    EXPECT_EQ(capture.take(),
        "LEAST_SET - Fatal error!\n  The number of distinct X values must be\n  at least NTERMS = 4\n"
        "  but the input data has only 3\n  distinct entries.\n");
    // The report names the bad weight by its index from 0.
    const double negW[] = {1.0, 1.0, -0.5, 1.0};
    halvotest::DiagnosticCapture second;
    least_set(4, lx, ly, negW, 2, b, c, d);
    EXPECT_EQ(
        second.take(), "LEAST_SET - Fatal error!\n  All weights W must be positive,\n  but weight 2\n  is -0.5\n");
}

TEST(InterpolationExtra, VectorAndBandUtilities)
{
    // Park–Miller minimal standard: from seed 1 the 10000th seed is 1043618065.
    int seed = 1;
    // From seed 1 the next seed is 16807, and the result is that number scaled to the range 0 to
    // 1.
    EXPECT_NEAR(random01_next(&seed), 16807 * 4.656612875e-10, 1e-18);
    // Starts at 1 because one draw has already been made; 9999 more give the 10000th seed.
    for (int i = 1; i < 10000; ++i)
        random01_next(&seed);
    EXPECT_EQ(seed, 1043618065);

    // Random band matrix: multiply then solve is the identity.
    seed = 12345;
    Owned a(tridiag_random(6, &seed));
    // The matrix is stored as three entries per column, above, on and below the diagonal. The
    // first and last of the 18 slots fall outside the matrix and must be zero.
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[17], 0.0);
    for (int i = 0; i < 6; ++i)
        a[1 + 3 * i] += 3.0; // diagonally dominant: no pivoting needed
    const double xv[] = {1, -2, 3, 0.5, -1, 2};
    const Owned rhs(tridiag_multiply(6, a.get(), xv));
    const Owned solved(tridiag_solve(6, a.get(), rhs.get()));
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(solved[i], xv[i], 1e-13) << i;

    const double t[] = {0.0, 1.0, 2.0, 4.0, 8.0};
    struct Bracket {
        int start;
        double tval;
        int expected;
    };
    // The result is the index from 0 of the interval holding the value, whatever the hint: 5.0
    // lies between t[3] = 4 and t[4] = 8, giving 3. Values outside get the end interval, 0 or 3,
    // and a hint of -1 is accepted.
    for (const auto& c : {Bracket {-1, 5.0, 3}, Bracket {0, 3.0, 2}, Bracket {3, 0.5, 0}, Bracket {2, -1.0, 0},
             Bracket {1, 9.0, 3}, Bracket {1, 1.5, 1}, Bracket {3, 1.5, 1}}) {
        int left = c.start;
        r8vec_bracket3(5, t, c.tval, &left);
        EXPECT_EQ(left, c.expected) << c.start << " " << c.tval;
    }
    int left = 0, right = 0;
    EXPECT_EQ(messageOf([&] { r8vec_bracket3(1, t, 0.0, &left); }), "r8vec_bracket3 : N must be at least 2");
    // This search counts from 1: 3.0 lies between the third and fourth entries, where
    // r8vec_bracket3 gives 2 for the same value.
    r8vec_interval_search(5, t, 3.0, &left, &right);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 4);
    r8vec_interval_search(5, t, 9.0, &left, &right);
    EXPECT_EQ(left, 4);

    struct Order {
        std::vector<double> v;
        int expected;
    };
    // The codes are 0 for all equal, 1 and 2 for ascending with and without ties, 3 and 4 for
    // descending with and without ties, and -1 for no order.
    for (const auto& c : {Order {{1, 1, 1}, 0}, Order {{1, 2, 3}, 2}, Order {{1, 1, 3}, 1}, Order {{3, 2, 2}, 3},
             Order {{3, 2, 1}, 4}, Order {{1, 3, 2}, -1}}) {
        int order = 99;
        r8vec_monotonicity(static_cast<int>(c.v.size()), c.v.data(), &order);
        EXPECT_EQ(order, c.expected);
    }

    const Owned spaced(r8vec_spaced(5, 1.0, 3.0)), single(r8vec_spaced(1, 1.0, 3.0)), count(r8vec_counting(3));
    EXPECT_DOUBLE_EQ(spaced[1], 1.5);
    EXPECT_DOUBLE_EQ(spaced[4], 3.0);
    // A single point is put in the middle of the range: (1 + 3) / 2 = 2.
    EXPECT_DOUBLE_EQ(single[0], 2.0);
    EXPECT_DOUBLE_EQ(count[2], 3.0);
    double s[] = {3.0, -1.0, 2.0, 2.0};
    r8vec_bubble_sort(4, s);
    EXPECT_EQ(std::vector<double>(s, s + 4), (std::vector<double> {-1.0, 2.0, 2.0, 3.0}));
    EXPECT_EQ(r8vec_distinct_count(4, s, 0.0), 3);
    // With a tolerance of 1.5, 3 counts as equal to 2, which leaves -1 and 2.
    EXPECT_EQ(r8vec_distinct_count(4, s, 1.5), 2);
    r8vec_clear(4, s);
    EXPECT_EQ(s[3], 0.0);
    seed = 7;
    const Owned r(r8vec_random(100, -2.0, 5.0, &seed));
    for (int i = 0; i < 100; ++i) {
        EXPECT_GE(r[i], -2.0);
        EXPECT_LE(r[i], 5.0);
    }

    EXPECT_EQ(trimmed_length("abc  "), 3);
    EXPECT_EQ(trimmed_length("   "), 0);
    EXPECT_EQ(int_larger(3, -4), 3);
    EXPECT_EQ(int_smaller(3, -4), -4);
    EXPECT_EQ(double_larger(0.5, 0.25), 0.5);
    EXPECT_EQ(double_smaller(0.5, 0.25), 0.25);
    // The result is the sign of the product, whatever the sizes, and 0 as soon as one argument is
    // zero.
    EXPECT_EQ(sign_agreement(-2.0, -0.1), 1.0);
    EXPECT_EQ(sign_agreement(2.0, -0.1), -1.0);
    EXPECT_EQ(sign_agreement(0.0, 1.0), 0.0);

    testing::internal::CaptureStdout();
    r8vec_show(2, xv, "V");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nV\n\n     1               1\n     2              -2\n");
    testing::internal::CaptureStdout();
    // The entries come from the random generator, so only the fixed headings are looked for.
    tridiag_print(6, a.get(), "A");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("  Col: "), std::string::npos);
    EXPECT_NE(printed.find("  Row\n  ---\n"), std::string::npos);
}
