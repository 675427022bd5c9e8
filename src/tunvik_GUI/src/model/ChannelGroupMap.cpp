/*
 * Reads one group's list through find, so unknown keys insert nothing.
 */
#include "model/ChannelGroupMap.h"

std::vector<std::uint32_t> getGroupChannels(const ChannelGroupMap& map, std::uint32_t key)
{
    const auto it = map.find(key);
    return it != map.end() ? it->second : std::vector<std::uint32_t>();
}
