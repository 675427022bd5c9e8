#pragma once
// Analog prototype transformations, pole/zero expansion, the bilinear transform and the
// Butterworth IIR design of the second toolbox library (conventions: see pole_stability.h).
//
// Polynomials in s are complex vectors with the highest power first. Digital filters are
// coefficient vectors b, a in powers of z^-1 (a[0] = 1), as scipy.signal returns them.
// Normalised frequencies are fractions of the Nyquist frequency (1.0 = Nyquist); the
// bilinear transform uses s = 4·(1 − z^-1)/(1 + z^-1) (a sample rate of 2), and edges are
// pre-warped to 4·tan(π·edge/2) to match.

#include <Eigen/Dense>

#include <complex>
#include <cstdint>
#include <utility>

namespace halvotoolbox::lib2 {

/** Filter kinds of designButterworthIir. */
enum ButterworthKind : std::int32_t { kLowPass = 0, kHighPass = 1, kBandPass = 2, kBandStop = 3 };

/** s → s/w0 in B(s)/A(s), both polynomials multiplied by w0^max(order) (lengths kept). */
void lowpassToLowpass(Eigen::VectorXcd& num, Eigen::VectorXcd& den, double w0);
/** s → w0/s, both multiplied by s^N, N = max(order of B, order of A): N + 1 coefficients each. */
void lowpassToHighpass(Eigen::VectorXcd& num, Eigen::VectorXcd& den, double w0);
/** s → (s² + w0²)/(bw·s), multiplied by (bw·s)^N: lengths grow by N. */
void lowpassToBandpass(Eigen::VectorXcd& num, Eigen::VectorXcd& den, double w0, double bw);
/** s → bw·s/(s² + w0²), multiplied by (s² + w0²)^N: 2N + 1 coefficients each. */
void lowpassToBandstop(Eigen::VectorXcd& num, Eigen::VectorXcd& den, double w0, double bw);

/** gain·Π(s − zero) and Π(s − pole), highest power first; an empty list gives 1. */
std::pair<Eigen::VectorXcd, Eigen::VectorXcd> zpkToPolynomials(
    const Eigen::VectorXcd& zeros, const Eigen::VectorXcd& poles, double gain);

/**
 * Bilinear transform of B(s)/A(s) with s = 4·(1 − z^-1)/(1 + z^-1): digital b, a (real parts)
 * in powers of z^-1, normalised to a[0] = 1. Throws std::invalid_argument for an empty or
 * vanishing denominator.
 */
std::pair<Eigen::VectorXd, Eigen::VectorXd> bilinearTransform(const Eigen::VectorXcd& num, const Eigen::VectorXcd& den);

/** Poles exp(i·(π(2k − 1)/(2·order) + π/2)), k = 1 … order, of the analog Butterworth prototype; gain 1. */
void butterworthPrototypePoles(Eigen::VectorXcd& poles, double& gain, std::int32_t order);

/**
 * Corner correction for a cascade of second-order Butterworth sections: cutoff is divided
 * by (2^(1/order) − 1)^(1/4), order becomes order/2, which is returned.
 * Throws std::invalid_argument for order < 1.
 */
std::int32_t butterworthCascadeCutoff(std::int32_t& order, double& cutoff);
/** The same correction applied to both cutoffs of a band. */
std::int32_t butterworthCascadeCutoffPair(std::int32_t& order, double (&cutoffs)[2]);

/**
 * Butterworth IIR of the given order and kind; edges normalised to Nyquist, the second −1
 * for the single-edge kinds. Only prototype 1 (Butterworth) is designed. False (b, a
 * untouched) for an unknown kind or prototype, order < 1, a second edge other than −1
 * for low-/high-pass, or edges outside (0, 1) (band edges must increase).
 * Same coefficients as scipy.signal.butter.
 */
bool designButterworthIir(Eigen::VectorXd& b, Eigen::VectorXd& a, std::int32_t order, const double (&edges)[2],
    std::int32_t kind, std::int32_t prototype);
/** designButterworthIir with edges (edge, −1) and prototype 1; false for the band kinds. */
bool designButterworthIirSingleEdge(
    Eigen::VectorXd& b, Eigen::VectorXd& a, std::int32_t order, double edge, std::int32_t kind);
/** designButterworthIir with prototype 1. */
bool designButterworthIirEdges(
    Eigen::VectorXd& b, Eigen::VectorXd& a, std::int32_t order, const double (&edges)[2], std::int32_t kind);
/** As designButterworthIirSingleEdge with the given prototype; the two arrays are not used. */
bool designButterworthIirChecked(Eigen::VectorXd& b, Eigen::VectorXd& a, std::int32_t order, double edge,
    const Eigen::VectorXd& unused1, const Eigen::VectorXd& unused2, std::int32_t kind, std::int32_t prototype);

/** Direct-form filtering of x by b/a (a[0] = 1), from silence, in double precision. */
Eigen::VectorXd filterSignal(const Eigen::VectorXd& b, const Eigen::VectorXd& a, const Eigen::VectorXd& x);

} // namespace halvotoolbox::lib2
