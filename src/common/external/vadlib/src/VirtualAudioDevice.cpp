/*
 * Ties a registered virtual device to its stream handling and to the system's volume controls.
 * Each VADImpl runs two threads: one executes the connection loop of VadStream, the other retries
 * bindOnce until the volume is bound or the attempts run out. Without a target name, volume
 * changes go to the callback; with one, the device and target controls drive each other. Both
 * threads watch stop_, and the destructor joins them before it touches the controls or the
 * transport. Capture calls are simply forwarded to the stream.
 */
#include "vadlib/VirtualAudioDevice.h"

#include "utils/Log.h"
#include "utils/Utf8Text.h"
#include "vadlib/EndpointVolume.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace halvo::vad {
namespace {

class VADImpl : public VirtualAudioDevice {
public:
    VADImpl(DriverTransport& transport, ICallback* callback, std::string target, bool sync,
        std::vector<std::uint32_t> rates, VolumeBindingTiming timing)
        : transport_(transport),
          callback_(callback),
          target_(std::move(target)),
          sync_(sync),
          timing_(timing),
          stream_(transport, callback, std::move(rates))
    {
        // The threads start in the body, once all members are initialised. The callback can
        // therefore be called before createVirtualAudioDevice has returned.
        connection_ = std::thread([this] { stream_.runConnection(stop_); });
        binding_ = std::thread([this] { runBinding(); });
    }

    ~VADImpl() override
    {
        HALVO_LOG(log::Trace, "`anonymous-namespace'::VADImpl::~VADImpl");
        {
            // Setting the flag under the mutex keeps the binding thread from missing the signal
            // between testing stop_ and going to sleep.
            std::lock_guard lock(stopMutex_);
            stop_ = true;
        }
        stopSignal_.notify_all();
        // The joins must come first: the binding thread writes the volume pointers without a lock,
        // and the connection thread uses the transport that is closed below.
        connection_.join();
        binding_.join();
        // Tied controls call each other: untie both before either goes.
        if (deviceVolume_)
            deviceVolume_->setCallback({});
        if (targetVolume_)
            targetVolume_->setCallback({});
        deviceVolume_.reset();
        targetVolume_.reset();
        transport_.closeFilter();
        unregisterDevice(transport_);
    }

    bool startStream(double sampleRate, std::uint32_t, std::uint32_t framesPerBlock) override
    {
        return stream_.startStream(sampleRate, framesPerBlock);
    }

    bool getCaptureData(juce::AudioBuffer<float>& buffer) override { return stream_.getCaptureData(buffer); }

    void stopStream() override { stream_.stopStream(); }

    bool isDefaultDevice(bool& out) override
    {
        // Reads the atomic flag rather than deviceVolume_, which belongs to the binding thread.
        // Until the device's control has been found the answer is unknown and out stays untouched.
        if (!hasDeviceVolume_)
            return false;
        std::string name;
        if (!defaultEndpointDescription(false, name))
            return false;
        HALVO_LOG(log::Debug, "Default device name '" << name << "'");
        out = halvo::lenientUtf8ToString(name).containsIgnoreCase("halvo audio processor device");
        return true;
    }

    // Tells whether a target name was given, not whether its volume control has been found.
    bool hasTargetDevice() const override { return !target_.empty(); }

private:
    /** One attempt; the time to the next one, or a negative value to end the thread. */
    std::int64_t bindOnce()
    {
        // With the default timing, attempt 150 is due 50 + 149 * 200 = 29850 ms after the start,
        // and the call after it gives up.
        if (++attempts_ > timing_.maxAttempts) {
            HALVO_LOG(log::Error, "Try counter limit reached");
            return -1;
        }
        std::int64_t period = timing_.period.count();
        // A control found in an earlier attempt is kept, so later attempts look only for the one
        // still missing.
        if (!deviceVolume_) {
            HALVO_LOG(log::Trace, "Checking for volume callback of VAD");
            auto control = createVolumeControl("halvo audio processor device", false);
            if (control && control->isValid()) {
                deviceVolume_ = std::move(control);
                hasDeviceVolume_ = true;
                if (target_.empty()) {
                    HALVO_LOG(log::Debug, "Binding volume to callback");
                    if (callback_) {
                        ICallback* callback = callback_;
                        deviceVolume_->setCallback(
                            [callback](float level, bool mute) { callback->onVolumeChanged(level, mute); });
                        // Reports the current level at once, so the application need not wait for
                        // the first change.
                        callback_->onVolumeChanged(deviceVolume_->getVolume(), deviceVolume_->isMuted());
                    }
                    // Without a target there is nothing more to bind, so the thread ends even when
                    // no callback was given.
                    period = -1;
                }
            }
        }
        if (!target_.empty()) {
            if (!targetVolume_) {
                HALVO_LOG(log::Trace, "Checking for volume callback of target");
                auto control = createVolumeControl(target_, false);
                if (control && control->isValid()) {
                    HALVO_LOG(log::Debug, "Target device volume callback valid");
                    targetVolume_ = std::move(control);
                }
            }
            if (deviceVolume_ && targetVolume_) {
                // The lambdas hold raw pointers to each other's control, which is why neither is
                // tied until both exist.
                VolumeControl* device = deviceVolume_.get();
                VolumeControl* target = targetVolume_.get();
                deviceVolume_->setCallback([target](float level, bool mute) { target->setVolume(level, mute); });
                targetVolume_->setCallback([device](float level, bool mute) { device->setVolume(level, mute); });
                HALVO_LOG(log::Info, "Volume handling all setup!");
                // The target's level wins at the start. Without sync_, both keep their own level
                // at this point.
                if (sync_)
                    deviceVolume_->setVolume(targetVolume_->getVolume(), targetVolume_->isMuted());
                return -1;
            }
        }
        return period;
    }

    void runBinding()
    {
        auto due = std::chrono::steady_clock::now() + timing_.firstAttempt;
        std::unique_lock lock(stopMutex_);
        while (true) {
            // Returns true only when stop_ is set; reaching the due time yields false and leads to
            // an attempt.
            if (stopSignal_.wait_until(lock, due, [this] { return stop_.load(); }))
                return;
            // Attempts run unlocked so that the destructor can set stop_ meanwhile, though its
            // join still waits for the attempt to finish.
            lock.unlock();
            const std::int64_t next = bindOnce();
            lock.lock();
            if (next < 0)
                return;
            // Counts from the previous due time, not from now: after an attempt of 300 ms with a
            // 200 ms period, the next one starts immediately.
            due += std::chrono::milliseconds(next); // fixed rate
        }
    }

    DriverTransport& transport_;
    ICallback* callback_;
    std::string target_;
    bool sync_;
    VolumeBindingTiming timing_;
    VadStream stream_;
    std::uint32_t attempts_ = 0;
    // Both controls are created by the binding thread and touched by the destructor only after the
    // join, so they need no lock.
    std::unique_ptr<VolumeControl> deviceVolume_;
    std::atomic<bool> hasDeviceVolume_ {false}; // read by the application's thread
    std::unique_ptr<VolumeControl> targetVolume_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    std::atomic<bool> stop_ {false};
    std::thread connection_;
    std::thread binding_;
};

} // namespace

std::unique_ptr<VirtualAudioDevice> createVirtualAudioDevice(DriverTransport& transport,
    const std::vector<std::uint32_t>& sampleRates, std::uint32_t channels, int /*unused*/,
    const std::string& targetDeviceName, ICallback* callback, bool syncTargetVolume, VolumeBindingTiming timing)
{
    // Registration comes first because the constructor immediately starts threads that talk to the
    // driver.
    if (!registerDevice(transport, sampleRates, channels, false))
        throw std::runtime_error("Failed to register halvo device");
    return std::make_unique<VADImpl>(transport, callback, targetDeviceName, syncTargetVolume, sampleRates, timing);
}

} // namespace halvo::vad
