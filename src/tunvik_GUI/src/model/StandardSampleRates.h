#pragma once
// The standard sample rates of the system, shared by the project document (default topology,
// post-load consistency) and the audio side.

#include <cstdint>
#include <vector>

/**
 * 44100, 48000, 96000, 176400, 192000, 352800, 384000 in this order, ending before the first
 * rate above the runtime feature "296ccb508a080577" (highest standard rate, default 96000, so
 * by default 44100, 48000, 96000). Any thread.
 */
std::vector<std::uint32_t> getStandardSampleRates();
