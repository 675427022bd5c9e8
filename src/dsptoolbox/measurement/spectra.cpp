#include "dsptoolbox/measurement/spectra.h"

#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "platform/Fft.h"
#include "platform/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::HtbBuffer;

namespace {

// Output bins per block of the triangular smoothing (at least; a block is as long as the
// half width at its start when that is longer).
constexpr std::int32_t kMinSmoothBlock = 64;

// result[i] = weight[h]·Σ_{k=-h..h} (h+1-|k|)·s[i+k] for i = first … count-1, with h =
// halfWidth(i) and s held at its last value beyond the end. The triangle splits at i into
// a rising and a falling ramp, each a linear function of the bin, so each is
// a·Σs + Σ(t-i0)·s over its range: two running (prefix) sums in double per block of
// outputs, linear in the number of bins. The sums restart at every block, so values far
// from a window never enter its result through cancellation. h(i) and i - h(i) never
// decrease with i; sums holds 2·(blockMax + 2·h(count-1) + 2) doubles.
template <typename HalfWidth>
void smoothTriangular(const float* s, std::int32_t count, std::int32_t first, HalfWidth halfWidth, const float* weight,
    float* result, double* sums, std::int32_t blockMax)
{
    const std::int32_t last = count - 1;
    for (std::int32_t i0 = first; i0 < count;) {
        const std::int32_t block = std::min(std::max(kMinSmoothBlock, halfWidth(i0)), blockMax);
        const std::int32_t i1 = std::min(count, i0 + block);
        const std::int32_t lo = i0 - halfWidth(i0);
        const std::int32_t hi = (i1 - 1) + halfWidth(i1 - 1);
        const std::int32_t span = hi - lo + 1;
        double* p0 = sums; // p0[j] = Σ s[t],        t = lo … lo+j-1
        double* p1 = sums + span + 1; // p1[j] = Σ (t-i0)·s[t]
        p0[0] = 0.0;
        p1[0] = 0.0;
        for (std::int32_t j = 0; j < span; ++j) {
            const std::int32_t t = lo + j;
            const double v = s[std::min(t, last)];
            p0[j + 1] = p0[j] + v;
            p1[j + 1] = p1[j] + static_cast<double>(t - i0) * v;
        }
        for (std::int32_t i = i0; i < i1; ++i) {
            const std::int32_t h = halfWidth(i);
            const std::int32_t a = i - h - lo; // rising ramp: t = i-h … i, weight (h+1-(i-i0)) + (t-i0)
            const std::int32_t m = i + 1 - lo; // falling ramp: t = i+1 … i+h, weight (h+1+(i-i0)) - (t-i0)
            const std::int32_t b = i + h + 1 - lo;
            const double rise = static_cast<double>(h + 1 - (i - i0)) * (p0[m] - p0[a]) + (p1[m] - p1[a]);
            const double fall = static_cast<double>(h + 1 + (i - i0)) * (p0[b] - p0[m]) - (p1[b] - p1[m]);
            result[i] = static_cast<float>(weight[h] * (rise + fall));
        }
        i0 = i1;
    }
}

ERR_CODE finish(float* values, std::int32_t bins, bool inDb, bool power)
{
    if (!power)
        halvo::platform::vsSqrt(bins, values, values);
    if (!inDb)
        return OK;
    return power ? pwr2dB(values, bins, true) : abs2dB(values, bins, true);
}

ERR_CODE ensureOutput(float** out, std::int32_t bins)
{
    if (*out == nullptr) {
        *out = static_cast<float*>(htb_alloc(sizeof(float) * static_cast<std::uint64_t>(bins)));
        if (*out == nullptr)
            return IMP2SPECTRUM_MEM_ALLOC_ERR;
    }
    return OK;
}

} // namespace

ERR_CODE halvotoolbox::detail::SpectrumWorkspace::prepare()
{
    time = htbAllocArray<float>(n);
    freq = htbAllocArray<std::complex<float>>(bins);
    if (!time || !freq)
        return IMP2SPECTRUM_FFT_MEM_ALLOC_ERR;
    try {
        fft.emplace(n);
    } catch (const std::bad_alloc&) {
        return IMP2SPECTRUM_FFT_MEM_ALLOC_ERR;
    } catch (const std::exception&) {
        return IMP2SPECTRUM_FFT_SETUP_ERR;
    }
    return OK;
}

void halvotoolbox::detail::SpectrumWorkspace::addPower(
    const float* response, std::int32_t responseLength, float* power, bool accumulate)
{
    const std::int32_t take = std::min(responseLength, n);
    std::memcpy(time.get(), response, sizeof(float) * static_cast<std::size_t>(take));
    std::fill(time.get() + take, time.get() + n, 0.0f);
    fft->forward(time.get(), freq.get());
    for (std::int32_t k = 0; k < bins; ++k) {
        const float re = freq[k].real();
        const float im = freq[k].imag();
        const float p = re * re + im * im;
        power[k] = accumulate ? power[k] + p : p;
    }
}

ERR_CODE halvotoolbox::detail::SpectrumWorkspace::compute(
    const float* response, std::int32_t responseLength, float* out, bool inDb, bool power)
{
    addPower(response, responseLength, out, false);
    return finish(out, bins, inDb, power);
}

ERR_CODE imp2Spectrum(
    const float* response, std::int32_t responseLength, float** out, std::int32_t bins, bool inDb, bool power)
{
    const float* const one[] = {response};
    return impsToAvgSpectrum(one, 1, responseLength, out, bins, inDb, power);
}

ERR_CODE impsToAvgSpectrum(const float* const* responses, std::int32_t responseCount, std::int32_t responseLength,
    float** out, std::int32_t bins, bool inDb, bool power)
{
    if (responses == nullptr || out == nullptr || responseCount < 1 || responseLength < 5 || bins < 5)
        return IMP2SPECTRUM_INVALID_INPUT;
    if (std::any_of(responses, responses + responseCount, [](const float* r) { return r == nullptr; }))
        return IMP2SPECTRUM_INVALID_INPUT;
    if (ERR_CODE code = ensureOutput(out, bins); code != OK)
        return code;
    halvotoolbox::detail::SpectrumWorkspace spectrum(bins);
    if (ERR_CODE code = spectrum.prepare(); code != OK)
        return code;
    for (std::int32_t r = 0; r < responseCount; ++r)
        spectrum.addPower(responses[r], responseLength, *out, r > 0);
    if (responseCount > 1)
        halvo::platform::cblas_sscal(bins, 1.0f / static_cast<float>(responseCount), *out);
    return finish(*out, bins, inDb, power);
}

ERR_CODE octMagnSmooth(const float* spectrum, std::int32_t count, float** out, float fraction)
{
    if (fraction > 1.0f || fraction < 0.041f || spectrum == nullptr || out == nullptr || count < 8)
        return OCTMAGNSMOOTH_INVALID_INPUT;

    const float f = static_cast<float>(static_cast<double>(fraction) * 0.7071);
    std::int32_t tableLength = static_cast<std::int32_t>(std::floor(static_cast<float>(count) * f));
    if (tableLength % 2 == 0)
        --tableLength;
    HtbBuffer<float> weight = htbAllocArray<float>(tableLength);
    if (!weight || tableLength < 1)
        return OCTMAGNSMOOTH_MEM_ALLOC_ERR;
    for (std::int32_t h = 0; h < tableLength; ++h)
        weight[h] = static_cast<float>(1.0 / (static_cast<double>(h + 1) * (h + 1)));

    const bool separate = *out != nullptr && *out != spectrum;
    HtbBuffer<float> temporary;
    float* result = *out;
    if (!separate) {
        temporary = htbAllocArray<float>(count);
        if (!temporary)
            return OCTMAGNSMOOTH_MEM_ALLOC_ERR;
        result = temporary.get();
    }

    const std::int32_t kept = std::min(roundToInt(3.0f / f + 1.0f), count);
    std::memcpy(result, spectrum, sizeof(float) * static_cast<std::size_t>(kept));
    if (kept < count) {
        const auto halfWidth = [f](std::int32_t i) {
            const std::int32_t d = roundToInt(static_cast<float>(i) * f);
            const std::int32_t width = d % 2 != 0 ? d : d - 1;
            return (width - 1) / 2;
        };
        const std::int32_t widest = halfWidth(count - 1);
        const std::int32_t blockMax = std::max(kMinSmoothBlock, widest);
        HtbBuffer<double> sums = htbAllocArray<double>(2 * (static_cast<std::int64_t>(blockMax) + 2 * widest + 2));
        if (!sums)
            return OCTMAGNSMOOTH_MEM_ALLOC_ERR;
        smoothTriangular(spectrum, count, kept, halfWidth, weight.get(), result, sums.get(), blockMax);
    }

    if (separate)
        return OK;
    if (*out == spectrum) {
        std::memcpy(*out, result, sizeof(float) * static_cast<std::size_t>(count));
        return OK;
    }
    *out = temporary.release();
    return OK;
}

} // namespace halvotoolbox
