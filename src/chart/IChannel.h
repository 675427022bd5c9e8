#pragma once
// The channel a series belongs to: its id (given by the chart) and its name.

#include <juce_core/juce_core.h>

/** Plain fields. Message thread. */
class IChannel {
public:
    juce::String getChannelName() const { return channelName; }
    unsigned getChannelId() const { return channelId; }
    void setChannelId(unsigned id) { channelId = id; }

protected:
    unsigned channelId = 0;
    juce::String channelName;
};
