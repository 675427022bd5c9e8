#include "controller/ProcessorPlugins.h"

#include "audio/AudioManager.h"
#include "audio/TunvikPlugin.h"
#include "halvoio_api/PluginImpl.h"

void installProcessorPlugins(const juce::String& applicationVersion)
{
    using halvo::audio::PluginHolder;
    halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators(
        [applicationVersion](auto) {
            return std::make_unique<PluginHolder>(
                new halvo::audio::TunvikPlugin(applicationVersion), false, tunvik_io::currentInterfaceVersion);
        },
        [](std::shared_ptr<SettingsManager::SettingsFile> settings) {
            return std::make_unique<PluginHolder>(
                new halvo::halvoio::PluginImpl(std::move(settings)), false, tunvik_io::currentInterfaceVersion);
        });
}
