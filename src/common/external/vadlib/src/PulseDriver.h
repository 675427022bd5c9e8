#pragma once
// The virtual audio processor in user space: the driver transport over the sound server.
// Registration loads a null sink described "Halvo Audio Processor Device" that other
// programs play into; its monitor source is the capture; the playback streams that appear
// on and leave the sink become the driver's new-stream and stream-stopped notifications.

#include "vadlib/DriverProtocol.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::vad {

/** The description of the sink that registration creates. */
inline constexpr const char* kProcessorDeviceName = "Halvo Audio Processor Device";

class PulseLoop;

class PulseDriver : public DriverTransport {
public:
    PulseDriver();
    ~PulseDriver() override;

    /**
     * Connects to the sound server (the counterpart of opening the control device). False
     * after "Failed to create Halvo Processor Control Device (installation failed !?)" when
     * no server answers; every request then fails.
     */
    bool open();

    /** The name of the registered sink (empty before registration): where players play. */
    std::string sinkName() const;

    bool sendRegistration(const RegistrationRecord& record) override;
    Unregistered sendUnregistration(std::chrono::milliseconds timeout) override;
    bool openFilter() override;
    void closeFilter() override;
    /** Property 5: 1 while the sink exists. Any other id: false. */
    bool getProperty(std::uint32_t id, std::uint32_t& value) override;
    /** Property 4 (capture starts): drops what the capture FIFO holds. Any other id: false. */
    bool setProperty(std::uint32_t id, std::uint32_t value) override;
    /** An accepted new stream starts the capture of the monitor in that stream's format. */
    bool sendNotifyRequest(const NotificationReply* reply) override;
    Wait waitNotification(std::chrono::milliseconds timeout, StreamNotification& out, std::size_t& bytes) override;
    void cancelNotifyRequest() override;
    /**
     * Copies one block from the capture FIFO, waiting at most the block's duration for it.
     * Too little: underrun (0x08) with the bytes held, nothing consumed. The FIFO holds two
     * seconds; beyond that the oldest samples go and the next reply says overflow (0x80).
     * False while no stream is captured.
     */
    bool capture(std::uint8_t* block, std::size_t bytes) override;

private:
    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data);
    static void onInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data);
    static void onRead(pa_stream* stream, std::size_t bytes, void* data);
    void queue(std::uint32_t type, const WaveFormatExtensible& format);
    void startCapture(const WaveFormatExtensible& format); // loop locked
    void stopCapture(); // loop locked
    bool findSink(); // loop locked

    std::unique_ptr<PulseLoop> loop_;
    std::string sinkName_;
    std::uint32_t moduleIndex_;
    std::uint32_t sinkIndex_;
    std::atomic<bool> filterOpen_ {false};
    pa_stream* record_ = nullptr; // loop locked

    // Notifications and the capture FIFO: mutex_ (taken inside the loop lock, never around it).
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<StreamNotification> notifications_;
    bool requestPending_ = false;
    bool lastWasNewStream_ = false;
    WaveFormatExtensible offered_ {}; // the format of the last new-stream notification delivered
    std::uint32_t trackedInput_;
    WaveFormatExtensible trackedFormat_ {};
    bool capturing_ = false;
    std::uint32_t captureRate_ = 0;
    std::uint32_t captureBlockAlign_ = 0;
    std::uint16_t captureChannels_ = 0;
    std::vector<std::uint8_t> fifo_;
    std::size_t fifoStart_ = 0;
    std::size_t fifoSize_ = 0;
    bool overflowed_ = false;
};

} // namespace halvo::vad
