#pragma once
// Shared set-up of the page tests: fake processors listed by the audio manager.

#include "FakeDevices.h"

#include "audio/AudioManager.h"

#include <memory>
#include <vector>

namespace halvo::pagetest {

/** The next scans list fake processors of the given specs (plug-in "Fake"); nothing is scanned here. */
inline void offerFakeProcessors(const std::vector<halvo::fakes::FakeDeviceSpec>& specs)
{
    halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators(
        [specs](std::shared_ptr<SettingsManager::SettingsFile>) {
            return std::make_unique<halvo::audio::PluginHolder>(new halvo::fakes::FakePlugin("Fake", specs), false, 5u);
        },
        {});
}

/** Lists one fake processor of the given spec and makes it the current device. */
inline void makeFakeProcessorCurrent(const halvo::fakes::FakeDeviceSpec& spec)
{
    offerFakeProcessors({spec});
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->rescanDevices(nullptr, true);
    audio->setCurrentDevice(0);
}

/** Stops the stream and lists no processor any more (the end of every page test). */
inline void releaseFakeProcessors()
{
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->stopAudioStream();
    audio->setProcessorPluginCreators({}, {});
    audio->rescanDevices(nullptr, false);
}

} // namespace halvo::pagetest
