#include "dsptoolbox/design/magn_corr.h"

#include "dsptoolbox/design/target_curve.h"
#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/halfwindow.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/spectrum_conv.h"
#include "dsptoolbox/primitives/xcorr.h"
#include "platform/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::HtbBuffer;
using halvotoolbox::targetParamS;
using halvotoolbox::Vector;

namespace {

using FilterMap = std::unordered_map<std::uint32_t, Vector<float>*>;

constexpr float kSmallestPower = 1.1920929e-7f; // 2^-23: keeps the inversion finite

// The correction as a linear magnitude on `bins` bins (0.5 Hz apart) at the measurement rate.
ERR_CODE designCorrection(const float* const* irs, std::int32_t count, std::int32_t n, std::int32_t rate,
    const targetParamS* target, std::int32_t bins, HtbBuffer<float>& correction)
{
    float* spectrum = nullptr;
    ERR_CODE code = impsToAvgSpectrum(irs, count, n, &spectrum, bins, false, true);
    correction.reset(spectrum);
    if (code != OK)
        return code;
    code = octMagnSmooth(spectrum, bins, &spectrum, 0.125f);
    if (code != OK)
        return code;
    for (std::int32_t i = 0; i < bins; ++i)
        spectrum[i] = std::max(spectrum[i], kSmallestPower);

    code = applyTargetToSpectrum(spectrum, bins, target, rate);
    if (code != OK)
        return code;
    for (std::int32_t i = 0; i < bins; ++i)
        spectrum[i] = 1.0f / spectrum[i];
    // Boosts up to 7 dB pass, 7 … 14 dB are bent towards 10 dB, more becomes 10 dB.
    code = softClipSpectrum(&spectrum, bins, 7.0f, 14.0f, 10.0f, "pwr");
    if (code != OK)
        return code;
    halvo::platform::vsSqrt(bins, spectrum, spectrum);
    return OK;
}

// One filter at `filterRate` from the correction at `rate`; the taps go to *result.
ERR_CODE designForRate(const float* correction, std::int32_t bins, std::int32_t rate, std::uint32_t filterRate,
    float firLengthMs, Vector<float>** result)
{
    const auto r = static_cast<float>(filterRate);
    const float tapsWanted = r * firLengthMs / 1000.0f + 0.5f;
    if (!(tapsWanted < 2.0e9f))
        return DESIGNMINPHASEFILTERS_INVALID_INPUT; // no block of that many taps can exist
    std::int32_t taps = static_cast<std::int32_t>(tapsWanted);
    const auto fade = static_cast<std::int32_t>(r * 25.0f / 1000.0f + 0.5f);

    HtbBuffer<float> resampled;
    const float* magnitude = correction;
    std::int32_t magnitudeBins = bins;
    if (filterRate != static_cast<std::uint32_t>(rate)) {
        // Same Hz per bin at the new rate: cut at its Nyquist, or held at the last value.
        float* changed = nullptr;
        const ERR_CODE code = changeSpectrumSampleRate(
            correction, bins, rate, &changed, &magnitudeBins, static_cast<std::int32_t>(filterRate));
        resampled.reset(changed);
        if (code != OK)
            return code;
        magnitude = changed;
    }

    float* block = nullptr;
    ERR_CODE code = magn2MinPhase(magnitude, magnitudeBins, &block, &taps);
    HtbBuffer<float> fir(block);
    if (code != OK)
        return code;
    code = applyHalfWindow(fir.get(), taps, fade, false);
    if (code != OK)
        return code;

    // Finite input gives finite taps; this guards the result, never reported good otherwise.
    if (!allFinite(fir.get(), taps))
        return DESIGNMINPHASEFILTERS_INVALID_INPUT;

    auto* vector = new (std::nothrow) Vector<float>();
    if (vector == nullptr)
        return DESIGNMINPHASEFILTERS_MEM_ALLOC_ERR;
    vector->setData(fir.release(), taps);
    *result = vector;
    return OK;
}

// The numbers of the target that shape the correction.
bool isFiniteTarget(const targetParamS& t)
{
    const auto finite = [](float v) { return std::isfinite(v); };
    if (!finite(t.lowLimitHz) || !finite(t.highLimitHz) || (t.HPSlopeOn && !finite(t.f_HP))
        || (t.LPSlopeOn && !finite(t.f_LP)))
        return false;
    return std::all_of(t.tgtBreakPoints.begin(), t.tgtBreakPoints.end(),
        [&](const halvotoolbox::targetBreakPointS& p) { return finite(p.freq) && finite(p.gain); });
}

void releaseFilters(FilterMap& filters, const std::vector<std::uint32_t>& stored)
{
    for (std::uint32_t rate : stored) {
        delete filters[rate];
        filters[rate] = nullptr;
    }
    for (auto& entry : filters)
        entry.second = nullptr;
}

} // namespace

ERR_CODE designMinPhaseFilters(const float* const* irs, std::int32_t count, std::int32_t n, std::int32_t rate,
    const targetParamS* target, float firLengthMs, FilterMap* filters,
    std::map<std::uint32_t, const Vector<float>*> allPassRecords)
{
    allPassRecords.clear(); // taken for the caller's convenience; the design does not use it
    // The rate is checked before it sizes anything: 2 * rate must not overflow.
    if (count < 1 || n < 16 || !isSupportedSampleRate(rate) || irs == nullptr || target == nullptr || filters == nullptr
        || filters->empty() || !(firLengthMs >= 1.0f))
        return DESIGNMINPHASEFILTERS_INVALID_INPUT;
    const std::int32_t bins = nextFftSize(2 * rate) / 2 + 1;
    for (std::int32_t i = 0; i < count; ++i) {
        if (irs[i] == nullptr || !allFinite(irs[i], n))
            return DESIGNMINPHASEFILTERS_INVALID_INPUT;
    }
    if (!isFiniteTarget(*target))
        return DESIGNMINPHASEFILTERS_INVALID_INPUT;

    std::vector<std::uint32_t> stored;
    ERR_CODE code = OK;
    try {
        stored.reserve(filters->size());
        HtbBuffer<float> correction;
        code = designCorrection(irs, count, n, rate, target, bins, correction);
        for (auto it = filters->begin(); code == OK && it != filters->end(); ++it) {
            Vector<float>* filter = nullptr;
            code = designForRate(correction.get(), bins, rate, it->first, firLengthMs, &filter);
            if (code == OK) {
                it->second = filter;
                stored.push_back(it->first);
            }
        }
    } catch (...) {
        releaseFilters(*filters, stored);
        throw;
    }
    if (code != OK)
        releaseFilters(*filters, stored);
    return code;
}

} // namespace halvotoolbox
