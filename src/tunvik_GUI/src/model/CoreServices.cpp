#include "model/CoreServices.h"

#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/Settings.h"

namespace halvo::model {

double settingDouble(const char* key, double defaultValue)
{
    return SettingsManager::Props::getInstance()->getUserSettings()->getDoubleValue(key, defaultValue);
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

namespace {

int frontEndLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return halvo::log::Info;
    case LogLevel::Warning:
        return halvo::log::Warning;
    case LogLevel::Error:
        break;
    }
    return halvo::log::Error;
}

} // namespace

bool isLogged(LogLevel level)
{
    return halvo::log::getLevel() <= frontEndLevel(level);
}

void logRecord(LogLevel level, const juce::String& message, const char* file, int line)
{
    if (!isLogged(level))
        return;
    halvo::log::logWithLocation(frontEndLevel(level), file, line, "", "%s", message.toRawUTF8());
}

} // namespace halvo::model
