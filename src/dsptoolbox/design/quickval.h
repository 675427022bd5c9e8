#pragma once
// Quick validation: how a channel will respond once its correction filter is in place,
// predicted from the measurements without measuring again, and the impulse response of a
// FIIR filter from which that prediction starts.
//
// Output convention of the toolbox: an output passed as a pointer to a block pointer is
// allocated with htb_alloc when null and then belongs to the caller (also when a later step
// fails); otherwise it must already hold the stated number of values. Reentrant.

#include "dsptoolbox/primitives/htb_errors.h"
#include "dsptoolbox/runtime/fiir.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * The first n samples of the filter's impulse response into *out; the filter is left at
 * rest (reset) so that it can be used again. Codes: OK; CREATEFIIRIMPULSERESPONSE_INVALID_INPUT
 * (n < 10, a null out or a pointer that is not a live Fiir); CREATEFIIRIMPULSERESPONSE_MEM_ALLOC_ERR.
 */
ERR_CODE createFiirImpulseResponse(Fiir* fiir, float** out, std::int32_t n);

/**
 * Predicts the corrected responses of one channel at `rate`:
 * - (*qvResponses)[i] = the first qvLen samples of responses[i] filtered by filterImpulse
 *   (filterLen samples; each response holds at least qvLen samples), *avgQvResponse their mean;
 * - (*qvSpectra)[i] = spectraDb[i] + filterSpectrumDb and *avgQvSpectrum = avgSpectrumDb +
 *   filterSpectrumDb, bin by bin (spectra in dB, spectrumLen bins each).
 * *qvResponses and *qvSpectra are arrays of count block pointers; each null pointer among
 * the outputs (the arrays themselves included) is allocated. bins and bins2 must equal
 * spectrumLen (odd, >= 1025); smoothOctaves must not exceed 2; inDb must be true.
 * Codes: OK; CREATEQUICKVALDATA_INVALID_INPUT; CREATEQUICKVALDATA_MEM_ALLOC_ERR; the codes of fftFilt.
 */
ERR_CODE createQuickValData(const float* filterImpulse, std::int32_t filterLen, const float* filterSpectrumDb,
    std::int32_t bins, const float* const* responses, std::int32_t count, std::int32_t responseLen,
    const float* avgSpectrumDb, const float* const* spectraDb, std::int32_t spectrumLen, float** avgQvResponse,
    float*** qvResponses, std::int32_t qvLen, float** avgQvSpectrum, float*** qvSpectra, std::int32_t bins2,
    float smoothOctaves, bool inDb, std::int32_t rate);

} // namespace halvotoolbox
