/*
 * Finds where an impulse response begins and removes what lies before that point, either by
 * replacing the caller's block with a shorter one or by shifting the samples in place. Both
 * truncating functions check their arguments, find a start index and leave the replacement to one
 * shared helper. They differ in the search: one walks back from a fixed 7 % onset, the other
 * applies the caller's level to a filtered copy and subtracts a margin. The in-place variant
 * searches the unfiltered samples and keeps the length.
 */
#include "dsptoolbox/measurement/trunc_imp.h"

#include "dsptoolbox/measurement/zero_phase.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"

#include <cmath>
#include <cstring>

namespace halvotoolbox {

using halvotoolbox::htbAllocArray;

namespace {

// Written as positive comparisons, so a NaN level or margin fails the check.
bool isValidRequest(std::int32_t length, float level, float marginMs, std::int32_t sampleRate)
{
    return length >= 4 && level > 0.0f && level <= 1.0f && marginMs >= 0.0f && isSupportedSampleRate(sampleRate);
}

std::int32_t marginSamples(float marginMs, std::int32_t sampleRate)
{
    // Adding 0.5 before the truncating cast rounds to nearest, which holds because the margin is
    // never negative: 0.33 ms at 44100 Hz is 14.55 samples and gives 15.
    return static_cast<std::int32_t>(marginMs / 1000.0f * static_cast<float>(sampleRate) + 0.5f);
}

// Replaces the block by its samples from `start` on.
bool cutFront(float** response, std::int32_t* length, std::int32_t start, std::int32_t* cut)
{
    // Callers ensure 0 <= start < *length, so at least one sample is kept.
    const std::int32_t kept = *length - start;
    float* block = static_cast<float*>(htb_alloc(sizeof(float) * static_cast<std::uint64_t>(kept)));
    if (block == nullptr)
        return false;
    std::memcpy(block, *response + start, sizeof(float) * static_cast<std::size_t>(kept));
    // The old block goes only after the copy has succeeded, so a failed allocation leaves the
    // caller's data intact. Pointers into the old block are invalid from here on.
    htb_free(*response);
    *response = block;
    *length = kept;
    *cut = start;
    return true;
}

} // namespace

std::int32_t findImpulseStartIndex(const float* values, std::int32_t count)
{
    const std::int32_t peakIndex = findAbsMaxIndex(values, count);
    if (peakIndex < 0)
        return -1;
    const double peak = std::abs(values[peakIndex]);
    const auto onsetLevel = static_cast<float>(0.07 * peak);
    const auto quietLevel = static_cast<float>(0.01 * peak);
    std::int32_t k = count;
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::abs(values[i]) >= onsetLevel) {
            k = i;
            break;
        }
    }
    // Walks back from the onset to include the rise below 7 %. With a peak of 1.0 and samples
    // 0.005, 0.02, 0.08, 1.0, k is 2 and the result is 0, the first value under 0.01. In an
    // all-zero response nothing is below a quiet level of 0, so k = 0 is returned.
    for (std::int32_t j = std::min(k, count - 1); j >= 0; --j)
        if (std::abs(values[j]) < quietLevel)
            return j;
    return k;
}

ERR_CODE truncImpStartLevel(
    float** response, std::int32_t* length, float level, float marginMs, std::int32_t sampleRate, std::int32_t* cut)
{
    if (response == nullptr || *response == nullptr || length == nullptr || cut == nullptr || *length <= 3
        || !(level > 0.0f && level <= 1.0f) || !(marginMs >= 0.0f) || !isSupportedSampleRate(sampleRate))
        return TRUNCIMPSTARTLEVEL_INVALID_INPUT;
    const std::int32_t start = findImpulseStartIndex(*response, *length);
    if (start < 0 || start >= *length)
        return TRUNCIMPSTARTLEVEL_FAILED_TO_FIND_START_INDEX;
    return cutFront(response, length, start, cut) ? OK : TRUNCIMPSTARTLEVEL_MEM_ALLOC_ERR;
}

ERR_CODE truncImpStartToLevelUsingFilteredCopy(
    float** response, std::int32_t* length, float level, float marginMs, std::int32_t sampleRate, std::int32_t* cut)
{
    if (response == nullptr || *response == nullptr || length == nullptr || cut == nullptr
        || !isValidRequest(*length, level, marginMs, sampleRate))
        return TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_INVALID_INPUT;
    auto copy = htbAllocArray<float>(*length);
    if (!copy)
        return TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_MEM_ALLOC_ERR;
    std::memcpy(copy.get(), *response, sizeof(float) * static_cast<std::size_t>(*length));
    // Only the copy is filtered. Zero phase adds no delay, so an index found in it also applies to
    // the untouched response that is cut below.
    if (!halvotoolbox::filterZeroPhase(copy.get(), *length, sampleRate, 400.0f, false)
        || !halvotoolbox::filterZeroPhase(copy.get(), *length, sampleRate, 20.0f, true))
        return TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_HBQ_INIT_ERR;
    const std::int32_t onset = findFirstIndexAboveFraction(copy.get(), *length, level);
    const std::int32_t start = std::max(onset - marginSamples(marginMs, sampleRate), 0);
    if (start >= *length)
        return TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_FAILED_TO_FIND_START_INDEX;
    return cutFront(response, length, start, cut) ? OK : TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_MEM_ALLOC_ERR;
}

bool shiftImpulseToStart(float* values, std::int32_t count, float level, float marginMs, std::int32_t sampleRate)
{
    if (values == nullptr || !isValidRequest(count, level, marginMs, sampleRate))
        return false;
    const std::int32_t onset = findFirstIndexAboveFraction(values, count, level);
    if (onset < 0)
        return false;
    const std::int32_t start = std::max(onset - marginSamples(marginMs, sampleRate), 0);
    // A start of 0 needs no move and counts as success; the negative shift moves samples towards
    // the front.
    return start == 0 || shiftArray(values, count, -start);
}

} // namespace halvotoolbox
