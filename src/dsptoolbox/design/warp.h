#pragma once
// Two transformations of an impulse response: smoothing with a low-pass whose cutoff falls
// with time after the main peak (frequency-dependent windowing, so that late reverberant
// parts keep only their low frequencies), and frequency warping, which replaces every unit
// delay of the response by the first-order all-pass (lambda + z^-1)/(1 + lambda·z^-1).
//
// Output convention of the toolbox: `out` points to a block pointer; when *out is null the
// routine allocates it with htb_alloc and the caller owns it (htb_free). Scratch is
// released on every path. Reentrant, any thread.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * Smooths `response` (count >= 128 samples at sampleRate) after its peak (the first sample
 * reaching 95 % of the largest magnitude): the samples up to startMs after the peak stay
 * as they are; from there on each sample is the output of a Hamming-windowed low-pass
 * whose cutoff falls from sampleRate/2 just after the start to endHz at stopMs after the
 * peak, and whose length grows by two taps per sample up to four periods of endHz.
 * out may point to response (in place: response must then be a block from htb_alloc,
 * which is released and replaced by a new one); when *out is neither null nor response
 * it must hold count floats.
 * Codes: OK; FIR1CPLXSMOOTH_INVALID_INPUT (null pointers, count < 128, endHz < 5 or above
 * sampleRate/2, startMs < 0 or > stopMs, unsupported rate); FIR1CPLXSMOOTH_COULD_NOT_FIND_MAX_ERR;
 * FIR1CPLXSMOOTH_INDEXING_ERROR (start not before stop); FIR1CPLXSMOOTH_STOP_TIME_OUTSIDE_VECTOR;
 * FIR1CPLXSMOOTH_MEM_ALLOC_ERR.
 */
ERR_CODE fir1CplxSmooth(const float* response, std::int32_t count, float** out, float endHz, float startMs,
    float stopMs, std::int32_t sampleRate);

/**
 * Frequency-warped version of `response` (count >= 4 samples), outLength >= 4 samples in
 * double precision: Σ_i response[i]·(impulse response of A(z)^i) cut to outLength samples,
 * A(z) = (lambda + z^-1)/(1 + lambda·z^-1), 0.001 <= lambda <= 0.999. Cost count·outLength.
 * Codes: OK; WARPIMPULSERESPONSE_INVALID_INPUT; WARPIMPULSERESPONSE_MEM_ALLOC_ERR;
 * WARPIMPULSERESPONSE_HBQ_INIT_ERR.
 */
ERR_CODE warpImpulseResponse(
    const float* response, std::int32_t count, double** out, std::int32_t outLength, double lambda);

/**
 * First-order all-pass section in double precision, (value + z^-1)/(1 + value·z^-1), with
 * the toolbox's anti-denormal offset (about 1e-20, its sign flipped after every block).
 * Owned by the caller from allpass1_create until allpass1_free; one thread at a time.
 */
struct Allpass1;

/** Makes a section with zero state. False (out unchanged) for null out or when memory runs out. */
bool allpass1_create(double value, Allpass1** out);
/** Releases a section; null is accepted. */
void allpass1_free(Allpass1* section);
/** Clears the state; the coefficient and the offset (with its current sign) stay. */
void allpass1_reset(Allpass1* section);
/** Filters count samples in place, then flips the offset's sign. */
void allpass1_process(Allpass1* section, double* samples, std::uint32_t count);

} // namespace halvotoolbox
