#pragma once
// The toolbox's own sample-rate converter: band-limited interpolation with an ideal
// low-pass impulse response (cutoff 0.4762 cycles per sample, 0.9524 of Nyquist),
// Kaiser-windowed (beta 6) and tabulated at 4096 points per zero crossing. The table is
// read as stored, without interpolation between neighbouring entries.
//
// A ResamplerState consumes input in blocks and produces output in blocks; resampl wraps
// it into a one-shot array routine with a result code. The factor is always output rate /
// input rate, and the output is aligned with the input: input sample m lands on output
// position m*factor. For factors below 1 the filter is stretched, so the cutoff sits at
// 0.4762 cycles per output sample and the output is scaled by the factor.
//
// Accepted factors: kResamplerMinFactor ... kResamplerMaxFactor (0.01 ... 100). The
// callers use far less: time alignment 1/4, 1/2, 2 and 4, clock-drift correction the
// ratio of two supported rates (44100/96000 ... 96000/44100) over the measured drift.
// Outside the range the history and pending-output buffers (sized by 1/factor and factor)
// would no longer fit their int counts.
//
// Threading: a state is used by one thread at a time; states share nothing but the
// read-only filter tables, built once per quality on first use.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

constexpr double kResamplerMinFactor = 0.01;
constexpr double kResamplerMaxFactor = 100.0;

/** Opaque converter state; create with resamplerOpen, release with resamplerClose. */
struct ResamplerState;

/**
 * One wing of a Kaiser-windowed ideal low-pass impulse response, in double: c[0] is the
 * centre tap 2*cutoff, c[i] = sin(2*t*cutoff)/t with t = pi*i/perCrossing, each times
 * I0(beta*sqrt(1 - (i/(n-1))^2)) / I0(beta). cutoff is in cycles per sample; the window
 * is not forced to zero at the wing's end. Writes n values (nothing for c null or n < 1).
 */
void kaiserLowpassTable(double* c, int n, double cutoff, double beta, int perCrossing);

/**
 * A converter for factors in [minFactor, maxFactor]. highQuality non-zero: 71 zero
 * crossings (35 input samples each side of the output position for factors >= 1);
 * zero: 11. Null when a factor lies outside kResamplerMinFactor ... kResamplerMaxFactor
 * or is not a number, when minFactor > maxFactor, or when memory is short.
 */
ResamplerState* resamplerOpen(int highQuality, double minFactor, double maxFactor);

/** Samples of history the state keeps on each side of the current position; -1 for null. */
int resamplerFilterWidth(const ResamplerState* state);

/**
 * Converts the next block at factor (which may change from call to call within the
 * state's range). Takes what fits of the inputLength samples (*inputUsed tells how
 * many) and writes at most outputCapacity samples; returns how many it wrote. Output
 * that did not fit is kept and delivered first by the next call. A non-zero `last` says
 * no input follows: once the whole block is taken, the end is padded with zeros and
 * converted in the same call. Returns -1 for a factor outside the state's range, for
 * null or negative arguments, and when the pending-output buffer would overflow (then
 * "libresample: Output array overflow!" goes to the standard error stream).
 */
int resamplerProcess(ResamplerState* state, double factor, const float* input, int inputLength, int last,
    int* inputUsed, float* output, int outputCapacity);

/** Releases a state; null is accepted. */
void resamplerClose(ResamplerState* state);

/** A copy of the state (buffers, positions and pending output); null for null or when memory is short. */
ResamplerState* resamplerClone(const ResamplerState* state);

/**
 * Converts the *length samples of *input by factor with a high-quality state into
 * outputLength samples: the first ceil(*length*factor) converted samples, cut or followed
 * by zeros to make outputLength. output == input converts in place: the old block is
 * released with htb_free, a new one of outputLength samples takes its place and *length
 * becomes outputLength. When *output is null a new block (htb_alloc) is allocated;
 * otherwise *output must hold outputLength samples.
 * Codes: OK; RESAMPL_INVALID_INPUT (fewer than 100 samples, factor below 0.01 or not a
 * number, outputLength < 1, null pointers, a converted length beyond the int range);
 * RESAMPL_MEM_ALLOC_ERR; RESAMPL_OPEN_MEM_ALLOC_ERR when the converter cannot be made
 * (also for a factor above kResamplerMaxFactor) or fails while converting; nothing is
 * delivered then. Reentrant.
 */
ERR_CODE resampl(float** input, int* length, double factor, float** output, int outputLength);

} // namespace halvotoolbox
