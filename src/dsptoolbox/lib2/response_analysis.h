#pragma once
// Spectrum, impulse-response and measurement analysis of the second toolbox library
// (conventions: see pole_stability.h).

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace halvotoolbox::lib2 {

/** 20·log10(x). */
double amplitudeToDb(double x);

/** Smallest power of two >= v (v − 1 with all lower bits set, plus 1); 0 gives 0. */
std::uint32_t nextPowerOfTwo(std::uint32_t v);

/** First index of the largest absolute value; 0 for fewer than two samples. */
std::int32_t indexOfAbsMax(const Eigen::VectorXf& x);

/** √(Σx²/n); 0 for an empty vector. */
float rmsLevel(const Eigen::VectorXf& x);

/**
 * Mean over the responses of |X[k]|² (nfft = next power of two >= first length × oversampling,
 * nfft/2 + 1 bins), smoothed at the given octave fraction (none when it is <= 0), raised to
 * at least 2^-23 and in dB (10·log10). Throws std::invalid_argument for no responses, an
 * empty first response or oversampling 0.
 */
Eigen::VectorXf averagePowerSpectrumDb(
    const std::vector<Eigen::VectorXf>& responses, double smoothing, std::uint32_t oversampling);

/**
 * First index, up to the largest magnitude's position, where |x| reaches fraction times the
 * largest magnitude; −1 for an empty x or a fraction outside 0.001 … 1.
 */
std::int32_t onsetIndex(const Eigen::VectorXf& x, float fraction);

/** First index below count whose value is >= threshold; −1 for none, count <= 0 or null values. */
std::int32_t firstIndexAtLeast(const float* values, std::int32_t count, float threshold);

/**
 * Energy ratio in dB of the response (low-passed at 15 kHz by a 4th-order Butterworth when
 * the rate allows) from shortly before its onset (50 samples, at least sample 1) to
 * durationMs after it, over the energy from there to the end. −1 when there is no onset;
 * +infinity when nothing follows. Throws std::invalid_argument for fs < 1.
 */
float hfClarityDb(const Eigen::VectorXf& impulse, float durationMs, std::int32_t fs);

/** 0.044·hfClarityDb(impulse, 1 ms, fs) − 0.5359, limited to −0.8 … 0 (dB per octave). */
float hfClarityTilt(const Eigen::VectorXf& impulse, std::uint32_t fs);

/**
 * The `length` samples of x around its most energetic stretch: the energy x² convolved with
 * a triangle of `length` points peaking at rise·length; start receives the best position
 * less twice the rise length, limited to 0 … x.size() − length and (when maxStart > 0) to
 * maxStart. Samples past the end of x are zeros. Throws std::invalid_argument for an empty
 * x, length < 1 or rise outside 0 … 1.
 */
Eigen::VectorXf maxEnergySegment(
    const Eigen::VectorXf& x, std::int32_t length, double rise, std::int32_t& start, std::int32_t maxStart);

/**
 * Which tap near the response's peak (±10), nudged by ±g, raises the energy in the
 * third-octave band around `frequency` (fraction of Nyquist) most; g is the mean magnitude
 * of a 65536-point transform within ±5 % of the frequency. Returns (±g, tap).
 * Throws std::invalid_argument for an empty impulse or a frequency outside (0, 1).
 */
std::pair<float, std::int32_t> findBestTapPerturbation(const Eigen::VectorXf& impulse, double frequency);

/**
 * The block divided by its level in the band fLow … fHigh Hz: the mean power (dB) of the
 * log-grid points within a margin below the band's maximum, the margin widening from 15
 * to at most 30 dB for uneven spectra. gain receives the divisor (1 when no point counts).
 * Throws std::invalid_argument for an empty block or a band outside 0 … fs/2.
 */
Eigen::VectorXf normalizeBandLevel(const Eigen::VectorXf& block, float fLow, float fHigh, double fs, float& gain);

/**
 * Splits a recording of `count` repetitions of the reference into impulse responses of
 * `length` samples starting 256 samples before each segment's peak, level-normalised from
 * 16 Hz to 20 kHz. Row i of `out` (resized to count × 2) gets the peak's delay in ms after the
 * earliest one and the gain relative to the largest. Empty list (out untouched) when the
 * callback (given the fraction done) returns false or a peak lies too close to its
 * segment's ends. Throws std::invalid_argument when the segments do not fit the recording.
 */
std::vector<Eigen::VectorXf> splitRepeatedResponses(const Eigen::VectorXf& recording, std::uint32_t count,
    const Eigen::VectorXf& reference, double fs, std::int32_t length, Eigen::MatrixXf& out,
    const std::function<bool(float)>& progress = {});

/**
 * Clock ratio between recording and reference: with the deconvolved recording's peak f in
 * the first m samples and e in the m samples from d = periods·m, (e + d − f)/d.
 * Throws std::invalid_argument for periods < 1 or windows outside the recording.
 */
double estimateClockRatio(const Eigen::VectorXf& recording, const Eigen::VectorXf& reference, std::int32_t periods);

} // namespace halvotoolbox::lib2
