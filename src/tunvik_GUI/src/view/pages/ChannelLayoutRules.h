#pragma once
// How the sound setup pages turn a device's output descriptions into the project's channel
// link groups and the configuration name: groups given by the device are kept; otherwise
// left and right channels are paired by their names.
//
// Threading: pure functions; any thread.

#include "audio/OutputChannelInfo.h"
#include "model/ChannelGroupMap.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <set>
#include <vector>

namespace channellayout {

/** A set of channel indices (0-based). */
using ChannelSet = std::set<std::uint32_t>;

/**
 * Key i -> the ascending 1-based channel numbers of sets[i]; indices at or above count are
 * left out. {0, 1}, {2}, {3, 4} with 5 channels give 0 -> [1, 2], 1 -> [3], 2 -> [4, 5].
 */
ChannelGroupMap makeChannelGroupLists(const std::vector<ChannelSet>& sets, std::uint32_t count);

/** The grouping of a device's outputs. */
struct ChannelLayout {
    ChannelGroupMap groups; // 1-based channel numbers under keys 0, 1, 2, ...; empty for none
    std::uint32_t subwoofers = 0;
    juce::String configurationName; // "N-s.s" unless the device names its system
};

/**
 * Full sound setup: device group ids kept when at least two are given; otherwise channels
 * paired by "left"/"right", then "l"/"r", in their names (case-insensitive), and every
 * channel without a partner stands as a group of its own. systemName replaces the
 * "5.1"-style configuration name when not empty.
 */
ChannelLayout layoutFromOutputs(
    const std::vector<halvo::audio::OutputChannelInfo>& outputs, const juce::String& systemName);

/**
 * Simplified sound setup: device group ids kept when any is given; otherwise only
 * "left"/"right" pairs (every "left" replaced) form groups. The name is always "N-s.s".
 */
ChannelLayout simplifiedLayoutFromOutputs(const std::vector<halvo::audio::OutputChannelInfo>& outputs);

} // namespace channellayout
