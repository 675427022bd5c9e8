#include "audio/JuceAudioDevicePlugin.h"

#include "audio/JackServerProbe.h"
#include "utils/Log.h"

namespace halvo::audio {

namespace {

juce::AudioIODeviceType* createType(int kind)
{
    switch (kind) {
    case JuceAudioDevicePlugin::selfRecording:
        return juce::AudioIODeviceType::createAudioIODeviceType_JACK();
    case JuceAudioDevicePlugin::shared:
    case JuceAudioDevicePlugin::exclusive:
        return juce::AudioIODeviceType::createAudioIODeviceType_ALSA();
    default:
        return nullptr;
    }
}

} // namespace

JuceAudioDevicePlugin::JuceAudioDevicePlugin(int kind, const std::string& displayName_)
    : type(createType(kind)),
      recordsItself(kind == selfRecording),
      typeName(type != nullptr ? type->getTypeName().toStdString() : std::string()),
      displayName(displayName_.empty() ? typeName : displayName_)
{
}

JuceAudioDevicePlugin::~JuceAudioDevicePlugin()
{
    devices.clear(); // before the type that made them
}

const char* JuceAudioDevicePlugin::getName()
{
    return displayName.c_str();
}

const char* JuceAudioDevicePlugin::getManufacturer()
{
    return "Halvo";
}

const char* JuceAudioDevicePlugin::getVersion()
{
    return "0.9.0";
}

const char* JuceAudioDevicePlugin::getBuildDate()
{
    return "Apr 17 2018";
}

bool JuceAudioDevicePlugin::scanForDevices()
{
    devices.clear();
    if (type == nullptr)
        return true;
    if (recordsItself) {
        // The framework's own scan would not start a JACK server either, but it cannot tell
        // a missing server from one without ports.
        switch (probeJackServer()) {
        case JackServerState::noClientLibrary:
            HALVO_LOG(halvo::log::Info, "JACK is not installed: no JACK devices are listed");
            return true;
        case JackServerState::notRunning:
            HALVO_LOG(halvo::log::Info, "No JACK server is running: no JACK devices are listed");
            return true;
        case JackServerState::running:
            break;
        }
    }
    type->scanForDevices();
    const juce::StringArray inputNames = type->getDeviceNames(true);
    for (const auto& deviceName : type->getDeviceNames(false)) {
        // A type that records through the device opens the inputs of the same name with it
        // (a JACK client's capture and playback ports); other types open outputs only.
        const juce::String inputName = recordsItself && inputNames.contains(deviceName) ? deviceName : "";
        std::unique_ptr<juce::AudioIODevice> device(type->createDevice(deviceName, inputName));
        if (device == nullptr || device->getOutputChannelNames().isEmpty())
            continue;
        try {
            devices.push_back(std::make_unique<JuceAudioDeviceImpl>(std::move(device), recordsItself));
        } catch (const std::exception& e) {
            HALVO_LOG(halvo::log::Error, "Sound card '" << deviceName << "' skipped: " << e.what());
        }
    }
    return true;
}

bool JuceAudioDevicePlugin::getDevice(std::uint32_t index, tunvik_io::Device** out)
{
    if (out == nullptr || index >= devices.size())
        return false;
    *out = devices[index].get();
    return true;
}

} // namespace halvo::audio
