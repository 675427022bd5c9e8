/*
 * Offers two independent treatments of an impulse response. One low-passes the part after the peak
 * with a cutoff that falls over time, redesigning its FIR taps sample by sample and reading only
 * the untouched input. The other rebuilds the response as a weighted sum of powers of a
 * first-order all-pass, running one section repeatedly over a single buffer. That section is also
 * usable by itself: create it, process blocks, reset it before unrelated data, and free it at the
 * end.
 */
#include "dsptoolbox/design/warp.h"

#include "dsptoolbox/lib2/pole_stability.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::htbAllocZeroed;
using halvotoolbox::HtbBuffer;

struct Allpass1 {
    halvotoolbox::lib2::AllpassState state;
};

namespace {

constexpr float kPi = 3.1415927f;
// The single-precision 1e-20 of the toolbox's sections, carried into double precision.
constexpr double kDenormalOffset = static_cast<double>(1e-20f);

// Hamming-windowed sinc low-pass of `length` (odd) taps with cutoff fc, unity gain at 0 Hz.
void designSmoothingTaps(float* taps, std::int32_t length, float fc, float hr, float sampleRate)
{
    const std::int32_t half = length / 2;
    const float step = 2.0f * kPi / static_cast<float>(length - 1);
    float sum = 0.0f;
    for (std::int32_t k = 0; k < half; ++k) {
        const float m = static_cast<float>(k - half);
        const float window = 0.54f - 0.46f * fastCos(static_cast<float>(k) * step);
        taps[k] = std::sin(m * kPi * fc / hr) / m * window;
        taps[length - 1 - k] = taps[k];
        sum += taps[k];
    }
    // The sinc formula divides by m, so the centre tap, where m is 0, takes the limit pi * fc / hr
    // instead.
    taps[half] = (2.0f * kPi / sampleRate) * fc * (0.54f - 0.46f * fastCos(static_cast<float>(half) * step));
    // The loop summed only one half of the symmetric taps, hence the factor 2.
    const float scale = 1.0f / (taps[half] + 2.0f * sum);
    for (std::int32_t k = 0; k < length; ++k)
        taps[k] *= scale;
}

} // namespace

ERR_CODE fir1CplxSmooth(const float* response, std::int32_t count, float** out, float endHz, float startMs,
    float stopMs, std::int32_t sampleRate)
{
    const std::int32_t hr = sampleRate / 2;
    if (response == nullptr || out == nullptr || count < 128 || !isSupportedSampleRate(sampleRate) || !(endHz >= 5.0f)
        || endHz > static_cast<float>(hr) || !(startMs >= 0.0f) || !(startMs <= stopMs))
        return FIR1CPLXSMOOTH_INVALID_INPUT;

    // Longest (odd) filter: four periods of endHz.
    std::int32_t nMax = static_cast<std::int32_t>(std::ceil(static_cast<float>(sampleRate) / endHz * 4.0f));
    // An odd length gives the filter a centre tap, so smoothing adds no delay: 48000 Hz with endHz
    // 2000 gives 96, cut to 95.
    if (nMax % 2 == 0)
        --nMax;

    const std::int32_t peak = findFirstIndexAboveFraction(response, count, 0.95f);
    if (peak < 0)
        return FIR1CPLXSMOOTH_COULD_NOT_FIND_MAX_ERR;
    const float rate = static_cast<float>(sampleRate);
    const std::int32_t start = peak + static_cast<std::int32_t>(std::ceil(rate * startMs / 1000.0f));
    const std::int32_t stop = peak + static_cast<std::int32_t>(std::ceil(rate * stopMs / 1000.0f));
    // Equal times end here too, which keeps the logarithm of stop - start + 1 below from being
    // zero.
    if (start >= stop)
        return FIR1CPLXSMOOTH_INDEXING_ERROR;
    if (stop > count)
        return FIR1CPLXSMOOTH_STOP_TIME_OUTSIDE_VECTOR;

    // Cutoff exponent: hr just after the start, endHz at the stop.
    const float e = std::log(endHz / static_cast<float>(hr)) / std::log(static_cast<float>(stop - start + 1));

    HtbBuffer<float> taps = htbAllocZeroed<float>(nMax);
    // Each output sample needs input on both sides of it, so in-place use has to write to a second
    // block.
    const bool inPlace = *out == response;
    HtbBuffer<float> fresh;
    if (inPlace || *out == nullptr)
        fresh = htbAllocArray<float>(count);
    if (taps == nullptr || ((inPlace || *out == nullptr) && fresh == nullptr))
        return FIR1CPLXSMOOTH_MEM_ALLOC_ERR;
    float* result = fresh != nullptr ? fresh.get() : *out;

    std::memcpy(result, response, sizeof(float) * static_cast<std::size_t>(start + 1));
    std::int32_t previousLength = -1;
    for (std::int32_t j = start + 1; j < count; ++j) {
        // The length grows by two per sample, so the window never reaches back before start, and
        // the samples copied unchanged up to there stay exact.
        const std::int32_t length = std::min(nMax, 2 * (j - start) + 1);
        // From stop on, the taps are reused once the length has settled. With nMax 95 that happens
        // 47 samples after start; if stop comes sooner, redesign continues until then.
        if (length != previousLength || j < stop) {
            const float fc = static_cast<float>(hr) * std::pow(static_cast<float>(j - start + 1), e);
            designSmoothingTaps(taps.get(), length, fc, static_cast<float>(hr), rate);
            previousLength = length;
        }
        const std::int32_t first = j - length / 2;
        // Samples past the end count as zero; the gain is not rescaled, so the tail fades
        // slightly.
        const std::int32_t usable = std::min(length, count - first); // the sum is cut at the end
        float acc = 0.0f;
        for (std::int32_t m = 0; m < usable; ++m)
            acc += response[first + m] * taps[m];
        result[j] = acc;
    }

    // The input block is freed and replaced, so it must come from the htb allocator, and the
    // caller's old pointer is dead after success.
    if (inPlace) {
        htb_free(const_cast<float*>(response));
        *out = fresh.release();
    } else if (fresh != nullptr) {
        *out = fresh.release();
    }
    return OK;
}

bool allpass1_create(double value, Allpass1** out)
{
    if (out == nullptr)
        return false;
    auto* section = new (std::nothrow) Allpass1 {};
    if (section == nullptr)
        return false;
    section->state = {value, value, 0.0, kDenormalOffset};
    *out = section;
    return true;
}

void allpass1_free(Allpass1* section)
{
    delete section;
}

// Clears only the memory; the coefficient stays, so the section can start again from rest.
void allpass1_reset(Allpass1* section)
{
    section->state.v = 0.0;
}

void allpass1_process(Allpass1* section, double* samples, std::uint32_t count)
{
    halvotoolbox::lib2::processAllpassBlock(section->state, samples, count);
}

ERR_CODE warpImpulseResponse(
    const float* response, std::int32_t count, double** out, std::int32_t outLength, double lambda)
{
    if (response == nullptr || out == nullptr || count < 4 || outLength < 4 || !(lambda >= 0.001) || !(lambda <= 0.999))
        return WARPIMPULSERESPONSE_INVALID_INPUT;

    HtbBuffer<double> chain = htbAllocZeroed<double>(outLength);
    if (chain == nullptr)
        return WARPIMPULSERESPONSE_MEM_ALLOC_ERR;
    if (*out == nullptr) {
        *out = static_cast<double*>(htb_alloc(sizeof(double) * static_cast<std::uint64_t>(outLength)));
        if (*out == nullptr)
            return WARPIMPULSERESPONSE_MEM_ALLOC_ERR;
    }
    Allpass1* section = nullptr;
    if (!allpass1_create(lambda, &section))
        return WARPIMPULSERESPONSE_HBQ_INIT_ERR;

    double* result = *out;
    std::fill(result, result + outLength, 0.0);
    chain[0] = 1.0;
    result[0] = response[0];
    // chain holds the impulse response of A(z)^i, each pass one more section from rest.
    for (std::int32_t i = 1; i < count; ++i) {
        // Filtering in place turns A(z)^(i-1) into A(z)^i; response[3], for example, weights the
        // impulse after three passes.
        allpass1_process(section, chain.get(), static_cast<std::uint32_t>(outLength));
        const double c = response[i];
        for (std::int32_t k = 0; k < outLength; ++k)
            result[k] += c * chain[k];
        // Without this, the tail state of one pass would leak into the start of the next.
        allpass1_reset(section);
    }
    allpass1_free(section);
    return OK;
}

} // namespace halvotoolbox
