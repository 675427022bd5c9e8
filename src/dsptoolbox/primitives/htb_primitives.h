#pragma once
// Small stateless routines shared by the toolbox, the DSP jobs and the filter design:
// level conversion in place, sample-rate check, FFT length choice, rounding, index
// searches in float arrays, array shifting and zeroing, a fast sine/cosine and pole
// radius limiting. All are reentrant and touch only their arguments.
//
// Indices and counts are signed 32-bit; an index result of -1 means "not found" or
// "invalid input".

#include "dsptoolbox/primitives/htb_errors.h"

#include <complex>
#include <cstdint>

namespace halvotoolbox {

// ---- Level conversion (in place) -------------------------------------------------

/** values = 20*log10(values (+1e-9 when addOffset)). ABS2DB_ERR for null or count < 1. */
ERR_CODE abs2dB(float* values, std::int32_t count, bool addOffset);
/** values = 10*log10(values (+1e-9 when addOffset)). PWR2DB_ERR for null or count < 1. */
ERR_CODE pwr2dB(float* values, std::int32_t count, bool addOffset);
/** values = 10^(values/10). DB2PWR_ERR for null or count < 1. */
ERR_CODE dB2Pwr(float* values, std::int32_t count);
/** values = 10^(values/20). DB2MAGN_ERR for null or count < 1. */
ERR_CODE dB2Magn(float* values, std::int32_t count);

// ---- Numbers ----------------------------------------------------------------------

/** True when none of the count values is NaN or infinite (also for count < 1). */
bool allFinite(const float* values, std::int32_t count);

/** True for 44100, 48000, 88200 and 96000 Hz only. */
bool isSupportedSampleRate(std::int32_t rate);

/**
 * Smallest n' >= n of the form 2^a 3^b 5^c 7^d 11^e (a <= 21; b, c, d <= 3; e <= 1), a
 * length the FFT handles fast. 0 for n < 8, and 0 when the answer would not fit in int32.
 */
std::int32_t nextFftSize(std::int32_t n);

/** Rounds half away from zero (trunc(x + 0.5) for x >= 0, trunc(x - 0.5) otherwise). */
std::int32_t roundToInt(float x);
std::int32_t roundToInt(double x);

/**
 * Nearest index of `frequency` on a grid of `points` log-spaced frequencies from fMin
 * (index 0) to fMax (index points-1). -1 when fMin > fMax, fMax > 192000, fMin < 0.5 or
 * frequency outside fMin..fMax. Single precision.
 */
std::int32_t freqToLogIndex(float frequency, float fMax, float fMin, std::int32_t points);

/** Parabolic approximations of sin and cos (error about 1e-3) for x in -3π..3π. */
float fastSin(float x);
float fastCos(float x);

// ---- Index searches (0-based; -1 as stated) ---------------------------------------

/** First index of the largest value; -1 for count < 1 or null. */
std::int32_t findMaxIndex(const float* values, std::int32_t count);
std::int32_t findMaxIndexDouble(const double* values, std::int32_t count);
/** First index of the largest absolute value; -1 for count < 1 or null. */
std::int32_t findAbsMaxIndex(const float* values, std::int32_t count);
/** First index of the smallest absolute value; -1 for count < 1 or null. */
std::int32_t findAbsMinIndex(const float* values, std::int32_t count);

/**
 * With k the index of the absolute maximum: the first i in 0..k with
 * |values[i]| >= rel*|values[k]|. -1 for count < 1, null or rel outside 0.001..1.
 */
std::int32_t findFirstIndexAboveFraction(const float* values, std::int32_t count, float rel);

/**
 * With k the index of the absolute maximum: walking down from k-1, the first i with
 * |values[i]| >= rel*|values[k]|. -1 for bad input (as above), k = 0, or no such i.
 */
std::int32_t findLastIndexAboveFractionBeforeMax(const float* values, std::int32_t count, float rel);

/**
 * First i in 0..last (last is an inclusive index, e.g. of a peak, not a length) with
 * |values[i]| >= level. -1 for last < 1, null, or no such i.
 */
std::int32_t findFirstIndexAtLevel(const float* values, std::int32_t last, float level);

/** Largest index i < count with |values[i]| >= level; -1 for count < 1, null or none. */
std::int32_t findLastIndexAtLevel(const float* values, std::int32_t count, float level);

/** First i in 0..last (inclusive) with values[i] >= value (signed); -1 for last < 1, null or none. */
std::int32_t findFirstIndexAtOrAboveValue(const float* values, std::int32_t last, float value);

// ---- Array edits --------------------------------------------------------------------

/**
 * Shifts the samples by `shift` places (positive: towards the end, the first `shift`
 * samples become 0; negative: towards the start, the last |shift| samples become 0).
 * False, with nothing changed, for null, count < 2 or |shift| >= count.
 */
bool shiftArray(float* values, std::int32_t count, std::int32_t shift);

/**
 * Zeroes the lobe around `index`: when values[index] > 0 the positive run from index
 * forwards and from index-1 backwards; otherwise the negative runs likewise (so a zero at
 * index clears only the negative run just before it). Bad arguments change nothing.
 */
void zeroLobe(float* values, std::int32_t count, std::int32_t index);

/**
 * Zeroes buffer[center-halfWidth .. center+halfWidth-1], clipped to the buffer, and
 * returns 0; returns 2*halfWidth+1 and changes nothing when bufferLength is shorter than that.
 */
std::int32_t zeroSamplesAround(std::int32_t center, std::int32_t halfWidth, float* buffer, std::int32_t bufferLength);

/**
 * Walks from `start` towards index 0 (backwards) or the end to the first sign change and
 * returns whichever sample of that pair is nearer to zero; `start` for bad input or when
 * the sign never changes.
 */
std::int32_t findNearestZeroCrossing(const float* values, std::int32_t count, std::int32_t start, bool backwards);

// ---- Filter design --------------------------------------------------------------------

/**
 * When some pole lies outside radius rMax, scales all poles by rMax/m (m the largest
 * magnitude) so that the largest becomes rMax. False for null, count < 1 or rMax outside 0..1.
 */
bool scalePoles(std::complex<double>* poles, std::int32_t count, double rMax);

/**
 * Multiplies a linear magnitude spectrum of `count` bins spanning 0..rate/2 by a slope of
 * slopeDbPerOct (-96..0) per octave away from cornerHz: below it (below = true) or above
 * it. DC gets gain 0 below the corner when the slope is negative. False for null,
 * count < 2, slope outside -96..0, rate <= 0 or cornerHz outside (0, rate/2].
 */
bool applyOctaveSlope(float* spectrum, std::int32_t count, float slopeDbPerOct, float cornerHz, float rate, bool below);

} // namespace halvotoolbox
