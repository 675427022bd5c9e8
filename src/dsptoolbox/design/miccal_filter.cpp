/*
 * Turns a microphone's calibration curve into an FIR that cancels its deviation. The curve is
 * checked, fitted to 0 Hz … Nyquist and levelled, then interpolated as power on an even frequency
 * grid; the inverse is limited, smoothed and made into a minimum-phase filter with a faded end.
 * validateMicCalCurve can be called alone as an acceptance test, and designMicCalFilter relies on
 * its order and range checks for the interpolation and the inversion.
 */
#include "dsptoolbox/design/miccal_filter.h"

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/halfwindow.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/interpolation.h"
#include "dsptoolbox/primitives/spectrum_conv.h"
#include "dsptoolbox/primitives/xcorr.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::targetBreakPointS;

bool validateMicCalCurve(std::vector<targetBreakPointS> points)
{
    if (points.size() < 8)
        return false;
    // Each start value fails its own bound at the end, so gains that all lie below -200 dB or
    // above 1000 dB are still refused.
    float largest = -200.0f;
    float smallest = 1000.0f;
    float previous = -1.0f;
    for (const targetBreakPointS& p : points) {
        // A NaN or infinite value would slip through the comparisons below and end up as a
        // NaN filter applied to every recording.
        if (!std::isfinite(p.freq) || !std::isfinite(p.gain) || !(p.freq > previous))
            return false;
        previous = p.freq;
        largest = std::max(largest, p.gain);
        smallest = std::min(smallest, p.gain);
    }
    const float first = points.front().freq;
    const float last = points.back().freq;
    return first >= 0.0f && first <= 5000.0f && last >= 10000.0f && last <= 192000.0f && largest >= -100.0f
        && largest <= 100.0f && smallest >= -200.0f && smallest <= 100.0f;
}

namespace {

// The curve on the design's range: sorted, cut at Nyquist, held flat to 0 Hz and to
// Nyquist, levelled to 0 dB mean between 100 Hz and 8 kHz. False when fewer than two
// points lie at or below Nyquist.
bool prepareCurve(std::vector<targetBreakPointS>& points, float nyquist)
{
    std::sort(points.begin(), points.end(),
        [](const targetBreakPointS& a, const targetBreakPointS& b) { return a.freq < b.freq; });
    while (!points.empty() && points.back().freq > nyquist)
        points.pop_back();
    if (points.size() < 2)
        return false;
    // With both end points present the spline is not evaluated outside its points. At 44.1 kHz a
    // curve ending at 20 and 24 kHz loses the latter and holds the 20 kHz gain up to 22050 Hz.
    if (points.front().freq != 0.0f)
        points.insert(points.begin(), targetBreakPointS {0.0f, points.front().gain});
    if (points.back().freq != nyquist)
        points.push_back(targetBreakPointS {nyquist, points.back().gain});

    // The mean is taken over points, not bandwidth, so closely spaced points weigh more. Gains of
    // 2 and 4 dB in the band take 3 dB off the whole curve; with no point in the band it keeps its
    // level.
    float sum = 0.0f;
    int count = 0;
    for (const targetBreakPointS& p : points) {
        if (p.freq > 100.0f && p.freq < 8000.0f) {
            sum += p.gain;
            ++count;
        }
    }
    if (count > 0) {
        const float mean = sum / static_cast<float>(count);
        for (targetBreakPointS& p : points)
            p.gain -= mean;
    }
    return true;
}

} // namespace

ERR_CODE designMicCalFilter(
    float** out, std::int32_t length, std::vector<targetBreakPointS> points, std::int32_t sampleRate)
{
    if (out == nullptr || length < 10 || points.size() < 2 || !isSupportedSampleRate(sampleRate)
        || !validateMicCalCurve(points))
        return DESIGNMICCALFILTER_INVALID_INPUT;
    const std::int32_t lengthFft = nextFftSize(length);
    if (lengthFft == 0)
        return DESIGNMICCALFILTER_INVALID_INPUT;
    // The larger of two needs: the sample rate sets a resolution that a short filter must not
    // coarsen, and a long filter needs a spectrum of at least its own FFT size.
    const std::int32_t bins = std::max(nextFftSize(sampleRate) / 2 + 1, lengthFft / 2 + 1);
    const std::int32_t half = sampleRate / 2;

    try {
        if (!prepareCurve(points, static_cast<float>(half)))
            return DESIGNMICCALFILTER_INVALID_INPUT;
    } catch (const std::bad_alloc&) {
        return DESIGNMICCALFILTER_MEM_ALLOC_ERROR;
    }

    const auto n = static_cast<std::int32_t>(points.size());
    auto freq = htbAllocArray<double>(n);
    auto power = htbAllocArray<double>(n);
    auto slopes = htbAllocArray<double>(n);
    auto grid = htbAllocArray<double>(bins);
    auto values = htbAllocArray<double>(bins);
    auto spectrumBlock = htbAllocArray<float>(bins);
    if (!freq || !power || !slopes || !grid || !values || !spectrumBlock)
        return DESIGNMICCALFILTER_MEM_ALLOC_ERROR;
    if (*out == nullptr) {
        *out = static_cast<float*>(htb_alloc(static_cast<std::uint64_t>(length) * sizeof(float)));
        if (*out == nullptr)
            return DESIGNMICCALFILTER_MEM_ALLOC_ERROR;
    }

    // Gains and their mean lie in -200 … 100 dB, so levelled gains stay within ±300 dB: powers of
    // 1e-30 … 1e30, which fit a float, as do their inverses.
    for (std::int32_t i = 0; i < n; ++i) {
        freq[i] = points[i].freq;
        power[i] = std::pow(10.0, points[i].gain / 10.0);
    }
    for (std::int32_t i = 0; i < bins; ++i)
        grid[i] = static_cast<double>(i) / (bins - 1) * half;
    // The slopes must be set before they are evaluated. This kind of interpolation does not
    // overshoot its points, so the values stay positive and can be inverted.
    spline_pchip_set(n, freq.get(), power.get(), slopes.get());
    spline_pchip_val(n, freq.get(), power.get(), slopes.get(), bins, grid.get(), values.get());

    // The correction's power response, its large boosts limited (the result of the clip
    // is not needed: with these constant arguments it cannot fail on valid data).
    float* spectrum = spectrumBlock.get();
    for (std::int32_t i = 0; i < bins; ++i)
        spectrum[i] = 1.0f / static_cast<float>(values[i]);
    // Limited before smoothing, so that a deep notch in the curve cannot spread a huge boost to
    // its neighbours. A microphone 30 dB down asks for +30 dB and gets 18 dB.
    softClipSpectrum(&spectrum, bins, 15.0f, 25.0f, 18.0f, "pwr");
    ERR_CODE code = octMagnSmooth(spectrum, bins, &spectrum, 1.0f / 6.0f);
    if (code != OK)
        return code;
    // Power becomes magnitude, which magn2MinPhase takes; the smoothing above had to work on
    // power.
    for (std::int32_t i = 0; i < bins; ++i)
        spectrum[i] = std::sqrt(spectrum[i]);

    std::int32_t taps = length;
    code = magn2MinPhase(spectrum, bins, out, &taps);
    if (code != OK)
        return code;
    // The fade keeps the cut at the last tap from being an abrupt step; 4096 taps fade over 409.
    return applyHalfWindow(*out, length, length / 10, false);
}

} // namespace halvotoolbox
