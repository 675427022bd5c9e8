#pragma once
// Records the measurement microphone. Input comes from a sound-card input opened here or,
// in device-input mode, from the current device of the audio manager, which records the
// microphone itself and delivers blocks through ICaptureCallback. Every block is mixed to
// mono with a software gain, freed of DC, metered, kept in a history ring and, while a
// recording runs, handed to the recording writer.
//
// The block-processing thread never waits for a caller and never deletes a writer: start and
// stop reach it through a real-time event ring, finished writers leave it through a second
// ring and are deleted on the manager's own thread, "CaptureThread".

#include "audio/TunvikIo.h"
#include "audio/VolumeControl.h"
#include "dsptoolbox/runtime/running_rms.h"
#include "utils/EventQueue.h"
#include "utils/Singleton.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvo::audio {

/** Event channels of the capture rings: commands to the block thread, disposals to "CaptureThread". */
inline constexpr int captureRealtimeChannel = 4;
inline constexpr int captureDisposalChannel = 5;

/** Starts a recording on the block thread. The writer is owned by the capture manager from here on. */
struct CStartCaptureEvent {
    std::int32_t id = eventTypeIdOf<CStartCaptureEvent>();
    juce::AudioFormatWriter* writer = nullptr;
    std::int32_t frames = 0;
    std::int32_t preRoll = 0;
};

/** Ends the running recording on the block thread. */
struct CStopCaptureEvent {
    std::int32_t id = eventTypeIdOf<CStopCaptureEvent>();
};

/** A finished writer on its way to "CaptureThread", which deletes it. */
struct CDisposeWriterEvent {
    std::int32_t id = eventTypeIdOf<CDisposeWriterEvent>();
    juce::AudioFormatWriter* writer = nullptr;
};

/**
 * One-pole DC blocker, y[n] = x[n] - x[n-1] + R y[n-1], kept as y = x + s, s = R y - x with
 * the state s in double precision.
 */
struct DcBlocker {
    double R = 0.0;
    double s = 0.0;

    float process(float x)
    {
        const double y = static_cast<double>(x) + s;
        s = R * y - static_cast<double>(x);
        return static_cast<float>(y);
    }
};

/**
 * A block whose mixed, gained input reaches this level has clipped: the largest sample of a
 * 16-bit converter (-0.0003 dBFS), so a recording at full scale counts whatever its format.
 */
inline constexpr float inputClipLevel = 32767.0f / 32768.0f;

/** The pole of the capture path's DC blocker: exp(-2 pi / 9600), 5 Hz at 48 kHz, whatever the rate. */
inline constexpr double captureDcBlockerPole = 0.9993457156679053;

/**
 * Runs a fresh DC blocker (state 0, R = exp(-2 pi cutoff)) over count samples in place;
 * cutoff is the corner frequency as a fraction of the sample rate. Any thread.
 */
void applyDcBlocker(float* samples, std::int32_t count, double cutoff);

/** One listed sound-card input. */
struct InputDeviceRecord {
    juce::String name;
    juce::String typeName;
    std::vector<double> sampleRates; // every rate the device offers, in its order
    std::int32_t numInputChannels = 0;
};

/**
 * Process-wide (Halvo::Singleton). inputDeviceIndex: -1 no input, -2 the audio manager's
 * current device records (device-input mode), 0 or more an entry of the input list.
 *
 * Threading: startCapture and stopCapture from one thread at a time (the measurement job);
 * the input list, the open device and the index from the message thread or the rescan
 * thread, taking turns. The block path runs on the input's audio thread (or the device's
 * delivery thread) and allocates, waits and deletes nothing; the fields it writes are single
 * atomic words that other threads read.
 */
class CaptureManager : public tunvik_io::ICaptureCallback,
                       public juce::TimeSliceClient,
                       public Halvo::Singleton<CaptureManager>,
                       public juce::AudioIODeviceCallback {
public:
    /** Sound-card input type and the size of the device-input work buffer. */
    static constexpr int deviceInputWorkBufferSamples = 8192;
    static constexpr std::uint32_t eventRingBytes = 4096;

    CaptureManager();
    /** Closes the input, stops "CaptureThread" and deletes every writer still held or queued. */
    ~CaptureManager() override;
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    /** The live manager or null, for the event handlers (no lock: safe on the block thread). */
    static CaptureManager* current() { return live.load(); }

    // Recording.
    /**
     * Starts a recording of frames frames (negative: until stopped), the first preRoll of
     * them from the history ring. Owns the writer when it answers true; false for a null
     * writer, an input that cannot be restarted or a full command ring.
     */
    bool startCapture(juce::AudioFormatWriter* writer, std::int32_t frames, std::int32_t preRoll);
    /** Ends the recording and releases the writer; waits up to about 2 s for the block thread. */
    void stopCapture();
    bool isCapturing() const;
    bool isInputRunning() const;
    bool isCaptureOpenEnded() const { return framesRemaining.load() < 0; }
    std::int32_t getCapturedFrames() const { return framesCaptured.load(); }
    /** Samples the writer refused during the last recording. */
    std::int32_t getCaptureOverflows() const { return captureOverflows.load(); }
    /**
     * Times the device announced its stream afresh in the middle of the last recording
     * (audio was lost there): such a recording is incomplete.
     */
    std::int32_t getCaptureDiscontinuities() const { return captureDiscontinuities.load(); }
    /**
     * Where the raw input last had sound in the last recording: one past the last recorded
     * block whose input (before the DC blocker, whose tail never quite ends) rose above a
     * 24-bit converter's step; 0 when it never did. Recording frames, pre-roll included.
     */
    std::int32_t getRecordingSoundEnd() const { return recordingSoundEnd.load(); }
    float getInputPeakLevel() const { return inputPeakLevel.load(); }
    /** Input blocks that reached inputClipLevel (before the DC blocker), since the manager was made. */
    std::uint32_t getInputClipCount() const { return inputClips.load(std::memory_order_relaxed); }
    float getInputRms() const;
    /** The audio manager's rate in device-input mode, else the rate the input was opened at; 0 on failure. */
    std::uint32_t getSampleRate() const;
    /** index is -2 and the audio manager's current device records itself. */
    static bool usesDeviceCapture(std::int32_t index);

    // ICaptureCallback (device-input mode).
    std::int32_t getCaptureChannel() override;
    /** A repeated announcement while a recording runs counts as a break in it (device thread). */
    void onCaptureStarted(std::uint32_t) override;
    /** One block of device input; ignored outside device-input mode. Always 0. */
    std::int32_t onCapturedAudio(const float* samples, std::uint32_t count) override;

    // juce::AudioIODeviceCallback (sound-card input).
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
        float* const* outputChannelData, int numOutputChannels, int numSamples,
        const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** "CaptureThread": deletes disposed writers; 0 when it handled one, else 100 (ms). */
    int useTimeSlice() override;

    // Inputs.
    void scanInputDevices();
    std::vector<std::int32_t> getFilteredInputDevices();
    std::int32_t getPreferredInputDeviceIndex() const { return preferredInputIndex; }
    std::int32_t getDefaultInputDeviceIndex() const { return -1; }
    std::int32_t indexOfInputDevice(const juce::String& name) const;
    juce::String getInputDeviceName(std::int32_t index) const;
    juce::String getInputDeviceTypeName(std::int32_t index) const;
    juce::String getCurrentInputDeviceName(bool asKey) const;
    std::int32_t getNumInputChannels(std::int32_t index) const;
    bool supportsSampleRate(std::int32_t index, double rate) const;
    bool hasInputDevice() const { return inputDeviceIndex.load() != -1; }
    std::int32_t getInputDeviceIndex() const { return inputDeviceIndex.load(); }
    void setInputDeviceIndex(std::int32_t index);
    /** Closes the current input and opens the one at index at rate with channels 0..channelCount-1. */
    bool openInputDevice(std::int32_t index, double rate, std::int32_t channelCount);
    /** Opens the selected input again at its rate with the channel count it was last opened with. */
    bool reopenInputDevice();
    void closeInputDevice();
    std::uint32_t getInputChannelMask() const { return inputChannelMask.load(); }
    std::uint32_t setInputChannelMask(std::uint32_t mask) { return inputChannelMask.exchange(mask); }
    /** 0..1 spans -40..0 dB (the endpoint volume when there is one); above 1 a linear software boost. */
    void setInputLevel(float position);
    float getInputLevel() const;
    bool hasVolumeControl() const { return volumeControl != nullptr; }
    const std::vector<InputDeviceRecord>& getInputDevices() const { return inputDevices; }

    /** Fired after openInputDevice changed the index, on the thread that opened it. */
    boost::signals2::signal<void()> inputChanged;

    /** Replaces the sound-card device type (tests put a fake type here); the input list is emptied. */
    void replaceDeviceType(std::unique_ptr<juce::AudioIODeviceType> type);

private:
    friend class CaptureRealtimeHandler;
    friend class CaptureDisposalHandler;
    friend class CaptureBlockProbe;

    // Block path.
    void processBlock(const float* const* inputs, int numInputs, int numSamples);
    void processChunk(const float* const* inputs, int numInputs, int offset, int count);
    void writeToWriter(const float* samples, int count);
    void appendToHistory(const float* samples, int count);
    /** Queues a writer for deletion on "CaptureThread"; keeps it for the next block when the ring is full. */
    void disposeWriter(juce::AudioFormatWriter* old);
    void handleStart(const CStartCaptureEvent& event);
    void handleStop();

    juce::AudioIODeviceType* findDeviceType(const juce::String& typeName) const;
    std::int32_t listedChannelCount(std::int32_t index) const;
    /**
     * Ends device input: no device-input callback runs once this returns (it waits at most a
     * second for one that is inside, and logs if one stays), so the shared buffers may change.
     */
    void stopDeviceInput();

    static inline std::atomic<CaptureManager*> live {nullptr};

    juce::TimeSliceThread captureThread {"CaptureThread"};
    std::atomic<std::int32_t> inputDeviceIndex {-1};
    std::unique_ptr<juce::AudioIODevice> inputDevice;
    std::atomic<std::uint32_t> sampleRate {0};
    std::atomic<std::uint32_t> inputChannelMask {0};
    std::atomic<float> softwareGain {1.0f};
    std::atomic<bool> deviceInputMode {false};
    // Device-input callbacks running now: the shared buffers change only when none is.
    std::atomic<std::int32_t> deviceCallbacksInside {0};
    bool sumCapture = false;
    std::vector<float> workBuffer;
    std::atomic<std::int32_t> activeInputChannels {0};
    std::int32_t openedChannelCount = 0; // the channel count of the last open, for reopening
    CEventQueue realtimeQueue {eventRingBytes};
    CEventQueue nonRealtimeQueue {eventRingBytes};
    std::atomic<juce::AudioFormatWriter*> writer {nullptr};
    juce::AudioFormatWriter* undisposedWriter = nullptr; // block thread: waits for room in the disposal ring
    std::atomic<std::int32_t> framesRemaining {0};
    std::atomic<std::int32_t> preRoll {0};
    std::atomic<std::int32_t> framesCaptured {0};
    std::atomic<std::int32_t> captureOverflows {0};
    std::atomic<std::int32_t> captureDiscontinuities {0};
    std::atomic<std::int32_t> recordingSoundEnd {0};
    std::int32_t framesRecorded = 0; // block thread: frames handed to the writer, pre-roll included
    std::atomic<float> inputPeakLevel {0.0f};
    std::atomic<std::uint32_t> inputClips {0};
    DcBlocker dcBlocker {captureDcBlockerPole, 0.0};
    halvotoolbox::RunningRms inputRms {};
    juce::AudioSampleBuffer historyRing {1, 0};
    std::uint32_t historyWritePosition = 0;

    // Inputs.
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> deviceTypes;
    std::vector<InputDeviceRecord> inputDevices;
    std::int32_t preferredInputIndex = -1;
    std::unique_ptr<VolumeControl> volumeControl;
};

/** The capture manager's block path as a benchmark or test drives it without a device. */
class CaptureBlockProbe {
public:
    /** Sets manager up as if a sound-card input of numInputs channels streamed blocks of blockSize at rate. */
    static void prepareSoundCardInput(CaptureManager& manager, std::uint32_t rate, int numInputs, int blockSize);
    /** Takes writer as a start command would on the block thread (the manager owns it from here on). */
    static void beginCapture(CaptureManager& manager, juce::AudioFormatWriter* writer, std::int32_t frames);
    /** Sound-card style block of numInputs channels through the block path. */
    static void processBlock(CaptureManager& manager, const float* const* inputs, int numInputs, int numSamples);
};

} // namespace halvo::audio
