#pragma once
// Fast FIR filtering by overlap-add of FFT blocks. The block length is chosen per call
// from a table of measured block costs, so that short filters run in short blocks and
// long filters in long ones.
//
// Both routines return the first outputLength samples of the full linear convolution,
// output[n] = sum_k filter[k]*input[n-k] (input taken as 0 outside 0..inputLength-1).
// Reentrant: every call makes its own buffers; transforms come from the shared plan cache.

#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_errors.h"
#include "platform/Fft.h"

#include <complex>
#include <cstdint>
#include <optional>

namespace halvotoolbox {

/**
 * Filters *input (inputLength >= 50 samples) by filter (2..1048575 taps).
 * - output == input (same pointer variable): in place; outputLength must equal inputLength.
 * - *output null: a block of outputLength floats is allocated with htb_alloc and handed back.
 * - otherwise *output must hold outputLength floats and is overwritten.
 * Codes: OK, FFTFILT_INVALID_INPUT, FFTFILT_MEM_ALLOC_ERR, FFTFILT_FFT_SETUP_ERR. On failure
 * *output is unchanged (a caller-given block may have been zeroed).
 */
ERR_CODE fftFilt(float** input, std::int32_t inputLength, const float* filter, std::int32_t filterLength,
    float** output, std::int32_t outputLength);

/** As fftFilt with a read-only input; never in place. */
ERR_CODE fftFiltToNewBuffer(const float* input, std::int32_t inputLength, const float* filter,
    std::int32_t filterLength, float** output, std::int32_t outputLength);

namespace detail {
/**
 * Block length 2^1..2^20 that minimises blocks*cost for this input and filter length
 * (the smallest wins ties), or 0 when none beats the bound of one 2^20 block per sample
 * (a filter of 2^20 taps, or bad lengths).
 */
std::int32_t fftFiltBlockLength(std::int32_t inputLength, std::int32_t filterLength);

/**
 * The overlap-add loop: adds the linear convolution of input (inputLength samples) with
 * a filter of filterLength taps, given as its unscaled fft.size()-point spectrum, into
 * result[0 .. outputLength) (scaled by 1/fft.size()). time (fft.size() floats) and
 * blockSpectrum (fft.numBins() bins) are scratch. filterLength <= fft.size().
 */
void overlapAddBlocks(const halvo::platform::RealFft<float>& fft, const std::complex<float>* filterSpectrum,
    std::int32_t filterLength, const float* input, std::int64_t inputLength, float* result, std::int64_t outputLength,
    float* time, std::complex<float>* blockSpectrum);

/**
 * One input filtered again and again by filters of one length, with exactly fftFilt's
 * result: the input's block transforms are made once, in prepare(), so that each run()
 * costs the filter's transform and the inverse transforms only. One thread at a time.
 */
class RepeatedFftFilt {
public:
    /**
     * Takes the input (read here only). Codes as fftFilt: FFTFILT_INVALID_INPUT for the
     * lengths fftFilt rejects, FFTFILT_MEM_ALLOC_ERR, FFTFILT_FFT_SETUP_ERR.
     */
    ERR_CODE prepare(
        const float* input, std::int32_t inputLength, std::int32_t filterLength, std::int32_t outputLength);
    /** output (outputLength floats) = fftFilt's output for the prepared input and this filter. */
    void run(const float* filter, float* output) { run(filter, output, 0, outputLength); }
    /**
     * As run, for output[from … to) only (0 <= from <= to <= outputLength): the same
     * values, without the blocks that reach no sample of the window; the samples outside
     * it are left as they were.
     */
    void run(const float* filter, float* output, std::int32_t from, std::int32_t to);

private:
    std::int32_t filterLength = 0;
    std::int32_t outputLength = 0;
    std::int32_t hop = 0;
    std::int32_t blocks = 0;
    std::int32_t stride = 0; // complex values per stored block spectrum (kept 16-byte aligned)
    std::optional<halvo::platform::RealFft<float>> fft;
    HtbBuffer<std::complex<float>> blockSpectra;
    HtbBuffer<std::complex<float>> filterSpectrum;
    HtbBuffer<std::complex<float>> product;
    HtbBuffer<float> time;
};
} // namespace detail

} // namespace halvotoolbox
