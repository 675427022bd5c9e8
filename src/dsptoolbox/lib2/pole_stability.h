#pragma once
// Small numeric building blocks of the second toolbox library: the stability test of a
// second-order denominator, the first-order all-pass section and the frequency-warped
// impulse response built from it, rows of complex powers, and zero fill.
//
// Conventions of the second library (all its headers): free functions on Eigen dense
// vectors and matrices; every function returns a new result owned by the caller and
// never changes its inputs; failures are thrown (std::invalid_argument for arguments
// outside a routine's contract, std::bad_alloc when memory runs out), never returned
// as codes. All routines are reentrant and may run on any thread.

#include <Eigen/Dense>

#include <complex>
#include <cstdint>

namespace halvotoolbox::lib2 {

/** True when a pole of 1 + a1·z^-1 + a2·z^-2 lies on or outside the unit circle. Pure. */
bool isUnstablePolePair(double a1, double a2);

/**
 * First-order all-pass section (λ + z^-1)/(1 + λ·z^-1) with a = b = λ. The tiny offset d
 * is added to every internal value to keep the recursion out of denormals; its sign
 * flips after each block, so successive blocks add +d, -d, +d, …
 */
struct AllpassState {
    double a = 0.0; // recursion coefficient
    double b = 0.0; // output coefficient
    double v = 0.0; // internal value of the previous sample
    double d = 0.0; // offset added to every internal value
};

/** Runs `count` samples in place through the section; flips state.d afterwards. */
void processAllpassBlock(AllpassState& state, double* samples, std::uint32_t count);

/**
 * The impulse response, cut to numSamples + 1 samples, of the warped FIR whose delays are
 * all-pass sections with coefficient lambda: c[0]·δ + Σ_{i≥1} c[i]·A^i(δ).
 * Throws std::invalid_argument when c is empty or numSamples < 0.
 */
Eigen::VectorXd warpedImpulseResponse(const Eigen::VectorXd& c, int numSamples, double lambda);

/**
 * Sets m(row, k) = z_k^row (principal complex power) for k < z.size(); the other entries
 * of the row are left alone. Throws std::invalid_argument when z is longer than a row or
 * the row is outside m.
 */
void fillPowerRow(Eigen::MatrixXcd& m, const Eigen::VectorXcd& z, Eigen::Index row);

/** x followed by zeros up to n samples. Throws std::invalid_argument when n < x.size(). */
Eigen::VectorXf zeroPad(const Eigen::VectorXf& x, Eigen::Index n);
Eigen::VectorXd zeroPad(const Eigen::VectorXd& x, Eigen::Index n);

} // namespace halvotoolbox::lib2
