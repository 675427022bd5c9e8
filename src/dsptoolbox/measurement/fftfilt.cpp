/*
 * Convolves a signal with a filter by cutting the signal into hops, multiplying each zero-padded
 * block's spectrum by the filter's and adding the overlapping results. The two public filter
 * functions check their arguments and share one path that picks a block plan, settles who owns the
 * output and runs the block loop. The class for repeated use splits the same work: its prepare
 * step stores the input's block spectra, and each run transforms only a new filter. A run
 * therefore needs a prepare that returned OK, and it overwrites scratch buffers held in the
 * object.
 */
#include "dsptoolbox/measurement/fftfilt.h"

#include "dsptoolbox/primitives/htb_buffer.h"
#include "platform/Fft.h"
#include "platform/VectorMath.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <exception>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::htbAllocZeroed;
using halvotoolbox::HtbBuffer;

namespace {

// Equals the longest block in the cost table. A filter of exactly this length passes validate but
// gets no plan from chooseBlocks.
constexpr std::int32_t maxFilterLength = 1 << 20;

// Relative cost of one block (forward transform, complex product, inverse transform)
// for block lengths 2^1 .. 2^20, measured once on the reference machine.
constexpr double blockCost[20] = {18, 59, 138, 303, 660, 1441, 3150, 6875, 14952, 32373, 69762, 149647, 319644, 680105,
    1441974, 3047619, 6422736, 13500637, 28311786, 59244791};

// A length of 0 means that no plan was found. The hop is the number of new input samples per
// block; length - filterLength + 1 is the most that can be taken before the convolution would wrap
// around inside the block.
struct BlockPlan {
    std::int32_t length = 0;
    std::int32_t hop = 0;
    std::int64_t blocks = 0;
};

// Tries every power of two that can hold the filter and keeps the cheapest total. For 1000 samples
// and 100 taps, 256 needs 7 blocks (48125), 512 needs 3 (44856) and 1024 needs 2 (64746), so 512
// with a hop of 413 is chosen.
BlockPlan chooseBlocks(std::int32_t inputLength, std::int32_t filterLength)
{
    BlockPlan chosen;
    // The starting bound is one longest block per input sample. A filter of 2^20 taps has a hop of
    // 1 and only equals this bound, so the strict comparison below leaves the plan empty.
    double best = static_cast<double>(inputLength) * blockCost[19];
    for (int i = 1; i <= 20; ++i) {
        const std::int32_t length = std::int32_t {1} << i;
        if (length < filterLength)
            continue;
        const std::int32_t hop = length - filterLength + 1;
        // Rounded up so that a partial last hop gets its own block; the sum is formed in 64 bits
        // because input length plus hop can exceed an int32.
        const std::int64_t blocks = (static_cast<std::int64_t>(inputLength) + hop - 1) / hop;
        const double cost = static_cast<double>(blocks) * blockCost[i - 1];
        if (cost < best) {
            chosen = {length, hop, blocks};
            best = cost;
        }
    }
    return chosen;
}

// The overlap-add itself; result must hold outputLength zeroed floats.
ERR_CODE overlapAdd(const float* input, std::int32_t inputLength, const float* filter, std::int32_t filterLength,
    float* result, std::int32_t outputLength, const BlockPlan& plan)
{
    const std::int32_t length = plan.length;
    const std::int32_t bins = length / 2 + 1;
    HtbBuffer<float> time = htbAllocArray<float>(length);
    HtbBuffer<std::complex<float>> filterSpectrum = htbAllocArray<std::complex<float>>(bins);
    HtbBuffer<std::complex<float>> blockSpectrum = htbAllocArray<std::complex<float>>(bins);
    if (!time || !filterSpectrum || !blockSpectrum)
        return FFTFILT_MEM_ALLOC_ERR;

    // The transform reports failure by throwing, and the handlers turn that into codes so callers
    // see only ERR_CODE. bad_alloc has to be caught first because it derives from std::exception.
    try {
        const halvo::platform::RealFft<float> fft(length);

        // The filter is padded to the block length and transformed once for all blocks. After that
        // the time buffer is free to serve as scratch in the loop.
        std::memcpy(time.get(), filter, sizeof(float) * static_cast<std::size_t>(filterLength));
        std::fill(time.get() + filterLength, time.get() + length, 0.0f);
        fft.forward(time.get(), filterSpectrum.get());

        halvotoolbox::detail::overlapAddBlocks(fft, filterSpectrum.get(), filterLength, input, inputLength, result,
            outputLength, time.get(), blockSpectrum.get());
    } catch (const std::bad_alloc&) {
        return FFTFILT_MEM_ALLOC_ERR;
    } catch (const std::exception&) {
        return FFTFILT_FFT_SETUP_ERR;
    }
    return OK;
}

// Shared by all entry points, so the limits are the same for single and repeated filtering.
ERR_CODE validate(const float* input, std::int32_t inputLength, const float* filter, std::int32_t filterLength,
    std::int32_t outputLength)
{
    if (inputLength < 50 || filterLength < 2 || outputLength < 1 || input == nullptr || filter == nullptr
        || filterLength > maxFilterLength)
        return FFTFILT_INVALID_INPUT;
    return OK;
}

// Writes straight into the caller's block when allowed and present, otherwise into a new one. The
// new block is held by ownResult until everything has succeeded, so *output never receives a
// pointer from a failed call.
ERR_CODE filterInto(const float* input, std::int32_t inputLength, const float* filter, std::int32_t filterLength,
    float** output, std::int32_t outputLength, bool mayUseOutput)
{
    const BlockPlan plan = chooseBlocks(inputLength, filterLength);
    if (plan.length == 0)
        return FFTFILT_INVALID_INPUT; // only a filter of 2^20 taps: no block length can take it

    HtbBuffer<float> ownResult;
    float* result = nullptr;
    if (mayUseOutput && *output != nullptr) {
        result = *output;
    } else {
        ownResult = htbAllocArray<float>(outputLength);
        if (!ownResult)
            return FFTFILT_MEM_ALLOC_ERR;
        result = ownResult.get();
    }
    // The block loop adds to the result, so it must start at zero. Samples beyond the end of the
    // convolution are reached by no block and keep this zero.
    std::fill(result, result + outputLength, 0.0f);

    const ERR_CODE code = overlapAdd(input, inputLength, filter, filterLength, result, outputLength, plan);
    if (code != OK)
        return code;
    if (ownResult)
        *output = ownResult.release();
    return OK;
}

} // namespace

ERR_CODE fftFilt(float** input, std::int32_t inputLength, const float* filter, std::int32_t filterLength,
    float** output, std::int32_t outputLength)
{
    if (input == nullptr || output == nullptr)
        return FFTFILT_INVALID_INPUT;
    const ERR_CODE bad = validate(*input, inputLength, filter, filterLength, outputLength);
    if (bad != OK)
        return bad;
    // In-place use is recognised by equal data pointers. The lengths must then agree because the
    // result is copied back over the whole input.
    const bool inPlace = *output == *input;
    if (inPlace && inputLength != outputLength)
        return FFTFILT_INVALID_INPUT;
    if (!inPlace)
        return filterInto(*input, inputLength, filter, filterLength, output, outputLength, true);

    // Filtering in place needs a separate result: the output is zeroed before the input is read,
    // and each block writes past its hop. With length 512 and hop 413, the first block would
    // overwrite samples 413 to 511 before the second reads them.
    float* result = nullptr;
    const ERR_CODE code = filterInto(*input, inputLength, filter, filterLength, &result, outputLength, false);
    if (code != OK)
        return code;
    std::memcpy(*input, result, sizeof(float) * static_cast<std::size_t>(outputLength));
    htb_free(result);
    return OK;
}

// Unlike fftFilt, this does not test whether output and input are the same block. The output is
// zeroed before the input is read, so the two must not overlap.
ERR_CODE fftFiltToNewBuffer(const float* input, std::int32_t inputLength, const float* filter,
    std::int32_t filterLength, float** output, std::int32_t outputLength)
{
    if (output == nullptr)
        return FFTFILT_INVALID_INPUT;
    const ERR_CODE bad = validate(input, inputLength, filter, filterLength, outputLength);
    if (bad != OK)
        return bad;
    return filterInto(input, inputLength, filter, filterLength, output, outputLength, true);
}

// Adds to result without clearing it, so callers zero it first. The same time buffer carries the
// padded input into the forward transform and the block's result out of the inverse.
void halvotoolbox::detail::overlapAddBlocks(const halvo::platform::RealFft<float>& fft,
    const std::complex<float>* filterSpectrum, std::int32_t filterLength, const float* input, std::int64_t inputLength,
    float* result, std::int64_t outputLength, float* time, std::complex<float>* blockSpectrum)
{
    const std::int32_t length = fft.size();
    const std::int32_t hop = length - filterLength + 1;
    // A forward and inverse transform pair multiplies the data by the block length; this factor
    // removes that as each block is added.
    const float scale = 1.0f / static_cast<float>(length);
    for (std::int64_t start = 0; start < inputLength; start += hop) {
        if (start >= outputLength)
            break; // nothing of this block or any later one would land in the output
        const auto take = static_cast<std::int32_t>(std::min<std::int64_t>(hop, inputLength - start));
        std::memcpy(time, input + start, sizeof(float) * static_cast<std::size_t>(take));
        // At most hop samples were copied, so at least filterLength - 1 zeros follow. They give
        // the filter's tail room to ring out instead of wrapping to the block's start.
        std::fill(time + take, time + length, 0.0f);
        fft.forward(time, blockSpectrum);
        halvo::platform::vcMul(fft.numBins(), blockSpectrum, filterSpectrum, blockSpectrum);
        fft.inverseDestroyingInput(blockSpectrum, time);
        // A block near the end may stretch past the output; only the part that fits is added.
        const auto fit = static_cast<std::int32_t>(std::min<std::int64_t>(length, outputLength - start));
        float* dst = result + start;
        for (std::int32_t i = 0; i < fit; ++i)
            dst[i] += time[i] * scale;
    }
}

// Stores transforms, not the input pointer, so the input may be released after the call. Filter
// and output length are fixed here, and run relies on both.
ERR_CODE halvotoolbox::detail::RepeatedFftFilt::prepare(
    const float* input, std::int32_t inputLength, std::int32_t filterLengthIn, std::int32_t outputLengthIn)
{
    // validate insists on a non-null filter, so the address of a dummy value is passed; it is not
    // read.
    static const float probe = 0.0f; // the filter is given to run(); its length is all that counts here
    if (ERR_CODE bad = validate(input, inputLength, &probe, filterLengthIn, outputLengthIn); bad != OK)
        return bad;
    const BlockPlan plan = chooseBlocks(inputLength, filterLengthIn);
    if (plan.length == 0)
        return FFTFILT_INVALID_INPUT;
    filterLength = filterLengthIn;
    outputLength = outputLengthIn;
    hop = plan.hop;
    const std::int32_t length = plan.length;
    const std::int32_t bins = length / 2 + 1;
    // Rounds the bin count up to an even number: 257 becomes 258, and 258 values of 8 bytes are a
    // multiple of 16 bytes, so every block's spectrum starts at the same alignment as the first.
    stride = (bins + 1) & ~1;
    // Only the blocks that reach the output are ever used.
    blocks = static_cast<std::int32_t>(std::min<std::int64_t>(plan.blocks, (outputLength + hop - 1) / hop));
    // The size is computed in 64 bits, as stride times blocks may exceed an int32. With 1000 input
    // samples, a hop of 413 and an output of 500, two of the three planned blocks are stored.
    blockSpectra = htbAllocArray<std::complex<float>>(static_cast<std::int64_t>(stride) * blocks);
    filterSpectrum = htbAllocArray<std::complex<float>>(bins);
    product = htbAllocArray<std::complex<float>>(bins);
    time = htbAllocArray<float>(length);
    if (!blockSpectra || !filterSpectrum || !product || !time)
        return FFTFILT_MEM_ALLOC_ERR;
    try {
        fft.emplace(length);
    } catch (const std::bad_alloc&) {
        return FFTFILT_MEM_ALLOC_ERR;
    } catch (const std::exception&) {
        return FFTFILT_FFT_SETUP_ERR;
    }
    for (std::int32_t j = 0; j < blocks; ++j) {
        const std::int64_t start = static_cast<std::int64_t>(j) * hop;
        const auto take = static_cast<std::int32_t>(std::min<std::int64_t>(hop, inputLength - start));
        std::memcpy(time.get(), input + start, sizeof(float) * static_cast<std::size_t>(take));
        std::fill(time.get() + take, time.get() + length, 0.0f);
        fft->forward(time.get(), blockSpectra.get() + static_cast<std::int64_t>(stride) * j);
    }
    return OK;
}

// Positions are absolute: output points to sample 0 of the full result even when only a window is
// written.
void halvotoolbox::detail::RepeatedFftFilt::run(const float* filter, float* output, std::int32_t from, std::int32_t to)
{
    // The steps of fftFilt's overlap-add with the stored block transforms. Every output
    // sample is the sum of the blocks that reach it, added in block order, so leaving out
    // the blocks that reach no sample of the window changes no sample in it.
    const std::int32_t length = fft->size();
    const std::int32_t bins = fft->numBins();
    // Clamping the end against the already clamped start turns a reversed window into an empty
    // one, which returns before the filter is transformed.
    from = std::clamp(from, 0, outputLength);
    to = std::clamp(to, from, outputLength);
    std::fill(output + from, output + to, 0.0f);
    if (from == to)
        return;
    std::memcpy(time.get(), filter, sizeof(float) * static_cast<std::size_t>(filterLength));
    std::fill(time.get() + filterLength, time.get() + length, 0.0f);
    fft->forward(time.get(), filterSpectrum.get());
    const float scale = 1.0f / static_cast<float>(length);
    for (std::int32_t j = 0; j < blocks; ++j) {
        const std::int64_t start = static_cast<std::int64_t>(j) * hop;
        const std::int64_t first = std::max<std::int64_t>(start, from);
        // Overlap of the block's reach, the output and the window. With length 512, hop 413 and a
        // window from 600 to 700, block 0 ends at 512 and block 2 starts at 826, so only block 1
        // is inverted.
        const std::int64_t end = std::min<std::int64_t>({start + length, outputLength, to});
        if (first >= end)
            continue;
        // The product goes to its own buffer because the inverse transform destroys its input; the
        // stored block spectra must survive for the next run.
        halvo::platform::vcMul(
            bins, blockSpectra.get() + static_cast<std::int64_t>(stride) * j, filterSpectrum.get(), product.get());
        fft->inverseDestroyingInput(product.get(), time.get());
        for (std::int64_t i = first; i < end; ++i)
            output[i] += time[i - start] * scale;
    }
}

// Gives the same choice the filter functions make, but refuses only lengths below 1, not the
// shorter inputs and filters that validate rejects.
std::int32_t halvotoolbox::detail::fftFiltBlockLength(std::int32_t inputLength, std::int32_t filterLength)
{
    if (inputLength < 1 || filterLength < 1)
        return 0;
    return chooseBlocks(inputLength, filterLength).length;
}

} // namespace halvotoolbox
