#pragma once
// Spectrum conversions between frequency axes and sample rates, soft clipping of large
// gains, and level measurement / normalisation of spectra and impulse responses.
//
// Output convention: a pointer-to-pointer output is allocated with htb_alloc when null and
// then belongs to the caller (htb_free), also when a later step fails. Supported sample
// rates are 44100, 48000, 88200 and 96000 Hz. Reentrant, any thread.

#include "dsptoolbox/primitives/htb_errors.h"

namespace halvotoolbox {

/** Base-2 logarithm, ln(x)·(1/ln 2). */
double logBase2(double x);

/**
 * Resamples a linear-frequency spectrum (bins values from 0 Hz to sampleRate/2) by PCHIP
 * onto *points logarithmically spaced frequencies from 1 Hz to sampleRate/2 into *out
 * (*points doubles; *points is not changed). LINSPEC2LOGSPEC_INVALID_INPUT for null
 * pointers, bins < 64, *points < 64 or an unsupported rate; LINSPEC2LOGSPEC_MEM_ALLOC_ERR.
 */
ERR_CODE linSpec2LogSpec(const float* spectrum, int bins, double** out, int* points, int sampleRate);

/**
 * Scales signal in place so that the strong part of its power spectrum between lowHz and
 * highHz lies around 0 dB, and returns the divisor used in *divisor (1 and the signal
 * unchanged when no part qualifies). PWRNORMALIZELOG_INVALID_INPUT for null pointers,
 * length < 10, sampleRate < 44100, lowHz < 0, lowHz > highHz, highHz > sampleRate/2 or
 * a NaN or infinite sample; PWRNORMALIZELOG_FFT_MEM_ALLOC_ERR, PWRNORMALIZELOG_FFT_SETUP_ERR,
 * PWRNORMALIZELOG_MEM_ALLOC_ERR.
 */
ERR_CODE pwrNormalizeLog(float* signal, int length, float lowHz, float highHz, int sampleRate, float* divisor);

/**
 * Compresses levels in place: a level f (dB) between kneeDb and topDb follows the cubic
 * with slope 1 and value kneeDb at the knee and slope 0 and value limitDb at the top;
 * levels at or above topDb become limitDb; lower levels stay. scale is "lin" (values are
 * magnitudes, 20·log10) or "pwr" (powers, 10·log10), exactly. SOFTCLIPSPECTRUM_INVALID_INDATA
 * for null pointers, count < 1, kneeDb < -10, kneeDb > topDb or limitDb, or another scale;
 * SOFTCLIPSPECTRUM_MEM_ALLOC_ERR.
 */
ERR_CODE softClipSpectrum(float** spectrum, int count, float kneeDb, float topDb, float limitDb, const char* scale);

/**
 * *mean = mean of the linear magnitudes strictly above levelDb (<= 0) below the largest
 * value; 0 when none. MEANOFBINSABOVEXDBBELOWMAX_INVALID_INPUT for null pointers,
 * count < 10 or levelDb > 0.
 */
ERR_CODE meanOfBinsAboveXdBBelowMax(const float* values, int count, float levelDb, float* mean);

/**
 * Carries a half spectrum of bins values (odd) at fromRate to toRate with the same Hz per
 * bin: *outBins = floor((bins-1)·toRate/fromRate) + 1; fewer bins are cut, more bins
 * repeat the last value. *out is always a new block (caller frees it with htb_free); a
 * block it held before is not released. CHANGESPECTRUMSAMPLERATE_INVALID_INPUT for null
 * pointers, bins < 1 or even, or an unsupported rate; CHANGESPECTRUMSAMPLERATE_MEM_ALLOC_ERROR.
 */
ERR_CODE changeSpectrumSampleRate(const float* spectrum, int bins, int fromRate, float** out, int* outBins, int toRate);

} // namespace halvotoolbox
