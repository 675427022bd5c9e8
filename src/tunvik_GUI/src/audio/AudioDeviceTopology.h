#pragma once
// The project document's topology query answered by a listed device.

#include "audio/AudioDeviceInfo.h"
#include "model/ITopologyDevice.h"

namespace halvo::audio {

/** An ITopologyDevice over a copy of a device entry. Used on the thread that asks the query. */
class AudioDeviceTopology : public ITopologyDevice {
public:
    explicit AudioDeviceTopology(AudioDeviceInfo entry) : device(std::move(entry)) { }

    juce::String getModelName() const override { return device.getModelName(); }

    /** The device's getTopologyInformation; a negative length is a buffer of none (Result_kBufferTooSmall). */
    std::int32_t getTopologyInformation(
        const juce::String& topology, std::uint32_t sampleRate, char* buffer, std::int32_t bufferLength) override
    {
        if (bufferLength <= 0)
            return buffer == nullptr ? tunvik_io::Result_kParameterNull : tunvik_io::Result_kBufferTooSmall;
        return device.getTopologyInformation(
            topology.toRawUTF8(), sampleRate, buffer, static_cast<std::uint32_t>(bufferLength));
    }

private:
    AudioDeviceInfo device;
};

} // namespace halvo::audio
