#pragma once
// The stream side of a virtual audio device: answering the driver's notifications (and the
// thread that keeps one request pending), and fetching capture blocks as float samples.

#include "vadlib/DriverProtocol.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace halvo::vad {

/** What the application hears from a virtual audio device. */
class ICallback {
public:
    virtual ~ICallback() = default;
    /** A new stream; a non-zero answer accepts it and is passed to the driver. */
    virtual std::int32_t onStreamRequest(double sampleRate, std::uint16_t channels) = 0;
    virtual void onChannelMaskChanged(std::uint32_t channelMask) = 0;
    virtual void onVolumeChanged(float level, bool mute) = 0;
    virtual void onStreamStopped() = 0;
};

/** Sample converter: `count` samples from `in` to floats; true when every sample was 0. */
using SampleConverter = bool (*)(const std::uint8_t* in, float* out, std::uint32_t count);

/** The converter for a width of 16, 20, 24 or 32 bits; none for any other. */
SampleConverter converterForBits(std::uint16_t bitsPerSample);

class VadStream {
public:
    VadStream(DriverTransport& transport, ICallback* callback, std::vector<std::uint32_t> registeredRates);

    /**
     * Answers one completed notification (`bytes` its length): new stream, stop, channel
     * configuration change, anything else refused. Runs on the connection thread.
     */
    NotificationReply handleNotification(const StreamNotification& notification, std::size_t bytes);

    /**
     * The connection thread's body: keeps one notification request pending and answers
     * each, until `stop` is set or ten waits have failed. Reports a stream still running
     * as stopped on the way out.
     */
    void runConnection(const std::atomic<bool>& stop);

    /** Sizes the buffers for a stream at `sampleRate` (one of the registered rates). */
    bool startStream(double sampleRate, std::uint32_t framesPerBlock);
    /** Fetches one block into `buffer`; true when it holds new samples. Allocates nothing. */
    bool getCaptureData(juce::AudioBuffer<float>& buffer);
    void stopStream();

    bool streaming() const { return streaming_; }

private:
    DriverTransport& transport_;
    ICallback* callback_;
    std::vector<std::uint32_t> registeredRates_;
    // The format and converter are written by the connection thread and read by the
    // capture calls: both under formatMutex_.
    mutable std::mutex formatMutex_;
    WaveFormatExtensible format_ {};
    SampleConverter converter_ = nullptr;
    std::atomic<bool> streaming_ {false};
    // Capture side: the application's thread only.
    std::vector<std::uint8_t> block_;
    std::vector<float> floats_;
    std::vector<float*> channelPointers_;
    WaveFormatExtensible captureFormat_ {};
    SampleConverter captureConverter_ = nullptr;
    bool streamStart_ = false;
    std::uint32_t framesPerBlock_ = 0;
};

} // namespace halvo::vad
