#pragma once
// Interpolation of curves and breakpoint tables between frequency grids, for the second
// toolbox library (conventions: see pole_stability.h). Breakpoint tables are N×2 float
// matrices: frequency in Hz, then gain in dB. A "linear grid" of n values covers 0 … fs/2
// (value i at i·(fs/2)/(n − 1) unless a routine says otherwise).

#include <Eigen/Dense>

#include <cstdint>

namespace halvotoolbox::lib2 {

/**
 * Natural cubic spline through (x, y) evaluated at xNew (end pieces extrapolate).
 * Throws std::invalid_argument for fewer than two points, x not strictly increasing or
 * sizes that differ.
 */
Eigen::VectorXd cubicSplineAt(const Eigen::VectorXd& x, const Eigen::VectorXd& y, const Eigen::VectorXd& xNew);

/** Monotone piecewise cubic (PCHIP) through (x, y) at xNew; same failures (InterpolationException or invalid_argument).
 */
Eigen::VectorXd pchipAt(const Eigen::VectorXd& x, const Eigen::VectorXd& y, const Eigen::VectorXd& xNew);

/**
 * Table → `points` values on the linear grid 0 … fs/2: a cubic spline in log frequency onto
 * 512 log-spaced frequencies from 10 Hz to fs/2 (the end gains held outside the table),
 * then a cubic spline of that curve onto the linear grid. dB, or linear factors
 * 10^(dB/20) when keepDb is false. Throws std::invalid_argument for points < 2, an empty
 * table or fs <= 20 Hz.
 */
Eigen::VectorXf breakpointsToResponse(const Eigen::MatrixXf& table, std::int32_t points, double fs, bool keepDb);

/** Cubic spline of y(x) at xNew, in dB or (keepDb false) as linear factors 10^(v/20). */
Eigen::VectorXf interpolateCurve(
    const Eigen::VectorXf& x, const Eigen::VectorXf& y, const Eigen::VectorXf& xNew, bool keepDb);

/**
 * dB values at the frequencies i·(fs/2)/points, i < points: linear in log10 frequency
 * between the breakpoints around each frequency, the first gain below the table and the
 * last above it. Throws std::invalid_argument for an empty table or points < 0.
 */
Eigen::VectorXf breakpointsToLinearGrid(const Eigen::MatrixXf& table, std::int32_t points, double fs);

/**
 * `points` values at log-spaced frequencies fLow … fHigh (the last exactly fHigh), linearly
 * interpolated from response on the linear grid 0 … fs/2; octaves receives log2(fHigh/fLow).
 * Throws std::invalid_argument for fewer than two response values, points < 1 or
 * 0 < fLow <= fHigh not holding.
 */
Eigen::VectorXf linearToLogGrid(
    const Eigen::VectorXf& response, double fs, double fLow, double fHigh, std::uint32_t points, double& octaves);

/**
 * Increasing distinct indices below count: i0 = 0, i(k+1) = ⌈ik + step·(ik + offset)⌉, at
 * least ik + 1. Empty for count <= 0.
 */
Eigen::VectorXi logSpacedIndices(std::int32_t count, double step, double offset);

/**
 * A spectrum on the grid 0 … rateFrom/2 carried to 0 … rateTo/2 with the same bin spacing:
 * ⌊(n − 1)·rateTo/rateFrom⌋ + 1 values, cut or extended with the last value.
 * Throws std::invalid_argument for an empty spectrum or rates that are not positive.
 */
Eigen::VectorXf resizeSpectrumGrid(const Eigen::VectorXf& spectrum, double rateFrom, double rateTo);

/**
 * Index of f on a grid of `points` log-spaced frequencies fLow … fHigh, to the nearest point;
 * −1 when fHigh < fLow, fHigh > 192000, fLow < 0.5, points < 1 or f lies outside fLow … fHigh.
 */
std::int32_t logGridIndex(float f, float fHigh, float fLow, std::int32_t points);

/** Indices of the non-zero flags, in order. */
Eigen::VectorXi findTrue(const Eigen::Array<std::uint8_t, Eigen::Dynamic, 1>& flags);

/** n frequencies fa·2^(i·log2(fb/fa)/(n − 1)), the last exactly fb; n = 1 gives fb. Empty for n < 1. */
Eigen::VectorXf logFrequencyGrid(int n, float fa, float fb);
Eigen::VectorXd logFrequencyGrid(int n, double fa, double fb);

} // namespace halvotoolbox::lib2
