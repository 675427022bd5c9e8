/*
 * Splits the recording into equal channel blocks, filters a private copy of it and correlates the
 * stimulus with the beginning of each block to find where that channel's sweep arrives. Sizes are
 * checked before the buffers are made, and one lag buffer is reused channel after channel. The map
 * is cleared once filtering has worked, so earlier failures leave its old entries in place.
 */
#include "dsptoolbox/measurement/start_detection.h"

#include "dsptoolbox/measurement/zero_phase.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/xcorr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;
using halvotoolbox::htbAllocZeroed;

ERR_CODE detectDataStartIndicesInRec(const float* recording, std::int32_t recordingLength, const float* stimulus,
    std::int32_t stimulusLength, std::int32_t searchLength, std::int32_t lagCount, std::int32_t safetyMargin,
    std::int32_t period, std::int32_t periods, std::int32_t channels, std::int32_t sampleRate,
    std::map<std::uint32_t, std::int32_t>& starts, const std::map<std::uint32_t, bool>& /*subwooferFlags*/)
{
    if (recording == nullptr || stimulus == nullptr || channels < 1 || periods < 1 || period < 1 || lagCount < 1
        || searchLength < 1 || stimulusLength < 1 || sampleRate < 1 || lagCount > period)
        return DETECTDATASTARTINDICESINREC_INVALID_INPUT;
    // In 64 bits: block offsets of long multi-channel measurements exceed 2^31 when multiplied carelessly.
    const std::int64_t block = static_cast<std::int64_t>(period) * periods;
    // The first test covers the last search window, which may be longer than a block; the second
    // covers the blocks themselves. Together they also keep each begin offset within 32 bits for
    // the cast below.
    if ((channels - 1) * block + searchLength > recordingLength || block * channels > recordingLength)
        return DETECTDATASTARTINDICESINREC_INVALID_INPUT;

    auto lags = htbAllocZeroed<float>(lagCount);
    auto copy = htbAllocArray<float>(recordingLength);
    if (!lags || !copy)
        return DETECTDATASTARTINDICESINREC_MEM_ALLOC_ERR;
    std::memcpy(copy.get(), recording, sizeof(float) * static_cast<std::size_t>(recordingLength));
    // Zero phase matters here: a filter that delayed the copy would move the correlation peak and
    // with it the reported start.
    if (!halvotoolbox::filterZeroPhase(copy.get(), recordingLength, sampleRate, 35.0f, true))
        return DETECTDATASTARTINDICESINREC_HBQ_INIT_ERR;

    starts.clear();
    for (std::int32_t c = 0; c < channels; ++c) {
        const std::int64_t begin = c * block;
        float* out = lags.get();
        if (xcorr(stimulus, stimulusLength, copy.get() + begin, searchLength, &out, lagCount) != OK)
            return DETECTDATASTARTINDICESINREC_XCORR_FAILED;
        const std::int32_t peak = std::min(findMaxIndex(out, lagCount), findAbsMaxIndex(out, lagCount));
        const std::int32_t first = findFirstIndexAtLevel(out, peak, 0.6f * std::abs(out[peak]));
        // With begin 96000, first 30 and safetyMargin 50 the clamp gives 96000, not a sample of
        // the previous channel's block.
        starts[static_cast<std::uint32_t>(c)] = static_cast<std::int32_t>(begin + std::max(first - safetyMargin, 0));
    }
    return OK;
}

} // namespace halvotoolbox
