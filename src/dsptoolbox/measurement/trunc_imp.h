#pragma once
// Cutting away the silence and noise in front of an impulse response's direct sound.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * Start of a response: with k the first index reaching 7 % of the absolute peak, the last
 * index at or before k that lies below 1 % of it (k when there is none). values non-null,
 * count >= 1.
 */
std::int32_t findImpulseStartIndex(const float* values, std::int32_t count);

/**
 * Cuts *response (a block from htb_alloc of *length samples) at findImpulseStartIndex:
 * the block is replaced by a new one with the samples from the start on, *length shrinks
 * and *cut receives the number of samples removed. level (0 < level <= 1) and marginMs
 * (>= 0) are checked but not used. Codes: OK; TRUNCIMPSTARTLEVEL_INVALID_INPUT (also for
 * *length <= 3 and unsupported rates); _FAILED_TO_FIND_START_INDEX; _MEM_ALLOC_ERR.
 * On failure the caller's block, *length and *cut are unchanged.
 */
ERR_CODE truncImpStartLevel(
    float** response, std::int32_t* length, float level, float marginMs, std::int32_t sampleRate, std::int32_t* cut);

/**
 * As truncImpStartLevel, with the start found on a copy band-limited to 20..400 Hz
 * (zero-phase second-order sections): the first sample reaching `level` times the copy's
 * absolute peak, less marginMs (rounded to samples), not before 0.
 * Codes: OK; TRUNCIMPSTARTTOLEVELUSINGFILTEREDCOPY_INVALID_INPUT (*length < 4, level
 * outside (0, 1], marginMs < 0, unsupported rate); _HBQ_INIT_ERR;
 * _FAILED_TO_FIND_START_INDEX; _MEM_ALLOC_ERR.
 */
ERR_CODE truncImpStartToLevelUsingFilteredCopy(
    float** response, std::int32_t* length, float level, float marginMs, std::int32_t sampleRate, std::int32_t* cut);

/**
 * Moves a response in place so that its first sample reaching `level` times its absolute
 * peak, less marginMs, comes to index 0; zeros enter at the end. False for invalid
 * arguments (as truncImpStartToLevelUsingFilteredCopy) or when no such sample exists.
 */
bool shiftImpulseToStart(float* values, std::int32_t count, float level, float marginMs, std::int32_t sampleRate);

} // namespace halvotoolbox
