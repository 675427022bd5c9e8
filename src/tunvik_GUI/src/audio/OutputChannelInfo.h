#pragma once
// Output channel records: what a device says about each of its outputs, and the tool's
// own channel names when the device says nothing.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string_view>

namespace halvo::audio {

/** One output channel of a device. */
struct OutputChannelInfo {
    juce::String name; // name to show
    bool subwoofer = false; // the channel feeds a subwoofer
    bool named = false; // the device gave a name for the channel
    bool noDsp = false; // the channel is not to be corrected
    std::int32_t groupId = -1; // group of channels that belong together; -1 none
    std::int32_t index = -1; // device output channel to use; the channel itself unless the description says otherwise
};

/** How one channel's record is asked for. */
struct OutputChannelQuery {
    bool customSystem = false; // the project's custom-system flag
    std::uint32_t channel = 0; // device output position
    std::int32_t channelCount = 0; // channels of the layout the page shows
    std::uint32_t numOutputs = 0; // the device's output count: device-given indices must lie below it
};

/**
 * The record of a channel the device could not name: "Channel #<channel + 1>", index =
 * channel, and on a non-custom layout of 6 or 8 channels the fourth channel (3) is the
 * subwoofer.
 */
OutputChannelInfo unnamedOutputChannel(const OutputChannelQuery& query);

/**
 * The record of a channel from the device's description text (at most text.size() bytes
 * are read). plainNames (sound cards that record themselves) takes the text as the name
 * and applies the subwoofer rule of unnamedOutputChannel. Otherwise a JSON object (as parseDeviceJsonObject reads it)
 * gives "name", "subwoofer", "group_id" (0 when absent), "index" and "no_dsp" when present, and any other text is a
 * name with the tags "#SUB", "#GRP" + one hexadecimal digit, "#IDX" + two hexadecimal digits and "#NOEQ", each found
 * once and cut out. A device-given index outside 0 .. numOutputs - 1 is not used (the channel itself is, with a warning
 * in the log).
 */
OutputChannelInfo parseOutputChannelText(std::string_view text, bool plainNames, const OutputChannelQuery& query);

/** "Channel #<channel + 1>". */
juce::String defaultChannelName(std::uint32_t channel);

/**
 * The built-in label of channel in a layout of channelCount channels (2, 4, 6 or 8:
 * "Left", "Front Left", "LFE" ...); empty for other counts or channels past the layout.
 */
juce::String builtInChannelLabel(std::uint32_t channelCount, std::uint32_t channel);

} // namespace halvo::audio
