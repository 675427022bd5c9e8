#pragma once
// The rest of the interpolation collection: Bernstein and Bezier forms, spline basis
// functions and basis matrices, further spline evaluators, divided differences, least
// squares by orthogonal polynomials and small vector/band-matrix utilities.
//
// Conventions as in interpolation.h: arrays of double with int counts, never taken over;
// returned arrays are new[] (caller delete[]s); failures are reports on standard output
// (beginning with an empty line) or a thrown InterpolationException ("routine : reason").
// Indices count from 0 unless a routine says otherwise. Reentrant.
//
// Basis matrices are stored by columns: entry (power row r, control point c) of an
// order-n matrix is m[r + c*n]; row 0 multiplies the highest power of the local parameter.

#include "dsptoolbox/primitives/interpolation.h"

#include <string>

namespace halvotoolbox {

// ---- Bernstein and Bezier forms ------------------------------------------------------

/** The n+1 Bernstein basis polynomials of degree n on [0, 1] at x (new[]). */
double* bernstein01_basis(int n, double x);
/** The n+1 Bernstein basis polynomials of degree n on [a, b] at x (new[]); throws for a == b. */
double* bpab(int n, double a, double b, double x);
/** Σ coefficients[i]·bpab(n, a, b, x)[i]; throws (from bpab) for a == b. */
double bernstein_approx_val(int n, double a, double b, const double coefficients[], double x);
/** Bezier function of degree n with control values y[n+1] over [a, b] at x; throws for a == b. */
double bez_val(int n, double x, double a, double b, const double y[]);
/** Point (*x, *y) of the plane Bezier curve with control points (xcon, ycon)[n+1] at t in [0, 1]. */
void bezier_curve_point(int n, double t, const double xcon[], const double ycon[], double* x, double* y);

// ---- Basis functions and basis matrices ---------------------------------------------

/** Cubic B-spline basis function over the knots tdata[0..4] at tval; 0 outside (tdata[0], tdata[4]). */
double cubic_bspline_basis_val(const double tdata[5], double tval);
/** Beta-spline basis function (shape parameters beta1, beta2) over tdata[0..4]; (1, 0) is the B-spline. */
double beta_spline_basis_val(double beta1, double beta2, const double tdata[5], double tval);

/** 4×4 basis matrices (new double[16]). */
double* cubic_bspline_matrix();
double* beta_spline_matrix(double beta1, double beta2);
double* bezier_matrix();
/** Control values: the two end values, then the two end derivatives. */
double* hermite_matrix();
/** Uniform Overhauser (Catmull–Rom) spline. */
double* overhauser_uni_matrix();
/** 3×3 (new double[9]) parabola through three points at local parameters 0, 1/2, 1 (first and last interval). */
double* overhauser_uni_left_matrix();
double* overhauser_uni_right_matrix();
/**
 * Nonuniform Overhauser spline over the middle interval of four points: the blend of the
 * parabola through points 0..2 (point 1 at alpha of that parabola's unit parameter span)
 * and the one through points 1..3 (point 2 at beta of its span). (0.5, 0.5) is Catmull–Rom.
 */
double* overhauser_nonuni_matrix(double alpha, double beta);
/** 3×3 parabola through three points at local parameters 0, alpha, 1 (end intervals; identical). */
double* overhauser_nonuni_left_matrix(double alpha);
double* overhauser_nonuni_right_matrix(double alpha);

/**
 * Value at tval of the spline given by an order×order basis matrix over interval `left`
 * (counted from 1: [tdata[left-1], tdata[left]]). The local parameter is the offset
 * tval - tdata[left-1], halved in the first interval and (1 + offset)/2 in the last; the
 * control values are ydata from point left-2 (from 0 in the first interval).
 */
double basis_matrix_spline_val(
    int left, int order, const double matrix[], int ndata, const double tdata[], const double ydata[], double tval);

// ---- Further spline evaluators ---------------------------------------------------------

/**
 * As spline_cubic_val, with the interval (*left, from 0) found by r8vec_bracket3 starting
 * from the remembered one and written back. Throws as r8vec_bracket3.
 */
void spline_cubic_val_hinted(int n, const double t[], double tval, int* left, const double y[], const double ypp[],
    double* yval, double* ypval, double* yppval);
/** Uniform cubic B-spline approximant of the data, the missing end neighbours extended linearly. */
double spline_cubic_bspline_val(int ndata, const double tdata[], const double ydata[], double tval);
/** As spline_cubic_bspline_val with the beta-spline of shape parameters beta1, beta2. */
double spline_beta_spline_val(
    double beta1, double beta2, int ndata, const double tdata[], const double ydata[], double tval);
/** ydata[i] for the first i < ndata-1 with tval <= tdata[i], else ydata[ndata-1]. */
double spline_step_val(int ndata, const double tdata[], const double ydata[], double tval);
/**
 * Coefficients (new double[4·ndata], 4 per point: value, slope, t², t³ terms of the piece
 * starting there) of the piecewise cubic Hermite interpolant with values ydata and
 * derivatives ypdata.
 */
double* spline_hermite_coeffs(int ndata, const double tdata[], const double ydata[], const double ypdata[]);
/** Value and derivative at tval of the interpolant of spline_hermite_coeffs (end pieces extrapolate). */
void spline_hermite_eval(
    int ndata, const double tdata[], const double coefficients[], double tval, double* value, double* derivative);
/** Value and slope of the piecewise linear interpolant (end segments extrapolate). */
void spline_linear_eval(
    int ndata, const double tdata[], const double ydata[], double tval, double* value, double* derivative);
/** ∫ from a to b of the piecewise linear interpolant (negated when a > b, 0 when a == b). */
double spline_linear_integral(int ndata, const double tdata[], const double ydata[], double a, double b);
/**
 * Midpoints of the n intervals [ends[i], ends[i+1]] (abscissas) and values such that the
 * piecewise linear interpolant through them has the given integral over every interval.
 */
void spline_linear_from_integrals(
    int n, const double ends[], const double integrals[], double abscissas[], double values[]);
/**
 * Piecewise quadratic interpolant through the triples (0,1,2), (2,3,4), … (ndata odd):
 * value and derivative at tval. Throws "NDATA < 3", "NDATA must be odd", "T2 <= T1 or T3 <= T2".
 */
void spline_quadratic_val(
    int ndata, const double tdata[], const double ydata[], double tval, double* value, double* derivative);
/**
 * The parabola through points left-1, left, left+1 (left counted from 1) of ndim-component
 * data (component i of point j at ydata[i + j*ndim]) at tval, into yval[ndim]. Throws
 * "LEFT < 0" (left < 1), "NDATA-2 < LEFT", "NDIM < 1", or the abscissas not increasing.
 */
void parabola_val2(
    int ndim, int ndata, const double tdata[], const double ydata[], int left, double tval, double yval[]);
/** Overhauser value: the linear blend of the parabolas of parabola_val2 around tval's interval. */
void spline_overhauser_val(int ndim, int ndata, const double tdata[], const double ydata[], double tval, double yval[]);
/** Uniform Overhauser (Catmull–Rom) value from the basis matrices; throws "NDATA < 3". */
double spline_overhauser_uni_val(int ndata, const double tdata[], const double ydata[], double tval);
/** Nonuniform Overhauser value, alpha and beta from the chord lengths of the points (t, y); throws "NDATA < 3". */
double spline_overhauser_nonuni_val(int ndata, const double tdata[], const double ydata[], double tval);

// ---- Divided differences and least squares -------------------------------------------

/** Divided-difference table (Newton form) of the data; throws when two abscissas are equal. */
void data_to_dif(int ntab, const double xtab[], const double ytab[], double diftab[]);
/** Value at x of the Newton form with nodes xtab and differences diftab. */
double newton_form_val(int ntab, const double xtab[], const double diftab[], double x);
/**
 * Weighted least-squares fit with nterms orthogonal polynomials p0 = 1,
 * p(k+1) = (x - b[k])·p(k) - c[k]·p(k-1); coefficients d. b, c, d hold nterms values. Prints
 * a report and returns for fewer than nterms distinct abscissas or a weight <= 0.
 */
void least_set(int ntab, const double xtab[], const double ytab[], const double weights[], int nterms, double b[],
    double c[], double d[]);
/** Value at x of the fit of least_set. */
double least_poly_val(int nterms, const double b[], const double c[], const double d[], double x);
/** Value and derivative at x of the fit of least_set. */
void least_poly_val_deriv(
    int nterms, const double b[], const double c[], const double d[], double x, double* value, double* derivative);
/**
 * Unweighted least-squares polynomial of degree ndeg: b, c, d (ndeg+1 values each) as
 * least_set, its values ptab at the data and the RMS error *eps; *error 0. Throws (after
 * setting *error to 1, 2, 3) for "NDEG < 1", "NTAB <= NDEG" or xtab not strictly increasing.
 */
void least_set_old(int ntab, const double xtab[], const double ytab[], int ndeg, double ptab[], double b[], double c[],
    double d[], double* eps, int* error);
/** Value at x of the fit of least_set_old. */
double least_old_poly_val(double x, int ndeg, const double b[], const double c[], const double d[]);

// ---- Vector and band-matrix utilities --------------------------------------------------

/** Interval *left (0..n-2) of the sorted t holding tval, by bisection from the remembered one; throws for n < 2. */
void r8vec_bracket3(int n, const double t[], double tval, int* left);
/** The first interval (counted from 1) whose right end exceeds xval, else the last: *left, *right = *left + 1. */
void r8vec_interval_search(int n, const double x[], double xval, int* left, int* right);
/** n evenly spaced values from a to b (new[]); the midpoint for n = 1. */
double* r8vec_spaced(int n, double a, double b);
/** 1, 2, …, n (new[]). */
double* r8vec_counting(int n);
/** *order: -1 no order, 0 all equal, 1 ascending, 2 strictly ascending, 3 descending, 4 strictly descending. */
void r8vec_monotonicity(int n, const double x[], int* order);
void r8vec_bubble_sort(int n, double a[]);
/** Number of entries that differ by more than tolerance from every earlier entry. */
int r8vec_distinct_count(int n, const double a[], double tolerance);
void r8vec_clear(int n, double a[]);
/** n uniform values in [a, b] from random01_next (new[]). */
double* r8vec_random(int n, double a, double b, int* seed);
/** Park–Miller minimal standard generator: seed = 16807·seed mod (2^31 - 1); returns seed·4.656612875e-10. */
double random01_next(int* seed);
/** Prints the title, then per entry the index from 1 (6 columns), two blanks and the value (14 columns). */
void r8vec_show(int n, const double a[], const char* title);
/** A·x for the band matrix of tridiag_solve (new[]). */
double* tridiag_multiply(int n, const double a[], const double x[]);
/** A band matrix with uniform random entries in [0, 1), its two meaningless corners 0 (new[3n]). */
double* tridiag_random(int n, int* seed);
/** Prints the title and the whole band matrix. */
void tridiag_print(int n, const double a[], const char* title);
/** Prints rows firstRow..lastRow and columns firstCol..lastCol (counted from 1) in blocks of five columns. */
void tridiag_print_part(int n, const double a[], int firstRow, int firstCol, int lastRow, int lastCol);
/** Length of text without trailing blanks. */
int trimmed_length(const std::string& text);
int int_larger(int a, int b);
int int_smaller(int a, int b);
double double_larger(double a, double b);
double double_smaller(double a, double b);

} // namespace halvotoolbox
