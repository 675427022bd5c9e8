#pragma once
// One sound card as a device of the device interfaces: plays the tool's stimuli channel by
// channel over dither, ramps a master gain and per-channel attenuations, answers the
// topology query, and (for device types that record themselves) hands the microphone
// channel to the capture callback.

#include "audio/TunvikIo.h"
#include "audio/VolumeControl.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvotoolbox {
struct Hbq;
}

namespace halvo::audio {

/**
 * A framework audio device (owned) behind tunvik_io::Device2; also the device's audio
 * callback.
 *
 * Stimulus playback: an arming call (playStimulus, playStimulusBuffer) fills the sequence,
 * the samples, the position and the callback while the state is idle and stores the state
 * last; from then on the audio thread owns those fields until it sets the state back to
 * idle (after the sequence, or after stopStimulus asked for it). Each block the audio
 * thread writes dither (about -72 dBFS peak) on every output, then the stimulus over the
 * dither of the channel whose turn it is, with the master gain ramped across the block and
 * the channel's attenuation applied.
 *
 * Threading: the audio callbacks run on the framework's audio thread, every other call on
 * the caller's thread (message thread, measurement thread); calls from two caller threads
 * at once are not supported. The state word, the gains and the capture callback are
 * atomics; nothing on the audio thread allocates, locks or logs.
 */
class JuceAudioDeviceImpl : public tunvik_io::Device2, public juce::AudioIODeviceCallback {
public:
    /** Size of the per-channel tables: channel lists and attenuations cover at most this many outputs. */
    static constexpr std::uint32_t maxOutputChannels = 128;

    /** Stimulus states. */
    enum State : std::int32_t {
        idle = 0,
        playingNoise = 2,
        playingSubwooferSweep = 3,
        playingBuffer = 4,
        stopRequested = 6,
        sequenceComplete = 7, // after the last channel; the completion report is pending
    };

    /**
     * Takes device (not null). recordsItself: the device type records the microphone through
     * the device (the low-latency type whose devices cannot be shared); its input channel
     * then goes to the capture callback, and it has no endpoint volume control. For other
     * types the card's mixer volume is used when one is found.
     */
    JuceAudioDeviceImpl(std::unique_ptr<juce::AudioIODevice> device, bool recordsItself);
    ~JuceAudioDeviceImpl() override;
    JuceAudioDeviceImpl(const JuceAudioDeviceImpl&) = delete;
    JuceAudioDeviceImpl& operator=(const JuceAudioDeviceImpl&) = delete;

    // tunvik_io::Device
    const char* getName() override;
    std::uint32_t getCapabilities() override;
    std::uint32_t getNumInputChannels() override;
    tunvik_io::EResult getInputChannelName(std::uint32_t index, char* buf, std::uint32_t len) override;
    std::uint32_t getNumOutputChannels() override;
    tunvik_io::EResult getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len) override;
    bool getSampleRate(std::uint32_t index, std::int32_t* out) override;
    std::int32_t getDefaultSampleRate() override;
    /**
     * Opens every output of the device at sampleRate with a 40 ms buffer and starts it. The
     * channel list (at most maxOutputChannels entries, each an output of the device) decides
     * which output each stimulus channel index plays on; a longer list or a channel the
     * device lacks is refused with Result_kIndexOutOfRange and an error text. Open errors
     * answer Result_kFailed with the device's text pending.
     */
    tunvik_io::EResult start(std::int32_t sampleRate, const std::int32_t* channels, std::uint32_t count,
        tunvik_io::ICaptureCallback* capture) override;
    bool stop() override;
    /** Noise (one second per channel) or the subwoofer sweep (10-200 Hz, half a second); others not offered. */
    tunvik_io::EResult playStimulus(std::int32_t kind, const std::int32_t* channels, std::uint32_t count,
        tunvik_io::IStimulusCallback* cb) override;
    tunvik_io::EResult playStimulusBuffer(const float* samples, std::uint32_t length, const std::int32_t* channels,
        std::uint32_t count, tunvik_io::IStimulusCallback* cb) override;
    /** Asks the audio thread to stop and waits for it (in 50 ms steps, about 5 s at most). */
    void stopStimulus() override;
    /**
     * Whether a stimulus is armed. A stream that has not called back for 2 s while a stimulus
     * is armed has lost its output: it is closed, the loss becomes the pending error text,
     * isConnected answers false until the next start, and the answer is false.
     */
    bool isStimulusPlaying() override;
    tunvik_io::EResult queryStimulus(
        std::int32_t kind, std::uint32_t sampleRate, char* buf, std::uint32_t len) override;
    double getLatency() override;
    std::uint32_t getNumFilterSlots() override;
    bool setActiveFilterSlot(std::int32_t slot) override;
    std::int32_t getActiveFilterSlot() override;
    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) override;
    tunvik_io::EResult reloadFilter(std::uint32_t slot, const char* text) override;
    tunvik_io::EResult loadFilter(std::uint32_t slot, const char* text, std::uint32_t length) override;
    bool discardFilter(tunvik_io::FilterSet* set) override;
    void setFilteringEnabled(bool on) override;
    bool isFilteringEnabled() override;
    /**
     * The master volume uses 70 % of the position scale: with the card's mixer control its
     * volume is set to position x 0.7 (unmuted); without one the software gain becomes
     * 10^(3 (p - 1)), p = position x 0.7 clamped to 0..1 (position 1: -18 dB).
     */
    bool setVolume(float position) override;
    /** The inverse of setVolume; without a mixer control the text is the software level as "%.1f dB". */
    float getVolume(char* text, std::uint32_t len) override;
    float getMaxChannelAttenuation() override;
    /** Clamped to 0..24 dB; false for a channel not below maxOutputChannels or a NaN. */
    bool setChannelAttenuation(std::uint32_t channel, float dB) override;
    float getChannelAttenuation(std::uint32_t channel) override;
    tunvik_io::EResult getChannelLabel(
        std::uint32_t channelCount, std::uint32_t channel, char* buf, std::uint32_t len) override;
    tunvik_io::EResult showControlPanel() override;
    tunvik_io::EResult reservedOp33(std::int32_t a, std::int32_t b, void* c) override;
    /**
     * "FIIR" only (any letter case): the text of the user setting "TopologyInformation" for
     * this device and rate when it has one, else the default sizes of writeDefaultFiirTopology.
     */
    tunvik_io::EResult getTopologyInformation(
        const char* topology, std::uint32_t sampleRate, char* buf, std::uint32_t len) override;
    /** The pending error text (kept after reading); Result_kNoErrors when there is none. */
    tunvik_io::EResult getLastErrorMessage(char* buf, std::uint32_t len) override;

    // tunvik_io::Device2
    /**
     * False once the stream lost its output (see isStimulusPlaying), or the framework closed
     * it without being asked (its JACK server stopped or died), until the next start.
     */
    bool isConnected() override;
    tunvik_io::EResult reservedOp37() override;
    tunvik_io::EResult loadFilterWithProgress(
        std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress) override;
    bool discardFilterWithProgress(tunvik_io::FilterSet* set, tunvik_io::IProgressCallback* progress) override;
    tunvik_io::EResult getSerialNumber(char* buf, std::uint32_t len) override;

    // juce::AudioIODeviceCallback (audio thread, except about-to-start and stopped)
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
        float* const* outputChannelData, int numOutputChannels, int numSamples,
        const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError(const juce::String& errorMessage) override;

    /** The current stimulus state (for tests and diagnostics). */
    State getState() const { return static_cast<State>(state.load()); }
    /**
     * Restarts the device's own generator of dither and noise from seed (it starts from a
     * random seed), for reproducible tests and benchmarks. Only while the stream is stopped.
     */
    void setRandomSeed(std::uint32_t seed) { randomState = seed == 0 ? 1 : seed; }
    /** True when the card's mixer control is used instead of the software gain. */
    bool hasVolumeControl() const { return volumeControl != nullptr; }

private:
    /** Validates a sequence against the running stream; Result_kOk or the refusal. */
    tunvik_io::EResult buildSequence(const std::int32_t* channels, std::uint32_t count);
    /** Marks the start of a sequence and reports its first channel on the caller's thread. */
    void arm(State newState, tunvik_io::IStimulusCallback* cb);
    void setLastError(const juce::String& text);
    /** Waits (50 ms steps, 99 at most) until the audio thread has left the stimulus states. */
    void waitUntilIdle();
    /** Closes a stream that stopped calling back while a stimulus is armed; true when it did. Caller threads. */
    bool closeIfStalled();
    /** Uniform in [0, 1) from the device's own generator; audio thread only. */
    float nextUniform();

    std::unique_ptr<juce::AudioIODevice> device;
    const bool recordsItself;
    const std::string name;
    std::vector<std::int32_t> sampleRates; // whole Hz, in the device's order
    std::int32_t defaultSampleRate = 0; // first offered rate of at least 44100 Hz; 0 when none

    // Channel list of the last start: stimulus channel index -> device output.
    std::array<std::int32_t, maxOutputChannels> channelList {};
    std::uint32_t channelCount = 0;
    std::atomic<std::int32_t> activeOutputs {0};

    // Stimulus hand-over: the fields below belong to the arming caller while state is idle and
    // to the audio thread otherwise.
    std::atomic<std::int32_t> state {idle};
    std::vector<float> stimulus;
    std::vector<std::int32_t> sequence;
    std::uint32_t stimulusLength = 0;
    std::uint32_t stimulusPosition = 0;
    std::size_t sequenceIndex = 0;
    tunvik_io::IStimulusCallback* stimulusCallback = nullptr;
    bool rampFromSilence = false; // the audio thread starts this sequence's gain at 0

    std::atomic<float> targetGain {1.0f};
    std::atomic<float> currentGain {1.0f}; // written by the audio thread only
    std::array<std::atomic<float>, maxOutputChannels> channelGains;

    halvotoolbox::Hbq* lowPass = nullptr; // noise band limits, designed when noise is armed
    halvotoolbox::Hbq* highPass = nullptr;

    std::unique_ptr<VolumeControl> volumeControl;
    std::atomic<tunvik_io::ICaptureCallback*> captureCallback {nullptr};

    std::atomic<std::uint32_t> lastCallbackMs {0}; // millisecond counter at the last block (or start)
    std::atomic<bool> lost {false}; // the stream lost its output since the last start
    std::atomic<bool> streaming {false}; // started by us and not yet stopped by us
    std::atomic<bool> serverStopped {false}; // the framework closed the stream unasked; text not yet taken
    std::uint32_t randomState; // the audio thread's own generator of dither and noise (xorshift32)
    std::string lastError; // caller threads only
    int reportedXRuns = 0; // underflows already reported by getLastErrorMessage
};

} // namespace halvo::audio
