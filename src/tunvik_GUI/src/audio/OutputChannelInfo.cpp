/*
 * Turns what a device says about one output into a record of name, subwoofer flag, group and
 * output index, and supplies names where the device says nothing. A description is taken as a
 * plain name if the caller asks for that, otherwise tried as a JSON object and last as a name with
 * tags. The index starts as the queried channel and is replaced only by a device index that passes
 * useDeviceIndex. Nothing is kept between calls.
 */
#include "audio/OutputChannelInfo.h"

#include "audio/DeviceDescription.h"
#include "utils/Log.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace halvo::audio {

namespace {

/** On a non-custom layout of 6 or 8 channels the fourth channel is the subwoofer and no other is. */
void applyLfeRule(const OutputChannelQuery& query, OutputChannelInfo& info)
{
    if (!query.customSystem && (query.channelCount == 6 || query.channelCount == 8))
        info.subwoofer = query.channel == 3;
}

// Gives -1 for a character that is no hexadecimal digit, which cutTag uses to skip it.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** Finds tag once; when found, reads up to `digits` characters after it as hexadecimal and cuts tag and characters. */
bool cutTag(std::string& text, std::string_view tag, std::size_t digits, std::int32_t* value)
{
    const auto pos = text.find(tag);
    if (pos == std::string::npos)
        return false;
    const std::size_t first = pos + tag.size();
    // Characters are cut by position, digits or not: with two digits allowed, "#IDX1F" gives 1 *
    // 16 + 15 = 31, while "#IDX3 L" gives 3 and also loses the blank, leaving "L". A tag at the
    // very end has nothing after it and gives 0.
    const std::size_t available = std::min(digits, text.size() - first); // never past the end
    std::int32_t number = 0;
    for (std::size_t i = 0; i < available; ++i)
        if (const int digit = hexValue(text[first + i]); digit >= 0)
            number = number * 16 + digit; // characters that are not hexadecimal digits are skipped
    if (value != nullptr)
        *value = number;
    text.erase(pos, tag.size() + available);
    return true;
}

/** A JSON number (or numeric text) as int32; nothing when it is not finite or outside the int32 range. */
std::optional<std::int32_t> toInt32(const juce::var& value)
{
    const double number = static_cast<double>(value);
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. A fraction passes and is truncated, so 2.7 becomes 2.
    if (!std::isfinite(number) || number < std::numeric_limits<std::int32_t>::min()
        || number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

// On refusal info.index stays untouched, so the caller must have set it to the queried channel
// beforehand. With 8 outputs, 7 is accepted and 8 is not.
void useDeviceIndex(std::optional<std::int32_t> index, const OutputChannelQuery& query, OutputChannelInfo& info)
{
    if (index && *index >= 0 && static_cast<std::uint32_t>(*index) < query.numOutputs) {
        info.index = *index;
        return;
    }
    HALVO_LOG(halvo::log::Warning,
        "Output channel " << query.channel << ": the device's channel index "
                          << (index ? juce::String(*index) : juce::String("(not a number)")) << " is not one of its "
                          << query.numOutputs << " outputs; channel " << query.channel << " is used");
}

} // namespace

juce::String defaultChannelName(std::uint32_t channel)
{
    // Widened before adding 1, so the highest 32-bit channel does not wrap round to "Channel #0".
    return "Channel #" + juce::String(static_cast<juce::uint64>(channel) + 1);
}

OutputChannelInfo unnamedOutputChannel(const OutputChannelQuery& query)
{
    OutputChannelInfo info;
    info.name = defaultChannelName(query.channel);
    applyLfeRule(query, info);
    info.index = static_cast<std::int32_t>(query.channel);
    return info;
}

OutputChannelInfo parseOutputChannelText(std::string_view text, bool plainNames, const OutputChannelQuery& query)
{
    OutputChannelInfo info;
    info.named = true;
    info.index = static_cast<std::int32_t>(query.channel);
    const juce::String whole = fromDeviceText(text);

    if (plainNames) {
        info.name = whole;
        applyLfeRule(query, info);
        return info;
    }

    juce::var json;
    if (parseDeviceJsonObject(whole, json)) {
        const auto* object = json.getDynamicObject();
        info.name = object->getProperty("name").toString();
        info.subwoofer = static_cast<bool>(object->getProperty("subwoofer"));
        // An absent or unusable "group_id" ends as 0 here, whereas tagged text without "#GRP"
        // keeps the default of -1.
        info.groupId = toInt32(object->getProperty("group_id")).value_or(0);
        // The presence test matters: a missing property would convert to 0 and send the channel to
        // output 0.
        if (object->hasProperty("index"))
            useDeviceIndex(toInt32(object->getProperty("index")), query, info);
        if (object->hasProperty("no_dsp"))
            info.noDsp = static_cast<bool>(object->getProperty("no_dsp"));
        return info;
    }

    // Tags are cut from a copy one after another, and what remains is the name.
    // "Bass#SUB#GRP2#IDX0A" gives the name "Bass", subwoofer true, group 2 and index 10, provided
    // the device has more than 10 outputs.
    std::string rest(text);
    info.subwoofer = cutTag(rest, "#SUB", 0, nullptr);
    std::int32_t value = 0;
    if (cutTag(rest, "#GRP", 1, &value))
        info.groupId = value;
    if (cutTag(rest, "#IDX", 2, &value))
        useDeviceIndex(value, query, info);
    info.noDsp = cutTag(rest, "#NOEQ", 0, nullptr);
    info.name = fromDeviceText(rest);
    return info;
}

juce::String builtInChannelLabel(std::uint32_t channelCount, std::uint32_t channel)
{
    static constexpr std::array<const char*, 2> stereo {"Left", "Right"};
    static constexpr std::array<const char*, 4> quad {"Front Left", "Front Right", "Surround Left", "Surround Right"};
    static constexpr std::array<const char*, 6> six {
        "Front Left", "Front Right", "Center", "LFE", "Surround Left", "Surround Right"};
    static constexpr std::array<const char*, 8> eight {"Front Left", "Front Right", "Center", "LFE",
        "Rear Surround Left", "Rear Surround Right", "Surround Left", "Surround Right"};
    auto pick = [channel](const auto& labels) {
        // The bounds test turns a channel past the layout into an empty label instead of a read
        // outside the array.
        return channel < labels.size() ? juce::String(labels[channel]) : juce::String();
    };
    switch (channelCount) {
    case 2:
        return pick(stereo);
    case 4:
        return pick(quad);
    case 6:
        return pick(six);
    case 8:
        return pick(eight);
    default:
        return {};
    }
}

} // namespace halvo::audio
