#pragma once
// Alignment in time and averaging of the impulse responses of one channel measured at
// several microphone positions, and the building blocks of the alignment.
// All routines are reentrant; work arrays come from htb_alloc and are freed on every path.

#include "dsptoolbox/primitives/htb_errors.h"

#include <chrono>
#include <cstdint>

namespace halvotoolbox {

/**
 * Aligns responses[1..count-1] (each `length` samples, changed in place) to responses[0]
 * with sub-sample precision: each is oversampled (by 4 below 96 kHz, 2 at 96 kHz and
 * above, 1 when `wide`), its onset low-passed at 11 kHz and windowed, the shift against the
 * reference found by least squares over a wide range and refined by correlation over a
 * narrow one; the oversampled response is shifted and converted back. delays[K] grows by
 * the shift in base-rate samples (truncated toward zero). `wide` is set for subwoofers
 * (longer windows and lag range). Writes one trace line per response to standard output.
 * Codes: OK; TIMEALIGN_INVALID_INPUT (count < 2, null arrays, responses shorter than
 * 100 ms, unsupported rate); TIMEALIGN_MEM_ALLOC_ERR; TIMEALIGN_FAILED_TO_FIND_START_IDCS;
 * TIMEALIGN_APPLY_ALIGNMENT_WINDOW_FAILED; TIMEALIGN_ARRAY_SHIFT_FAILED; and the codes of
 * createFir1, resampl and fftFilt. Responses aligned before a failure stay aligned.
 */
ERR_CODE timeAlign(float** responses, std::int32_t* delays, std::int32_t count, std::int32_t length,
    std::int32_t sampleRate, bool wide);

/** As timeAlign at the base rate, with whole-sample shifts and no trace output. */
ERR_CODE timeAlignAtBaseRate(float** responses, std::int32_t* delays, std::int32_t count, std::int32_t length,
    std::int32_t sampleRate, bool wide);

/**
 * Sample-by-sample mean of count responses of `length` samples into *out (allocated when
 * null, before the checks: IMPAVG_MEM_ALLOC_ERR). IMPAVG_INVALID_INPUT for count < 1,
 * length < 10 or null arrays.
 */
ERR_CODE impAvg(float** responses, std::int32_t count, std::int32_t length, float** out);

/**
 * Odd-length Hamming-windowed sinc low-pass with unity gain at 0 Hz, single precision;
 * *taps allocated when null. CREATEFIR1_INVALID_INPUT for tapCount < 3 or even, cutoffHz
 * below 5 or above sampleRate/2; CREATEFIR1_MEM_ALLOC_ERR.
 */
ERR_CODE createFir1(float** taps, std::int32_t tapCount, float cutoffHz, float sampleRate);

/**
 * Zeroes block[0..zeroCount), fades block[fadeStart..fadeStart+fadeLength) out with half a
 * Hann window (block[fadeStart] keeps its value) and zeroes everything after it. False for
 * a null block or length < fadeStart + fadeLength.
 */
bool applyAlignmentWindow(
    float* block, std::int32_t length, std::int32_t zeroCount, std::int32_t fadeStart, std::int32_t fadeLength);

/**
 * The shift s in -maxLag..maxLag to apply to y (shiftArray: positive delays it) so that it
 * lines up with x, by least squared difference over `span` samples (samples of x before
 * the overlap count against zeros). 0 when either signal is shorter than maxLag + span.
 */
std::int32_t getBestLagLeastSquares(
    const float* x, std::int32_t xLength, const float* y, std::int32_t yLength, std::int32_t maxLag, std::int32_t span);

/** As getBestLagLeastSquares by largest correlation over `span` samples. */
std::int32_t getBestLagCorrelation(
    const float* x, std::int32_t xLength, const float* y, std::int32_t yLength, std::int32_t maxLag, std::int32_t span);

/**
 * Measures the time from its construction to its destruction with the steady clock: the
 * elapsed seconds are added to *accumulator, or, without one, written to the standard
 * output as "Elapsed time: <seconds> s". Not copyable; one thread.
 */
class ScopedTimer {
public:
    explicit ScopedTimer(double* accumulator = nullptr) noexcept;
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    double* accumulator;
    std::chrono::steady_clock::time_point start;
};

} // namespace halvotoolbox
