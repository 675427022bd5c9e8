#pragma once
// The few application-core services the project model uses: settings and runtime features.
// Kept in one place so that the model's classes do not each depend on the core's headers.
// The model logs through the core's front end (utils/Log.h) like every other library.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvo::model {

/** The user setting key read as a double / integer; the default when the key is absent. Any thread. */
double settingDouble(const char* key, double defaultValue);
std::int32_t settingInt(const char* key, std::int32_t defaultValue);

/** The values a numeric setting may take. */
struct SettingRange {
    double lowest;
    double highest;
};

/** Delay and length settings in milliseconds: at most ten seconds. */
inline constexpr SettingRange durationSettingRangeMs {0.0, 10000.0};

/**
 * settingDouble checked before use: a value that is not finite (NaN, inf, or beyond double's
 * range) is the default, one outside range is clamped to its nearer end; both are logged.
 */
double settingDouble(const char* key, double defaultValue, SettingRange range);

/** The runtime feature key read as an integer / text; the default when it has no value. Any thread. */
std::int32_t featureInt(const char* key, std::int32_t defaultValue);
juce::String featureText(const char* key, const juce::String& defaultValue);

} // namespace halvo::model
