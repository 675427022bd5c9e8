#pragma once
// Linear convolution and its unregularised inverse through real FFTs of power-of-two
// length (conventions of the second library: see pole_stability.h). The convolution runs
// as overlap-add over blocks whose length the first library's FFT filtering picks for
// the operands' lengths (one block when the whole result fits): for long signals far less
// work and memory than one whole-signal transform, with the same result up to rounding.
//
// Scaling: the result is at the scale of a direct convolution (the inverse transforms are
// scaled by 1/nfft). All arithmetic is single precision.

#include <Eigen/Dense>

namespace halvotoolbox::lib2 {

/**
 * Full linear convolution of a (n samples) and b (m samples): n + m - 1 samples,
 * result[k] = Σ_i a[i]·b[k-i]. Throws std::invalid_argument when an operand is empty.
 */
Eigen::VectorXf fftConvolve(const Eigen::VectorXf& a, const Eigen::VectorXf& b);

/**
 * As fftConvolve with the bin-wise quotient A·conj(B)/|B|² in place of the product, n + m - 1
 * samples. No regularisation: a zero bin of B gives non-finite samples.
 */
Eigen::VectorXf fftDeconvolve(const Eigen::VectorXf& a, const Eigen::VectorXf& b);

/** Smallest power of two not below n, for 1 <= n <= 2^30 (the transform lengths of this library). */
int powerOfTwoAtLeast(Eigen::Index n);

} // namespace halvotoolbox::lib2
