#pragma once
// FFT cross-correlation and minimum-phase reconstruction (real-cepstrum method).
//
// Output convention of the toolbox: `out` points to a block pointer; when *out is null
// the routine allocates it with htb_alloc and the caller owns it (htb_free), also when a
// later step fails; otherwise *out must already hold the stated number of floats.
// Scratch and transforms are released before return. Reentrant, any thread.

#include "dsptoolbox/primitives/htb_errors.h"

namespace halvotoolbox {

/**
 * out[k] = Σn a[n]·b[n+k] for k = 0 .. outLength-1 (a peak at k: b holds a delayed by k).
 * Computed circularly over N = nextFftSize(aLength + bLength) samples, so every lag up to
 * N - aLength is free of wrapped terms. XCORR_INVALID_INPUT for null arrays, aLength or
 * bLength < 100, outLength < 1 or > N; XCORR_FFT_MEM_ALLOC_ERR, XCORR_FFT_SETUP_ERR.
 */
ERR_CODE xcorr(const float* a, int aLength, const float* b, int bLength, float** out, int outLength);

/**
 * Minimum-phase impulse response of *length samples whose magnitude is `magnitude`
 * (bins linear values from 0 Hz to Nyquist, FFT length N = 2·bins − 2). *length is left
 * unchanged; samples beyond N come out 0. Magnitudes must be positive (0 gives -inf in
 * the logarithm). MAGN2MINPHASE_INVALID_INPUT for null pointers, bins < 32 or *length < 32;
 * MAGN2MINPHASE_MEM_ALLOC_ERR (output), MAGN2MINPHASE_FFT_MEM_ALLOC_ERR (scratch),
 * MAGN2MINPHASE_FFT_SETUP_ERR.
 */
ERR_CODE magn2MinPhase(const float* magnitude, int bins, float** out, int* length);

/**
 * Minimum-phase impulse response (*length samples) with the magnitude of `response`
 * (count samples), on an FFT of nextFftSize(16·count) to keep cepstral aliasing low.
 * Codes as magn2MinPhase, with count in place of bins.
 */
ERR_CODE imp2MinPhase(const float* response, int count, float** out, int* length);

} // namespace halvotoolbox
