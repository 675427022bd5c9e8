#pragma once
// Shared set-up of the page tests: a fake processor as the audio manager's current device.

#include "FakeDevices.h"

#include "audio/AudioManager.h"

#include <memory>

namespace halvo::pagetest {

/** Lists one fake processor of the given spec (plug-in "Fake") and makes it the current device. */
inline void makeFakeProcessorCurrent(const halvo::fakes::FakeDeviceSpec& spec)
{
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->setProcessorPluginCreators(
        [spec](std::shared_ptr<SettingsManager::SettingsFile>) {
            return std::make_unique<halvo::audio::PluginHolder>(
                new halvo::fakes::FakePlugin("Fake", {spec}), false, 5u);
        },
        {});
    audio->rescanDevices(nullptr, true);
    audio->setCurrentDevice(0);
}

} // namespace halvo::pagetest
