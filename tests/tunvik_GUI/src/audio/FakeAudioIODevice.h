#pragma once
// A framework audio device without hardware: it remembers how it was opened and runs the
// audio callback only when asked (block by block from the test thread, or on a thread of
// its own), so that tests see exactly which block did what.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <thread>
#include <vector>

namespace halvo::audiotest {

class FakeAudioIODevice : public juce::AudioIODevice {
public:
    FakeAudioIODevice(
        const juce::String& name, int outputs, int inputs, juce::Array<double> rates, juce::Array<int> bufferSizes = {})
        : juce::AudioIODevice(name, "Fake"), rates(std::move(rates)), bufferSizes(std::move(bufferSizes))
    {
        for (int i = 0; i < outputs; ++i)
            outputNames.add("Output " + juce::String(i + 1));
        for (int i = 0; i < inputs; ++i)
            inputNames.add("Input " + juce::String(i + 1));
    }
    ~FakeAudioIODevice() override { close(); }

    // What the device was last opened with; an error text to answer instead of opening.
    juce::BigInteger openedInputs, openedOutputs;
    double openedRate = 0.0;
    int openedBufferSize = 0;
    juce::String openError;
    bool controlPanel = false;

    juce::StringArray getOutputChannelNames() override { return outputNames; }
    juce::StringArray getInputChannelNames() override { return inputNames; }
    juce::Array<double> getAvailableSampleRates() override { return rates; }
    juce::Array<int> getAvailableBufferSizes() override { return bufferSizes; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate, int buffer) override
    {
        if (openError.isNotEmpty())
            return openError;
        openedInputs = inputs;
        openedOutputs = outputs;
        openedRate = rate;
        openedBufferSize = buffer;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* cb) override
    {
        callback = cb;
        cb->audioDeviceAboutToStart(this);
        playing = true;
    }
    void stop() override
    {
        stopAudioThread();
        if (playing.exchange(false) && callback != nullptr)
            callback->audioDeviceStopped();
        callback = nullptr;
    }
    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return openedBufferSize; }
    double getCurrentSampleRate() override { return openedRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return openedOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return openedInputs; }
    int getOutputLatencyInSamples() override { return 480; }
    int getInputLatencyInSamples() override { return 0; }
    bool hasControlPanel() const override { return controlPanel; }

    /**
     * One audio block of n frames through the callback; the outputs are kept in `outputs`
     * (one vector per open output) and `input` feeds the first open input.
     */
    void runBlock(int n)
    {
        const int numOutputs = openedOutputs.countNumberOfSetBits();
        outputs.assign(static_cast<std::size_t>(numOutputs), std::vector<float>(static_cast<std::size_t>(n), 0.0f));
        std::vector<float*> outPointers;
        for (auto& channel : outputs)
            outPointers.push_back(channel.data());
        input.resize(static_cast<std::size_t>(n), 0.0f);
        const float* inPointers[] = {input.data()};
        const int numInputs = openedInputs.countNumberOfSetBits();
        callback->audioDeviceIOCallbackWithContext(inPointers, numInputs, outPointers.data(), numOutputs, n, {});
    }

    /** Runs blocks of n frames on a thread of its own until stop() or stopAudioThread(). */
    void startAudioThread(int n)
    {
        running = true;
        audioThread = std::thread([this, n] {
            while (running.load())
                runBlock(n);
        });
    }
    void stopAudioThread()
    {
        running = false;
        if (audioThread.joinable())
            audioThread.join();
    }

    std::vector<std::vector<float>> outputs;
    std::vector<float> input;

private:
    juce::StringArray outputNames, inputNames;
    juce::Array<double> rates;
    juce::Array<int> bufferSizes;
    bool opened = false;
    std::atomic<bool> playing {false};
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<bool> running {false};
    std::thread audioThread;
};

} // namespace halvo::audiotest
