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

/**
 * A plug-in whose scans list one device of type D, made from a spec and a test's
 * configuration C (D's constructor takes both); the device is the test's to inspect.
 */
template <typename D, typename C> class SingleDevicePlugin : public tunvik_io::Plugin {
public:
    SingleDevicePlugin(halvo::fakes::FakeDeviceSpec s, C c) : spec(std::move(s)), config(std::move(c)) { }
    halvo::fakes::FakeDeviceSpec spec;
    C config;
    std::unique_ptr<D> device;
    const char* getName() override { return "Fake"; }
    const char* getManufacturer() override { return "Fake makers"; }
    const char* getVersion() override { return "1.2.3"; }
    const char* getBuildDate() override { return "Jan 01 2024"; }
    bool scanForDevices() override
    {
        device = std::make_unique<D>(spec, config);
        return true;
    }
    bool getDevice(std::uint32_t index, tunvik_io::Device** out) override
    {
        if (out == nullptr || index != 0 || device == nullptr)
            return false;
        *out = device.get();
        return true;
    }
};

/** Lists one device of type D (see SingleDevicePlugin), makes it current and returns it (null if not listed). */
template <typename D, typename C> D* makeSingleDeviceCurrent(const halvo::fakes::FakeDeviceSpec& spec, const C& config)
{
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->setProcessorPluginCreators(
        [spec, config](std::shared_ptr<SettingsManager::SettingsFile>) {
            return std::make_unique<halvo::audio::PluginHolder>(new SingleDevicePlugin<D, C>(spec, config), false, 5u);
        },
        {});
    audio->rescanDevices(nullptr, true);
    audio->setCurrentDevice(0);
    return dynamic_cast<D*>(audio->getCurrentDevice().getDevice());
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
