/*
 * Prepares a channel's target and divides a measured power spectrum by it. The search for end
 * points writes the band limits, corner frequencies and orders into the target record; the
 * breakpoint step reads these to place points on a tilt line, so it has to run after they are set.
 * The last stage turns the record into a target spectrum, multiplies in the enabled slopes, and
 * replaces the measurement with the ratio of measurement to target, faded to 1 at a limit that has
 * no slope.
 */
#include "dsptoolbox/design/target_curve.h"

#include "dsptoolbox/design/butterworth.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/interpolation.h"
#include "dsptoolbox/primitives/spectrum_conv.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::targetBreakPointS;
using halvotoolbox::targetParamS;

namespace {

constexpr float kPi = 3.1415927f;

// Multiplies T[1 … bins-1] by the power response of a Linkwitz–Riley slope: the squared
// power of a Butterworth of half the order.
void applySlope(float* t, std::int32_t bins, bool highPass, std::int32_t order, float cornerHz, std::int32_t rate)
{
    // Integer division rounds an odd order down: 5 designs the same order-2 Butterworth as 4.
    ButterworthFilter filter;
    if (highPass)
        filter.setupHighPass(order / 2, rate, cornerHz);
    else
        filter.setupLowPass(order / 2, rate, cornerHz);
    for (std::int32_t i = 1; i < bins; ++i) {
        // std::norm gives the squared magnitude p, and p * p is the power of two such filters in
        // series. Where p is 0.5, at the corner, the factor is 0.25, about -6 dB.
        const auto p = static_cast<float>(std::norm(filter.chainResponse(static_cast<double>(i) / (2.0 * bins))));
        t[i] *= p * p;
    }
}

// Raised-cosine blend of the ratio towards 1: bin k gets (1 - cos(i*pi/m))/2 of its
// deviation from 1.
void blendTowardsOne(float& value, std::int32_t i, std::int32_t m)
{
    // The weight is 1 at i = m, which leaves the value alone, and nears 0 for small i. Halfway, a
    // ratio of 3 becomes 2.
    value = (1.0f - std::cos(static_cast<float>(i) * kPi / static_cast<float>(m))) * 0.5f * (value - 1.0f) + 1.0f;
}

// The -0.5 dB per octave tilt line of preset 1, 0 dB at the geometric centre of 20 Hz … 20 kHz.
float tiltLine(float f, float c)
{
    // With c near -2.49 the line runs from about +2.49 dB at 20 Hz to -2.49 dB at 20 kHz.
    return -0.5f * std::log2(f / 20.0f) - c;
}

float geometricMean(float lo, float hi)
{
    return std::pow(10.0f, (std::log10(hi) - std::log10(lo)) * 0.5f + std::log10(lo));
}

} // namespace

ERR_CODE applyTargetToSpectrum(float* spectrum, std::int32_t bins, const targetParamS* target, std::int32_t sampleRate)
{
    // A slope needs a corner it can be designed at: NaN, infinity or 0 Hz give a NaN response.
    auto badCorner = [](bool on, float hz) { return on && !(hz > 0.0f && std::isfinite(hz)); };
    // Just the enabled slopes are checked. A null target passes here and is rejected by
    // targetParams2Spectrum with the same code.
    if (target != nullptr && (badCorner(target->HPSlopeOn, target->f_HP) || badCorner(target->LPSlopeOn, target->f_LP)))
        return TARGETPARAMS2SPECTRUM_INVALID_INDATA;
    float* raw = nullptr;
    ERR_CODE code;
    try {
        code = targetParams2Spectrum(&raw, spectrum, bins, target, sampleRate);
    } catch (...) {
        htb_free(raw);
        throw;
    }
    // Ownership is taken before the code is tested, because a failed call may already have
    // allocated the block.
    const halvotoolbox::HtbBuffer<float> t(raw);
    if (code != OK)
        return code;

    // For 48000 Hz and 1025 bins the step is 23.4375 Hz, so a high limit of 19900 Hz gives index
    // 849. hiIdx is an exclusive end: the fade below starts at hiIdx - 1.
    const double step = sampleRate * 0.5 / (bins - 1);
    const std::int32_t hiIdx = std::min(bins, static_cast<std::int32_t>(target->highLimitHz / step + 0.5));
    const std::int32_t loIdx = std::max(0, static_cast<std::int32_t>(target->lowLimitHz / step + 0.5));

    if (target->HPSlopeOn)
        applySlope(t.get(), bins, true, target->HPorder, target->f_HP, sampleRate);
    if (target->LPSlopeOn)
        applySlope(t.get(), bins, false, target->LPorder, target->f_LP, sampleRate);
    // A steep slope can push the target towards zero; the floor keeps the division below from
    // overflowing to infinity.
    if (target->HPSlopeOn || target->LPSlopeOn) {
        for (std::int32_t i = 0; i < bins; ++i)
            t[i] = std::max(t[i], 1e-15f);
    }
    for (std::int32_t i = 0; i < bins; ++i)
        spectrum[i] = spectrum[i] / t[i];

    if (!target->HPSlopeOn) {
        // Fade in above the low limit; a limit within a quarter octave of Nyquist ends the
        // fade at the last bin.
        const auto m = static_cast<std::int32_t>(loIdx * std::pow(2.0, 0.25) - loIdx);
        // For loIdx 100, m is 18 and bins 100 to 117 are blended. A side with its slope on gets no
        // fade, as its ratio is meant to differ from 1 beyond the limit.
        for (std::int32_t i = 1; i <= m && loIdx + i - 1 < bins; ++i)
            blendTowardsOne(spectrum[loIdx + i - 1], i, m);
    }
    if (!target->LPSlopeOn) {
        const auto m = static_cast<std::int32_t>(hiIdx - hiIdx / std::pow(2.0, 0.25));
        for (std::int32_t i = 1; i <= m; ++i)
            blendTowardsOne(spectrum[hiIdx - i], i, m);
    }
    return OK;
}

// Works on levels in dB relative to 0 dB, so the spectrum's absolute level decides the limits
// found. The target is written at the very end and stays untouched on failure.
ERR_CODE findSpectrumEndPoints(
    targetParamS* target, const float* spectrum, std::int32_t bins, float minHz, std::int32_t sampleRate, bool inDb)
{
    if (spectrum == nullptr || bins < 10 || !(minHz >= 0.0f) || !isSupportedSampleRate(sampleRate)
        || minHz > static_cast<float>(sampleRate / 2) || target == nullptr)
        return FINDSPECTRUMENDPOINTS_INVALID_INDATA;

    const std::int32_t hr = sampleRate / 2;
    const float lowest = std::max(minHz, 12.0f);
    const auto minIdx = static_cast<std::int32_t>(lowest / static_cast<float>(hr) * static_cast<float>(bins - 1) + 0.5);

    const std::int32_t n = sampleRate / 20;
    auto s = htbAllocArray<double>(bins);
    auto fLin = htbAllocArray<double>(bins);
    auto dLin = htbAllocArray<double>(bins);
    auto g = htbAllocArray<double>(n);
    auto gv = htbAllocArray<double>(n);
    if (!s || !fLin || !dLin || !g || !gv)
        return FINDSPECTRUMENDPOINTS_MEM_ALLOC_ERR;

    for (std::int32_t i = 0; i < bins; ++i) {
        s[i] = inDb ? spectrum[i] : 10.0 * std::log10(static_cast<double>(spectrum[i]));
        fLin[i] = static_cast<double>(i) / (bins - 1) * hr;
    }
    // The level on a logarithmic axis from 1 Hz to Nyquist (n points), where the peak and
    // a dip below it are searched.
    const double octaves = logBase2(hr);
    for (std::int32_t i = 0; i < n; ++i)
        g[i] = std::pow(2.0, i * octaves / (n - 1));
    // Rounding in pow could put the last point just beyond the last bin, so it is set exactly.
    g[n - 1] = hr;
    spline_pchip_set(bins, fLin.get(), s.get(), dLin.get());
    spline_pchip_val(bins, fLin.get(), s.get(), dLin.get(), n, g.get(), gv.get());

    std::int32_t kLow = 1;
    while (kLow < n && std::abs(g[kLow] - lowest) <= std::abs(g[kLow - 1] - lowest))
        ++kLow;
    --kLow;
    const std::int32_t kPeak = kLow + findMaxIndexDouble(gv.get() + kLow, n - kLow);
    const double peak = gv[kPeak];

    // A deep dip (a one-octave mean more than 20 dB under the peak) below the peak, such
    // as a subwoofer's crossover gap, moves the start of the search up to it. A window
    // that would run past the last point is not tried.
    const auto w = static_cast<std::int32_t>(n / octaves);
    const double halfW = w * 0.5;
    double best = 1e11;
    std::int32_t centre = 0;
    const auto stop = static_cast<std::int32_t>(kPeak - halfW);
    for (auto start = static_cast<std::int32_t>(std::max(kLow - halfW, 0.0)); start < stop && start + w <= n;
         start += 2) {
        double sum = 0.0;
        for (std::int32_t k = start; k < start + w; ++k)
            sum += gv[k];
        if (sum < best) {
            best = sum;
            centre = start + w / 2;
        }
    }
    // If no window was tried, best is still 1e11, depth is hugely negative and the search starts
    // at minIdx.
    const double depth = peak - best / w;
    const auto dipIdx = static_cast<std::int32_t>(g[centre] / hr * (bins - 1) + 0.5);
    const std::int32_t startIdx = depth > 20.0 && dipIdx >= minIdx ? dipIdx : minIdx;

    std::int32_t firstPos = startIdx;
    for (std::int32_t i = startIdx; i < bins; ++i) {
        if (s[i] > 0.0) {
            firstPos = i;
            break;
        }
    }
    // With levels -20, -14, -8, -4, 1 from startIdx 10, firstPos is 14 and lo6 is 13; the walk
    // down from lo6 then sets lo12 to 11. If no bin exceeds 0 dB, lo6 stays at startIdx.
    std::int32_t lo6 = startIdx;
    for (std::int32_t i = startIdx; i < firstPos; ++i) {
        if (s[i] > -6.0) {
            lo6 = i;
            break;
        }
    }
    std::int32_t hi6 = bins - 1;
    for (std::int32_t i = bins - 1; i > lo6; --i) {
        if (s[i] > -6.0) {
            hi6 = i;
            break;
        }
    }
    std::int32_t lo12 = startIdx;
    for (std::int32_t i = lo6 - 1; i > startIdx; --i) {
        if (s[i] < -12.0) {
            lo12 = i;
            break;
        }
    }
    std::int32_t hi12 = bins - 1;
    for (std::int32_t i = bins - 1; i > hi6 + 1; --i) {
        if (s[i] > -12.0) {
            hi12 = i;
            break;
        }
    }

    float lowHz = static_cast<float>(lo12) / static_cast<float>(bins - 1) * static_cast<float>(hr);
    float highHz = static_cast<float>(hi12) / static_cast<float>(bins - 1) * static_cast<float>(hr);
    if (highHz > 19999.0f)
        highHz = 19900.0f;
    if (lowHz < 12.0f)
        lowHz = 12.0f;
    // This also catches a high limit below the low one, since the difference is then negative.
    if (highHz - lowHz < 20.0f) {
        lowHz = 12.0f;
        highHz = 19900.0f;
    }
    target->lowLimitHz = lowHz;
    target->highLimitHz = highHz;
    target->f_HP = lowHz;
    target->f_LP = highHz;
    target->HPorder = 4;
    target->LPorder = 4;
    return OK;
}

// Preset 1 appends to tgtBreakPoints without clearing it, so the list should be empty on entry;
// other presets clear it and report an error.
ERR_CODE createBreakpoints(std::int32_t preset, targetParamS* target)
{
    if (preset < 1 || target == nullptr || target->HPorder < 1 || target->f_HP < 0.0f || target->highLimitHz < 0.0f)
        return CREATEBREAKPOINTS_INVALID_INDATA;
    if (preset != 1) {
        target->tgtBreakPoints.clear();
        return CREATEBREAKPOINTS_UNKNOWN_PRESET;
    }

    const float c = -0.25f * std::log2(1000.0f);
    const auto order = static_cast<float>(target->HPorder);
    // Where the tilt line meets the high-pass asymptote 6*order*log2(f/f_HP) - 3 dB, plus 10 %.
    const float x
        = (3.0f - (c - 0.5f * std::log2(20.0f)) + 6.0f * order * std::log2(target->f_HP)) / (6.0f * order + 0.5f);
    // x is the base-2 logarithm of the crossing frequency. Order 4 and f_HP 40 Hz give x near
    // 5.53, a crossing near 46 Hz and a first point near 50.7 Hz. With f_HP 0, first becomes 0 and
    // the low limit takes over below.
    float first = std::pow(2.0f, x) * 1.1f;
    if (target->lowLimitHz >= first)
        first = target->lowLimitHz * 1.15f;
    const float top = 0.8f * target->highLimitHz;

    try {
        // A narrow band has no room for three rising points: limits of 100 and 120 Hz put top at
        // 96 Hz, so one point goes near 109.5 Hz.
        if (first >= top || first >= target->highLimitHz) {
            const float fm = geometricMean(target->lowLimitHz, target->highLimitHz);
            target->tgtBreakPoints.push_back(targetBreakPointS {fm, tiltLine(fm, c)});
        } else {
            const float fc = geometricMean(first, top);
            target->tgtBreakPoints.push_back(targetBreakPointS {first, tiltLine(first, c)});
            target->tgtBreakPoints.push_back(targetBreakPointS {fc, tiltLine(fc, c)});
            target->tgtBreakPoints.push_back(targetBreakPointS {top, tiltLine(top, c)});
        }
    } catch (const std::bad_alloc&) {
        // Points added before the failure stay in the list.
        return CREATEBREAKPOINTS_MEM_ALLOC_ERR;
    }
    return OK;
}

} // namespace halvotoolbox
