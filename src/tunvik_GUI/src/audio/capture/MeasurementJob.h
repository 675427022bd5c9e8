#pragma once
// One measurement: plays the sweep on every system channel in turn through the current
// device, records the microphone for the whole sequence through the capture manager, and
// hands the recording to the measurement processing. Runs on the measurement manager's pool
// as a state machine that polls the device and the capture manager every 200 ms.

#include "audio/TunvikIo.h"
#include "dsp/MeasurementsListener.h"
#include "model/MultiChannelMeasurement.h"
#include "utils/EventQueue.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <vector>

class MeasurementEventRelay;

namespace halvo::audio {

/** Event channel of the stimulus events, from the device's threads to the job thread. */
inline constexpr int stimulusEventChannel = 8;

struct CStimulusStartedEvent {
    std::int32_t id = eventTypeIdOf<CStimulusStartedEvent>();
    std::int32_t channel = 0;
};

struct CStimulusFinishedEvent {
    std::int32_t id = eventTypeIdOf<CStimulusFinishedEvent>();
    std::int32_t channel = 0;
};

struct CStimulusCompletedEvent {
    std::int32_t id = eventTypeIdOf<CStimulusCompletedEvent>();
};

/**
 * Owned by the pool, which deletes it when runJob returns. Every way out of runJob after a
 * successful play call stops the stimulus first, so the device never calls a deleted job.
 *
 * Threading: runJob on a pool thread; the IStimulusCallback operations on the device's
 * threads, which only write into the job's event ring.
 */
class MeasurementJob : public juce::ThreadPoolJob, public tunvik_io::IStimulusCallback {
public:
    enum State : std::int32_t {
        Initialising = 0,
        Playing = 1,
        WaitingForCapture = 3,
        Finishing = 4,
        FinishingOverride = 5,
        Stopping = 6,
        Failing = 7,
        Done = 8,
        DumpingWaveform = 9,
    };

    static constexpr int pollIntervalMs = 200;
    /**
     * How long past the recording's own length (its frames at the input rate) the job waits
     * for the capture to complete before it fails: a device that stops delivering frames
     * must not hold the measurement for ever.
     */
    static constexpr int captureDeadlineMarginMs = 2000;

    /** relay receives every report (not owned, outlives the job); parameters are copied (empty: settings sweep). */
    MeasurementJob(
        ::MeasurementEventRelay* relay, std::uint32_t measurementId, const juce::StringPairArray& parameters);
    ~MeasurementJob() override;

    JobStatus runJob() override;

    void onStimulusStarted(std::int32_t channel) override;
    void onStimulusFinished(std::int32_t channel) override;
    std::int32_t onStimulusCompleted() override;

    /** The list of channels to play: each channel `iterations` times, then one more 0. */
    static std::vector<std::int32_t> makeChannelList(std::uint32_t channels, std::uint32_t iterations);
    /**
     * Frames to record: (length + silence) n + ceil(P (interChannelMs + initialMs) / 1000) + trunc(P / 4),
     * scaled by R / P when the input runs at R, plus trunc(P L / 1000) for a latency of L ms.
     */
    static std::int64_t computeFrameCount(const halvo::MultiChannelMeasurement::SStimulusParameters& stimulus,
        std::int64_t n, std::uint32_t playbackRate, std::uint32_t inputRate, bool async, double interChannelMs,
        double initialMs, double latencyMs);
    /**
     * computeFrameCount with "MaxInterChannelDelayMs" (default 240) and "MaxInitialDelayMs"
     * (default 1000) from the user settings, each checked finite and clamped to
     * durationSettingRangeMs first.
     */
    static std::int64_t settingsFrameCount(const halvo::MultiChannelMeasurement::SStimulusParameters& stimulus,
        std::int64_t n, std::uint32_t playbackRate, std::uint32_t inputRate, bool async, double latencyMs);

private:
    void stepInitialising();
    void stepPlaying();
    void stepWaitingForCapture();
    void stepFinishing(bool fromOverride);
    void stepStopping();
    void stepFailing();
    void stepDumpingWaveform();
    /** text: a sentence for the user (task bar and box); the technical cause goes to the log. */
    void errorReport(const juce::String& text);
    void failureReport();
    /** The current device's model name, for the sentences that name it. */
    static juce::String deviceName();
    /** Logs logText, reports userText, stops the stimulus and fails the measurement (failure report too). */
    void failWhilePlaying(const juce::String& logText, const juce::String& userText);
    void stopStimulusIfPlayed();
    void updateProgress();
    /** True (the job then fails with its message) once the capture deadline has passed. */
    bool captureDeadlinePassed();

    State state = Initialising;
    ::MeasurementEventRelay* relay;
    const std::uint32_t measurementId;
    CEventQueue stimulusEvents {4096};
    juce::StringPairArray stimulusParameters;

    // Working state of one run.
    halvo::MultiChannelMeasurement::Ptr measurement;
    std::uint32_t playbackRate = 0;
    std::uint32_t captureRate = 0;
    std::int32_t latencyFrames = 0;
    std::int64_t lastSweepEarliestFrame = 0; // the earliest the last sweep can begin in the recording
    std::uint32_t taskId = 0;
    bool stopped = false;
    bool stimulusStarted = false; // a play call succeeded: the device holds this job as its callback
    std::chrono::steady_clock::time_point captureDeadline;
};

} // namespace halvo::audio
