#pragma once
// Exponential sine sweeps of the second toolbox library, plain and with a level that
// follows a gain curve over log frequency (conventions: see pole_stability.h).

#include <Eigen/Dense>

#include <cstdint>

namespace halvotoolbox::lib2 {

/**
 * periods·(n + silence) samples: an exponential sine sweep of n samples from fStart to
 * fEnd Hz at sample rate fs (first sample 0), followed by `silence` zeros, the whole
 * repeated `periods` times. When fadeBand > 1 Hz the part of the sweep above
 * fEnd − fadeBand is faded out with a raised cosine that reaches 0 at the last sweep
 * sample. Throws std::invalid_argument for n < 2, 0 < fStart < fEnd not holding or a
 * non-positive fs.
 */
Eigen::VectorXf generateExpSineSweep(std::uint32_t n, double fStart, double fEnd, std::uint32_t silence,
    std::uint32_t periods, double fs, double fadeBand);

/**
 * generateExpSineSweep shaped by the first two rows (frequency Hz, linear gain) of
 * breakpoints: gain G0 below F0, a ramp linear in sweep time (so in log frequency) from
 * G0 at F0 to G1 at F1, and G1 above F1. One row scales the whole sweep by its gain; an
 * empty table leaves the sweep unshaped. Every period is shaped alike.
 */
Eigen::VectorXf generateShapedLogSweep(std::uint32_t n, double fStart, double fEnd, std::uint32_t silence,
    std::uint32_t periods, double fs, double fadeBand, const Eigen::MatrixXf& breakpoints);

} // namespace halvotoolbox::lib2
