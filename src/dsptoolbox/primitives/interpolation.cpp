/*
 * Builds and evaluates two kinds of piecewise cubic through a table of points. For the cubic
 * spline, spline_cubic_set turns the knots into a tridiagonal system, tridiag_solve returns the
 * second derivatives, and spline_cubic_val evaluates one abscissa from them. For the
 * shape-preserving kind, spline_pchip_set computes a derivative per point and spline_pchip_val
 * hands runs of abscissas to chfev, one interval at a time. In both families the set step must run
 * first, on the same table that is later evaluated.
 */
#include "dsptoolbox/primitives/interpolation.h"

#include "dsptoolbox/primitives/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace halvotoolbox {

namespace {

[[noreturn]] void throwReason(const char* routine, const char* reason)
{
    // Streaming returns a reference to the temporary exception, so the throw copies it with the
    // message complete.
    throw InterpolationException() << routine << " : " << reason;
}

void checkPchipTable(const char* routine, int n, const double x[])
{
    if (n < 2)
        throwReason(routine, "Number of data points less than 2");
    // Strict increase rules out zero-width intervals, by which the callers divide.
    for (int i = 1; i < n; ++i)
        if (x[i - 1] >= x[i])
            throwReason(routine, "X array not strictly increasing");
}

DiagnosticStream cubicSetReport()
{
    return DiagnosticStream("\nSPLINE_CUBIC_SET - Fatal error!\n");
}

} // namespace

double* spline_cubic_set(
    int n, const double t[], const double y[], int ibcbeg, double ybcbeg, int ibcend, double ybcend)
{
    if (n < 2) {
        cubicSetReport() << "  The number of data points N must be at least 2.\n"
                         << "  The input value is " << n << ".\n";
        return nullptr;
    }
    for (int i = 0; i < n - 1; ++i) {
        if (t[i] >= t[i + 1]) {
            cubicSetReport() << "  The knots must be strictly increasing, but\n"
                             << "  T(" << i << ") = " << t[i] << "\n"
                             << "  T(" << i + 1 << ") = " << t[i + 1] << "\n";
            return nullptr;
        }
    }

    // Band storage by columns, as tridiag_solve takes it: A(i, j) lives at a[(i - j + 1) + 3*j].
    std::vector<double> a(3 * static_cast<std::size_t>(n), 0.0);
    std::vector<double> b(static_cast<std::size_t>(n), 0.0);
    // Valid only next to the diagonal, |i - j| <= 1: A(0, 0) is a[1], A(1, 0) is a[2] and A(0, 1)
    // is a[3].
    auto A = [&a](int i, int j) -> double& { return a[static_cast<std::size_t>(i - j + 1 + 3 * j)]; };

    switch (ibcbeg) {
    case 0:
        b[0] = 0.0;
        A(0, 0) = 1.0;
        A(0, 1) = -1.0;
        break;
    case 1:
        // The slope of the first piece at t[0] is its secant minus h/3 of the first and h/6 of the
        // second unknown; setting that equal to ybcbeg gives this row.
        b[0] = (y[1] - y[0]) / (t[1] - t[0]) - ybcbeg;
        A(0, 0) = (t[1] - t[0]) / 3.0;
        A(0, 1) = (t[1] - t[0]) / 6.0;
        break;
    case 2:
        b[0] = ybcbeg;
        A(0, 0) = 1.0;
        A(0, 1) = 0.0;
        break;
    default:
        cubicSetReport() << "  IBCBEG must be 0, 1 or 2.\n"
                         << "  The input value is " << ibcbeg << ".\n";
        return nullptr;
    }

    for (int i = 1; i < n - 1; ++i) {
        // Each interior row makes the slopes of the two adjoining pieces agree at knot i. For t =
        // {0, 1, 2}, y = {0, 1, 0} and zero second derivatives at the ends, the right side is -2
        // and the diagonal 2/3, so the middle unknown is -3. The diagonal is twice the sum of its
        // neighbours, which suits elimination without pivoting.
        b[i] = (y[i + 1] - y[i]) / (t[i + 1] - t[i]) - (y[i] - y[i - 1]) / (t[i] - t[i - 1]);
        A(i, i - 1) = (t[i] - t[i - 1]) / 6.0;
        A(i, i) = (t[i + 1] - t[i - 1]) / 3.0;
        A(i, i + 1) = (t[i + 1] - t[i]) / 6.0;
    }

    const double h = t[n - 1] - t[n - 2];
    switch (ibcend) {
    case 0:
        b[n - 1] = 0.0;
        A(n - 1, n - 2) = -1.0;
        A(n - 1, n - 1) = 1.0;
        break;
    case 1:
        // Mirrors the first row: the end slope is the secant plus h/6 and h/3 of the last two
        // unknowns, hence the reversed subtraction.
        b[n - 1] = ybcend - (y[n - 1] - y[n - 2]) / h;
        A(n - 1, n - 2) = h / 6.0;
        A(n - 1, n - 1) = h / 3.0;
        break;
    case 2:
        b[n - 1] = ybcend;
        A(n - 1, n - 2) = 0.0;
        A(n - 1, n - 1) = 1.0;
        break;
    default:
        cubicSetReport() << "  IBCEND must be 0, 1 or 2.\n"
                         << "  The input value is " << ibcend << ".\n";
        return nullptr;
    }

    // The rows would be {1, -1} and {-1, 1}. Both diagonals are non-zero, so the solver's entry
    // check would pass, but elimination leaves a last pivot of 1 - 1 = 0.
    if (n == 2 && ibcbeg == 0 && ibcend == 0) // singular: any straight line fits, take it
        return new double[2] {0.0, 0.0};

    double* ypp = tridiag_solve(n, a.data(), b.data());
    if (ypp == nullptr) {
        cubicSetReport() << "  The linear system could not be solved.\n";
        return nullptr;
    }
    return ypp;
}

double spline_cubic_val(
    int n, const double t[], double tval, const double y[], const double ypp[], double* ypval, double* yppval)
{
    // This default sends abscissas at or beyond the last knot to the last piece; those before t[0]
    // already match at i = 0.
    int left = n - 2;
    for (int i = 0; i <= n - 2; ++i) {
        if (tval < t[i + 1]) {
            left = i;
            break;
        }
    }
    const double dt = tval - t[left];
    const double h = t[left + 1] - t[left];
    const double p = ypp[left];
    const double q = ypp[left + 1];
    // s is the slope at the left knot, recovered from the secant and the two second derivatives.
    const double s = (y[left + 1] - y[left]) / h - (q / 6.0 + p / 3.0) * h;

    // With y = {0, 1, 0} at t = {0, 1, 2} and ypp = {0, -3, 0}, tval 0.5 gives s = 1.5 and a value
    // of 0.6875. Both derivative pointers are written on every call, so they must be valid even
    // when only the value is wanted.
    const double value = y[left] + dt * (s + dt * (0.5 * p + dt * (q - p) / (6.0 * h)));
    *ypval = s + dt * (p + dt * 0.5 * (q - p) / h);
    *yppval = p + dt * (q - p) / h;
    return value;
}

double* tridiag_solve(int n, double a[], const double b[])
{
    // Done before the allocation, so this return has nothing to release.
    for (int i = 0; i < n; ++i)
        if (a[1 + 3 * i] == 0.0)
            return nullptr;

    double* x = new double[static_cast<std::size_t>(n)];
    std::copy(b, b + n, x);
    // a[2 + 3(i-1)] = A(i, i-1); a[1 + 3i] = A(i, i); a[3i] = A(i-1, i).
    for (int i = 1; i < n; ++i) {
        // Removes the sub-diagonal entry of row i; that entry is not read again, so only the
        // diagonal and right side change. For rows {2, 1} and {1, 3} with b = {3, 5}, m is 0.5,
        // the pivot 2.5 and the solution {0.8, 1.4}.
        const double m = a[2 + 3 * (i - 1)] / a[1 + 3 * (i - 1)];
        a[1 + 3 * i] -= m * a[3 * i];
        x[i] -= m * x[i - 1];
    }
    x[n - 1] /= a[1 + 3 * (n - 1)];
    for (int i = n - 2; i >= 0; --i)
        x[i] = (x[i] - a[3 * (i + 1)] * x[i + 1]) / a[1 + 3 * i];
    return x;
}

void spline_pchip_set(int n, const double x[], const double f[], double d[])
{
    checkPchipTable("spline_pchip_set", n, x);

    double h1 = x[1] - x[0];
    double del1 = (f[1] - f[0]) / h1;
    // Two points have a single secant, and x[2] below would not exist.
    if (n == 2) {
        d[0] = del1;
        d[1] = del1;
        return;
    }
    double h2 = x[2] - x[1];
    double del2 = (f[2] - f[1]) / h2;
    double hsum = h1 + h2;

    // Shape-preserving three-point formula at the first point.
    double w1 = (h1 + hsum) / hsum;
    double w2 = -h1 / hsum;
    d[0] = w1 * del1 + w2 * del2;
    // An estimate that is zero or opposes the first secant would bend the curve the wrong way, so
    // it becomes flat.
    if (sign_agreement(d[0], del1) <= 0.0) {
        d[0] = 0.0;
    } else if (sign_agreement(del1, del2) < 0.0) {
        // Where the data turn at the second point the slope is capped: equal spacing with secants
        // 1 and -5 estimates 4 and is cut to 3.
        const double dmax = 3.0 * del1;
        if (std::fabs(d[0]) > std::fabs(dmax))
            d[0] = dmax;
    }

    // Interior points: Brodlie's weighted harmonic mean of the two secants, zero at turns.
    for (int i = 1; i < n - 1; ++i) {
        // The first pass reuses the values from the start formula. Later passes move one interval
        // on, so after the loop h1, h2, del1 and del2 describe the last two intervals, as the end
        // formula expects.
        if (i > 1) {
            h1 = h2;
            h2 = x[i + 1] - x[i];
            hsum = h1 + h2;
            del1 = del2;
            del2 = (f[i + 1] - f[i]) / h2;
        }
        d[i] = 0.0;
        if (sign_agreement(del1, del2) > 0.0) {
            const double hsumt3 = 3.0 * hsum;
            w1 = (hsum + h1) / hsumt3;
            w2 = (hsum + h2) / hsumt3;
            const double dmax = std::max(std::fabs(del1), std::fabs(del2));
            const double dmin = std::min(std::fabs(del1), std::fabs(del2));
            const double drat1 = del1 / dmax;
            const double drat2 = del2 / dmax;
            // The weights add up to 1, and the ratios carry the sign because dmin is positive.
            // Equal spacing with secants 1 and 3 gives 1 / (0.5/3 + 0.5) = 1.5.
            d[i] = dmin / (w1 * drat1 + w2 * drat2);
        }
    }

    // Shape-preserving three-point formula at the last point.
    w1 = -h2 / hsum;
    w2 = (h2 + hsum) / hsum;
    d[n - 1] = w1 * del1 + w2 * del2;
    if (sign_agreement(d[n - 1], del2) <= 0.0) {
        d[n - 1] = 0.0;
    } else if (sign_agreement(del1, del2) < 0.0) {
        const double dmax = 3.0 * del2;
        if (std::fabs(d[n - 1]) > std::fabs(dmax))
            d[n - 1] = dmax;
    }
}

void spline_pchip_val(
    int n, const double x[], const double f[], const double d[], int ne, const double xe[], double fe[])
{
    checkPchipTable("spline_pchip_val", n, x);
    if (ne < 1) {
        DiagnosticStream() << "\n"
                           << "SPLINE_PCHIP_VAL - Fatal error!\n"
                           << "  Number of evaluation points less than 1.\n";
        return;
    }

    // Walk the intervals [x[ir-1], x[ir]] once; each batch is the run of abscissas that
    // lies below the interval's right end (all remaining ones for the last interval).
    // Abscissas found left of the interval make the walk back up to the one holding them.
    int jfirst = 0;
    int ir = 1;
    while (ir <= n - 1 && jfirst < ne) {
        int j = ne;
        for (int k = jfirst; k < ne; ++k) {
            // An abscissa equal to a knot is left for the interval that starts there.
            if (xe[k] >= x[ir]) {
                j = k;
                break;
            }
        }
        // The last interval takes everything left, including x[n-1] and points beyond it.
        if (ir == n - 1)
            j = ne;

        const int nj = j - jfirst;
        if (nj != 0) {
            int next[2] = {0, 0};
            const int ierc
                = chfev(x[ir - 1], x[ir], f[ir - 1], f[ir], d[ir - 1], d[ir], nj, xe + jfirst, fe + jfirst, next);
            if (ierc < 0)
                throw InterpolationException() << "spline_pchip_val"
                                               << " : "
                                               << "Error return from CHFEV = " << ierc;
            // A batch for an earlier interval holds only abscissas below x[ir], so this is a
            // consistency check.
            if (next[1] != 0 && ir < n - 1)
                throwReason("spline_pchip_val", "IR < N");
            // Left of the first interval is ordinary extrapolation, so only later intervals go
            // back. For x = {0, 1, 2, 3} and xe = {2.5, 0.5}, both reach the last interval; 0.5 is
            // then redone in the first, overwriting its provisional value, while 2.5 keeps its
            // result.
            if (next[0] != 0 && ir > 1) {
                // Abscissas not ordered relative to x: restart at the first one left of
                // the interval, in the interval that contains it.
                int first = -1;
                for (int k = jfirst; k < j; ++k) {
                    if (xe[k] < x[ir - 1]) {
                        first = k;
                        break;
                    }
                }
                if (first < 0)
                    throwReason("spline_pchip_val", "Could not bracket the data point");
                j = first;
                int i = 0;
                while (i < ir && !(xe[j] < x[i]))
                    ++i;
                // Now xe[j] < x[0] (i = 0) or x[i-1] <= xe[j] < x[i]; the increment below
                // makes ir the right end of that interval.
                ir = std::max(0, i - 1);
            }
            jfirst = j;
        }
        ++ir;
    }
}

int chfev(double x1, double x2, double f1, double f2, double d1, double d2, int ne, const double xe[], double fe[],
    int next[2])
{
    if (ne < 1)
        throwReason("chfev", "Number of evaluation points is less than 1");
    const double h = x2 - x1;
    if (h == 0.0)
        throwReason("chfev", "The interval [X1,X2] is of zero length");

    next[0] = 0;
    next[1] = 0;
    // Ordering the limits lets the left and right counts work for x2 < x1 as well.
    const double xmi = std::min(0.0, h);
    const double xma = std::max(0.0, h);

    const double delta = (f2 - f1) / h;
    const double del1 = (d1 - delta) / h;
    const double del2 = (d2 - delta) / h;
    // c2 and c3 make the cubic reach f2 with slope d2 at x2. Going from 0 to 1 over unit width
    // with flat ends gives 3 and -2, that is 3s² - 2s³.
    const double c2 = -(del1 + del1 + del2);
    const double c3 = (del1 + del2) / h;

    for (int i = 0; i < ne; ++i) {
        const double s = xe[i] - x1;
        fe[i] = f1 + s * (d1 + s * (c2 + s * c3));
        // Outside abscissas are counted but still evaluated, which is how the caller extrapolates;
        // the ends themselves count as inside.
        if (s < xmi)
            ++next[0];
        if (s > xma)
            ++next[1];
    }
    return 0;
}

double sign_agreement(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return 0.0;
    // Comparing signs avoids the product a * b, which could underflow to 0 for tiny slopes.
    return (a > 0.0) == (b > 0.0) ? 1.0 : -1.0;
}

} // namespace halvotoolbox
