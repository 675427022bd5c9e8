#pragma once
// From a recorded sweep to an impulse response: the usability check of a recording and
// the deconvolution of one channel's sweep periods into its normalised impulse response.
// Both routines are reentrant; the per-channel jobs run rec2Imp for several channels at once.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * Rejects unusable recordings. Sample 0 is not examined (but counts for the level).
 * CHECKREC_RECORDING_CONTAINS_NAN at the first NaN; CHECKREC_REC_LEVEL_TOO_LOW when the
 * RMS is below -35 dBFS or the peak below -30 dBFS; CHECKREC_TOO_MANY_CLIPPED_SAMPLES when
 * more than 2 consecutive or more than 10 samples in all reach 0.9999; CHECKREC_INVALID_INPUT
 * for null samples or count < 1.
 */
ERR_CODE checkRec(const float* samples, std::int32_t count);

/**
 * Deconvolves the `periods` sweep periods of a channel's recording (each stimulusLength
 * sweep samples followed by `silence`; the sweep and the first tailLength samples of its
 * silence are analysed) by the stimulus, averages them, finds where the response starts
 * and cuts impulseLength samples from 0.01 s before it; the level is then normalised with
 * pwrNormalizeLog over 16 Hz .. 20 kHz (250 Hz for a subwoofer).
 *
 * - *impulse must be null; it receives a block of impulseLength floats from htb_alloc that
 *   stays with the caller whatever the result (the caller frees it on failure).
 * - *startOffset grows by the cut position relative to the recording's start (negative
 *   when leading zeros were added); *gain receives the normalisation divisor.
 * - flatAboveHz: above it the stimulus magnitude is held constant for the inversion; it
 *   must lie above the transform's first bin and not above sampleRate/2.
 *
 * Codes: OK or pwrNormalizeLog's; REC2IMP_INVALID_INPUT (also for a NaN or infinite
 * sample in the recording or the stimulus, a stimulus without energy in some bin of the
 * transform, and, as a last guard, a response that is not finite); REC2IMP_FFT_MEM_ALLOC_ERR;
 * REC2IMP_MEM_ALLOC_ERR; REC2IMP_FFT_SETUP_ERR; REC2IMP_IMP_START_IDX_DETECTION_ERROR;
 * REC2IMP_IMP_START_IDX_IS_NEGATIVE (the dominant peak lies at a negative time);
 * REC2IMP_HBQ_INIT_ERR.
 */
ERR_CODE rec2Imp(const float* recording, std::int32_t recordingLength, const float* stimulus,
    std::int32_t stimulusLength, std::int32_t silence, std::int32_t tailLength, std::int32_t periods,
    std::int32_t sampleRate, double flatAboveHz, float** impulse, std::int32_t impulseLength, std::int32_t* startOffset,
    float* gain, bool isSubwoofer);

} // namespace halvotoolbox
