/*
 * Evaluates splines, Bezier forms and polynomial fits on tabulated data, along with the vector and
 * tridiagonal helpers they need. Spline evaluators first locate the interval holding the argument,
 * then weight nearby data by blending functions, a basis matrix or a divided-difference parabola.
 * Interval numbers come in two conventions: intervalOf and r8vec_bracket3 count from 0, while
 * r8vec_interval_search, parabola_val2 and basis_matrix_spline_val count from 1. Some work takes
 * two steps: spline_hermite_coeffs before spline_hermite_eval, data_to_dif before newton_form_val,
 * and a least-squares fit before least_poly_val. Arrays returned by pointer come from new[] and
 * belong to the caller, who also holds the interval hint and the random seed between calls.
 */
#include "dsptoolbox/primitives/interpolation_extra.h"

#include "dsptoolbox/primitives/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <memory>
#include <vector>

namespace halvotoolbox {

namespace {

[[noreturn]] void throwReason(const char* routine, const char* reason)
{
    throw InterpolationException() << routine << " : " << reason;
}

// Interval i (0..n-2) with t[i] <= tval < t[i+1]; the first or last one outside the table.
int intervalOf(int n, const double t[], double tval)
{
    // Only the interior knots t[1]..t[n-2] are searched, which is what clamps the result. With
    // knots 0, 1, 2, 3 the argument 2 gives 2, -1 gives 0 and 9 gives 2. For n = 2 the range is
    // empty and the answer is 0; a smaller n has no valid range.
    return static_cast<int>(std::upper_bound(t + 1, t + n - 1, tval) - (t + 1));
}

// Coefficients of a polynomial in ascending powers, at most cubic.
struct Poly {
    double c[4] = {0.0, 0.0, 0.0, 0.0};
};

// Lagrange basis polynomial of node j on the nodes (n0, n1, n2), in the variable
// s = p + q·u, expressed in u.
Poly lagrangeInU(const double nodes[3], int j, double p, double q)
{
    // The modulo picks the two nodes other than j. The three nodes must differ, since den is the
    // product of their distances from node j.
    const double a = nodes[(j + 1) % 3], b = nodes[(j + 2) % 3];
    const double den = (nodes[j] - a) * (nodes[j] - b);
    const double A = 1.0 / den, B = -(a + b) / den, C = a * b / den; // A s² + B s + C
    Poly r;
    // These are the terms of A(p + qu)² + Bs + C collected by power of u; c[3] stays zero, which
    // leaves room for one more multiplication by u.
    r.c[2] = A * q * q;
    r.c[1] = 2.0 * A * p * q + B * q;
    r.c[0] = A * p * p + B * p + C;
    return r;
}

// Multiplies by u by moving each coefficient up one power. A cubic term in x would be dropped, so
// x must be at most quadratic.
Poly timesU(const Poly& x)
{
    Poly r;
    for (int k = 0; k < 3; ++k)
        r.c[k + 1] = x.c[k];
    return r;
}

// Forms x - u·x. The subtraction reads from x and not from r, so coefficients already changed in r
// do not feed into the next power. As in timesU, x must be at most quadratic.
Poly timesOneMinusU(const Poly& x)
{
    Poly r = x;
    for (int k = 0; k < 3; ++k)
        r.c[k + 1] -= x.c[k];
    return r;
}

// Writes the polynomials (ascending powers) as the columns of an order×order basis
// matrix whose row 0 multiplies the highest power.
double* toBasisMatrix(const Poly* columns, int order)
{
    // Storage is by column, one column per data value, so evalBasisMatrix can walk a column from
    // highest to lowest power. For order 3 row 0 takes c[2], and c[3] is ignored.
    double* m = new double[static_cast<std::size_t>(order * order)];
    for (int col = 0; col < order; ++col)
        for (int row = 0; row < order; ++row)
            m[row + col * order] = columns[col].c[order - 1 - row];
    return m;
}

// Runs Horner's rule down each column to get that data value's weight at arg, then sums weight
// times value. The matrix must use the layout of toBasisMatrix, and y must hold order values.
double evalBasisMatrix(const double m[], int order, double arg, const double y[])
{
    double value = 0.0;
    for (int col = 0; col < order; ++col) {
        double poly = 0.0;
        for (int row = 0; row < order; ++row)
            poly = poly * arg + m[row + col * order];
        value += poly * y[col];
    }
    return value;
}

// Beta-spline segment blending functions b(-2)..b(1) at the local parameter u.
void betaBlend(double beta1, double beta2, double u, double w[4])
{
    const double b1 = beta1, b1s = b1 * b1, b1c = b1s * b1;
    // Dividing by delta makes the four weights add up to 1 for every u, so constant data is
    // reproduced. With beta1 = 1 and beta2 = 0 delta is 12, and at u = 0 the weights are 1/6, 2/3,
    // 1/6 and 0, those of the uniform cubic B-spline. beta_spline_matrix holds the same
    // polynomials expanded, so the two must change together.
    const double delta = 2.0 * b1c + 4.0 * b1s + 4.0 * b1 + beta2 + 2.0;
    const double v = 1.0 - u;
    w[0] = 2.0 * b1c * v * v * v / delta;
    w[1] = (2.0 * b1c * u * (u * u - 3.0 * u + 3.0) + 2.0 * b1s * (u * u * u - 3.0 * u * u + 2.0)
               + 2.0 * b1 * (u * u * u - 3.0 * u + 2.0) + beta2 * (2.0 * u * u * u - 3.0 * u * u + 1.0))
        / delta;
    w[2] = (2.0 * b1s * u * u * (3.0 - u) + 2.0 * b1 * u * (3.0 - u * u) + beta2 * u * u * (3.0 - 2.0 * u)
               + 2.0 * (1.0 - u * u * u))
        / delta;
    w[3] = 2.0 * u * u * u / delta;
}

// Value of a segment-blended spline (four control values per interval, the end neighbours
// extended linearly) for the blending functions `blend`.
template <typename Blend>
double blendedSplineVal(int ndata, const double tdata[], const double ydata[], double tval, Blend blend)
{
    const int left = intervalOf(ndata, tdata, tval);
    const double u = (tval - tdata[left]) / (tdata[left + 1] - tdata[left]);
    // The invented neighbours lie on the line through the two end points, so at least two data
    // values are needed. With the cubic B-spline weights at the first knot, the sum is ((2·y0 -
    // y1) + 4·y0 + y1) / 6 = y0, so the curve starts on the first data point although it generally
    // passes only near interior ones.
    auto y = [&](int i) {
        if (i < 0)
            return 2.0 * ydata[0] - ydata[1];
        if (i >= ndata)
            return 2.0 * ydata[ndata - 1] - ydata[ndata - 2];
        return ydata[i];
    };
    double w[4];
    blend(u, w);
    return w[0] * y(left - 1) + w[1] * y(left) + w[2] * y(left + 1) + w[3] * y(left + 2);
}

// Basis function over five knots built from the four segment blending functions (the
// function is the last blend in the first interval, … the first blend in the last).
template <typename Blend> double basisOverFiveKnots(const double tdata[5], double tval, Blend blend)
{
    // Outside the five knots the function is zero. Returning here also keeps the search below from
    // placing an outside argument in an end interval and extrapolating its cubic.
    if (tval <= tdata[0] || tval >= tdata[4])
        return 0.0;
    int interval = 0;
    // An argument equal to a knot moves on to the interval starting there. At tdata[2] this gives
    // interval 2 with u = 0, so w[1] is returned: 2/3 for the cubic B-spline, its peak.
    while (interval < 3 && tval >= tdata[interval + 1])
        ++interval;
    const double u = (tval - tdata[interval]) / (tdata[interval + 1] - tdata[interval]);
    double w[4];
    blend(u, w);
    return w[3 - interval];
}

// Fits by polynomials orthogonal over the weighted data, built by p[j+1] = (x - b[j])·p[j] -
// c[j]·p[j-1]. Orthogonality lets each d[j] be found alone, with no linear system to solve. The
// callers check the data first, because s must not be zero: that takes positive weights and at
// least nterms distinct abscissas.
void leastSquaresCore(int ntab, const double xtab[], const double ytab[], const double weights[], int nterms,
    double b[], double c[], double d[])
{
    std::vector<double> pPrev(static_cast<std::size_t>(ntab), 0.0), p(static_cast<std::size_t>(ntab), 1.0);
    double sPrev = 0.0;
    for (int j = 0; j < nterms; ++j) {
        double s = 0.0, sy = 0.0, sx = 0.0;
        for (int i = 0; i < ntab; ++i) {
            const double wp = weights[i] * p[i];
            s += wp * p[i];
            sy += wp * ytab[i];
            sx += wp * p[i] * xtab[i];
        }
        // For x = 0, 1, 2 and y = 1, 3, 5 with unit weights, the first pass gives d[0] = 9/3 = 3
        // and b[0] = 3/3 = 1. The next polynomial is then -1, 0, 1 at the data, so d[1] = 4/2 = 2,
        // and the fit is 3 + 2(x - 1).
        d[j] = sy / s;
        b[j] = sx / s;
        c[j] = j == 0 ? 0.0 : s / sPrev;
        sPrev = s;
        for (int i = 0; i < ntab; ++i) {
            // The old p[i] is needed for both the new value and pPrev, so next is held apart until
            // pPrev has been updated.
            const double next = (xtab[i] - b[j]) * p[i] - c[j] * pPrev[i];
            pPrev[i] = p[i];
            p[i] = next;
        }
    }
}

} // namespace

// ---- Bernstein and Bezier forms --------------------------------------------------------

double* bernstein01_basis(int n, double x)
{
    // A negative degree yields null. The summing loops in bernstein_approx_val and bez_val then
    // run zero times and give 0, so the null pointer is not read.
    if (n < 0)
        return nullptr;
    double* b = new double[static_cast<std::size_t>(n) + 1];
    b[0] = 1.0;
    // Raises the degree by one each pass, in place. The new top entry is set first, j runs
    // downwards and b[0] comes last, so each step still reads values of the lower degree. For n =
    // 2 and x = 0.25 the first pass gives 0.75, 0.25 and the second gives 0.5625, 0.375, 0.0625,
    // which add up to 1.
    for (int i = 1; i <= n; ++i) {
        b[i] = x * b[i - 1];
        for (int j = i - 1; j >= 1; --j)
            b[j] = x * b[j - 1] + (1.0 - x) * b[j];
        b[0] *= 1.0 - x;
    }
    return b;
}

// Maps [a, b] onto [0, 1] before computing the basis. Only exact equality is rejected; b may be
// less than a, and x may lie outside the interval. The returned array is the caller's to delete[].
double* bpab(int n, double a, double b, double x)
{
    if (a == b)
        throw InterpolationException() << "bpab"
                                       << " : "
                                       << "  A = B = " << a;
    return bernstein01_basis(n, (x - a) / (b - a));
}

double bernstein_approx_val(int n, double a, double b, const double coefficients[], double x)
{
    const std::unique_ptr<double[]> basis(bpab(n, a, b, x));
    double value = 0.0;
    for (int i = 0; i <= n; ++i)
        value += coefficients[i] * basis[i];
    return value;
}

// Computes the same sum as bernstein_approx_val, but tests the interval itself so that the
// exception carries this routine's name.
double bez_val(int n, double x, double a, double b, const double y[])
{
    if (a == b)
        throw InterpolationException() << "bez_val"
                                       << " : "
                                       << "  Null interval, A = B = " << a;
    const std::unique_ptr<double[]> basis(bernstein01_basis(n, (x - a) / (b - a)));
    double value = 0.0;
    for (int i = 0; i <= n; ++i)
        value += y[i] * basis[i];
    return value;
}

void bezier_curve_point(int n, double t, const double xcon[], const double ycon[], double* x, double* y)
{
    // de Casteljau: repeated linear interpolation of the control polygon.
    std::vector<double> px(xcon, xcon + n + 1), py(ycon, ycon + n + 1);
    // Each level replaces the points by one fewer, working in place. Going upwards is required
    // because px[i + 1] must still hold the previous level's value when px[i] is written. The
    // input holds n + 1 points, so n must be at least 0.
    for (int level = n; level > 0; --level) {
        for (int i = 0; i < level; ++i) {
            px[i] = (1.0 - t) * px[i] + t * px[i + 1];
            py[i] = (1.0 - t) * py[i] + t * py[i + 1];
        }
    }
    *x = px[0];
    *y = py[0];
}

// ---- Basis functions and matrices -----------------------------------------------------

double cubic_bspline_basis_val(const double tdata[5], double tval)
{
    return beta_spline_basis_val(1.0, 0.0, tdata, tval);
}

// The captured beta values live only as long as the call, which is enough because the lambda is
// used before the return.
double beta_spline_basis_val(double beta1, double beta2, const double tdata[5], double tval)
{
    return basisOverFiveKnots(tdata, tval, [&](double u, double w[4]) { betaBlend(beta1, beta2, u, w); });
}

double* cubic_bspline_matrix()
{
    return beta_spline_matrix(1.0, 0.0);
}

// Coefficients of u³, u², u and 1 for each weight of betaBlend, with u running from 0 to 1 across
// the interval. For beta1 = 1 and beta2 = 0 the first column divided by 12 is -1/6, 1/2, -1/2,
// 1/6, that is (1 - u)³/6.
double* beta_spline_matrix(double beta1, double beta2)
{
    const double b1 = beta1, b1s = b1 * b1, b1c = b1s * b1;
    const double delta = 2.0 * b1c + 4.0 * b1s + 4.0 * b1 + beta2 + 2.0;
    const double m[16] = {-2.0 * b1c, 6.0 * b1c, -6.0 * b1c, 2.0 * b1c, // b(-2)
        2.0 * b1c + 2.0 * b1s + 2.0 * b1 + 2.0 * beta2, -6.0 * b1c - 6.0 * b1s - 3.0 * beta2, 6.0 * b1c - 6.0 * b1,
        4.0 * b1s + 4.0 * b1 + beta2, // b(-1)
        -2.0 * b1s - 2.0 * b1 - 2.0 * beta2 - 2.0, 6.0 * b1s + 3.0 * beta2, 6.0 * b1, 2.0, // b(0)
        2.0, 0.0, 0.0, 0.0}; // b(1)
    double* r = new double[16];
    for (int i = 0; i < 16; ++i)
        r[i] = m[i] / delta;
    return r;
}

double* bezier_matrix()
{
    // Each group of four is a column, highest power first: the first is (1 - u)³ and the second
    // 3u(1 - u)², for control points taken in curve order.
    return new double[16] {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0};
}

double* hermite_matrix()
{
    // The columns expect the data in the order start value, end value, start slope, end slope,
    // with slopes taken per unit of the local parameter. The first column, 2u³ - 3u² + 1, is 1 at
    // the start and 0 at the end.
    return new double[16] {2, -3, 0, 1, -2, 3, 0, 0, 1, -2, 1, 0, 1, -1, 0, 0};
}

double* overhauser_uni_matrix()
{
    return overhauser_nonuni_matrix(0.5, 0.5);
}

double* overhauser_uni_left_matrix()
{
    return overhauser_nonuni_left_matrix(0.5);
}

double* overhauser_uni_right_matrix()
{
    return overhauser_nonuni_right_matrix(0.5);
}

// Both alpha and beta must lie strictly between 0 and 1, or two nodes of a parabola coincide and
// lagrangeInU divides by zero.
double* overhauser_nonuni_matrix(double alpha, double beta)
{
    // Blend (1-u)·C1 + u·C2 over the middle interval, u in [0, 1]: C1 is the parabola through
    // points 0, 1, 2 at its parameters 0, alpha, 1 (the interval is alpha..1 of it), C2 the
    // parabola through points 1, 2, 3 at 0, beta, 1 (the interval is 0..beta of it).
    const double n1[3] = {0.0, alpha, 1.0};
    const double n2[3] = {0.0, beta, 1.0};
    Poly cols[4];
    // Node j of the first parabola is data point j and node j of the second is data point j + 1,
    // so the two middle columns collect from both. With alpha = beta = 0.5 the first column comes
    // out as -1/2, 1, -1/2, 0.
    for (int j = 0; j < 3; ++j) {
        const Poly first = timesOneMinusU(lagrangeInU(n1, j, alpha, 1.0 - alpha));
        const Poly second = timesU(lagrangeInU(n2, j, 0.0, beta));
        for (int k = 0; k < 4; ++k) {
            cols[j].c[k] += first.c[k];
            cols[j + 1].c[k] += second.c[k];
        }
    }
    return toBasisMatrix(cols, 4);
}

// Gives the single parabola through three points at parameters 0, alpha and 1. Its parameter spans
// both intervals, so an evaluator must pass 0..alpha for the first interval and alpha..1 for the
// second.
double* overhauser_nonuni_left_matrix(double alpha)
{
    const double nodes[3] = {0.0, alpha, 1.0};
    const Poly cols[3]
        = {lagrangeInU(nodes, 0, 0.0, 1.0), lagrangeInU(nodes, 1, 0.0, 1.0), lagrangeInU(nodes, 2, 0.0, 1.0)};
    return toBasisMatrix(cols, 3);
}

// The parabola at the right end has the same matrix as at the left; only the part of the parameter
// range that is used differs, and the caller chooses that.
double* overhauser_nonuni_right_matrix(double alpha)
{
    return overhauser_nonuni_left_matrix(alpha);
}

// Here left counts from 1, so the interval is tdata[left-1]..tdata[left]. The distance is not
// divided by the knot spacing, which means the knots are taken to be one unit apart.
double basis_matrix_spline_val(
    int left, int order, const double matrix[], int ndata, const double tdata[], const double ydata[], double tval)
{
    double arg = 0.0;
    int first = 0;
    if (left == 1) {
        // An end parabola spans two unit intervals with parameter 0..1, hence the factor 0.5. The
        // first interval maps to 0..0.5, and the last, below, to 0.5..1.
        arg = 0.5 * (tval - tdata[0]);
        first = 0;
    } else if (left < ndata - 1) {
        arg = tval - tdata[left - 1];
        first = left - 2;
    } else {
        arg = 0.5 * (1.0 + tval - tdata[left - 1]);
        // In the last interval this is ndata - 3, leaving exactly three values to read, so the
        // matrix used there must have order 3.
        first = left - 2;
    }
    return evalBasisMatrix(matrix, order, arg, ydata + first);
}

// ---- Further spline evaluators ---------------------------------------------------------

void spline_cubic_val_hinted(int n, const double t[], double tval, int* left, const double y[], const double ypp[],
    double* yval, double* ypval, double* yppval)
{
    // The interval in *left is used as a starting guess and then updated, so passing the same
    // variable again saves searching when successive arguments lie close together.
    r8vec_bracket3(n, t, tval, left);
    // The two-knot window starting at the interval evaluates (and extrapolates) that piece.
    *yval = spline_cubic_val(2, t + *left, tval, y + *left, ypp + *left, ypval, yppval);
}

double spline_cubic_bspline_val(int ndata, const double tdata[], const double ydata[], double tval)
{
    return blendedSplineVal(ndata, tdata, ydata, tval, [](double u, double w[4]) { betaBlend(1.0, 0.0, u, w); });
}

double spline_beta_spline_val(
    double beta1, double beta2, int ndata, const double tdata[], const double ydata[], double tval)
{
    return blendedSplineVal(ndata, tdata, ydata, tval, [&](double u, double w[4]) { betaBlend(beta1, beta2, u, w); });
}

double spline_step_val(int ndata, const double tdata[], const double ydata[], double tval)
{
    // Each value holds up to and including its own knot. With knots 1, 2, 3 and values 10, 20, 30,
    // the argument 1 gives 10, both 1.5 and 2 give 20, and anything beyond 2 gives 30.
    for (int i = 0; i < ndata - 1; ++i)
        if (tval <= tdata[i])
            return ydata[i];
    return ydata[ndata - 1];
}

double* spline_hermite_coeffs(int ndata, const double tdata[], const double ydata[], const double ypdata[])
{
    if (ndata < 1)
        return nullptr;
    // Four coefficients per knot, in ascending powers of the distance from that knot, as
    // spline_hermite_eval reads them.
    double* c = new double[4 * static_cast<std::size_t>(ndata)];
    for (int i = 0; i < ndata - 1; ++i) {
        const double h = tdata[i + 1] - tdata[i];
        const double divdif = (ydata[i + 1] - ydata[i]) / h;
        c[4 * i] = ydata[i];
        c[4 * i + 1] = ypdata[i];
        // These two terms make the cubic meet the value and slope at the next knot. For h = 1,
        // values 0 and 1 and zero slopes, divdif is 1 and the pair is 3 and -2, giving 3x² - 2x³.
        c[4 * i + 2] = (3.0 * divdif - 2.0 * ypdata[i] - ypdata[i + 1]) / h;
        c[4 * i + 3] = (ypdata[i] + ypdata[i + 1] - 2.0 * divdif) / (h * h);
    }
    // The last knot starts no interval and gets a straight line. spline_hermite_eval reads this
    // group only when there is a single knot, because intervalOf stops at ndata - 2.
    const int last = 4 * (ndata - 1);
    c[last] = ydata[ndata - 1];
    c[last + 1] = ypdata[ndata - 1];
    c[last + 2] = 0.0;
    c[last + 3] = 0.0;
    return c;
}

void spline_hermite_eval(
    int ndata, const double tdata[], const double coefficients[], double tval, double* value, double* derivative)
{
    const int left = ndata < 2 ? 0 : intervalOf(ndata, tdata, tval);
    const double* c = coefficients + 4 * left;
    const double dt = tval - tdata[left];
    *value = c[0] + dt * (c[1] + dt * (c[2] + dt * c[3]));
    *derivative = c[1] + dt * (2.0 * c[2] + dt * 3.0 * c[3]);
}

// Beyond the table the end pieces are extended, since intervalOf returns the nearest end interval.
// At an interior knot the slope reported is that of the piece to its right.
void spline_linear_eval(
    int ndata, const double tdata[], const double ydata[], double tval, double* value, double* derivative)
{
    if (ndata < 2) {
        *value = ndata == 1 ? ydata[0] : 0.0;
        *derivative = 0.0;
        return;
    }
    const int left = intervalOf(ndata, tdata, tval);
    const double slope = (ydata[left + 1] - ydata[left]) / (tdata[left + 1] - tdata[left]);
    *value = ydata[left] + (tval - tdata[left]) * slope;
    *derivative = slope;
}

double spline_linear_integral(int ndata, const double tdata[], const double ydata[], double a, double b)
{
    if (ndata < 2 || a == b)
        return ndata == 1 ? (b - a) * ydata[0] : 0.0;
    // Antiderivative from tdata[0]; on one straight piece the trapezoid rule is exact, also
    // beyond the ends where the end pieces extrapolate.
    auto antiderivative = [&](double x) {
        const int left = intervalOf(ndata, tdata, x);
        double sum = 0.0;
        for (int i = 0; i < left; ++i)
            sum += 0.5 * (tdata[i + 1] - tdata[i]) * (ydata[i] + ydata[i + 1]);
        double yx = 0.0, slope = 0.0;
        spline_linear_eval(ndata, tdata, ydata, x, &yx, &slope);
        return sum + 0.5 * (x - tdata[left]) * (ydata[left] + yx);
    };
    // The result is signed, so b below a changes its sign. For knots 0, 1, 2 with values 0, 2, 2,
    // integrating from 0.5 to 1.5 gives (1 + 1) - 0.25 = 1.75.
    return antiderivative(b) - antiderivative(a);
}

// Finds values at the interval midpoints such that the line through them has the given integral
// over each interval. ends needs n + 1 increasing entries, abscissas and values need n each.
void spline_linear_from_integrals(
    int n, const double ends[], const double integrals[], double abscissas[], double values[])
{
    if (n < 1)
        return;
    for (int i = 0; i < n; ++i)
        abscissas[i] = 0.5 * (ends[i] + ends[i + 1]);
    // One point defines no line, so the function is taken as constant and its value is the mean
    // over the interval.
    if (n == 1) {
        values[0] = integrals[0] / (ends[1] - ends[0]);
        return;
    }
    // Interval i: the left half follows the line to point i-1, the right half the line to
    // point i+1 (the end intervals extend their neighbour's line), so every integral is a
    // combination of three neighbouring values: a tridiagonal system.
    std::vector<double> band(3 * static_cast<std::size_t>(n), 0.0);
    // Each column occupies three consecutive slots: the entry above the diagonal, the diagonal,
    // then the entry below. Row and column may differ by at most 1, otherwise the index falls in
    // another column's slots.
    auto A = [&band](int row, int col) -> double& { return band[static_cast<std::size_t>(row - col + 1 + 3 * col)]; };
    const double* x = abscissas;
    for (int i = 0; i < n; ++i) {
        const double lo = ends[i], hi = ends[i + 1];
        const double leftWidth = x[i] - lo, rightWidth = hi - x[i];
        // ∫ lo..x[i] = leftWidth·(L(lo) + y[i])/2 with L(lo) = (1-w)·y[j] + w·y[k].
        const int j = i > 0 ? i - 1 : 0;
        const int k = i > 0 ? i : 1;
        // For i = 0 the weight is negative, because lo lies before x[0] and the line is extended.
        // With ends 0, 2, 4 the midpoints are 1 and 3 and w = -0.5; both halves of row 0 then add
        // up to 2 and 0, meaning the integral is twice the midpoint value.
        const double w = (lo - x[j]) / (x[k] - x[j]);
        A(i, i) += 0.5 * leftWidth;
        // Entries are accumulated because j or k is always i itself, so one matrix element
        // receives several contributions.
        A(i, j) += 0.5 * leftWidth * (1.0 - w);
        A(i, k) += 0.5 * leftWidth * w;
        // ∫ x[i]..hi = rightWidth·(y[i] + L(hi))/2 with L(hi) = (1-v)·y[p] + v·y[q].
        const int p = i < n - 1 ? i : n - 2;
        const int q = i < n - 1 ? i + 1 : n - 1;
        const double v = (hi - x[p]) / (x[q] - x[p]);
        A(i, i) += 0.5 * rightWidth;
        A(i, p) += 0.5 * rightWidth * (1.0 - v);
        A(i, q) += 0.5 * rightWidth * v;
    }
    const std::unique_ptr<double[]> solution(tridiag_solve(n, band.data(), integrals));
    // If the solver returns null, values keeps its old contents, while abscissas has already been
    // filled.
    if (solution)
        std::copy(solution.get(), solution.get() + n, values);
}

// Each parabola covers two intervals, which is why the number of points must be odd. Neighbouring
// parabolas share a value at their common knot but not necessarily a slope.
void spline_quadratic_val(
    int ndata, const double tdata[], const double ydata[], double tval, double* value, double* derivative)
{
    if (ndata < 3)
        throwReason("spline_quadratic_val", "NDATA < 3");
    if (ndata % 2 == 0)
        throwReason("spline_quadratic_val", "NDATA must be odd");
    // Rounds the interval down to an even index, the start of its parabola. With five knots,
    // intervals 2 and 3 both give 2, so first + 2 never passes the last knot.
    const int first = 2 * (intervalOf(ndata, tdata, tval) / 2);
    const double t1 = tdata[first], t2 = tdata[first + 1], t3 = tdata[first + 2];
    if (t2 <= t1 || t3 <= t2)
        throwReason("spline_quadratic_val", "T2 <= T1 or T3 <= T2");
    const double y1 = ydata[first], y2 = ydata[first + 1], y3 = ydata[first + 2];
    const double dif1 = (y2 - y1) / (t2 - t1);
    // This is the second divided difference, the coefficient of the squared term. For points
    // (0,0), (1,1), (2,4), dif1 is 1 and dif2 is 1, so the Newton form is t + t(t - 1) = t².
    const double dif2 = ((y3 - y1) / (t3 - t1) - dif1) / (t3 - t2);
    *value = y1 + (tval - t1) * (dif1 + (tval - t2) * dif2);
    *derivative = dif1 + dif2 * (2.0 * tval - t1 - t2);
}

// left counts from 1 and names the first of three consecutive points, so it may run from 1 to
// ndata - 2. ydata stores the ndim components of one point together, then those of the next point.
void parabola_val2(
    int ndim, int ndata, const double tdata[], const double ydata[], int left, double tval, double yval[])
{
    if (left < 1)
        throwReason("parabola_val2", "LEFT < 0");
    if (left > ndata - 2)
        throwReason("parabola_val2", "NDATA-2 < LEFT");
    if (ndim < 1)
        throwReason("parabola_val2", "NDIM < 1");
    const double t1 = tdata[left - 1], t2 = tdata[left], t3 = tdata[left + 1];
    if (t2 <= t1 || t3 <= t2)
        throw InterpolationException() << "parabola_val2"
                                       << " : "
                                       << "T2 <= T1 or T3 <= T2. T1 = " << t1 << " T2 = " << t2 << " T3 = " << t3;
    for (int i = 0; i < ndim; ++i) {
        const double y1 = ydata[i + (left - 1) * ndim];
        const double y2 = ydata[i + left * ndim];
        const double y3 = ydata[i + (left + 1) * ndim];
        const double dif1 = (y2 - y1) / (t2 - t1);
        const double dif2 = ((y3 - y1) / (t3 - t1) - dif1) / (t3 - t2);
        yval[i] = y1 + (tval - t1) * (dif1 + (tval - t2) * dif2);
    }
}

// Blends two overlapping parabolas, each passing through both ends of the interval, so the curve
// meets the data. At an end interval only one parabola exists and is used alone.
void spline_overhauser_val(int ndim, int ndata, const double tdata[], const double ydata[], double tval, double yval[])
{
    int order = 0;
    r8vec_monotonicity(ndata, tdata, &order);
    if (order != 2)
        throwReason("spline_overhauser_val", "The data abscissas are not strictly ascending");
    if (ndata < 3)
        throwReason("spline_overhauser_val", "NDATA < 3");

    int left = 0, right = 0;
    r8vec_interval_search(ndata, tdata, tval, &left, &right); // interval [tdata[left-1], tdata[left]]
    std::vector<double> yl(static_cast<std::size_t>(ndim)), yr(static_cast<std::size_t>(ndim));
    // With at least three points, at least one of these is true, so yval is never taken from a
    // parabola that was not computed.
    const bool hasLeft = left > 1;
    const bool hasRight = left < ndata - 1;
    if (hasLeft)
        parabola_val2(ndim, ndata, tdata, ydata, left - 1, tval, yl.data());
    if (hasRight)
        parabola_val2(ndim, ndata, tdata, ydata, left, tval, yr.data());
    const double t0 = tdata[left - 1], t1 = tdata[left];
    for (int i = 0; i < ndim; ++i) {
        // The left parabola has full weight at t0 and the right one at t1, with a linear change
        // between; halfway, the result is their average.
        if (hasLeft && hasRight)
            yval[i] = ((t1 - tval) * yl[i] + (tval - t0) * yr[i]) / (t1 - t0);
        else
            yval[i] = hasLeft ? yl[i] : yr[i];
    }
}

double spline_overhauser_uni_val(int ndata, const double tdata[], const double ydata[], double tval)
{
    if (ndata < 3)
        throwReason("spline_overhauser_uni_val", "NDATA < 3");
    int left = 0, right = 0;
    r8vec_interval_search(ndata, tdata, tval, &left, &right);
    std::unique_ptr<double[]> m;
    int order = 4;
    // The order must match the matrix chosen: the ends have only three points for one parabola,
    // while an inner interval has the four points of the blend. With three data points both
    // intervals count as ends.
    if (left == 1) {
        m.reset(overhauser_uni_left_matrix());
        order = 3;
    } else if (left < ndata - 1) {
        m.reset(overhauser_uni_matrix());
    } else {
        m.reset(overhauser_uni_right_matrix());
        order = 3;
    }
    return basis_matrix_spline_val(left, order, m.get(), ndata, tdata, ydata, tval);
}

double spline_overhauser_nonuni_val(int ndata, const double tdata[], const double ydata[], double tval)
{
    if (ndata < 3)
        throwReason("spline_overhauser_nonuni_val", "NDATA < 3");
    int left = 0, right = 0;
    r8vec_interval_search(ndata, tdata, tval, &left, &right);
    if (left <= 0 || left >= ndata)
        throw InterpolationException() << "spline_overhauser_nonuni_val"
                                       << " : "
                                       << "Nonsensical value of LEFT = " << left << " but 0 < LEFT < NDATA = " << ndata
                                       << " is required";
    // Spacing is measured along the polyline through the points, so changing ydata also changes
    // the parameters. For points (0,0), (3,4), (6,4) the chords are 5 and 3, and the middle point
    // sits at 5/8 = 0.625.
    auto chord = [&](int i) { return std::hypot(tdata[i + 1] - tdata[i], ydata[i + 1] - ydata[i]); };
    auto fraction = [&](int i) { return chord(i) / (chord(i) + chord(i + 1)); }; // middle point's position
    const int start = left - 1; // interval [start, start+1]
    const double u = (tval - tdata[start]) / (tdata[start + 1] - tdata[start]);
    if (left == 1 || left == ndata - 1) {
        const int first = left == 1 ? 0 : ndata - 3;
        const double alpha = fraction(first);
        // u covers one interval but the end parabola covers two, so u is rescaled to 0..alpha for
        // the first interval or alpha..1 for the last. That is why one matrix serves both ends.
        const double s = left == 1 ? alpha * u : alpha + (1.0 - alpha) * u;
        const std::unique_ptr<double[]> m(overhauser_nonuni_left_matrix(alpha));
        return evalBasisMatrix(m.get(), 3, s, ydata + first);
    }
    // The two fractions belong to the overlapping triples that begin one point before the interval
    // and at its start; the four data values begin one point before it as well.
    const std::unique_ptr<double[]> m(overhauser_nonuni_matrix(fraction(start - 1), fraction(start)));
    return evalBasisMatrix(m.get(), 4, u, ydata + start - 1);
}

// ---- Divided differences and least squares -------------------------------------------

void data_to_dif(int ntab, const double xtab[], const double ytab[], double diftab[])
{
    // All pairs are checked before diftab is written, since a later pass divides by the difference
    // of any two abscissas, not just neighbours.
    for (int i = 0; i < ntab; ++i)
        for (int j = i + 1; j < ntab; ++j)
            if (xtab[i] == xtab[j])
                throw InterpolationException() << "data_to_dif"
                                               << " : "
                                               << "Two entries of XTAB are equal! "
                                               << "XTAB(" << i << ") = XTAB(" << j << ") = " << xtab[i];
    std::copy(ytab, ytab + ntab, diftab);
    // Runs downwards so that diftab[j - 1] still holds the previous order's difference. For x = 0,
    // 1, 2 and y = 0, 1, 4 the table goes to 0, 1, 3 and then 0, 1, 1, the coefficients of x + x(x
    // - 1).
    for (int i = 1; i < ntab; ++i)
        for (int j = ntab - 1; j >= i; --j)
            diftab[j] = (diftab[j] - diftab[j - 1]) / (xtab[j] - xtab[j - i]);
}

// Evaluates the nested Newton form from the highest difference inwards. xtab must be in the same
// order as when data_to_dif filled diftab; its last entry is not used.
double newton_form_val(int ntab, const double xtab[], const double diftab[], double x)
{
    if (ntab < 1)
        return 0.0;
    double value = diftab[ntab - 1];
    for (int i = ntab - 2; i >= 0; --i)
        value = diftab[i] + (x - xtab[i]) * value;
    return value;
}

// On unusable data this prints a message and returns with b, c and d untouched, whereas
// least_set_old throws.
void least_set(int ntab, const double xtab[], const double ytab[], const double weights[], int nterms, double b[],
    double c[], double d[])
{
    const int distinct = r8vec_distinct_count(ntab, xtab, 0.0);
    // With fewer distinct abscissas than terms, one of the orthogonal polynomials would vanish at
    // every data point, and leastSquaresCore would divide by a zero norm.
    if (distinct < nterms) {
        DiagnosticStream() << "\n"
                           << "LEAST_SET - Fatal error!\n"
                           << "  The number of distinct X values must be\n"
                           << "  at least NTERMS = " << nterms << "\n"
                           << "  but the input data has only " << distinct << "\n"
                           << "  distinct entries.\n";
        return;
    }
    for (int i = 0; i < ntab; ++i) {
        if (weights[i] <= 0.0) {
            DiagnosticStream() << "\n"
                               << "LEAST_SET - Fatal error!\n"
                               << "  All weights W must be positive,\n"
                               << "  but weight " << i << "\n"
                               << "  is " << weights[i] << "\n";
            return;
        }
    }
    leastSquaresCore(ntab, xtab, ytab, weights, nterms, b, c, d);
}

double least_poly_val(int nterms, const double b[], const double c[], const double d[], double x)
{
    double value = 0.0, derivative = 0.0;
    least_poly_val_deriv(nterms, b, c, d, x, &value, &derivative);
    return value;
}

// Runs the recurrence of leastSquaresCore again at x, adding d[k] times each polynomial. b, c and
// d must come from one fit with at least nterms terms; a smaller nterms gives the lower-degree fit
// without refitting.
void least_poly_val_deriv(
    int nterms, const double b[], const double c[], const double d[], double x, double* value, double* derivative)
{
    *value = 0.0;
    *derivative = 0.0;
    if (nterms < 1)
        return;
    double pPrev = 0.0, p = 1.0, dpPrev = 0.0, dp = 0.0;
    *value = d[0];
    for (int k = 0; k < nterms - 1; ++k) {
        const double pNext = (x - b[k]) * p - c[k] * pPrev;
        // The recurrence differentiated by the product rule: the extra p comes from the factor (x
        // - b[k]). It needs p from before the shift below.
        const double dpNext = p + (x - b[k]) * dp - c[k] * dpPrev;
        *value += d[k + 1] * pNext;
        *derivative += d[k + 1] * dpNext;
        pPrev = p;
        p = pNext;
        dpPrev = dp;
        dp = dpNext;
    }
}

// An unweighted fit of degree ndeg, which therefore fills ndeg + 1 entries of b, c and d. *error
// is set before each throw, so a caller that catches the exception can still read the code.
void least_set_old(int ntab, const double xtab[], const double ytab[], int ndeg, double ptab[], double b[], double c[],
    double d[], double* eps, int* error)
{
    if (ndeg < 1) {
        *error = 1;
        throwReason("least_set_old", "NDEG < 1");
    }
    if (ntab <= ndeg) {
        *error = 2;
        throwReason("least_set_old", "NTAB <= NDEG");
    }
    for (int i = 0; i < ntab - 1; ++i) {
        if (xtab[i] >= xtab[i + 1]) {
            *error = 3;
            throw InterpolationException() << "least_set_old"
                                           << " : "
                                           << "XTAB must be strictly increasing, but XTAB(" << i << ") = " << xtab[i]
                                           << " & XTAB(" << i + 1 << ") = " << xtab[i + 1];
        }
    }
    const std::vector<double> ones(static_cast<std::size_t>(ntab), 1.0);
    leastSquaresCore(ntab, xtab, ytab, ones.data(), ndeg + 1, b, c, d);
    double sum = 0.0;
    for (int i = 0; i < ntab; ++i) {
        // ptab must be filled from the finished fit, as the residuals compare it with ytab; eps is
        // then their root mean square.
        ptab[i] = least_poly_val(ndeg + 1, b, c, d, xtab[i]);
        sum += (ptab[i] - ytab[i]) * (ptab[i] - ytab[i]);
    }
    *eps = std::sqrt(sum / ntab);
    *error = 0;
}

double least_old_poly_val(double x, int ndeg, const double b[], const double c[], const double d[])
{
    return least_poly_val(ndeg + 1, b, c, d, x);
}

// ---- Vector and band-matrix utilities -----------------------------------------------------

void r8vec_bracket3(int n, const double t[], double tval, int* left)
{
    if (n < 2)
        throwReason("r8vec_bracket3", "N must be at least 2");
    // A hint outside the table is replaced by a middle interval, so an uninteresting starting
    // value such as -1 is allowed.
    if (*left < 0 || *left > n - 2)
        *left = (n - 1) / 2;
    // Largest i in [lo, hi] with t[i] <= tval, lo when there is none.
    auto search = [&](int lo, int hi) {
        const int i = static_cast<int>(std::upper_bound(t + lo, t + hi + 1, tval) - t) - 1;
        return std::max(lo, i);
    };
    const int l = *left;
    // An argument inside the hinted interval, including either of its ends, leaves the hint alone.
    // At a knot the answer thus depends on the hint: for knots 0, 1, 2, 3 and argument 1, hint 0
    // stays 0 but hint 2 becomes 1.
    if (tval < t[l]) {
        if (l == 0)
            return;
        *left = tval >= t[l - 1] ? l - 1 : search(0, l - 2 >= 0 ? l - 2 : 0);
    } else if (tval > t[l + 1]) {
        if (l == n - 2)
            return;
        *left = tval <= t[l + 2] ? l + 1 : search(l + 2, n - 2);
    }
}

// Scans for the first knot beyond xval and returns positions counted from 1. For x = 0, 1, 2 the
// argument 1 gives left = 2 and right = 3; arguments below the table give the first interval and
// those at or past its end the last.
void r8vec_interval_search(int n, const double x[], double xval, int* left, int* right)
{
    for (int i = 1; i < n; ++i) {
        if (xval < x[i]) {
            *left = i;
            *right = i + 1;
            return;
        }
    }
    *left = std::max(1, n - 1);
    *right = *left + 1;
}

double* r8vec_spaced(int n, double a, double b)
{
    if (n < 1)
        return nullptr;
    double* r = new double[static_cast<std::size_t>(n)];
    if (n == 1) {
        // A single point has no spacing to divide by, so the midpoint is returned.
        r[0] = 0.5 * (a + b);
        return r;
    }
    for (int i = 0; i < n; ++i)
        r[i] = (static_cast<double>(n - 1 - i) * a + static_cast<double>(i) * b) / (n - 1);
    return r;
}

double* r8vec_counting(int n)
{
    if (n < 1)
        return nullptr;
    double* r = new double[static_cast<std::size_t>(n)];
    for (int i = 0; i < n; ++i)
        r[i] = i + 1;
    return r;
}

// Classifies the order as 0 for all equal, 1 ascending, 2 strictly ascending, 3 descending, 4
// strictly descending and -1 for none of these. An array of at most one entry counts as all equal.
void r8vec_monotonicity(int n, const double x[], int* order)
{
    int i = 1;
    while (i < n && x[i] == x[0])
        ++i;
    if (i >= n) {
        *order = 0;
        return;
    }
    const bool ascending = x[i] > x[0];
    // The direction comes from the first entry unlike x[0]. If it was not at index 1, equal
    // entries came before it and the order cannot be strict: 1, 1, 2 gives 1.
    bool strict = i == 1;
    for (; i < n - 1; ++i) {
        if (ascending ? x[i + 1] < x[i] : x[i + 1] > x[i]) {
            *order = -1;
            return;
        }
        if (x[i + 1] == x[i])
            strict = false;
    }
    *order = ascending ? (strict ? 2 : 1) : (strict ? 4 : 3);
}

// After each pass the largest remaining entry has reached its final place, so the inner loop can
// stop one entry earlier.
void r8vec_bubble_sort(int n, double a[])
{
    for (int i = 0; i < n - 1; ++i)
        for (int j = 0; j < n - 1 - i; ++j)
            if (a[j] > a[j + 1])
                std::swap(a[j], a[j + 1]);
}

// An entry counts when it is farther than tolerance from all earlier entries, including ones that
// were not counted. With tolerance 1, the values 0, 1, 2 count as one, since 2 is too near 1.
// Tolerance 0 counts exactly distinct values.
int r8vec_distinct_count(int n, const double a[], double tolerance)
{
    int count = 0;
    for (int i = 0; i < n; ++i) {
        bool distinct = true;
        for (int j = 0; j < i && distinct; ++j)
            distinct = std::fabs(a[i] - a[j]) > tolerance;
        count += distinct ? 1 : 0;
    }
    return count;
}

void r8vec_clear(int n, double a[])
{
    for (int i = 0; i < n; ++i)
        a[i] = 0.0;
}

double* r8vec_random(int n, double a, double b, int* seed)
{
    if (n < 1)
        return nullptr;
    double* r = new double[static_cast<std::size_t>(n)];
    for (int i = 0; i < n; ++i)
        r[i] = a + (b - a) * random01_next(seed);
    return r;
}

// Advances a multiplicative congruential generator and returns its state scaled below 1. A seed of
// 0 stays 0 and would return 0 forever, so the seed should start elsewhere.
double random01_next(int* seed)
{
    constexpr std::int64_t modulus = 2147483647;
    // The product can exceed 32 bits, so it is formed in 64. A negative seed leaves a negative
    // remainder, which the next step lifts into range. Seed 1 becomes 16807 and returns about
    // 7.83e-6.
    std::int64_t s = (16807 * static_cast<std::int64_t>(*seed)) % modulus;
    if (s < 0)
        s += modulus;
    *seed = static_cast<int>(s);
    return static_cast<double>(s) * 4.656612875e-10;
}

void r8vec_show(int n, const double a[], const char* title)
{
    std::cout << "\n" << (title != nullptr ? title : "") << "\n\n";
    for (int i = 0; i < n; ++i)
        std::cout << std::setw(6) << i + 1 << "  " << std::setw(14) << a[i] << "\n";
}

double* tridiag_multiply(int n, const double a[], const double x[])
{
    if (n < 1)
        return nullptr;
    double* b = new double[static_cast<std::size_t>(n)];
    for (int i = 0; i < n; ++i) {
        // In row i the diagonal is slot 1 of column i, the entry to its left is slot 2 of column i
        // - 1 and the entry to its right is slot 0 of column i + 1. The first and last rows lack
        // one neighbour.
        b[i] = a[1 + 3 * i] * x[i];
        if (i > 0)
            b[i] += a[2 + 3 * (i - 1)] * x[i - 1];
        if (i < n - 1)
            b[i] += a[3 * (i + 1)] * x[i + 1];
    }
    return b;
}

double* tridiag_random(int n, int* seed)
{
    if (n < 1)
        return nullptr;
    double* a = new double[3 * static_cast<std::size_t>(n)];
    // Every slot is drawn, including the two corners cleared below, so a call always advances the
    // seed 3n times.
    for (int i = 0; i < 3 * n; ++i)
        a[i] = random01_next(seed);
    a[0] = 0.0;
    a[3 * (n - 1) + 2] = 0.0;
    return a;
}

void tridiag_print(int n, const double a[], const char* title)
{
    std::cout << "\n" << (title != nullptr ? title : "") << "\n";
    tridiag_print_part(n, a, 1, 1, n, n);
}

// Rows and columns count from 1 and both limits are included; limits outside the matrix are
// clipped.
void tridiag_print_part(int n, const double a[], int firstRow, int firstCol, int lastRow, int lastCol)
{
    constexpr int blockColumns = 5;
    const int colEnd = std::min(lastCol, n);
    for (int c0 = std::max(firstCol, 1); c0 <= colEnd; c0 += blockColumns) {
        const int c1 = std::min(c0 + blockColumns - 1, colEnd);
        std::cout << "\n  Col: ";
        for (int c = c0; c <= c1; ++c)
            std::cout << std::setw(7) << c << "       ";
        std::cout << "\n  Row\n  ---\n";
        // Only rows that can meet the band in this block are printed. For n = 10 the block of
        // columns 6 to 10 starts at row 5.
        const int r0 = std::max({firstRow, c0 - 1, 1});
        const int r1 = std::min({lastRow, c1 + 1, n});
        for (int r = r0; r <= r1; ++r) {
            std::cout << std::setw(5) << r << ":";
            for (int c = c0; c <= c1; ++c) {
                const int d = r - c;
                if (d < -1 || d > 1)
                    std::cout << std::string(14, ' ');
                else // A(r, c) with 1-based r, c: column c-1, offset r-c+1
                    std::cout << std::setw(14) << a[(d + 1) + 3 * (c - 1)];
            }
            std::cout << "\n";
        }
    }
}

// Only trailing spaces are ignored; tabs and line ends count as text. Empty or all-blank text
// gives 0.
int trimmed_length(const std::string& text)
{
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? 0 : static_cast<int>(end) + 1;
}

int int_larger(int a, int b)
{
    return a > b ? a : b;
}

int int_smaller(int a, int b)
{
    return a < b ? a : b;
}

// If either argument is NaN the comparison is false and b is returned, so the result depends on
// the order of the arguments; double_smaller behaves the same way.
double double_larger(double a, double b)
{
    return a > b ? a : b;
}

double double_smaller(double a, double b)
{
    return a < b ? a : b;
}

} // namespace halvotoolbox
