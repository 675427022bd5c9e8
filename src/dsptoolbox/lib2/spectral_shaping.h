#pragma once
// Spectral smoothing, limiting, windows, minimum-phase construction and correction-filter
// design of the second toolbox library (conventions: see pole_stability.h).
//
// Spectra are magnitude (or dB) vectors on the linear grid 0 … fs/2. Transforms: forward
// unscaled, inverse scaled by 1/N. Octave fractions are 1/N (0.5 = half an octave).

#include <Eigen/Dense>

#include <cstdint>
#include <map>
#include <vector>

namespace halvotoolbox::lib2 {

/**
 * Fractional-octave smoothing: with b = 0.7071·fraction the first ⌊3/b + 1⌋ bins are kept;
 * bin k becomes the triangular-weighted mean (weights 1, 2, …, h + 1, …, 2, 1 over (h + 1)²)
 * of the largest odd number of bins not above ⌊k·b⌋ centred on it; bins past the end count
 * as copies of the last. Throws std::invalid_argument for a fraction that is not positive.
 */
Eigen::VectorXf smoothFractionalOctave(const Eigen::VectorXf& x, float fraction);
Eigen::VectorXd smoothFractionalOctave(const Eigen::VectorXd& x, float fraction);

/**
 * The same smoothing evaluated only at log-spaced bins about a tenth of a window apart
 * (logSpacedIndices with step 0.07071·fraction, offset 1, plus the last bin) and carried to
 * every bin by PCHIP interpolation: much cheaper for long spectra.
 */
Eigen::VectorXf smoothFractionalOctaveSparse(const Eigen::VectorXf& x, float fraction);

/**
 * Soft ceiling: values up to limit − knee pass unchanged, values above bend along a circular
 * arc that meets the limit with slope 0, so no value exceeds the limit. limits holds one
 * value for all or one per value of x. Throws std::invalid_argument for another limit
 * count or a knee that is not positive.
 */
Eigen::VectorXf softLimit(const Eigen::VectorXf& x, const Eigen::VectorXf& limits, float knee);

/**
 * The breakpoint table (Hz, dB) drawn over a dB spectrum (bins 0 … fs/2): the first and
 * last breakpoints take the spectrum's values at their bins (⌊f/(fs/2)·n⌋), the table is
 * interpolated onto the bins and smoothed at half an octave, and outside the table's
 * span the spectrum itself is kept. Throws std::invalid_argument for an empty spectrum or table.
 */
Eigen::VectorXf blendBreakpointCurve(const Eigen::VectorXf& spectrumDb, Eigen::MatrixXf breakpoints, double fs);

/**
 * Real-cepstrum construction of n/2 + 1 samples from the magnitude of the signal's transform
 * (FFT length the next power of two >= 16·n) plus the floor. The cepstrum is folded by
 * halving its first value and keeping its causal part undoubled, so the response's
 * magnitude is √(|X| + floor): a minimum-phase half of the magnitude.
 * Throws std::invalid_argument for an empty signal.
 */
Eigen::VectorXf minimumPhaseFromMagnitude(const Eigen::VectorXf& signal, float floor);

/**
 * Minimum-phase impulse response (2·(bins − 1) samples) with the given magnitudes at the
 * bins 0 … Nyquist: phase −Im(analyticSignal(log magnitude of the mirrored spectrum)).
 * Magnitudes must be positive. Throws std::invalid_argument for fewer than two bins.
 */
Eigen::VectorXd minimumPhaseImpulse(const Eigen::VectorXd& magnitudes);

/** 0.5·(1 − cos(2πk/(n + 1))), k = 1 … n: no zero end points; symmetric. Empty for n < 1. */
Eigen::VectorXf hanningWindow(int n);

/** Triangle of n points rising linearly to the middle and falling symmetrically (scipy's triang). */
Eigen::VectorXf triangularWindow(int n);

/** The analytic signal x + i·Hilbert(x) (bin factors 1, 2 … 2, 1 at an even length's Nyquist, 0). */
Eigen::VectorXcf analyticSignal(const Eigen::VectorXf& x);
Eigen::VectorXcd analyticSignal(const Eigen::VectorXd& x);

/**
 * Minimum-phase FIR of length + 1 taps whose magnitude follows the table (Hz, dB; linear in
 * log frequency, ends held), smoothed over half an octave; its last length/2 taps are faded
 * out with a half Hann window. Throws std::invalid_argument for length < 2, an empty
 * table or fs <= 0.
 */
Eigen::VectorXf minimumPhaseFromBreakpoints(const Eigen::MatrixXf& table, std::uint32_t length, double fs);

/**
 * minimumPhaseFromBreakpoints made minimum phase once more from its magnitude, with 10^-4
 * times the largest magnitude as floor (so deep notches do not blow up the cepstrum).
 */
Eigen::VectorXf minimumPhaseFromBreakpointsFloored(const Eigen::MatrixXf& table, std::uint32_t length, double fs);

/**
 * Minimum-phase correction FIR for the averaged measured responses (one per column): the
 * desired curve over the averaged, smoothed power spectrum, limited by the ceiling curve
 * (soft knee 4 dB), min(F/2, ⌊0.375·fs⌋) taps, F = rows·fftFactor.
 * Throws std::invalid_argument for no responses, an F below 4 or odd, or fs <= 0.
 */
Eigen::VectorXf designAveragedCorrectionFilter(const Eigen::MatrixXf& responses, const Eigen::MatrixXf& desired,
    const Eigen::MatrixXf& ceiling, float fraction, float fs, int fftFactor);

/**
 * Correction FIRs of 8192 taps per requested rate: desired − measured (dB, same bins 0 … fs/2)
 * limited by the ceiling breakpoints (soft knee 4 dB) and smoothed at 1/24 octave; other rates
 * get the magnitudes carried over to their grid. When corrected is given it receives
 * measured + the applied correction. Throws std::invalid_argument for curves of different
 * lengths or a rate whose spectrum holds fewer than 8192 values.
 */
std::map<int, Eigen::VectorXf> designCorrectionFilters(const Eigen::VectorXf& measuredDb,
    const Eigen::VectorXf& desiredDb, const Eigen::MatrixXf& ceiling, double fs, const std::vector<int>& rates,
    Eigen::VectorXf* corrected = nullptr);

} // namespace halvotoolbox::lib2
