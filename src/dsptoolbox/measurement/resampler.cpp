#include "dsptoolbox/measurement/resampler.h"

#include "dsptoolbox/primitives/htb_buffer.h"
#include "platform/SoxrResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>

namespace halvotoolbox {

using halvo::platform::SoxrResampler;
using halvotoolbox::htbAllocArray;
using halvotoolbox::HtbBuffer;

struct ResamplerState {
    double minFactor = 1.0;
    double maxFactor = 1.0;
    SoxrResampler::Quality quality = SoxrResampler::Quality::VeryHigh;
    std::unique_ptr<SoxrResampler> converter; // made for the factor of the first block
    bool inputEnded = false;
};

ResamplerState* resamplerOpen(int highQuality, double minFactor, double maxFactor)
{
    if (!(minFactor > 0.0) || !(maxFactor > 0.0) || minFactor > maxFactor || !std::isfinite(maxFactor))
        return nullptr;
    try {
        auto state = std::make_unique<ResamplerState>();
        state->minFactor = minFactor;
        state->maxFactor = maxFactor;
        state->quality = highQuality != 0 ? SoxrResampler::Quality::VeryHigh : SoxrResampler::Quality::High;
        // With a single factor the converter is made now, so that a failure shows here.
        if (minFactor == maxFactor)
            state->converter = std::make_unique<SoxrResampler>(minFactor, state->quality);
        return state.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

int resamplerProcess(ResamplerState* state, double factor, const float* input, int inputLength, int last,
    int* inputUsed, float* output, int outputCapacity)
{
    if (inputUsed != nullptr)
        *inputUsed = 0;
    if (state == nullptr || inputUsed == nullptr || inputLength < 0 || outputCapacity < 0
        || (inputLength > 0 && input == nullptr) || (outputCapacity > 0 && output == nullptr))
        return -1;
    if (!(factor >= state->minFactor && factor <= state->maxFactor))
        return -1;
    if (!state->converter) {
        try {
            state->converter = std::make_unique<SoxrResampler>(factor, state->quality);
        } catch (const std::exception&) {
            return -1;
        }
    } else if (factor != state->converter->factor()) {
        return -1; // the converter keeps the factor of the block it started with
    }
    SoxrResampler& converter = *state->converter;

    std::size_t written = 0;
    if (!state->inputEnded && inputLength > 0) {
        std::size_t used = 0;
        const long n = converter.process(
            input, static_cast<std::size_t>(inputLength), used, output, static_cast<std::size_t>(outputCapacity));
        if (n < 0)
            return -1;
        *inputUsed = static_cast<int>(used);
        written = static_cast<std::size_t>(n);
    }
    // Flush only once the whole final block is inside the converter.
    if (last != 0 && *inputUsed == inputLength && written < static_cast<std::size_t>(outputCapacity)) {
        state->inputEnded = true;
        std::size_t none = 0;
        const long n = converter.process(nullptr, 0, none, output + written, outputCapacity - written);
        if (n < 0)
            return -1;
        written += static_cast<std::size_t>(n);
    }
    return static_cast<int>(written);
}

void resamplerClose(ResamplerState* state)
{
    delete state;
}

namespace {

struct StateCloser {
    void operator()(ResamplerState* state) const noexcept { resamplerClose(state); }
};

} // namespace

ERR_CODE resampl(float** input, int* length, double factor, float** output, int outputLength)
{
    if (input == nullptr || length == nullptr || output == nullptr || *input == nullptr)
        return RESAMPL_INVALID_INPUT;
    const int n = *length;
    if (n < 100 || !(factor >= 0.01) || !std::isfinite(factor) || outputLength < 1)
        return RESAMPL_INVALID_INPUT;
    // The converted length is computed in 64 bits; a result beyond the int range is refused.
    const double producedExact = std::ceil(static_cast<double>(n) * factor);
    if (producedExact > static_cast<double>(std::numeric_limits<int>::max() - 2000))
        return RESAMPL_INVALID_INPUT;
    const int produced = static_cast<int>(producedExact);
    const int capacity = produced + 1000;

    HtbBuffer<float> work = htbAllocArray<float>(capacity);
    if (!work)
        return RESAMPL_MEM_ALLOC_ERR;
    std::unique_ptr<ResamplerState, StateCloser> state(resamplerOpen(1, factor, factor));
    if (!state)
        return RESAMPL_OPEN_MEM_ALLOC_ERR;

    // Only the n real samples go to the converter; its own flush pads the end.
    int used = 0;
    int done = 0;
    for (;;) {
        int taken = 0;
        const int got = resamplerProcess(
            state.get(), factor, *input + used, n - used, 1, &taken, work.get() + done, capacity - done);
        if (got < 0)
            return RESAMPL_OPEN_MEM_ALLOC_ERR; // a failed conversion is never delivered as a result
        used += taken;
        done += got;
        if (got == 0 && used == n)
            break;
        if (done == capacity)
            break; // more than ever wanted: the rest would be cut anyway
    }

    const bool inPlace = output == input;
    float* target = inPlace ? nullptr : *output;
    HtbBuffer<float> fresh;
    if (target == nullptr) {
        fresh = htbAllocArray<float>(outputLength);
        if (!fresh)
            return RESAMPL_MEM_ALLOC_ERR;
        target = fresh.get();
    }
    const int copied = std::min({done, produced, outputLength});
    std::memcpy(target, work.get(), sizeof(float) * static_cast<std::size_t>(copied));
    std::fill(target + copied, target + outputLength, 0.0f);

    if (inPlace) {
        htb_free(*input);
        *input = fresh.release();
        *length = outputLength;
    } else if (fresh) {
        *output = fresh.release();
    }
    return OK;
}

} // namespace halvotoolbox
