#include "model/CoreServices.h"

#include "utils/FeatureHolder.h"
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

} // namespace halvo::model
