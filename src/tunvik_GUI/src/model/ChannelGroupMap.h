#pragma once
// Channel groups: group id -> channel values. In the document's link groups the values are
// 1-based channel numbers under the keys 0, 1, 2, ...; in GroupsHolder and the channel-strip
// configuration they are 0-based channel indices.

#include <cstdint>
#include <map>
#include <vector>

using ChannelGroupMap = std::map<std::uint32_t, std::vector<std::uint32_t>>;

/** Copy of the list stored under key; empty when the map has no such key. */
std::vector<std::uint32_t> getGroupChannels(const ChannelGroupMap& map, std::uint32_t key);

/** The keys of a map keyed by unsigned 32-bit values, ascending. */
template <typename Map> std::vector<std::uint32_t> getMapKeys(const Map& map)
{
    std::vector<std::uint32_t> keys;
    keys.reserve(map.size());
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}
