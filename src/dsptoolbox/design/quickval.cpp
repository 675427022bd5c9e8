/*
 * Predicts corrected responses by copying each measurement, running it in place through the
 * correction filter and averaging the results, while the dB spectra just get the filter's dB curve
 * added. A second entry point sends a unit impulse through a FIIR filter to obtain its impulse
 * response. Both check their arguments before they allocate, and they allocate just the output
 * blocks that are null, so a caller can reuse blocks from an earlier call.
 */
#include "dsptoolbox/design/quickval.h"

#include "dsptoolbox/measurement/fftfilt.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_primitives.h"

#include <algorithm>
#include <cstring>

namespace halvotoolbox {

namespace {

// *block, allocated with count values when null; false when memory runs out.
template <typename T> bool ensureBlock(T** block, std::int32_t count)
{
    // A block that already exists is kept without a check of its size, so it must have room for
    // count values.
    if (*block == nullptr)
        *block = static_cast<T*>(htb_alloc(sizeof(T) * static_cast<std::uint64_t>(count)));
    return *block != nullptr;
}

bool hasNull(const float* const* arrays, std::int32_t count)
{
    return std::any_of(arrays, arrays + count, [](const float* a) { return a == nullptr; });
}

} // namespace

ERR_CODE createFiirImpulseResponse(Fiir* fiir, float** out, std::int32_t n)
{
    if (n < 10 || out == nullptr || !fiir_isValid(fiir))
        return CREATEFIIRIMPULSERESPONSE_INVALID_INPUT;
    if (!ensureBlock(out, n))
        return CREATEFIIRIMPULSERESPONSE_MEM_ALLOC_ERR;
    float* response = *out;
    // The filter runs in place over the impulse, so the block must first hold 1 followed by zeros;
    // a reused block may carry old samples.
    std::fill(response, response + n, 0.0f);
    response[0] = 1.0f;
    fiir_process(fiir, response, response, static_cast<std::uint32_t>(n));
    // The reset clears the state left by this run. Nothing is reset before the run, so the filter
    // has to be at rest on entry.
    fiir_reset(fiir);
    return OK;
}

ERR_CODE createQuickValData(const float* filterImpulse, std::int32_t filterLen, const float* filterSpectrumDb,
    std::int32_t bins, const float* const* responses, std::int32_t count, std::int32_t responseLen,
    const float* avgSpectrumDb, const float* const* spectraDb, std::int32_t spectrumLen, float** avgQvResponse,
    float*** qvResponses, std::int32_t qvLen, float** avgQvSpectrum, float*** qvSpectra, std::int32_t bins2,
    float smoothOctaves, bool inDb, std::int32_t rate)
{
    // The hasNull calls stand last because they read count entries, which needs the null and count
    // tests first. The form !(smoothOctaves <= 2.0f) also turns NaN away. The parity and size
    // tests together make 1025 the smallest spectrumLen.
    if (responses == nullptr || filterImpulse == nullptr || filterSpectrumDb == nullptr || avgSpectrumDb == nullptr
        || spectraDb == nullptr || avgQvResponse == nullptr || qvResponses == nullptr || avgQvSpectrum == nullptr
        || qvSpectra == nullptr || filterLen < 8 || !(smoothOctaves <= 2.0f) || count < 1 || responseLen < 8
        || spectrumLen % 2 == 0 || spectrumLen < 1024 || qvLen < 8 || !isSupportedSampleRate(rate)
        || spectrumLen != bins2 || spectrumLen != bins || !inDb || hasNull(responses, count)
        || hasNull(spectraDb, count))
        return CREATEQUICKVALDATA_INVALID_INPUT;

    // Outputs that are missing; the pointer arrays start cleared so that a failure part-way
    // leaves only null or allocated entries for the caller to release.
    if (*qvResponses == nullptr) {
        if (!ensureBlock(qvResponses, count))
            return CREATEQUICKVALDATA_MEM_ALLOC_ERR;
        std::fill(*qvResponses, *qvResponses + count, nullptr);
    }
    if (*qvSpectra == nullptr) {
        if (!ensureBlock(qvSpectra, count))
            return CREATEQUICKVALDATA_MEM_ALLOC_ERR;
        std::fill(*qvSpectra, *qvSpectra + count, nullptr);
    }
    if (!ensureBlock(avgQvResponse, qvLen) || !ensureBlock(avgQvSpectrum, spectrumLen))
        return CREATEQUICKVALDATA_MEM_ALLOC_ERR;
    for (std::int32_t i = 0; i < count; ++i) {
        // With count 3 and entries {block, null, null}, two blocks are allocated and the first is
        // reused.
        if (!ensureBlock(&(*qvResponses)[i], qvLen) || !ensureBlock(&(*qvSpectra)[i], spectrumLen))
            return CREATEQUICKVALDATA_MEM_ALLOC_ERR;
    }
    // The mean response is summed with +=, so a reused block must start from zero.
    std::fill(*avgQvResponse, *avgQvResponse + qvLen, 0.0f);
    std::fill(*avgQvSpectrum, *avgQvSpectrum + spectrumLen, 0.0f);

    // Predicted responses: each measurement filtered by the correction. A response shorter
    // than qvLen counts as silent after its end.
    const std::int32_t copied = std::min(qvLen, responseLen);
    for (std::int32_t i = 0; i < count; ++i) {
        float* predicted = (*qvResponses)[i];
        std::memcpy(predicted, responses[i], sizeof(float) * static_cast<std::size_t>(copied));
        std::fill(predicted + copied, predicted + qvLen, 0.0f);
        float* inOut = predicted;
        // Input and output are the same block. A failure here leaves the responses before i
        // filtered and both averages at zero.
        const ERR_CODE code = fftFilt(&inOut, qvLen, filterImpulse, filterLen, &inOut, qvLen);
        if (code != OK)
            return code;
    }
    float* average = *avgQvResponse;
    for (std::int32_t i = 0; i < count; ++i)
        for (std::int32_t k = 0; k < qvLen; ++k)
            average[k] += (*qvResponses)[i][k];
    const float scale = static_cast<float>(1.0 / count);
    for (std::int32_t k = 0; k < qvLen; ++k)
        average[k] *= scale;

    // The correction adds its dB gain to the measured dB spectra.
    for (std::int32_t k = 0; k < spectrumLen; ++k)
        (*avgQvSpectrum)[k] = avgSpectrumDb[k] + filterSpectrumDb[k];
    for (std::int32_t i = 0; i < count; ++i)
        for (std::int32_t k = 0; k < spectrumLen; ++k)
            (*qvSpectra)[i][k] = spectraDb[i][k] + filterSpectrumDb[k];
    return OK;
}

} // namespace halvotoolbox
