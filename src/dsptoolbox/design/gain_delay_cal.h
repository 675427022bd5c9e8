#pragma once
// Gain and delay calibration of the corrected channels: a level correction per channel
// from how far it lies from its target, a delay per channel so that all arrive together,
// and the matching shift of the predicted (quick-validation) responses.
//
// The channel maps are keyed by channel index; maps passed by value are the caller's
// copies, the vectors they point to stay with the caller. All routines are reentrant.

#include "dsptoolbox/design/target.h"
#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <map>

namespace halvotoolbox {

/**
 * gains[channel] = the cut in dB that brings each channel to the level of the channel
 * furthest below its target: 0 dB for that channel (when it lies below its target), never
 * a boost, never more than 40 dB of cut. The level of a channel is its response's power
 * spectrum (65536-point FFT, 1/2-octave smoothing) relative to its target, averaged on a
 * log axis over the target's band (narrowed by a factor 1.333 at both ends when wider than
 * 3:1, at most 250 Hz for a subwoofer and 10 kHz otherwise, never below 1 Hz), plus
 * 20*log10(measuredGains[channel]).
 * Codes: OK; GAINCALIBRATION_INVALID_INPUT (fewer than 2 targets, rate not supported,
 * map sizes differ, a channel without response, target, measured gain or gains entry, or
 * a band that lies entirely below 1 Hz); the codes of the spectrum and target routines.
 * On failure gains holds the values computed so far.
 */
ERR_CODE gainCalibration(std::map<std::uint32_t, halvotoolbox::targetParamS*> targets,
    std::map<std::uint32_t, halvotoolbox::Vector<float>*> responses, std::map<std::uint32_t, float> measuredGains,
    std::map<std::uint32_t, float>& gains, std::map<std::uint32_t, bool> isSubwoofer, std::int32_t rate);

/**
 * Finds each response's onset (a steep start at its first peak, a slow rise of more than
 * 16 samples at 44.1 kHz at its start, blended in between; a subwoofer, band-limited to
 * 20 Hz … 1 kHz, where it first reaches 3 % of its peak), adds it to measuredDelays and
 * gives every channel the delay in ms that makes it arrive with the latest one
 * (delaysMs, emptied first; the latest channel gets 0). onsets receives the onset indices.
 * Codes: OK; DELAYCALIBRATION_INVALID_INPUT (fewer than 2 channels, rate not supported,
 * sizes differ, a null response or a channel without measured delay);
 * DELAYCALIBRATION_FAILED_TO_DETECT_IMP_RESP_MAX (no onset, or one outside 0 … rate-1);
 * DELAYCALIBRATION_MEM_ALLOC_ERR; DELAYCALIBRATION_HBQ_INIT_ERR. On failure delaysMs is
 * empty and onsets holds the channels done so far.
 */
ERR_CODE delayCalibration(std::map<std::uint32_t, halvotoolbox::Vector<float>*> responses,
    std::map<std::uint32_t, std::int32_t> measuredDelays, std::map<std::uint32_t, float>& delaysMs,
    std::map<std::uint32_t, std::int32_t>& onsets, const std::map<std::uint32_t, bool>& isSubwoofer, std::int32_t rate);

/**
 * Shifts responses 0 … n-1 in place so that their onsets (from delayCalibration) line up
 * with the latest one: each moves max(onsets) - onsets[channel] samples later, the samples
 * in front becoming 0 (all zero when the shift is not shorter than the response).
 * Codes: OK; APPLYDELAYCALTOQVIMPS_INVALID_INPUT (sizes differ, a channel 0 … n-1 missing
 * from either map, a null response); APPLYDELAYCALTOQVIMPS_MEM_ALLOC_ERR.
 */
ERR_CODE applyDelayCalToQvImps(
    std::map<std::uint32_t, halvotoolbox::Vector<float>*> responses, std::map<std::uint32_t, std::int32_t> onsets);

/** 1 when x > 0, else -1. */
std::int32_t signOf(float x);

} // namespace halvotoolbox
