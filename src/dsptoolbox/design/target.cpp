#include "dsptoolbox/design/target.h"

#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/interpolation.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::targetBreakPointS;
using halvotoolbox::targetParamS;

namespace {

bool isWithin(float value, float lo, float hi)
{
    return value >= lo && value <= hi;
} // false for NaN

// Index of the grid point nearest to f: walk up while the distance does not grow, so on
// equal distances the higher index wins and a frequency above the grid gets the last index.
std::int32_t nearestGridIndex(const double* grid, std::int32_t count, double f)
{
    std::int32_t i = 0;
    while (i + 1 < count && std::abs(grid[i + 1] - f) <= std::abs(grid[i] - f))
        ++i;
    return i;
}

// Index on the logarithmic grid fLog[j] = df * 2^(j*octaves/(nLog-1)) for a limit
// frequency, rounded and kept on the grid; a limit of 0 Hz maps to the first point.
std::int32_t logGridIndex(float limitHz, double df, double step, std::int32_t nLog)
{
    const double j = std::log(limitHz / df) / step + 0.5;
    if (!(j >= 0.0))
        return 0;
    return static_cast<std::int32_t>(std::min(j, static_cast<double>(nLog - 1)));
}

// A packed order back to an integer; values that no int32 holds (NaN, huge) become 0.
std::int32_t orderFromFloat(float v)
{
    return std::abs(v) < 2.0e9f ? static_cast<std::int32_t>(v) : 0;
}

} // namespace

ERR_CODE targetParams2Spectrum(
    float** out, const float* measured, std::int32_t bins, const targetParamS* target, std::int32_t rate)
{
    if (out == nullptr || measured == nullptr || bins < 2 || target == nullptr || !isSupportedSampleRate(rate))
        return TARGETPARAMS2SPECTRUM_INVALID_INDATA;

    // Every frequency of the working list (the two limits and the breakpoints) must lie on
    // the spectrum; checked before the anchors are looked up so that a bad limit never
    // reaches the grid arithmetic.
    const std::int32_t half = rate / 2;
    const float halfHz = static_cast<float>(half);
    if (!isWithin(target->lowLimitHz, 0.0f, halfHz) || !isWithin(target->highLimitHz, 0.0f, halfHz))
        return TARGETPARAMS2SPECTRUM_INVALID_INDATA;
    for (const targetBreakPointS& p : target->tgtBreakPoints) {
        if (!isWithin(p.freq, 0.0f, halfHz) || !std::isfinite(p.gain))
            return TARGETPARAMS2SPECTRUM_INVALID_INDATA;
    }
    if (!allFinite(measured, bins))
        return TARGETPARAMS2SPECTRUM_INVALID_INDATA;

    const std::int32_t nLog = static_cast<std::int32_t>(rate / 3.5);
    const std::int32_t points = static_cast<std::int32_t>(target->tgtBreakPoints.size()) + 2;
    auto fLin = htbAllocArray<double>(bins);
    auto linValues = htbAllocArray<double>(bins);
    auto linSlopes = htbAllocArray<double>(bins);
    auto fLog = htbAllocArray<double>(nLog);
    auto logValues = htbAllocArray<double>(nLog);
    auto logSlopes = htbAllocArray<double>(nLog);
    auto curveX = htbAllocArray<double>(points);
    auto curveY = htbAllocArray<double>(points);
    auto curveSlopes = htbAllocArray<double>(points);
    if (!fLin || !linValues || !linSlopes || !fLog || !logValues || !logSlopes || !curveX || !curveY || !curveSlopes)
        return TARGETPARAMS2SPECTRUM_MEM_ALLOC_ERR;
    if (*out == nullptr) {
        *out = static_cast<float*>(htb_alloc(static_cast<std::uint64_t>(bins) * sizeof(float)));
        if (*out == nullptr)
            return TARGETPARAMS2SPECTRUM_MEM_ALLOC_ERR;
    }
    float* result = *out;

    for (std::int32_t i = 0; i < bins; ++i) {
        fLin[i] = static_cast<double>(i) / (bins - 1) * half;
        linValues[i] = measured[i];
    }

    // Logarithmic grid from the first bin to Nyquist, on which the breakpoints are laid.
    const double df = fLin[1];
    const double octaves = std::log2(half / df);
    for (std::int32_t j = 0; j < nLog; ++j)
        fLog[j] = df * std::pow(2.0, j * octaves / (nLog - 1));

    // The measured spectrum (linear power) on the logarithmic grid.
    spline_pchip_set(bins, fLin.get(), linValues.get(), linSlopes.get());
    spline_pchip_val(bins, fLin.get(), linValues.get(), linSlopes.get(), nLog, fLog.get(), logValues.get());

    // Working list: low anchor, breakpoints, high anchor; the anchors sit at the measured
    // level so that the target joins the measurement at both limits.
    const double step = std::log(2.0) * octaves / (nLog - 1);
    const std::int32_t jLow = logGridIndex(target->lowLimitHz, df, step, nLog);
    const std::int32_t jHigh = logGridIndex(target->highLimitHz, df, step, nLog);
    std::int32_t p = 0;
    curveX[p] = nearestGridIndex(fLog.get(), nLog, target->lowLimitHz);
    curveY[p++] = 10.0f * std::log10(static_cast<float>(logValues[jLow]));
    for (const targetBreakPointS& bp : target->tgtBreakPoints) {
        curveX[p] = nearestGridIndex(fLog.get(), nLog, bp.freq);
        curveY[p++] = bp.gain;
    }
    curveX[p] = nearestGridIndex(fLog.get(), nLog, target->highLimitHz);
    curveY[p++] = 10.0f * std::log10(static_cast<float>(logValues[jHigh]));
    const auto iLow = static_cast<std::int32_t>(curveX[0]);
    const auto iHigh = static_cast<std::int32_t>(curveX[points - 1]);

    // Target in dB on the whole grid: the curve inside the band, the measurement outside.
    // The curve's grid indices must rise strictly; otherwise PCHIP throws.
    spline_pchip_set(points, curveX.get(), curveY.get(), curveSlopes.get());
    for (std::int32_t j = 0; j < nLog; ++j) {
        if (j < iLow || j > iHigh)
            logValues[j] = 10.0 * std::log10(logValues[j]);
    }
    if (iHigh >= iLow) {
        const std::int32_t inBand = iHigh - iLow + 1;
        auto indices = htbAllocArray<double>(inBand);
        if (!indices)
            return TARGETPARAMS2SPECTRUM_MEM_ALLOC_ERR;
        for (std::int32_t j = 0; j < inBand; ++j)
            indices[j] = iLow + j;
        spline_pchip_val(
            points, curveX.get(), curveY.get(), curveSlopes.get(), inBand, indices.get(), logValues.get() + iLow);
    }

    // Back onto the bins (bin 0 keeps the measured value), as linear power.
    spline_pchip_set(nLog, fLog.get(), logValues.get(), logSlopes.get());
    spline_pchip_val(nLog, fLog.get(), logValues.get(), logSlopes.get(), bins - 1, fLin.get() + 1, linValues.get() + 1);
    result[0] = measured[0];
    for (std::int32_t i = 1; i < bins; ++i) {
        const float v = static_cast<float>(linValues[i]);
        result[i] = std::pow(10.0f, v / 10.0f);
    }
    return OK;
}

bool packTargetParams(float** out, std::int32_t* length, const targetParamS& target)
{
    if (out == nullptr || length == nullptr)
        return false;
    const std::size_t packedSize = 8 + 2 * target.auxBreakPoints.size();
    if (packedSize > static_cast<std::size_t>(INT32_MAX))
        return false;
    const auto packed = static_cast<std::int32_t>(packedSize);
    if (*out == nullptr) {
        *out = static_cast<float*>(htb_alloc(packedSize * sizeof(float)));
        if (*out == nullptr)
            return false;
    } else if (*length != packed) {
        return false;
    }
    *length = packed;
    float* v = *out;
    v[0] = target.f_LP;
    v[1] = target.f_HP;
    v[2] = target.lowLimitHz;
    v[3] = target.highLimitHz;
    v[4] = static_cast<float>(target.LPorder);
    v[5] = static_cast<float>(target.HPorder);
    v[6] = target.LPSlopeOn ? 1.0f : 0.0f;
    v[7] = target.HPSlopeOn ? 1.0f : 0.0f;
    std::int32_t k = 8;
    for (const targetBreakPointS& p : target.auxBreakPoints) {
        v[k++] = p.freq;
        v[k++] = p.gain;
    }
    return true;
}

bool packTargetParams(float** out, std::int32_t* length, const targetParamS* target)
{
    return target != nullptr && packTargetParams(out, length, *target);
}

bool unpackTargetParams(const float* packed, std::int32_t count, targetParamS** target)
{
    if (packed == nullptr || target == nullptr || count < 12 || count % 2 != 0)
        return false;
    const bool created = *target == nullptr;
    if (created) {
        *target = new (std::nothrow) targetParamS();
        if (*target == nullptr)
            return false;
    }
    targetParamS& t = **target;
    try {
        t.f_LP = packed[0];
        t.f_HP = packed[1];
        t.lowLimitHz = packed[2];
        t.highLimitHz = packed[3];
        t.LPorder = orderFromFloat(packed[4]);
        t.HPorder = orderFromFloat(packed[5]);
        t.LPSlopeOn = packed[6] != 0.0f;
        t.HPSlopeOn = packed[7] != 0.0f;
        t.auxBreakPoints.clear();
        for (std::int32_t k = 8; k + 1 < count; k += 2)
            t.auxBreakPoints.push_back(targetBreakPointS {packed[k], packed[k + 1]});
        t.tgtBreakPoints.assign(t.auxBreakPoints.begin() + 1, t.auxBreakPoints.end() - 1);
    } catch (const std::bad_alloc&) {
        if (created) {
            delete *target;
            *target = nullptr;
        }
        return false;
    }
    return true;
}

} // namespace halvotoolbox
