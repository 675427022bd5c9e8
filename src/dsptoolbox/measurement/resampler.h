#pragma once
// Sample-rate conversion of float arrays: a small stateful converter that consumes input
// in blocks and produces output in blocks, and resampl, a one-shot array routine with a
// result code. The factor is always output rate / input rate. The converter is
// band-limited, linear phase and delay-free: input sample m appears at output m*factor.
//
// Threading: a state is used by one thread at a time; states share nothing.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/** Opaque converter state; create with resamplerOpen, release with resamplerClose. */
struct ResamplerState;

/**
 * A converter for a factor in [minFactor, maxFactor]; highQuality non-zero gives the
 * very-high-quality (28-bit) filter, zero the high-quality (20-bit) one. The state
 * converts at the factor of its first block for the rest of the signal. Null when
 * minFactor <= 0, maxFactor <= 0, minFactor > maxFactor or the converter cannot be made.
 */
ResamplerState* resamplerOpen(int highQuality, double minFactor, double maxFactor);

/**
 * Converts the next block. *inputUsed receives how many of the inputLength samples were
 * taken; returns the number of samples written to output (at most outputCapacity), or -1
 * for a factor outside the state's range, a factor other than the first block's, or a
 * converter failure. A non-zero `last` says no
 * input follows this block: once it is all taken, the converter flushes its tail over
 * further calls (with last set) and returns 0 when nothing is left.
 */
int resamplerProcess(ResamplerState* state, double factor, const float* input, int inputLength, int last,
    int* inputUsed, float* output, int outputCapacity);

/** Releases a state; null is accepted. */
void resamplerClose(ResamplerState* state);

/**
 * Converts the *length samples of *input by factor into outputLength samples: the first
 * ceil(*length*factor) converted samples, cut or followed by zeros to make outputLength.
 * output == input converts in place: the old block is released with htb_free, a new one
 * of outputLength samples takes its place and *length becomes outputLength. When *output
 * is null a new block is allocated; otherwise *output must hold outputLength samples.
 * Codes: OK; RESAMPL_INVALID_INPUT (fewer than 100 samples, factor below 0.01 or not
 * finite, outputLength < 1, null pointers); RESAMPL_MEM_ALLOC_ERR; RESAMPL_OPEN_MEM_ALLOC_ERR
 * when the converter cannot be made or fails while converting (nothing is delivered then).
 */
ERR_CODE resampl(float** input, int* length, double factor, float** output, int outputLength);

} // namespace halvotoolbox
