#pragma once
// Automatic target-curve design of the second toolbox library, for 44100 and 48000 Hz
// (conventions: see pole_stability.h). Responses are magnitudes in dB on the linear grid
// 0 … fs/2 (value i at i·(fs/2)/(n − 1)); tables are N×2 (Hz, dB) with increasing frequencies.

#include <Eigen/Dense>

#include <cstdint>
#include <utility>
#include <vector>

namespace halvotoolbox::lib2 {

/** slope·log2(f/(20·√1000)) dB: a straight line in log frequency through 0 dB at ≈632 Hz. */
float tiltGainDb(float f, float slopeDbPerOctave);

/**
 * Usable band (low, high) in Hz of a response: the level of 200 Hz … 2 kHz is the reference;
 * each edge is where the response falls 6 dB below it, or 12 dB when beyond that point it
 * never drops more than 15 dB below the reference (a sagging, not a cut-off, end). Low is at
 * least max(minimum, 12 Hz); a high edge above 12 kHz is set to 19900 Hz; edges less than
 * 20 Hz apart give (12, 19900). (−2, −1) for fewer than 10 points, a minimum outside 0 … fs/2
 * or a rate other than 44100 and 48000 Hz.
 */
std::pair<float, float> detectResponseLimits(const Eigen::VectorXf& responseDb, float minimumHz, double fs);

/** detectResponseLimits on the response smoothed over half an octave, with 20 dB for the dip test. */
std::pair<float, float> detectResponseLimitsSmoothed(const Eigen::VectorXf& responseDb, float minimumHz, double fs);

/** detectResponseLimitsSmoothed with the minimum 15 Hz. */
std::pair<float, float> detectResponseLimitsAt(const Eigen::VectorXf& responseDb, double fs);

/**
 * Mode 1 only: three rows (five for a band wider than four octaves) log-spaced over the limits
 * on a −0.5 dB/octave tilt. Empty (0×2) for other modes.
 */
Eigen::MatrixXf defaultTargetBreakpoints(std::int32_t mode, std::pair<float, float> limits);

/**
 * Target table for one response: rows at the two limits, and three to five breakpoints
 * log-spaced from 1.1·low to 0.9·high on the tilt; for modes above 1 a bass lift of up to
 * 8 dB below 120 Hz, from the mean excess of the (half-octave smoothed) response over the
 * tilt between 30 and 120 Hz. Throws std::invalid_argument for fewer than 10 points or
 * limits that are not increasing and positive.
 */
Eigen::MatrixXf designTargetBreakpoints(std::uint32_t mode, const Eigen::VectorXf& responseDb, std::int32_t fs,
    float slopeDbPerOctave, std::pair<float, float> limits);

/**
 * One target table per response (modes 0 … 3), each shifted by levelDb. Band limits come
 * from detectResponseLimits with minimumHz ((12, 19900) where none is found). Mode 0 sets
 * the slope to 0; otherwise a positive slope passed in is replaced by the mean
 * hfClarityTilt of the impulses whose response reaches above 3 kHz (−0.5 when none does).
 * Empty for another mode, a rate other than 44100/48000 Hz or counts that differ.
 */
std::vector<Eigen::MatrixXf> designAutoTargets(std::uint32_t mode, const std::vector<Eigen::VectorXf>& responsesDb,
    const std::vector<Eigen::VectorXf>& impulses, std::int32_t fs, float minimumHz, float levelDb,
    float& slopeDbPerOctave);

} // namespace halvotoolbox::lib2
