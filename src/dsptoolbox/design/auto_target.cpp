#include "dsptoolbox/design/auto_target.h"

#include "dsptoolbox/design/target_curve.h"
#include "dsptoolbox/primitives/htb_primitives.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace halvotoolbox {

using halvotoolbox::targetParamS;
using halvotoolbox::Vector;

namespace {

// Upper limit for small groups under a cap: the bin between cap/2 and cap where the level
// (and, for two channels, their difference) is lowest, weighted towards the upper end.
// Returns the limit unchanged when the range holds no bin.
float searchUpperLimit(
    const Vector<float>& s1, const Vector<float>* s2, std::int32_t rate, float maxUpperHz, float commonHigh)
{
    const float nyquist = static_cast<float>(rate) * 0.5f;
    const auto n1 = static_cast<float>(s1.size);
    const auto from = static_cast<std::int32_t>(0.5f * maxUpperHz / nyquist * n1);
    std::int32_t to = static_cast<std::int32_t>(maxUpperHz / nyquist * n1);
    to = std::min(to, s2 != nullptr ? std::min(s1.size, s2->size) : s1.size);
    if (from >= to || from < 0)
        return commonHigh;

    std::vector<float> v;
    v.reserve(static_cast<std::size_t>(to - from));
    for (std::int32_t i = from; i < to; ++i) {
        if (s2 == nullptr)
            v.push_back(std::abs(s1[i]));
        else
            v.push_back(std::abs(s1[i] - (*s2)[i]) + std::abs(s1[i]) + std::abs((*s2)[i]));
    }
    const auto count = static_cast<float>(v.size());
    std::int32_t best = 0;
    float lowest = 10.0f * v[0];
    for (std::size_t m = 0; m < v.size(); ++m) {
        const float w = (2.0f - static_cast<float>(m) / count) * v[m];
        if (w < lowest) {
            lowest = w;
            best = static_cast<std::int32_t>(m);
        }
    }
    return nyquist / n1 * static_cast<float>(best) + 0.5f * maxUpperHz;
}

ERR_CODE makeTargets(std::map<std::uint32_t, targetParamS*>& targets,
    const std::map<std::uint32_t, const Vector<float>*>& spectra, std::int32_t rate, bool spectraInDb, float maxUpperHz,
    std::vector<targetParamS*>& created)
{
    created.reserve(spectra.size());
    float commonLow = 19000.0f;
    float commonHigh = 1.0f;
    for (const auto& [channel, spectrum] : spectra) {
        auto target = std::unique_ptr<targetParamS>(new (std::nothrow) targetParamS());
        if (!target)
            return CREATEAUTOTARGET_MEM_ALLOC_ERR;
        target->tilt_per_oct = -0.5f;
        const ERR_CODE code
            = findSpectrumEndPoints(target.get(), spectrum->data, spectrum->size, 15.0f, rate, spectraInDb);
        if (code != OK)
            return code;
        commonHigh = std::max(commonHigh, target->highLimitHz);
        commonLow = std::min(commonLow, target->lowLimitHz);
        created.push_back(target.get());
        targets[channel] = target.release();
    }

    if (maxUpperHz > 0.0f && commonHigh > maxUpperHz && spectra.size() <= 2) {
        auto it = spectra.begin();
        const Vector<float>* s1 = it->second;
        const Vector<float>* s2 = spectra.size() == 2 ? std::next(it)->second : nullptr;
        commonHigh = searchUpperLimit(*s1, s2, rate, maxUpperHz, commonHigh);
    }
    if (commonLow >= commonHigh)
        return CREATEAUTOTARGET_FAILED_TO_FIND_COMMON_LIMITS;

    for (auto& [channel, target] : targets) {
        target->highLimitHz = commonHigh;
        target->lowLimitHz = commonLow;
        const ERR_CODE code = createBreakpoints(1, target);
        if (code != OK)
            return code;
    }
    return OK;
}

} // namespace

ERR_CODE createAutoTarget(std::map<std::uint32_t, targetParamS*>& targets,
    std::map<std::uint32_t, const Vector<float>*> spectra, std::int32_t rate, bool spectraInDb, float maxUpperHz)
{
    // Every failure empties the map, also a rejected call: the caller's null entries must
    // never be taken for a result.
    const bool valid = !spectra.empty() && targets.size() == spectra.size() && isSupportedSampleRate(rate)
        && std::none_of(spectra.begin(), spectra.end(), [](const auto& entry) { return entry.second == nullptr; });
    if (!valid) {
        targets.clear();
        return CREATEAUTOTARGET_INVALID_INPUT;
    }

    // On failure every target made here is deleted and the map emptied, so that no
    // partial group reaches the caller.
    std::vector<targetParamS*> created;
    ERR_CODE code;
    try {
        code = makeTargets(targets, spectra, rate, spectraInDb, maxUpperHz, created);
    } catch (const std::bad_alloc&) {
        code = CREATEAUTOTARGET_MEM_ALLOC_ERR;
    }
    if (code != OK) {
        for (targetParamS* target : created)
            delete target;
        targets.clear();
    }
    return code;
}

} // namespace halvotoolbox
