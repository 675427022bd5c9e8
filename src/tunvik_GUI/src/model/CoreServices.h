#pragma once
// The few application-core services the project model uses: settings, runtime features,
// the log and the names of device result codes. Kept in one place so that the model's
// classes do not each depend on the core's headers.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvo::model {

/** The user setting key read as a double / integer; the default when the key is absent. Any thread. */
double settingDouble(const char* key, double defaultValue);
std::int32_t settingInt(const char* key, std::int32_t defaultValue);

/** The runtime feature key read as an integer / text; the default when it has no value. Any thread. */
std::int32_t featureInt(const char* key, std::int32_t defaultValue);
juce::String featureText(const char* key, const juce::String& defaultValue);

enum class LogLevel { Info, Warning, Error };

/** Whether the log's threshold lets records of the level through. */
bool isLogged(LogLevel level);
/** Writes one record (when the threshold lets it through) with the caller's source location. */
void logRecord(LogLevel level, const juce::String& message, const char* file, int line);

} // namespace halvo::model

#define HALVO_MODEL_LOG(level, message) ::halvo::model::logRecord(level, message, __FILE__, __LINE__)
