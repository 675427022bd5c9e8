#pragma once
// Clock-drift correction of recordings from a device with its own clock.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <map>

namespace halvotoolbox {

/**
 * Measures the ratio ρ of the actual to the nominal spacing of the sweeps in a recording
 * (ρ > 1: too many samples) from the positions of its first and its last sweep, and
 * resamples the whole recording by (outputRate/recordingRate)/ρ so that its timing
 * matches the stimulus at outputRate. When the rates are equal and |ρ-1| < |minFactor-1|
 * the result is an unchanged copy.
 *
 * - stimulus: one sweep of stimulusLength samples at outputRate; silence (at outputRate)
 *   follows every sweep; sweepCount >= 2 sweeps in the recording.
 * - *output must be null and *outputLength 0; on success they receive the corrected
 *   recording (htb_alloc) and its length; *factor receives ρ.
 * - subwooferFlags is handed on to the start detection, which does not read it.
 *
 * Codes: OK; TIMEDISTCORRECTION_INVALID_INPUT; _MEM_ALLOC_ERR; _HBQ_INIT_ERR;
 * _XCORR_FAILED; _RESAMPLING_FAILED; _MAXIDX_FAILED (peak at the lag window's edge);
 * _MAXCORR_PEAK_INDISTINCT (a second peak within 1.5 dB); _SIGNAL_START_DETECTION_FAILED;
 * _SIGNAL_APPEARS_TOO_LATE_IN_RECORDING; _TIME_DISTORTION_TOO_HIGH (|ρ-1| > |maxFactor-1|);
 * or resampl's code when the stimulus cannot be converted to the recording rate.
 * Reentrant.
 */
ERR_CODE timeDistCorrection(const float* recording, std::int32_t recordingLength, std::int32_t recordingRate,
    float** output, std::int32_t* outputLength, std::int32_t outputRate, const float* stimulus,
    std::int32_t stimulusLength, std::int32_t silence, std::int32_t sweepCount, double maxFactor, double minFactor,
    double* factor, const std::map<std::uint32_t, bool>& subwooferFlags);

} // namespace halvotoolbox
