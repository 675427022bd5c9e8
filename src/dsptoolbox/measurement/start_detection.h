#pragma once
// Finds where each channel's first sweep begins in a multi-channel measurement recording.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <map>

namespace halvotoolbox {

/**
 * The recording holds `channels` blocks in channel order; channel c's block nominally
 * starts at c·period·periods (period = sweep + silence). For every channel the stimulus is
 * correlated with searchLength samples of the (zero-phase 35 Hz high-passed) recording
 * from that nominal start over lags 0..lagCount-1; the channel's start is the first lag at
 * which the correlation reaches 60 % of its peak (the earlier of the largest value and the
 * largest magnitude, so an inverted channel is found on its negative peak), less
 * safetyMargin and not before the block start.
 *
 * `starts` is cleared and receives one entry per channel (channel index -> start sample).
 * subwooferFlags is accepted for the callers' sake and not read.
 * Codes: OK; DETECTDATASTARTINDICESINREC_INVALID_INPUT (null arrays, non-positive counts,
 * lagCount > period, a recording too short for the blocks or the last search window);
 * DETECTDATASTARTINDICESINREC_MEM_ALLOC_ERR; DETECTDATASTARTINDICESINREC_HBQ_INIT_ERR;
 * DETECTDATASTARTINDICESINREC_XCORR_FAILED (the entries of earlier channels stay).
 * Reentrant.
 */
ERR_CODE detectDataStartIndicesInRec(const float* recording, std::int32_t recordingLength, const float* stimulus,
    std::int32_t stimulusLength, std::int32_t searchLength, std::int32_t lagCount, std::int32_t safetyMargin,
    std::int32_t period, std::int32_t periods, std::int32_t channels, std::int32_t sampleRate,
    std::map<std::uint32_t, std::int32_t>& starts, const std::map<std::uint32_t, bool>& subwooferFlags);

} // namespace halvotoolbox
