/*
 * Forwards setting and feature lookups to the core's singletons, and adds a checked variant for
 * numeric settings that must stay within a range.
 */
#include "model/CoreServices.h"

#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/Settings.h"

#include <algorithm>
#include <cmath>

namespace halvo::model {

double settingDouble(const char* key, double defaultValue)
{
    return SettingsManager::Props::getInstance()->getUserSettings()->getDoubleValue(key, defaultValue);
}

double settingDouble(const char* key, double defaultValue, SettingRange range)
{
    const double value = settingDouble(key, defaultValue);
    // Must come before the clamp: NaN compares false with both ends, so std::clamp would return it
    // unchanged. Infinity also gives the default rather than an end of the range. The default
    // itself is not clamped.
    if (!std::isfinite(value)) {
        HALVO_LOG(
            halvo::log::Warning, "Setting '" << key << "' is not a finite number; " << defaultValue << " is used");
        return defaultValue;
    }
    // With the range 0 .. 10000, a stored 12000 becomes 10000 and -5 becomes 0.
    const double clamped = std::clamp(value, range.lowest, range.highest);
    if (clamped != value)
        HALVO_LOG(halvo::log::Warning,
            "Setting '" << key << "' = " << value << " lies outside " << range.lowest << " .. " << range.highest << "; "
                        << clamped << " is used");
    return clamped;
}

std::int32_t settingInt(const char* key, std::int32_t defaultValue)
{
    return SettingsManager::Props::getInstance()->getUserSettings()->getIntValue(key, defaultValue);
}

std::int32_t featureInt(const char* key, std::int32_t defaultValue)
{
    return static_cast<int>(FeatureHolder::getFeature(juce::Identifier(key), defaultValue));
}

juce::String featureText(const char* key, const juce::String& defaultValue)
{
    return FeatureHolder::getFeature(juce::Identifier(key), defaultValue).toString();
}

} // namespace halvo::model
