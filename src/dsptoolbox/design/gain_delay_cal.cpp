/*
 * Lines measured channels up in level and in time. For level, each response becomes a smoothed
 * power spectrum relative to its target, averaged in dB over one band, and the channels are then
 * cut to a common offset. For time, an onset is found per response, by its shape for full-range
 * channels and by a threshold after filtering for subwoofers, and becomes a delay in ms.
 * applyDelayCalToQvImps takes the onsets that delayCalibration finds, so it has to run after it.
 * No state is kept between calls.
 */
#include "dsptoolbox/design/gain_delay_cal.h"

#include "dsptoolbox/design/target_curve.h"
#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/spectrum_conv.h"
#include "dsptoolbox/runtime/hbq.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::HtbBuffer;
using halvotoolbox::targetParamS;
using halvotoolbox::Vector;

namespace {

constexpr std::int32_t kGainBins = 32769; // a 65536-point transform
constexpr std::int32_t kLogPoints = 1024;

// Level in dB of one channel relative to its target, averaged over its calibration band.
ERR_CODE levelAboveTarget(
    const Vector<float>& response, const targetParamS& target, bool subwoofer, std::int32_t rate, float& level)
{
    float* raw = nullptr;
    ERR_CODE code = imp2Spectrum(response.data, response.size, &raw, kGainBins, false, true);
    // Takes ownership before the code is checked, so a block handed back together with an error is
    // freed too.
    const HtbBuffer<float> spectrum(raw);
    if (code != OK)
        return code;
    if ((code = octMagnSmooth(raw, kGainBins, &raw, 0.5f)) != OK)
        return code;
    if ((code = applyTargetToSpectrum(raw, kGainBins, &target, rate)) != OK)
        return code;
    if ((code = pwr2dB(raw, kGainBins, false)) != OK)
        return code;
    double* logRaw = nullptr;
    int points = kLogPoints;
    code = linSpec2LogSpec(raw, kGainBins, &logRaw, &points, rate);
    const HtbBuffer<double> logSpectrum(logRaw);
    if (code != OK)
        return code;

    float low = target.lowLimitHz;
    float high = target.highLimitHz;
    // A 20 Hz … 20 kHz target has ratio 1000, so its edges move in to about 26.7 Hz and 15 kHz
    // before the cap below; a 60 … 150 Hz one (ratio 2.5) keeps its edges.
    if (high / low > 3.0f) {
        low *= 1.333f;
        high /= 1.333f;
    }
    high = std::min(high, subwoofer ? 250.0f : 10000.0f);
    // The cap can fall below the lower edge: a subwoofer target of 300 … 500 Hz gets high = 250,
    // and the octave 125 … 250 Hz is measured instead of an empty band.
    if (low >= high)
        low = high * 0.5f;
    // The log axis starts at 1 Hz: a band reaching below it is measured from 1 Hz.
    low = std::max(low, 1.0f);
    const float top = static_cast<float>(rate / 2);
    const std::int32_t iLo = freqToLogIndex(low, top, 1.0f, kLogPoints);
    const std::int32_t iHi = freqToLogIndex(std::min(high, 10000.0f), top, 1.0f, kLogPoints);
    if (iLo < 0 || iHi < iLo)
        return GAINCALIBRATION_INVALID_INPUT;

    // The points are evenly spaced in log frequency, so every octave of the band weighs the same;
    // over FFT bins the top octave would dominate.
    float sum = 0.0f;
    for (std::int32_t i = iLo; i <= iHi; ++i)
        sum += static_cast<float>(logRaw[i]);
    level = sum / static_cast<float>(iHi - iLo + 1);
    return OK;
}

// A channel without an entry counts as full-range, so isSubwoofer may list just the subwoofers.
bool lookUp(const std::map<std::uint32_t, bool>& flags, std::uint32_t channel)
{
    const auto it = flags.find(channel);
    return it != flags.end() && it->second;
}

// Index of the last sample of the climb from `start` over samples that do not shrink in
// magnitude and keep their sign; `start` when the climb runs to the end.
std::int32_t climbToPeak(const float* x, std::int32_t n, std::int32_t start)
{
    std::int32_t l = start;
    // From index 2 of 0.1, 0.5, 0.9, 1.0, 0.7 the climb stops at index 3. Equal neighbours
    // continue it, so a flat top yields its last sample.
    while (l + 1 < n && std::fabs(x[l + 1]) >= std::fabs(x[l]) && signOf(x[l + 1]) == signOf(x[l]))
        ++l;
    return l + 1 >= n ? start : l;
}

// Onset of a full-range response: steep starts at their first peak, slow rises at their
// start, linear blending in between. -1 when a search finds nothing.
std::int32_t fullRangeOnset(const float* x, std::int32_t n, std::int32_t rate)
{
    const std::int32_t pk = findAbsMaxIndex(x, n);
    const std::int32_t t = findFirstIndexAboveFraction(x, n, 0.25f);
    const std::int32_t first80 = findFirstIndexAboveFraction(x, n, 0.8f);
    if (pk < 0 || t < 0 || first80 < 0)
        return -1;
    const float m = std::fabs(x[pk]);
    std::int32_t s = t;
    // Walks back from the 25 % point to the nearest sample below 4 % of the peak, the foot of the
    // rise; without one, s stays at the 25 % point.
    for (std::int32_t i = t; i >= 0; --i) {
        if (std::fabs(x[i]) < 0.04f * m) {
            s = i;
            break;
        }
    }
    const std::int32_t l = climbToPeak(x, n, first80);
    const std::int32_t d = pk - s;
    // Scales the limits of 10 and 16 samples from 44.1 kHz to this rate; at 48 kHz they become 10
    // and 17.
    const float q = static_cast<float>(rate) / 44100.0f;
    const auto lo = static_cast<std::int32_t>(10.0f * q);
    const auto hi = static_cast<std::int32_t>(16.0f * q);
    if (d < lo)
        return l;
    if (d > hi)
        return s;
    // Equals l at d = lo and s at d = hi, so the onset does not jump at either limit. At 44.1 kHz
    // with s = 100 and pk = l = 113, d is 13 and the result is 113 + 3 · (-13) / 6 = 107, the
    // division truncating towards zero.
    return l + (d - lo) * (s - l) / (hi - lo);
}

// Onset of a subwoofer response: band-limited to 20 Hz … 1 kHz, where it first reaches
// 3 % of its peak. -2 when a section cannot be made.
std::int32_t subwooferOnset(float* x, std::int32_t n, std::int32_t rate)
{
    Hbq* lowPass = nullptr;
    Hbq* highPass = nullptr;
    if (!hbq_initUnity(&lowPass))
        return -2;
    // Owned at once, so that the return after a failed second init frees the first section.
    std::unique_ptr<Hbq, void (*)(Hbq*)> lp(lowPass, hbq_free);
    if (!hbq_initUnity(&highPass))
        return -2;
    std::unique_ptr<Hbq, void (*)(Hbq*)> hp(highPass, hbq_free);
    hbq_designLowPass(lowPass, static_cast<float>(rate), 1000.0f, 0.7f);
    hbq_designHighPass(highPass, static_cast<float>(rate), 20.0f, 0.7f);
    // Overwrites x, so the caller has to pass a scratch copy.
    hbq_process(lowPass, x, static_cast<std::uint32_t>(n));
    hbq_process(highPass, x, static_cast<std::uint32_t>(n));
    return findFirstIndexAboveFraction(x, n, 0.03f);
}

} // namespace

std::int32_t signOf(float x)
{
    return x > 0.0f ? 1 : -1;
}

ERR_CODE gainCalibration(std::map<std::uint32_t, targetParamS*> targets,
    std::map<std::uint32_t, Vector<float>*> responses, std::map<std::uint32_t, float> measuredGains,
    std::map<std::uint32_t, float>& gains, std::map<std::uint32_t, bool> isSubwoofer, std::int32_t rate)
{
    if (targets.size() < 2 || !isSupportedSampleRate(rate) || targets.size() != responses.size()
        || targets.size() != measuredGains.size() || targets.size() != gains.size())
        return GAINCALIBRATION_INVALID_INPUT;
    // The map sizes are equal, so finding each response key in the other maps proves the key sets
    // identical; the operator[] lookups below therefore never insert an entry or yield a null
    // target.
    for (const auto& [channel, response] : responses) {
        const auto target = targets.find(channel);
        if (response == nullptr || target == targets.end() || target->second == nullptr
            || measuredGains.count(channel) == 0 || gains.count(channel) == 0)
            return GAINCALIBRATION_INVALID_INPUT;
    }

    for (const auto& [channel, response] : responses) {
        float level = 0.0f;
        const ERR_CODE code = levelAboveTarget(*response, *targets[channel], lookUp(isSubwoofer, channel), rate, level);
        if (code != OK)
            return code;
        gains[channel] = 20.0f * std::log10(measuredGains[channel]) + level;
    }

    // Cut every channel down to the one furthest below its target; no boost, at most 40 dB.
    float m = 0.0f;
    // Levels of +3 and -2 dB become -3 and 2 with m = 2, giving gains of -5 and 0 dB. When all
    // channels lie above their targets m stays 0, so +3 and +5 dB give -3 and -5 dB. The final m
    // is known only after this whole pass, hence the second loop.
    for (auto& entry : gains) {
        entry.second = -entry.second;
        m = std::max(m, entry.second);
    }
    for (auto& entry : gains)
        entry.second = std::max(entry.second - m, -40.0f);
    return OK;
}

ERR_CODE delayCalibration(std::map<std::uint32_t, Vector<float>*> responses,
    std::map<std::uint32_t, std::int32_t> measuredDelays, std::map<std::uint32_t, float>& delaysMs,
    std::map<std::uint32_t, std::int32_t>& onsets, const std::map<std::uint32_t, bool>& isSubwoofer, std::int32_t rate)
{
    if (measuredDelays.size() < 2 || !isSupportedSampleRate(rate) || responses.size() != measuredDelays.size())
        return DELAYCALIBRATION_INVALID_INPUT;
    for (const auto& [channel, response] : responses) {
        if (response == nullptr || measuredDelays.count(channel) == 0)
            return DELAYCALIBRATION_INVALID_INPUT;
    }
    delaysMs.clear();

    for (const auto& [channel, response] : responses) {
        const std::int32_t n = std::max(response->size, 0);
        // The onset search may filter its input, so it runs on a copy and the caller's response
        // stays unchanged.
        auto copy = htbAllocArray<float>(n);
        if (!copy)
            return DELAYCALIBRATION_MEM_ALLOC_ERR;
        if (n > 0)
            std::memcpy(copy.get(), response->data, static_cast<std::size_t>(n) * sizeof(float));

        std::int32_t onset;
        if (lookUp(isSubwoofer, channel)) {
            onset = subwooferOnset(copy.get(), n, rate);
            if (onset == -2)
                return DELAYCALIBRATION_HBQ_INIT_ERR;
        } else {
            onset = fullRangeOnset(copy.get(), n, rate);
        }
        // Catches the -1 of either search, and treats an onset one second or more into the
        // response as a failed detection.
        if (onset < 0 || onset >= rate)
            return DELAYCALIBRATION_FAILED_TO_DETECT_IMP_RESP_MAX;
        measuredDelays[channel] += onset;
        onsets[channel] = onset;
    }

    std::int32_t latest = 0;
    for (const auto& entry : measuredDelays)
        latest = std::max(latest, entry.second);
    // With totals of 480 and 960 samples at 48 kHz, the first channel is delayed by 10 ms and the
    // second by 0.
    for (const auto& [channel, delay] : measuredDelays)
        delaysMs[channel] = static_cast<float>(latest - delay) / static_cast<float>(rate) * 1000.0f;
    return OK;
}

ERR_CODE applyDelayCalToQvImps(
    std::map<std::uint32_t, Vector<float>*> responses, std::map<std::uint32_t, std::int32_t> onsets)
{
    if (responses.size() != onsets.size())
        return APPLYDELAYCALTOQVIMPS_INVALID_INPUT;
    const auto n = static_cast<std::int32_t>(responses.size());
    // Maps of n entries that contain 0 … n-1 can hold no other keys. The whole check precedes the
    // first shift, so rejected input leaves the responses unmodified.
    for (std::int32_t channel = 0; channel < n; ++channel) {
        const auto ch = static_cast<std::uint32_t>(channel);
        if (responses.count(ch) == 0 || responses[ch] == nullptr || onsets.count(ch) == 0)
            return APPLYDELAYCALTOQVIMPS_INVALID_INPUT;
    }
    auto shifts = htbAllocArray<std::int32_t>(n);
    if (!shifts)
        return APPLYDELAYCALTOQVIMPS_MEM_ALLOC_ERR;

    std::int32_t latest = 0;
    for (std::int32_t channel = 0; channel < n; ++channel) {
        shifts[channel] = onsets[static_cast<std::uint32_t>(channel)];
        latest = channel == 0 ? shifts[channel] : std::max(latest, shifts[channel]);
    }
    for (std::int32_t channel = 0; channel < n; ++channel) {
        const std::int32_t k = latest - shifts[channel];
        Vector<float>& r = *responses[static_cast<std::uint32_t>(channel)];
        if (k <= 0 || r.size <= 0)
            continue;
        if (k >= r.size) {
            std::fill(r.data, r.data + r.size, 0.0f);
            continue;
        }
        // The ranges can overlap, hence memmove, and the move must precede the fill, which
        // overwrites the first k samples. Onsets of 100 and 130 shift the first response by 30
        // samples, and its last 30 are dropped.
        std::memmove(r.data + k, r.data, static_cast<std::size_t>(r.size - k) * sizeof(float));
        std::fill(r.data, r.data + k, 0.0f);
    }
    return OK;
}

} // namespace halvotoolbox
