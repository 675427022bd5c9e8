/*
 * Lines up impulse responses in time by shifting each one to match the first, either on
 * oversampled copies for sub-sample shifts or directly at the base rate. Both ways low-pass a
 * short analysis block per response, normalise and window it around its onset, then search for the
 * best lag by least squares and refine it by correlation. They differ in the two callables passed
 * to the shared loop: one prepares a block, the other applies the shift to the real data and adds
 * it to the delays. The averaging routine and the timer stand apart from this path.
 */
#include "dsptoolbox/measurement/time_align.h"

#include "dsptoolbox/measurement/fftfilt.h"
#include "dsptoolbox/measurement/resampler.h"
#include "dsptoolbox/primitives/diagnostics.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "platform/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::HtbBuffer;

namespace {

constexpr float pi = 3.1415927f;
// Odd, as createFir1 requires, so that the filter has a centre tap. The same filter is run over
// each block, so a delay it adds is common to them and drops out of the relative shift.
constexpr std::int32_t filterTaps = 21;
constexpr float filterCutoffHz = 11000.0f;

std::int32_t ceilToInt(double x)
{
    return static_cast<std::int32_t>(std::ceil(x));
}

std::int32_t makeOdd(std::int32_t n)
{
    return n % 2 == 0 ? n + 1 : n;
}

// Lengths in samples at the rate of the analysis blocks, filled by position in both aligners, so
// the order of the fields matters.
struct Windows {
    // Length of the fade that starts at the 70 % point.
    std::int32_t fade;
    // Samples kept before the 7 % onset.
    std::int32_t pre;
    // Reach of the coarse least-squares search, in each direction.
    std::int32_t maxLagLs;
    // Reach of the correlation search that follows, counted from the coarse result.
    std::int32_t maxLagCorr;
    std::int32_t n; // analysis block length
};

bool hasNull(float* const* responses, std::int32_t count)
{
    return std::any_of(responses, responses + count, [](const float* r) { return r == nullptr; });
}

// Normalises an analysis block to a peak of 1, finds its onset (7 % and 70 % of the peak)
// and windows it: zeros before the onset less `pre`, a fade after the 70 % point.
// On success `end` is where the faded part of the block ends.
ERR_CODE prepareBlock(float* block, const Windows& w, std::int32_t& end)
{
    const std::int32_t peak = findAbsMaxIndex(block, w.n);
    // An index below 0 counts as silence. The negated test below then rejects silent blocks and a
    // NaN peak before the division by magnitude.
    const float magnitude = peak >= 0 ? std::abs(block[peak]) : 0.0f;
    if (!(magnitude > 0.0f))
        return TIMEALIGN_FAILED_TO_FIND_START_IDCS;
    // Equal peaks let the least-squares search compare shapes; otherwise a difference in level
    // would add to the error at each lag.
    halvo::platform::cblas_sscal(w.n, 1.0f / magnitude, block);
    const std::int32_t seven = findFirstIndexAboveFraction(block, w.n, 0.07f);
    const std::int32_t seventy = findFirstIndexAboveFraction(block, w.n, 0.7f);
    // The 70 % point must lie at least one sample after the 7 % point. Both at index 100, for
    // example, is refused, and so is a missing 70 % point, whose negative index makes the
    // difference negative.
    if (seven < 0 || seventy - seven < 1)
        return TIMEALIGN_FAILED_TO_FIND_START_IDCS;
    // With the 7 % point at 500 and pre 192, the first 308 samples are cleared. The window is
    // refused when seventy + w.fade lies beyond the block.
    if (!applyAlignmentWindow(block, w.n, std::max(0, seven - w.pre), seventy, w.fade))
        return TIMEALIGN_APPLY_ALIGNMENT_WINDOW_FAILED;
    end = seventy + w.fade;
    return OK;
}

// Least-squares shift, applied to the block, then refined by correlation: the total shift
// that lines block K up with block 0.
ERR_CODE findShift(const float* reference, float* block, const Windows& w, std::int32_t span, std::int32_t& shift)
{
    // The coarse lag is applied to the block first, so the correlation measures what is left and
    // the two lags add up: 40 and then -3 give a total shift of 37.
    const std::int32_t coarse = getBestLagLeastSquares(reference, w.n, block, w.n, w.maxLagLs, span);
    if (!shiftArray(block, w.n, coarse))
        return TIMEALIGN_ARRAY_SHIFT_FAILED;
    shift = coarse + getBestLagCorrelation(reference, w.n, block, w.n, w.maxLagCorr, span);
    return OK;
}

// Analyses response 0 as the reference, then every other response K, finds the shift
// that lines its block up with the reference's and hands it to apply(K, shift).
// analyse(i, end) prepares block i and reports where its faded part ends.
template <typename Analyse, typename Apply>
ERR_CODE alignToFirst(
    std::int32_t count, std::vector<HtbBuffer<float>>& blocks, const Windows& w, Analyse analyse, Apply apply)
{
    std::int32_t referenceEnd = 0;
    if (ERR_CODE code = analyse(0, referenceEnd); code != OK)
        return code;
    for (std::int32_t k = 1; k < count; ++k) {
        std::int32_t end = 0;
        if (ERR_CODE code = analyse(k, end); code != OK)
            return code;
        std::int32_t shift = 0;
        // The larger of the two ends makes the comparison cover both faded blocks; what follows is
        // zero in each. Block 0 is left as prepared and serves as the reference throughout.
        // Responses are changed one at a time, so an error at k leaves the earlier ones already
        // shifted and their delays updated.
        if (ERR_CODE code = findShift(blocks[0].get(), blocks[k].get(), w, std::max(end, referenceEnd), shift);
            code != OK)
            return code;
        if (ERR_CODE code = apply(k, shift); code != OK)
            return code;
    }
    return OK;
}

} // namespace

// Windowed-sinc low-pass: half of the symmetric taps are computed and mirrored, then the set is
// scaled so that the taps sum to 1 and a constant signal keeps its level. An array allocated here
// belongs to the caller.
ERR_CODE createFir1(float** taps, std::int32_t tapCount, float cutoffHz, float sampleRate)
{
    if (taps == nullptr || tapCount < 3 || tapCount % 2 == 0 || !(cutoffHz >= 5.0f) || !(cutoffHz <= sampleRate * 0.5f))
        return CREATEFIR1_INVALID_INPUT;
    if (*taps == nullptr) {
        *taps = static_cast<float*>(htb_alloc(sizeof(float) * static_cast<std::uint64_t>(tapCount)));
        if (*taps == nullptr)
            return CREATEFIR1_MEM_ALLOC_ERR;
    }
    float* t = *taps;
    const std::int32_t half = tapCount / 2;
    const float wc = (2.0f * pi / sampleRate) * cutoffHz;
    const float step = 1.0f / static_cast<float>(tapCount - 1);
    float sum = 0.0f;
    for (std::int32_t i = 0; i < half; ++i) {
        // Runs from -half to -1, that is -10 to -1 for 21 taps, so the division by m never meets
        // zero.
        const auto m = static_cast<float>(i - half);
        t[i] = std::sin(m * wc) / m * (0.54f - 0.46f * std::cos(static_cast<float>(i) * 2.0f * pi * step));
        t[tapCount - 1 - i] = t[i];
        sum += 2.0f * t[i];
    }
    // At m = 0 the quotient sin(m*wc)/m tends to wc, so the centre tap is set directly.
    t[half] = wc * (0.54f - 0.46f * std::cos(static_cast<float>(half) * 2.0f * pi * step));
    halvo::platform::cblas_sscal(tapCount, 1.0f / (sum + t[half]), t);
    return OK;
}

bool applyAlignmentWindow(
    float* block, std::int32_t length, std::int32_t zeroCount, std::int32_t fadeStart, std::int32_t fadeLength)
{
    // The fade must end inside the block; this bound is what keeps the writes below within it.
    if (block == nullptr || fadeStart < 0 || fadeLength < 0 || length < fadeStart + fadeLength)
        return false;
    if (zeroCount > 0)
        std::fill(block, block + std::min(zeroCount, length), 0.0f);
    // Works backwards from the end of the fade: for a length of 4 the last sample gets about 0.146
    // and the one at fadeStart gets 1, so the curve joins the untouched part without a step. A
    // length of 0 skips the loop and its division.
    for (std::int32_t i = 1; i <= fadeLength; ++i)
        block[fadeStart + fadeLength - i]
            *= (1.0f - std::cos(static_cast<float>(i) * pi / static_cast<float>(fadeLength))) * 0.5f;
    std::fill(block + fadeStart + fadeLength, block + length, 0.0f);
    return true;
}

std::int32_t getBestLagLeastSquares(
    const float* x, std::int32_t xLength, const float* y, std::int32_t yLength, std::int32_t maxLag, std::int32_t span)
{
    // Each lag reads span samples from an offset of up to maxLag, hence the length test. A request
    // that does not fit yields lag 0, the same value as a true match at 0.
    if (x == nullptr || y == nullptr || maxLag < 0 || span < 0 || xLength < maxLag + span || yLength < maxLag + span)
        return 0;
    float best = 1e19f;
    std::int32_t bestLag = 0;
    for (std::int32_t i = -maxLag; i <= maxLag; ++i) {
        float e = 0.0f;
        // At a positive lag the first i samples of x have no partner in y. Their energy is added
        // as if y were zero there, so a lag cannot win just by skipping a strong onset.
        if (i > 0) {
            for (std::int32_t k = 0; k < i; ++k)
                e += x[k] * x[k];
        }
        const float* xs = x + std::max(i, 0);
        const float* ys = y + std::max(-i, 0);
        for (std::int32_t k = 0; k < span; ++k) {
            const float d = xs[k] - ys[k];
            e += d * d;
        }
        // The strict comparison keeps the lowest lag when errors are equal.
        if (e < best) {
            best = e;
            bestLag = i;
        }
    }
    return bestLag;
}

std::int32_t getBestLagCorrelation(
    const float* x, std::int32_t xLength, const float* y, std::int32_t yLength, std::int32_t maxLag, std::int32_t span)
{
    if (x == nullptr || y == nullptr || maxLag < 0 || span < 0 || xLength < maxLag + span || yLength < maxLag + span)
        return 0;
    float best = -1e19f;
    std::int32_t bestLag = 0;
    for (std::int32_t i = -maxLag; i <= maxLag; ++i) {
        // Lag 3 pairs x[3] with y[0] and lag -3 pairs x[0] with y[3]; a positive result therefore
        // means that the feature comes earlier in y than in x.
        const float* xs = x + std::max(i, 0);
        const float* ys = y + std::max(-i, 0);
        float c = 0.0f;
        for (std::int32_t k = 0; k < span; ++k)
            c += xs[k] * ys[k];
        if (c > best) {
            best = c;
            bestLag = i;
        }
    }
    return bestLag;
}

ERR_CODE timeAlign(float** responses, std::int32_t* delays, std::int32_t count, std::int32_t length,
    std::int32_t sampleRate, bool wide)
{
    // The analysis rate is taken as four times the base rate for most window lengths. At 48000 Hz
    // and not wide this gives a fade of 289, a pre of 192 and blocks of 19200 samples.
    const double f = sampleRate * 4.0;
    const float r = static_cast<float>(sampleRate * 0.1);
    if (count < 2 || responses == nullptr || delays == nullptr || r > static_cast<float>(length)
        || !isSupportedSampleRate(sampleRate) || hasNull(responses, count))
        return TIMEALIGN_INVALID_INPUT;
    const Windows w {makeOdd(ceilToInt(f * (wide ? 0.005 : 0.0015))), ceilToInt(f * 0.001),
        ceilToInt(sampleRate * (wide ? 0.01 : 0.0015)), ceilToInt(f * 0.0001), ceilToInt(r * 4.0)};
    const std::int32_t upLength = ceilToInt(length * 4.0);
    // 48000 Hz is raised fourfold and 96000 Hz twofold, both to 192000 Hz; wide keeps the base
    // rate. Copies have room for four times the length in each case, and resampl fills what the
    // factor leaves over with zeros.
    const double factor = wide ? 1.0 : sampleRate < 96000 ? 4.0 : 2.0;

    float* filter = nullptr;
    HtbBuffer<float> filterOwner;
    std::vector<HtbBuffer<float>> copies(static_cast<std::size_t>(count));
    std::vector<HtbBuffer<float>> blocks(static_cast<std::size_t>(count));
    filterOwner = htbAllocArray<float>(filterTaps);
    filter = filterOwner.get();
    bool allocated = filter != nullptr;
    // Stops at the first failed allocation; the owners release what was obtained when the function
    // returns.
    for (std::int32_t i = 0; i < count && allocated; ++i) {
        copies[i] = htbAllocArray<float>(upLength);
        blocks[i] = htbAllocArray<float>(w.n);
        allocated = copies[i] && blocks[i];
    }
    if (!allocated)
        return TIMEALIGN_MEM_ALLOC_ERR;
    if (ERR_CODE code = createFir1(&filter, filterTaps, filterCutoffHz, static_cast<float>(sampleRate * factor));
        code != OK)
        return code;

    // Oversamples response i into its copy and prepares its analysis block.
    auto analyse = [&](std::int32_t i, std::int32_t& end) -> ERR_CODE {
        // resampl takes the length by pointer, so a local copy protects the value shared by later
        // calls.
        std::int32_t n = length;
        float* copy = copies[i].get();
        if (ERR_CODE code = resampl(&responses[i], &n, factor, &copy, upLength); code != OK)
            return code;
        float* source = copy;
        float* block = blocks[i].get();
        // Filters into the block alone. The oversampled copy stays unfiltered, because it is what
        // gets shifted and converted back over the response.
        if (ERR_CODE code = fftFilt(&source, w.n, filter, filterTaps, &block, w.n); code != OK)
            return code;
        return prepareBlock(block, w, end);
    };
    // Shifts the oversampled copy and converts it back over the response.
    auto apply = [&](std::int32_t k, std::int32_t shift) -> ERR_CODE {
        diagnostic("Shift after getBestLagCorrelation : " + std::to_string(shift));
        if (!shiftArray(copies[k].get(), upLength, shift))
            return TIMEALIGN_ARRAY_SHIFT_FAILED;
        std::int32_t n = upLength;
        float* copy = copies[k].get();
        if (ERR_CODE code = resampl(&copy, &n, 1.0 / factor, &responses[k], length); code != OK)
            return code;
        // A shift of 37 at factor 4 is 9.25 base-rate samples: the audio moves by the full amount
        // while the delay grows by 9, as the cast drops the fraction.
        delays[k] += static_cast<std::int32_t>(shift / factor);
        return OK;
    };
    return alignToFirst(count, blocks, w, analyse, apply);
}

// Same analysis without resampling: shifts are whole samples and are applied straight to the
// responses, so no converter touches the audio.
ERR_CODE timeAlignAtBaseRate(float** responses, std::int32_t* delays, std::int32_t count, std::int32_t length,
    std::int32_t sampleRate, bool wide)
{
    // Rounding to float first drops a tiny double-precision excess in the product, which ceil
    // could otherwise turn into one more sample.
    const std::int32_t n = ceilToInt(static_cast<float>(sampleRate * 0.1));
    if (count < 2 || responses == nullptr || delays == nullptr || length < n || !isSupportedSampleRate(sampleRate)
        || hasNull(responses, count))
        return TIMEALIGN_INVALID_INPUT;
    const Windows w {makeOdd(ceilToInt(sampleRate * (wide ? 0.005 : 0.0015))), ceilToInt(sampleRate * 0.001),
        ceilToInt(sampleRate * (wide ? 0.01 : 0.0015)), ceilToInt(sampleRate * 0.0001), n};

    auto filterOwner = htbAllocArray<float>(filterTaps);
    float* filter = filterOwner.get();
    std::vector<HtbBuffer<float>> blocks(static_cast<std::size_t>(count));
    bool allocated = filter != nullptr;
    for (std::int32_t i = 0; i < count && allocated; ++i)
        allocated = static_cast<bool>(blocks[i] = htbAllocArray<float>(n));
    if (!allocated)
        return TIMEALIGN_MEM_ALLOC_ERR;
    if (ERR_CODE code = createFir1(&filter, filterTaps, filterCutoffHz, static_cast<float>(sampleRate)); code != OK)
        return code;

    auto analyse = [&](std::int32_t i, std::int32_t& end) -> ERR_CODE {
        float* block = blocks[i].get();
        // The block is a copy of the first n samples, so filtering and windowing leave the
        // response itself untouched.
        std::memcpy(block, responses[i], sizeof(float) * static_cast<std::size_t>(n));
        if (ERR_CODE code = fftFilt(&block, n, filter, filterTaps, &block, n); code != OK)
            return code;
        return prepareBlock(block, w, end);
    };
    auto apply = [&](std::int32_t k, std::int32_t shift) -> ERR_CODE {
        if (!shiftArray(responses[k], length, shift))
            return TIMEALIGN_ARRAY_SHIFT_FAILED;
        delays[k] += shift;
        return OK;
    };
    return alignToFirst(count, blocks, w, analyse, apply);
}

ERR_CODE impAvg(float** responses, std::int32_t count, std::int32_t length, float** out)
{
    if (out == nullptr)
        return IMPAVG_INVALID_INPUT;
    // Allocation comes before the remaining checks, so an array made here is the caller's to
    // release even when IMPAVG_INVALID_INPUT follows. The clamp keeps a negative length from
    // becoming a huge unsigned size.
    if (*out == nullptr) {
        *out = static_cast<float*>(htb_alloc(sizeof(float) * static_cast<std::uint64_t>(std::max(length, 0))));
        if (*out == nullptr)
            return IMPAVG_MEM_ALLOC_ERR;
    }
    if (count < 1 || length < 10 || responses == nullptr || hasNull(responses, count))
        return IMPAVG_INVALID_INPUT;
    // The output is cleared before summing, so it must not be one of the responses.
    std::fill(*out, *out + length, 0.0f);
    for (std::int32_t i = 0; i < count; ++i)
        halvo::platform::vsAdd(length, *out, responses[i], *out);
    halvo::platform::cblas_sscal(length, 1.0f / static_cast<float>(count), *out);
    return OK;
}

// The pointer is kept until destruction, so the accumulator must outlive the timer.
ScopedTimer::ScopedTimer(double* accumulator) noexcept
    : accumulator(accumulator), start(std::chrono::steady_clock::now())
{
}

// Adds to the accumulator, so several timed scopes can share one total; with a null pointer the
// time goes to the diagnostic stream.
ScopedTimer::~ScopedTimer()
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (accumulator != nullptr)
        *accumulator += seconds;
    else
        DiagnosticStream() << "Elapsed time: " << seconds << " s";
}

} // namespace halvotoolbox
