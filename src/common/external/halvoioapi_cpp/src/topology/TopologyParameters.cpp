/*
 * Turns parameter and setting texts into numbers, folders and messages without throwing on
 * malformed numbers: text without leading digits counts as 0, so a count has to go through
 * checkCountParameter before it is used as a size.
 */
#include "halvoioapi/topology/TopologyParameters.h"

#include <limits>

namespace halvo::topology {

// "12abc" gives 12 and "-" gives 0. Leading blanks are not skipped, so " 12" gives 0 too.
std::int64_t leadingInteger(const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = int(*p - '0');
        // Tested before multiplying, so the product cannot overflow; once at the limit, the value
        // stays there for further digits.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    // Negative values saturate at -limit, one above the 64-bit minimum, so the negation cannot
    // overflow.
    return negative ? -value : value;
}

std::optional<std::int64_t> readIntegerParameter(const juce::StringPairArray& parameters, const char* key)
{
    if (!parameters.containsKey(key)) {
        return std::nullopt;
    }
    return leadingInteger(parameters[key]);
}

juce::Result checkCountParameter(const char* key, std::int64_t value, std::int64_t minimum, std::int64_t maximum)
{
    if (value >= minimum && value <= maximum) {
        return juce::Result::ok();
    }
    return juce::Result::fail(juce::String("Topology parameter ") + key
        + " out of range: " + juce::String(juce::int64(value)) + " (" + juce::String(juce::int64(minimum)) + " to "
        + juce::String(juce::int64(maximum)) + ")");
}

float latencyToMs(std::int64_t latencySamples, unsigned int sampleRate)
{
    if (sampleRate == 0) {
        return 0.0f;
    }
    // Converted to float before multiplying, so a saturated latency cannot overflow an integer.
    return float(latencySamples) * 1000.0f / float(sampleRate);
}

juce::String readSettingText(const juce::PropertySet* settings, const char* key)
{
    return settings != nullptr ? settings->getValue(key) : juce::String();
}

juce::File dumpFolderFromSetting(const juce::PropertySet* settings, const char* key)
{
    const juce::String path = readSettingText(settings, key);
    if (path.isEmpty()) {
        return {};
    }
    // getChildFile takes an absolute path as it stands.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    folder.createDirectory();
    return folder;
}

juce::String formatChannelIndices(IFIRSource& source)
{
    juce::StringArray indices;
    const unsigned int n = source.getNumChannels();
    // Source order is kept, and a source without channels gives an empty text.
    for (unsigned int c = 0; c < n; ++c) {
        indices.add(juce::String(source.getChannelIndex(c)));
    }
    return indices.joinIntoString(",");
}

} // namespace halvo::topology
