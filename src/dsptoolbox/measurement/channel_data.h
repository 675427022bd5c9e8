#pragma once
// A channel's data from all its measurements: the average power spectrum of its impulse
// responses, smoothed to a fraction of an octave, and the average of its responses after
// aligning them in time.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * - responses: responseCount (>= 1) responses of responseLength (>= 8) samples; aligned in
 *   place when there are several; delays (one per response) grow by the shifts applied.
 * - *avgImpulse: avgImpulseLength (1..responseLength) samples, the mean of the aligned
 *   responses' starts; *avgSpectrum: bins (odd, >= 1024) values from 0 Hz to sampleRate/2,
 *   the mean power spectrum (taken before the alignment), smoothed to smoothingFraction
 *   octaves when above 0.005 and converted to dB (1e-9 offset) when inDb. Both are
 *   allocated with htb_alloc when null and stay with the caller whatever the result.
 * - alignAtBaseRate picks timeAlignAtBaseRate over timeAlign; isSubwoofer is the
 *   alignment's `wide` flag.
 * Codes: OK; CREATECHANNELDATA_INVALID_INPUT (also smoothingFraction > 2 and null arrays,
 * before anything is allocated); CREATECHANNELDATA_MEM_ALLOC_ERR; and the codes of
 * imp2Spectrum, octMagnSmooth, the alignment and pwr2dB. Reentrant.
 */
ERR_CODE createChannelData(float** responses, std::int32_t responseCount, std::int32_t responseLength,
    std::int32_t* delays, float** avgImpulse, std::int32_t avgImpulseLength, float** avgSpectrum, std::int32_t bins,
    float smoothingFraction, bool inDb, bool alignAtBaseRate, std::int32_t sampleRate, bool isSubwoofer);

/**
 * As above, and also each response's own power spectrum, smoothed and converted like the
 * average, into responseSpectra[i] (an array of responseCount pointers; null entries are
 * allocated with htb_alloc and belong to the caller).
 */
ERR_CODE createChannelData(float** responses, std::int32_t responseCount, std::int32_t responseLength,
    std::int32_t* delays, float** avgImpulse, std::int32_t avgImpulseLength, float** avgSpectrum,
    float** responseSpectra, std::int32_t bins, float smoothingFraction, bool inDb, bool alignAtBaseRate,
    std::int32_t sampleRate, bool isSubwoofer);

} // namespace halvotoolbox
