/*
 * Keeps one channel's filter data: coefficient sets filed by rate and phase kind, and a latency
 * read from the text that comes with a set. setCoefficients stores the set first and then gives
 * the text to extraDelayEntry for as long as the latency is 0. Lookups hand out pointers into the
 * map, so they hold only while the filter lives.
 */
#include "halvoio_api/FilterImpl.h"

#include "halvoio_api/parser/FiirParser.h"
#include "utils/Utf8Text.h"

#include <juce_core/juce_core.h>

namespace halvo::halvoio {

FilterImpl::FilterImpl(std::string name, std::uint32_t channelIndex, float gain, float delay, float maxGain,
    std::int32_t subwoofer, float xoverFreq)
    : name(std::move(name)),
      channelIndex(channelIndex),
      gain(gain),
      delay(delay),
      maxGain(maxGain),
      subwoofer(subwoofer),
      xoverFreq(xoverFreq)
{
}

void FilterImpl::setCoefficients(std::uint32_t fs, bool minPhase, CoefficientSet set, const char* extra)
{
    coefficientSets[{fs, minPhase}] = std::move(set);
    if (extra == nullptr || latency != 0.0f || fs == 0)
        return;
    // The entry counts samples: "Delay=480" at 48000 Hz gives 480 * 1000 / 48000 = 10 ms. A rate
    // of 0 is turned away above because it is the divisor here.
    if (const auto samples = extraDelayEntry(extra))
        latency = *samples * 1000.0f / static_cast<float>(fs);
}

const CoefficientSet* FilterImpl::findCoefficients(Key key) const
{
    const auto found = coefficientSets.find(key);
    return found != coefficientSets.end() ? &found->second : nullptr;
}

void FilterImpl::forEachCoefficientSet(
    const std::function<void(std::uint32_t, bool, const CoefficientSet&)>& function) const
{
    for (const auto& [key, set] : coefficientSets)
        function(key.first, key.second, set);
}

std::optional<float> extraDelayEntry(const char* extra)
{
    juce::StringArray entries;
    entries.addTokens(halvo::lenientUtf8ToString(extra), ";", "");
    for (const auto& entry : entries) {
        juce::StringArray parts;
        parts.addTokens(entry, "=", "");
        if (parts.size() == 2 && parts[0].equalsIgnoreCase("Delay"))
            return static_cast<float>(parser::FIIR::readDecimal(parts[1].toRawUTF8()));
    }
    return std::nullopt;
}

} // namespace halvo::halvoio
