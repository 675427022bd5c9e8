#pragma once
// The audio manager's creators of the two processor plug-ins, made as the application makes
// them: the plug-and-play plug-in and the network device plug-in over the shared settings.

#include "audio/AudioManager.h"
#include "audio/TunvikPlugin.h"
#include "halvoio_api/PluginImpl.h"

#include <memory>

namespace halvo::halvoio::test {

inline halvo::audio::AudioManager::PluginCreator plugAndPlayPluginCreator()
{
    return [](auto) {
        return std::make_unique<halvo::audio::PluginHolder>(
            new halvo::audio::TunvikPlugin("1.0"), false, tunvik_io::currentInterfaceVersion);
    };
}

inline halvo::audio::AudioManager::PluginCreator networkPluginCreator()
{
    return [](std::shared_ptr<SettingsManager::SettingsFile> settings) {
        return std::make_unique<halvo::audio::PluginHolder>(
            new PluginImpl(std::move(settings)), false, tunvik_io::currentInterfaceVersion);
    };
}

} // namespace halvo::halvoio::test
