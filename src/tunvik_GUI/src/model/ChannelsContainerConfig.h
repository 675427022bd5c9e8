#pragma once
// Saved state of the channel strip of the filter-design page and its two charts.

#include "chart/ChartControlsConfig.h"
#include "model/ChannelGroupMap.h"

#include <cstdint>

namespace halvo {

/** A plain value record; the document guards it with its own lock. */
struct ChannelsContainerConfig {
    chart::ChartControlsConfig filterConfig;
    chart::ChartControlsConfig impulseConfig;
    std::uint32_t activeGroupId = 0;
    /** Group id -> 0-based channel indices. */
    ChannelGroupMap groups;

    /** Back to the values of a default-constructed record. */
    void reset() { *this = ChannelsContainerConfig(); }

    friend bool operator==(const ChannelsContainerConfig&, const ChannelsContainerConfig&) = default;
};

} // namespace halvo
