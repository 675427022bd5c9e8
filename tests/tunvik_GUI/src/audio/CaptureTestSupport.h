#pragma once
// Helpers of the capture and measurement tests: a fresh capture manager per test, a writer
// that notes where it was deleted, and a fake sound-card input type.

#include "FakeAudioIODevice.h"

#include "audio/capture/CaptureManager.h"
#include "audio/capture/FloatVectorWriter.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace halvo::audiotest {

/** Deletes the capture manager singleton (if any) at both ends of its scope, so every test starts fresh. */
class FreshCaptureManager {
public:
    FreshCaptureManager() { halvo::audio::CaptureManager::getInstance(true); }
    ~FreshCaptureManager() { halvo::audio::CaptureManager::getInstance(true); }
    halvo::audio::CaptureManager* operator->() const { return halvo::audio::CaptureManager::getInstance(); }
    halvo::audio::CaptureManager& operator*() const { return *halvo::audio::CaptureManager::getInstance(); }
};

/** What became of a TracedWriter. */
struct WriterTrace {
    std::atomic<bool> deleted {false};
    std::string deletingThread; // written before `deleted` is set
};

/** A FloatVectorWriter that records the name of the thread that deletes it. */
class TracedWriter : public halvo::audio::FloatVectorWriter {
public:
    TracedWriter(CaptureData::Ptr recording, std::uint32_t rate, WriterTrace& trace_)
        : FloatVectorWriter(std::move(recording), rate), trace(trace_)
    {
    }
    ~TracedWriter() override
    {
        auto* thread = juce::Thread::getCurrentThread();
        trace.deletingThread = thread != nullptr ? thread->getThreadName().toStdString() : "other";
        trace.deleted.store(true);
    }

private:
    WriterTrace& trace;
};

/** Waits (bounded) until the condition holds. */
template <typename F> bool waitFor(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/** A device type whose inputs are FakeAudioIODevices with the listed names, channel counts and rates. */
class FakeInputType : public juce::AudioIODeviceType {
public:
    struct Input {
        juce::String name;
        int channels;
        juce::Array<double> rates;
        juce::String openError;
    };

    explicit FakeInputType(std::vector<Input> inputs_)
        : juce::AudioIODeviceType("Fake inputs"), inputs(std::move(inputs_))
    {
    }

    void scanForDevices() override { ++scans; }
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        juce::StringArray names;
        if (wantInputNames)
            for (const auto& input : inputs)
                names.add(input.name);
        return names;
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override
    {
        return device == nullptr ? -1 : getDeviceNames(true).indexOf(device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String& inputName) override
    {
        for (const auto& input : inputs)
            if (input.name == inputName) {
                auto* device = new FakeAudioIODevice(input.name, 0, input.channels, input.rates);
                device->openError = input.openError;
                lastCreated = device;
                return device;
            }
        return nullptr;
    }

    std::vector<Input> inputs;
    FakeAudioIODevice* lastCreated = nullptr; // borrowed: the capture manager owns what it opens
    int scans = 0;
};

} // namespace halvo::audiotest
