#include "dsptoolbox/design/time_corr.h"

#include "dsptoolbox/design/warp.h"
#include "dsptoolbox/measurement/fftfilt.h"
#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/measurement/time_align.h"
#include "dsptoolbox/measurement/trunc_imp.h"
#include "dsptoolbox/primitives/halfwindow.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/spectrum_conv.h"
#include "dsptoolbox/primitives/xcorr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace halvotoolbox {

using halvotoolbox::cplxZeroPolarForm;
using halvotoolbox::htbAllocArray;
using halvotoolbox::HtbBuffer;
using halvotoolbox::ZeroList;

namespace {

constexpr double kPiF = static_cast<double>(3.1415927f);
constexpr double kAvgSeconds = 0.2; // the zeros come from the first 200 ms of the averaged response
constexpr float kTruncLevel = 0.01f;
constexpr float kTruncMarginMs = 0.07f;
constexpr float kSmoothStartMs = 1.5f;
constexpr float kSmoothStopMs = 10.0f;
constexpr std::int32_t kPolarityAllpassLength = 16384;
constexpr std::int32_t kPolarityMinPhaseLength = 8192;
constexpr float kPolarityAllpassToleranceDb = 70.0f; // no all-pass deviates this far
// Pre-ringing limits relative to the responses' mean level: -10 dB below bin250, -15 dB above.
const float kLowBandLimit = static_cast<float>(std::pow(10.0, -0.5));
const float kHighBandLimit = static_cast<float>(std::pow(10.0, -0.75));

// The first start samples of the response are dropped (as in the averaged response that
// the zeros came from), the rest is filtered by the time-correction filter, and the part
// before the corrected main peak is inspected. Returns OK with *bin >= 0 when it shows
// pre-ringing (the bin of the worse band), *bin = -1 when it does not.
// The pruning loop filters the same responses with a new filter in every pass: each
// response's block transforms are made once (when it is first checked) and the spectrum's
// buffers are kept, with the same arithmetic as fftFilt and imp2Spectrum.
class PreRingingCheck {
public:
    PreRingingCheck(const float* const* irs, std::int32_t count, std::int32_t n, std::int32_t start,
        std::int32_t checkLen, std::int32_t bins, std::int32_t bin250, float meanLevel, float* copy, float* spectrum)
        : irs(irs),
          n(n),
          start(start),
          checkLen(checkLen),
          bins(bins),
          bin250(bin250),
          meanLevel(meanLevel),
          copy(copy),
          spectrum(spectrum),
          filters(static_cast<std::size_t>(count)),
          prepared(static_cast<std::size_t>(count), false),
          workspace(bins)
    {
    }

    ERR_CODE run(std::int32_t response, const float* filter, std::int32_t filterLen, std::int32_t* bin)
    {
        auto& filt = filters[static_cast<std::size_t>(response)];
        if (!prepared[static_cast<std::size_t>(response)]) {
            std::memcpy(copy, irs[response], sizeof(float) * static_cast<std::size_t>(n));
            std::fill(copy, copy + start, 0.0f);
            if (const ERR_CODE code = filt.prepare(copy, n, filterLen, n); code != OK)
                return code;
            prepared[static_cast<std::size_t>(response)] = true;
        }
        // Only the checked samples after the first start ones are filtered.
        const std::int32_t checked = std::min(checkLen, n - start);
        filt.run(filter, copy, start, start + checked);
        if (!workspacePrepared) {
            if (const ERR_CODE code = workspace.prepare(); code != OK)
                return code;
            workspacePrepared = true;
        }
        const ERR_CODE code = workspace.compute(copy + start, checked, spectrum, false, false);
        if (code != OK)
            return code;
        const std::int32_t split = std::clamp(bin250, 0, bins);
        const std::int32_t b1 = split > 0 ? findMaxIndex(spectrum, split) : -1;
        const std::int32_t b2 = split < bins ? split + findMaxIndex(spectrum + split, bins - split) : -1;
        const float w = b1 >= 0 ? spectrum[b1] : 0.0f;
        const float v = b2 >= 0 ? spectrum[b2] : 0.0f;
        const bool ringing
            = (b1 >= 0 && w >= kLowBandLimit * meanLevel) || (b2 >= 0 && v >= kHighBandLimit * meanLevel);
        *bin = !ringing ? -1 : (w > v ? b1 : b2);
        return OK;
    }

private:
    const float* const* irs;
    std::int32_t n;
    std::int32_t start;
    std::int32_t checkLen;
    std::int32_t bins;
    std::int32_t bin250;
    float meanLevel;
    float* copy; // n samples
    float* spectrum; // bins values
    std::vector<halvotoolbox::detail::RepeatedFftFilt> filters;
    std::vector<bool> prepared;
    halvotoolbox::detail::SpectrumWorkspace workspace;
    bool workspacePrepared = false;
};

// Index of the zero that removeClosestZero removes (zeros.size() for an empty list).
std::size_t closestZeroIndex(const ZeroList& zeros, double f)
{
    std::size_t closest = zeros.size();
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < zeros.size(); ++i) {
        const cplxZeroPolarForm& z = zeros[i];
        const double d = z.radius * z.radius + 1.0 - 2.0 * z.radius * std::cos(kPiF * (f - z.normAngle));
        if (closest == zeros.size() || d < best) {
            best = d;
            closest = i;
        }
    }
    return closest;
}

// Index of the zero that removeSmallestRadiusZero removes (the first of equal radii).
std::size_t smallestRadiusIndex(const ZeroList& zeros)
{
    const auto smallest = std::min_element(zeros.begin(), zeros.end(),
        [](const cplxZeroPolarForm& a, const cplxZeroPolarForm& b) { return a.radius < b.radius; });
    return static_cast<std::size_t>(smallest - zeros.begin());
}

// Erases zeros[index] (when there is one); returns the index, the length of the list's
// part that stays unchanged.
std::size_t eraseZero(ZeroList& zeros, std::size_t index)
{
    if (index < zeros.size())
        zeros.erase(zeros.begin() + static_cast<std::ptrdiff_t>(index));
    return index;
}

// True when the channel's polarity is inverted: the smoothed response correlates negatively
// with its reconstruction from the minimum-phase part and the all-pass of the zeros.
ERR_CODE detectInvertedPolarity(
    const float* smoothed, std::int32_t length, const ZeroList& zeros, std::int32_t rate, float fadeMs, bool* inverted)
{
    float* allpassBlock = nullptr;
    ERR_CODE code
        = apZeros2Imp(&zeros, &allpassBlock, kPolarityAllpassLength, rate, false, fadeMs, kPolarityAllpassToleranceDb);
    HtbBuffer<float> allpass(allpassBlock);
    if (code != OK)
        return code;
    float* minPhaseBlock = nullptr;
    std::int32_t minPhaseLength = kPolarityMinPhaseLength;
    code = imp2MinPhase(smoothed, length, &minPhaseBlock, &minPhaseLength);
    HtbBuffer<float> minPhase(minPhaseBlock);
    if (code != OK)
        return code;
    float* reconstructionBlock = nullptr;
    code = fftFilt(&allpassBlock, kPolarityAllpassLength, minPhase.get(), kPolarityMinPhaseLength, &reconstructionBlock,
        kPolarityMinPhaseLength);
    HtbBuffer<float> reconstruction(reconstructionBlock);
    if (code != OK)
        return code;
    const std::int32_t lags = nextFftSize(length + kPolarityMinPhaseLength);
    float* correlationBlock = nullptr;
    code = xcorr(smoothed, length, reconstruction.get(), kPolarityMinPhaseLength, &correlationBlock, lags);
    HtbBuffer<float> correlation(correlationBlock);
    if (code != OK)
        return code;
    *inverted = correlation[findAbsMaxIndex(correlation.get(), lags)] < 0.0f;
    return OK;
}

} // namespace

void removeClosestZero(ZeroList& zeros, double f)
{
    eraseZero(zeros, closestZeroIndex(zeros, f));
}

void removeSmallestRadiusZero(ZeroList& zeros)
{
    eraseZero(zeros, smallestRadiusIndex(zeros));
}

ERR_CODE excessPhaseZerosForTimeCorrFilter(const float* const* irs, std::int32_t count, std::int32_t n,
    std::int32_t rate, float filterLengthMs, ZeroList* zeros, float magnitudeToleranceDb, float /*preRingingTolerance*/,
    float fadeMs, bool* polarityInverted, bool onlyFirstResponse, bool isSubwoofer, float /*lowLimitHz*/,
    float /*highLimitHz*/)
{
    if (irs == nullptr || zeros == nullptr || polarityInverted == nullptr || count < 1 || n < 1024
        || !isSupportedSampleRate(rate) || std::any_of(irs, irs + count, [](const float* r) { return r == nullptr; }))
        return EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;
    *polarityInverted = false;
    const float apLenF = static_cast<float>(rate) * filterLengthMs / 1000.0f + 0.5f;
    if (!(apLenF >= 10.0f) || !(apLenF < 2e9f)) // the filter length as a sample count
        return EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;
    const std::int32_t apLen = static_cast<std::int32_t>(apLenF);
    const std::int32_t checkLen = apLen - static_cast<std::int32_t>(std::ceil(0.0003 * rate));
    if (checkLen >= n)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;

    std::int32_t avgLen = std::min(n, static_cast<std::int32_t>(std::ceil(kAvgSeconds * rate)));
    const std::int32_t quarter = avgLen / 4;
    const float smoothHz = isSubwoofer ? 400.0f : 2000.0f;
    const std::int32_t bins = n <= (1 << 29) ? nextFftSize(2 * n) : 0;
    if (bins == 0)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;
    const std::int32_t bin250 = static_cast<std::int32_t>(250.0 / (rate / 2) * bins + 0.5);

    HtbBuffer<float> filter = htbAllocArray<float>(apLen);
    HtbBuffer<float> spectrum = htbAllocArray<float>(bins);
    HtbBuffer<float> copy = htbAllocArray<float>(n);
    if (!filter || !spectrum || !copy)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_MEM_ALLOC_ERR;

    // 1-4: averaged first 200 ms, cut to its start, smoothed, faded out.
    float* averageBlock = nullptr;
    ERR_CODE code = impAvg(const_cast<float**>(irs), onlyFirstResponse ? 1 : count, avgLen, &averageBlock);
    HtbBuffer<float> average(averageBlock);
    if (code != OK)
        return code == IMPAVG_MEM_ALLOC_ERR ? EXCESSPHASEZEROSFORTIMECORRFILTER_MEM_ALLOC_ERR : code;
    std::int32_t start = 0;
    averageBlock = average.release();
    code = isSubwoofer
        ? truncImpStartToLevelUsingFilteredCopy(&averageBlock, &avgLen, kTruncLevel, kTruncMarginMs, rate, &start)
        : truncImpStartLevel(&averageBlock, &avgLen, kTruncLevel, kTruncMarginMs, rate, &start);
    if (code == OK)
        code = fir1CplxSmooth(averageBlock, avgLen, &averageBlock, smoothHz, kSmoothStartMs, kSmoothStopMs, rate);
    average.reset(averageBlock);
    if (code != OK)
        return code;
    if (applyHalfWindow(average.get(), avgLen, quarter, false) != OK)
        return EXCESSPHASEZEROSFORTIMECORRFILTER_WINDOWING_FAILED;

    // 5: the zeros.
    code = excessPhaseRoots(average.get(), avgLen, zeros);
    if (code != OK)
        return code;

    // 6: reference level, the mean of the RMS magnitude bins within 25 dB of the largest.
    float* spectrumBlock = spectrum.get();
    code = impsToAvgSpectrum(irs, count, n, &spectrumBlock, bins, false, false);
    if (code != OK)
        return code;
    float meanLevel = 0.0f;
    code = meanOfBinsAboveXdBBelowMax(spectrum.get(), bins, -25.0f, &meanLevel);
    if (code != OK)
        return code;

    // 7-10: polarity, then the zeros worth correcting.
    code = detectInvertedPolarity(average.get(), avgLen, *zeros, rate, fadeMs, polarityInverted);
    if (code != OK)
        return code;
    average.reset();
    if (isSubwoofer)
        keepZerosInBand(zeros, rate, 0.0, 400.0);
    code = discardRootsInsideRadius(zeros, std::pow(10.0f, 0.5f / (0.01f * static_cast<float>(rate))));
    if (code != OK)
        return code;

    // 11: prune until the filter is flat and causes no pre-ringing; one zero per pass. A
    // pass removes one zero, so the next all-pass keeps the cascade up to it.
    PreRingingCheck check(irs, count, n, start, checkLen, bins, bin250, meanLevel, copy.get(), spectrum.get());
    halvotoolbox::detail::AllpassBuilder allpass(apLen, rate, true, fadeMs, magnitudeToleranceDb);
    std::size_t unchanged = 0;
    while (!zeros->empty()) {
        code = allpass.build(*zeros, unchanged, filter.get());
        if (code == APZEROS2IMP_MAGNITUDE_DEVIATION_TOLERANCE_EXCEEDED) {
            unchanged = eraseZero(*zeros, smallestRadiusIndex(*zeros));
            continue;
        }
        if (code != OK)
            return code;
        // The responses are checked in order and the first with pre-ringing decides, so
        // each is filtered only when its turn comes.
        std::int32_t bin = -1;
        for (std::int32_t i = 0; i < count && bin < 0; ++i) {
            code = check.run(i, filter.get(), apLen, &bin);
            if (code != OK)
                return code;
        }
        if (bin < 0)
            return OK;
        unchanged = eraseZero(*zeros, closestZeroIndex(*zeros, static_cast<double>(bin) / bins));
    }
    return OK;
}

ERR_CODE apZerosToImpulseResponses(halvotoolbox::RateFilterMap& filters, const ZeroList& zeros, std::uint32_t zerosRate,
    float filterLengthMs, bool reverseSign, float winLengthMs, float magnDistThreshold)
{
    if (zerosRate > 1000000u || !isSupportedSampleRate(static_cast<std::int32_t>(zerosRate))
        || !(filterLengthMs >= 0.1f) || !(winLengthMs <= filterLengthMs) || !(filterLengthMs <= 1e6f)
        || filters.empty())
        return APZEROSTOIMPULSERESPONSES_INVALID_INPUT;

    for (auto& [rate, slot] : filters) {
        if (slot != nullptr)
            continue;
        ZeroList moved;
        try {
            moved = zeros;
        } catch (const std::bad_alloc&) {
            return APZEROSTOIMPULSERESPONSES_MEM_ALLOC_ERR;
        }
        if (!moved.empty() && rate != zerosRate && !resampleExcessPhaseZeros(&moved, zerosRate, rate))
            return APZEROSTOIMPULSERESPONSES_RESAMPLEEXCESSPHASEZEROS_FAILED;
        const std::int32_t len = static_cast<std::int32_t>(static_cast<float>(rate) * filterLengthMs / 1000.0f + 0.5f);
        float* block = nullptr;
        const ERR_CODE code
            = apZeros2Imp(&moved, &block, len, static_cast<std::int32_t>(rate), true, winLengthMs, magnDistThreshold);
        HtbBuffer<float> samples(block);
        if (code != OK)
            return code;
        if (reverseSign)
            for (std::int32_t i = 0; i < len; ++i)
                samples[i] = -samples[i];
        auto* made = new (std::nothrow) halvotoolbox::Vector<float>();
        if (made == nullptr)
            return APZEROSTOIMPULSERESPONSES_MEM_ALLOC_ERR;
        made->setData(samples.release(), len);
        slot = made;
    }
    return OK;
}

ERR_CODE phaseCancellationCheck(const halvotoolbox::ChannelVectorMap& filters,
    const halvotoolbox::ChannelVectorMap& responses, const std::uint32_t* rate, double lowHz, double highHz,
    bool* found)
{
    if (rate == nullptr || found == nullptr || *rate > 1000000u
        || !isSupportedSampleRate(static_cast<std::int32_t>(*rate)) || responses.empty()
        || filters.size() != responses.size() || !(lowHz >= 1.0) || !(lowHz <= highHz)
        || highHz > static_cast<double>(*rate / 2))
        return PHASECANCELLATIONCHECK_INVALID_INPUT;
    for (const auto& [channel, response] : responses) {
        const auto filter = filters.find(channel);
        if (response == nullptr || response->size < 8 || filter == filters.end() || filter->second == nullptr
            || filter->second->size < 8)
            return PHASECANCELLATIONCHECK_INVALID_INPUT;
    }

    const std::int32_t sampleRate = static_cast<std::int32_t>(*rate);
    const std::int32_t len = std::min(static_cast<std::int32_t>(sampleRate * 0.5), responses.begin()->second->size);
    const std::int32_t fftLen = nextFftSize(len);
    const std::int32_t bins = fftLen / 2 + 1;
    const double binHz = static_cast<double>(sampleRate) / (2 * bins - 2);
    const std::int32_t i0 = static_cast<std::int32_t>(std::max(20.0, lowHz) / binHz + 0.5);
    const std::int32_t i1 = static_cast<std::int32_t>(std::min(2000.0, highHz) / binHz + 0.5);

    HtbBuffer<float> raw = halvotoolbox::htbAllocZeroed<float>(len);
    HtbBuffer<float> corrected = halvotoolbox::htbAllocZeroed<float>(len);
    HtbBuffer<float> filtered = htbAllocArray<float>(len);
    HtbBuffer<float> rawSpectrum = htbAllocArray<float>(bins);
    HtbBuffer<float> correctedSpectrum = htbAllocArray<float>(bins);
    if (!raw || !corrected || !filtered || !rawSpectrum || !correctedSpectrum)
        return PHASECANCELLATIONCHECK_MEM_ALLOC_ERR;

    // Sums of the plain and the corrected responses; a response shorter than the others
    // counts as silent after its end.
    for (const auto& [channel, response] : responses) {
        const std::int32_t used = std::min(len, response->size);
        for (std::int32_t k = 0; k < used; ++k)
            raw[k] += response->data[k];
        const halvotoolbox::Vector<float>& filter = *filters.at(channel);
        float* out = filtered.get();
        const ERR_CODE code = fftFiltToNewBuffer(response->data, used, filter.data, filter.size, &out, len);
        if (code != OK)
            return code;
        for (std::int32_t k = 0; k < len; ++k)
            corrected[k] += filtered[k];
    }

    const std::int32_t smoothed = std::min(bins, 2 * i1);
    float* spectra[2] = {rawSpectrum.get(), correctedSpectrum.get()};
    const float* sums[2] = {raw.get(), corrected.get()};
    for (int s = 0; s < 2; ++s) {
        ERR_CODE code = imp2Spectrum(sums[s], len, &spectra[s], bins, false, true);
        if (code == OK)
            code = octMagnSmooth(spectra[s], smoothed, &spectra[s], 1.0f);
        if (code == OK)
            code = pwr2dB(spectra[s], bins, true);
        if (code != OK)
            return code;
    }

    bool cancels = false;
    for (std::int32_t k = std::max(i0, 0); k < std::min(i1, bins) && !cancels; ++k) {
        const float difference = correctedSpectrum[k] - rawSpectrum[k];
        cancels = rawSpectrum[k] > -14.0f && difference < -4.0f;
    }
    *found = cancels;
    return OK;
}

} // namespace halvotoolbox
