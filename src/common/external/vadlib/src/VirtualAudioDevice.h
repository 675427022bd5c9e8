#pragma once
// The virtual audio device an application holds to take the audio that other programs play
// into the virtual audio processor: registration, the connection thread, capture blocks as
// floats, and the binding of the device's volume to the application or to a target output.

#include "vadlib/DriverProtocol.h"
#include "vadlib/VadStream.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halvo::vad {

class VirtualAudioDevice {
public:
    virtual ~VirtualAudioDevice() = default;
    /** Sizes the capture buffers; false unless the rate was given at creation. */
    virtual bool startStream(double sampleRate, std::uint32_t unused, std::uint32_t framesPerBlock) = 0;
    /** One block into `buffer`; true when it holds new samples. */
    virtual bool getCaptureData(juce::AudioBuffer<float>& buffer) = 0;
    virtual void stopStream() = 0;
    /** True when the answer is known; `out` then tells whether the device is the default output. */
    virtual bool isDefaultDevice(bool& out) = 0;
    virtual bool reservedOp5() { return false; }
    virtual bool hasTargetDevice() const = 0;
};

/** Timing of the volume binding; tests shorten it. */
struct VolumeBindingTiming {
    std::chrono::milliseconds firstAttempt {50};
    std::chrono::milliseconds period {200};
    std::uint32_t maxAttempts = 150;
};

/**
 * Registers a device of `channels` channels at `sampleRates` with the driver behind
 * `transport` (which must outlive the device) and starts its threads. Throws
 * std::runtime_error "Failed to register halvo device" when registration fails.
 */
std::unique_ptr<VirtualAudioDevice> createVirtualAudioDevice(DriverTransport& transport,
    const std::vector<std::uint32_t>& sampleRates, std::uint32_t channels, int unused,
    const std::string& targetDeviceName, ICallback* callback, bool syncTargetVolume, VolumeBindingTiming timing = {});

} // namespace halvo::vad
