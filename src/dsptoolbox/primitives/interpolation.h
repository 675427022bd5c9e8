#pragma once
// Spline interpolation on double arrays: the cubic spline through a table (second
// derivatives at the knots) and the monotone piecewise cubic Hermite interpolant (PCHIP,
// Fritsch–Carlson with Brodlie's interior derivatives), plus the tridiagonal solver they share.
//
// Conventions of this family: arrays of double with int counts beside them, never taken
// over; the arrays a routine allocates for its caller are made with new[] and released by
// the caller with delete[]. Failures are either a report on standard output (beginning
// with an empty line) with a null result, or a thrown InterpolationException, fixed per
// failure as each routine states. All routines are reentrant (no state between calls).

#include <exception>
#include <sstream>
#include <string>

namespace halvotoolbox {

/**
 * Exception of the interpolation routines. The message is built by streaming: the routine
 * name, " : ", the reason and any values, each formatted as a default-configured output
 * stream would print it (doubles with six significant digits).
 */
class InterpolationException : public std::exception {
public:
    InterpolationException() = default;
    InterpolationException(const InterpolationException& other) = default;
    InterpolationException& operator=(const InterpolationException& other) = default;
    ~InterpolationException() override = default;

    /** The whole message; valid while the exception lives and is not streamed into again. */
    const char* what() const noexcept override { return message.c_str(); }

    /** Appends value as a default-configured output stream formats it. */
    template <typename T> InterpolationException& operator<<(const T& value)
    {
        std::ostringstream os;
        os << value;
        message += os.str();
        return *this;
    }

private:
    std::string message;
};

/**
 * Second derivatives at the knots of the cubic spline through (t[i], y[i]), i < n; t must
 * be strictly increasing. End conditions ibcbeg/ibcend: 0 = the end piece is a quadratic
 * (second derivatives equal at the two end knots), 1 = first derivative given (ybcbeg /
 * ybcend), 2 = second derivative given (0 gives the natural spline). Returns new double[n]
 * (caller delete[]s), or null after a report on standard output for n < 2, knots not
 * strictly increasing, an unknown end condition or an unsolvable system.
 */
double* spline_cubic_set(
    int n, const double t[], const double y[], int ibcbeg, double ybcbeg, int ibcend, double ybcend);

/**
 * Value of the cubic spline at tval, with its first (*ypval) and second (*yppval)
 * derivative. ypp is the result of spline_cubic_set for the same n, t and y. Abscissas
 * outside the knots extrapolate the end pieces; at an interior knot t[i] the piece that
 * starts there is used. Arguments are not validated.
 */
double spline_cubic_val(
    int n, const double t[], double tval, const double y[], const double ypp[], double* ypval, double* yppval);

/**
 * Solves the n×n tridiagonal system A·x = b by Gaussian elimination without pivoting.
 * a holds A by columns, 3 doubles per column j: A(j−1,j), A(j,j), A(j+1,j); its diagonal
 * is overwritten. Returns new double[n] (caller delete[]s), or null (silently) when a
 * diagonal entry of A as passed is zero.
 */
double* tridiag_solve(int n, double a[], const double b[]);

/**
 * PCHIP derivatives d[n] at the data points (x[i], f[i]); monotone data give a monotone
 * interpolant, turning points and flat segments a zero derivative. Throws
 * InterpolationException for n < 2 or x not strictly increasing.
 */
void spline_pchip_set(int n, const double x[], const double f[], double d[]);

/**
 * Evaluates the PCHIP interpolant (derivatives d from spline_pchip_set) at the ne
 * abscissas xe into fe; outside x the end cubics extrapolate. Abscissas in any order give
 * the same values as ascending ones (ascending ones cost one pass). Throws
 * InterpolationException for n < 2 or x not strictly increasing; for ne < 1 it reports on
 * standard output and leaves fe untouched.
 */
void spline_pchip_val(
    int n, const double x[], const double f[], const double d[], int ne, const double xe[], double fe[]);

/**
 * Evaluates the cubic Hermite polynomial with values f1, f2 and derivatives d1, d2 at the
 * interval ends x1, x2 at the ne abscissas xe into fe. next[0] / next[1] count the
 * abscissas left / right of the interval. Returns 0; throws InterpolationException for
 * ne < 1 or x1 == x2.
 */
int chfev(double x1, double x2, double f1, double f2, double d1, double d2, int ne, const double xe[], double fe[],
    int next[2]);

/** +1 when both are non-zero with the same sign, -1 when their signs differ, 0 when either is 0. */
double sign_agreement(double a, double b);

} // namespace halvotoolbox
