/*
 * Reduces a channel's impulse responses to one average power spectrum and one average impulse.
 * Spectra are computed and summed from the responses as they arrive; only then are the responses
 * aligned in place, and their starts are summed into the impulse. Smoothing and the optional dB
 * step follow the summing, so the averaging works on plain power values. The overload without
 * per-response spectra forwards to the full one with a null array.
 */
#include "dsptoolbox/measurement/channel_data.h"

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/measurement/time_align.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "platform/VectorMath.h"

#include <algorithm>
#include <cstring>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;

namespace {

// In octaves. The comparison is strict, so a fraction of exactly 0.005, zero or below leaves a
// spectrum unsmoothed.
constexpr float noSmoothingBelow = 0.005f;

// A block supplied by the caller is used as it is, without a check of its size; only a null
// pointer is replaced.
bool allocateOutput(float** out, std::int32_t count)
{
    if (*out == nullptr)
        *out = static_cast<float*>(htb_alloc(sizeof(float) * static_cast<std::uint64_t>(count)));
    return *out != nullptr;
}

ERR_CODE smooth(float** spectrum, std::int32_t bins, float fraction)
{
    return fraction > noSmoothingBelow ? octMagnSmooth(*spectrum, bins, spectrum, fraction) : OK;
}

} // namespace

ERR_CODE createChannelData(float** responses, std::int32_t responseCount, std::int32_t responseLength,
    std::int32_t* delays, float** avgImpulse, std::int32_t avgImpulseLength, float** avgSpectrum,
    float** responseSpectra, std::int32_t bins, float smoothingFraction, bool inDb, bool alignAtBaseRate,
    std::int32_t sampleRate, bool isSubwoofer)
{
    // The negated comparison also turns away a NaN fraction. An odd count such as 1025 gives 1024
    // equal steps with both 0 Hz and half the sample rate on a bin.
    if (!(smoothingFraction <= 2.0f) || responseCount < 1 || responseLength < 8 || bins % 2 == 0 || bins < 1024
        || avgImpulseLength > responseLength || avgImpulseLength < 1 || responses == nullptr || delays == nullptr
        || avgImpulse == nullptr || avgSpectrum == nullptr
        || std::any_of(responses, responses + responseCount, [](const float* r) { return r == nullptr; }))
        return CREATECHANNELDATA_INVALID_INPUT;

    auto scratch = htbAllocArray<float>(bins);
    if (!allocateOutput(avgSpectrum, bins) || !allocateOutput(avgImpulse, avgImpulseLength) || !scratch)
        return CREATECHANNELDATA_MEM_ALLOC_ERR;
    if (responseSpectra != nullptr) {
        for (std::int32_t i = 0; i < responseCount; ++i)
            if (!allocateOutput(&responseSpectra[i], bins))
                return CREATECHANNELDATA_MEM_ALLOC_ERR;
    }
    // Both outputs are built by adding into them, so old contents of a caller's block must be
    // cleared first.
    std::fill(*avgSpectrum, *avgSpectrum + bins, 0.0f);
    std::fill(*avgImpulse, *avgImpulse + avgImpulseLength, 0.0f);

    for (std::int32_t i = 0; i < responseCount; ++i) {
        // Without per-response output, a single scratch spectrum is overwritten in each round,
        // which is enough because it is added to the sum at once.
        float* spectrum = responseSpectra != nullptr ? responseSpectra[i] : scratch.get();
        if (ERR_CODE code = imp2Spectrum(responses[i], responseLength, &spectrum, bins, false, true); code != OK)
            return code;
        halvo::platform::vsAdd(bins, *avgSpectrum, spectrum, *avgSpectrum);
    }
    // One weight serves both averages: with 4 responses each sum is multiplied by 0.25.
    const auto g = static_cast<float>(1.0 / responseCount);
    halvo::platform::cblas_sscal(bins, g, *avgSpectrum);
    if (ERR_CODE code = smooth(avgSpectrum, bins, smoothingFraction); code != OK)
        return code;
    // Individual spectra are smoothed only now, after their raw values have gone into the average;
    // otherwise the average would be smoothed twice.
    for (std::int32_t i = 0; responseSpectra != nullptr && i < responseCount; ++i) {
        ERR_CODE code = smooth(&responseSpectra[i], bins, smoothingFraction);
        if (code == OK && inDb)
            code = pwr2dB(responseSpectra[i], bins, true);
        if (code != OK)
            return code;
    }

    // A single response has nothing to be aligned with, so it and its delay stay untouched.
    if (responseCount > 1) {
        const ERR_CODE code = alignAtBaseRate
            ? timeAlignAtBaseRate(responses, delays, responseCount, responseLength, sampleRate, isSubwoofer)
            : timeAlign(responses, delays, responseCount, responseLength, sampleRate, isSubwoofer);
        if (code != OK)
            return code;
    }
    for (std::int32_t i = 0; i < responseCount; ++i)
        halvo::platform::vsAdd(avgImpulseLength, *avgImpulse, responses[i], *avgImpulse);
    halvo::platform::cblas_sscal(avgImpulseLength, g, *avgImpulse);

    // Conversion comes last because the mean is one of powers: 1 and 0.01 average to 0.505, about
    // -3 dB, whereas averaging their dB values would give -10.
    return inDb ? pwr2dB(*avgSpectrum, bins, true) : OK;
}

ERR_CODE createChannelData(float** responses, std::int32_t responseCount, std::int32_t responseLength,
    std::int32_t* delays, float** avgImpulse, std::int32_t avgImpulseLength, float** avgSpectrum, std::int32_t bins,
    float smoothingFraction, bool inDb, bool alignAtBaseRate, std::int32_t sampleRate, bool isSubwoofer)
{
    return createChannelData(responses, responseCount, responseLength, delays, avgImpulse, avgImpulseLength,
        avgSpectrum, nullptr, bins, smoothingFraction, inDb, alignAtBaseRate, sampleRate, isSubwoofer);
}

} // namespace halvotoolbox
