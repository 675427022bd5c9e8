/*
 * Runs one sweep measurement as a polled state machine: runJob drains the stimulus events, then
 * runs the step of the current state until the state is Done. The normal path sizes the recording,
 * generates the sweep, starts playback and then capture, waits for both to end, checks the
 * recording, cuts the latency off its start and hands it to the processing. Failures and stop
 * requests leave that path early and are reported through the relay. The steps share the
 * measurement, the two rates and the flag that says the device holds this job as its callback; the
 * callbacks themselves only post events.
 */
#include "audio/capture/MeasurementJob.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "audio/capture/FloatVectorWriter.h"
#include "audio/capture/MeasurementProcessing.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "dsp/ITaskManager.h"
#include "dsp/MeasurementEventRelay.h"
#include "dsptoolbox/measurement/sweep.h"
#include "model/CoreServices.h"
#include "model/HalvoFileManager.h"
#include "utils/DebugDump.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/NativeException.h"
#include "utils/Settings.h"
#include "utils/TaskCancelledException.h"
#include "utils/UserMessages.h"
#include "utils/Utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvo::audio {

namespace {

/** Hands the stimulus events, drained on the job thread, to the manager's listener road. */
class CMessageManagerRTEventHandler : public CEventHandler<CStimulusStartedEvent, stimulusEventChannel>,
                                      public CEventHandler<CStimulusFinishedEvent, stimulusEventChannel>,
                                      public CEventHandler<CStimulusCompletedEvent, stimulusEventChannel> {
public:
    explicit CMessageManagerRTEventHandler(MeasurementsListenerAsync* listener_) : listener(listener_) { }
    void handleEvent(const CStimulusStartedEvent& event) override { listener->stimulusStarted(event.channel); }
    void handleEvent(const CStimulusFinishedEvent&) override { listener->stimulusStopped(); }
    // Nothing to pass on: stepPlaying learns that the stimulus has ended by polling the device.
    void handleEvent(const CStimulusCompletedEvent&) override { }

private:
    MeasurementsListenerAsync* listener;
};

bool boolSetting(const char* key, bool fallback)
{
    return SettingsManager::Props::getInstance()->getUserSettings()->getBoolValue(key, fallback);
}

// Waits one poll interval, 200 ms in 20 steps. It doesn't tell the caller why it returned, since
// runJob checks shouldExit itself on the next pass.
void sleepOrExit(juce::ThreadPoolJob& job)
{
    // Sleeps in short steps so that a stop request is seen at once.
    for (int waited = 0; waited < MeasurementJob::pollIntervalMs && !job.shouldExit(); waited += 10)
        juce::Thread::sleep(10);
}

/** Task-manager calls that must not end the measurement (the task here cannot be cancelled). */
template <typename F> void taskCall(F&& f)
{
    // Only the cancellation is swallowed; any other exception from f reaches the caller.
    try {
        f(*halvo::taskManager());
    } catch (const TaskCancelledException&) {
    }
}

} // namespace

MeasurementJob::MeasurementJob(
    ::MeasurementEventRelay* relay_, std::uint32_t measurementId_, const juce::StringPairArray& parameters)
    : juce::ThreadPoolJob("Measurement"), relay(relay_), measurementId(measurementId_), stimulusParameters(parameters)
{
}

MeasurementJob::~MeasurementJob() = default;

// With 2 channels and 3 iterations the list is 0 0 0 1 1 1 0, so n is 7. The closing 0 also means
// that the list is never empty, which the divisions by n in stepInitialising rely on.
std::vector<std::int32_t> MeasurementJob::makeChannelList(std::uint32_t channels, std::uint32_t iterations)
{
    std::vector<std::int32_t> list;
    for (std::uint32_t c = 0; c < channels; ++c)
        list.insert(list.end(), iterations, static_cast<std::int32_t>(c));
    list.push_back(0);
    return list;
}

std::int64_t MeasurementJob::computeFrameCount(const halvo::MultiChannelMeasurement::SStimulusParameters& stimulus,
    std::int64_t n, std::uint32_t playbackRate, std::uint32_t inputRate, bool async, double interChannelMs,
    double initialMs, double latencyMs)
{
    const double P = playbackRate;
    // The cast makes the sum and the product 64-bit. With length 96000, silence 48000, n = 7, P =
    // 48000 and delays of 240 and 1000 ms this is 1008000 + 59520 + 12000 = 1079520 frames.
    std::int64_t frames = (static_cast<std::int64_t>(stimulus.length) + stimulus.silence) * n
        + static_cast<std::int64_t>(std::ceil(P * (interChannelMs + initialMs) / 1000.0))
        + static_cast<std::int64_t>(P * 0.25);
    // Multiplying before dividing keeps the precision: 1079520 frames at 48000 Hz become 991809 at
    // 44100 Hz. The check on playbackRate prevents a division by zero.
    if (async && playbackRate > 0)
        frames = frames * inputRate / playbackRate;
    frames += static_cast<std::int64_t>(P * std::max(latencyMs, 0.0) / 1000.0);
    return frames;
}

std::int64_t MeasurementJob::settingsFrameCount(const halvo::MultiChannelMeasurement::SStimulusParameters& stimulus,
    std::int64_t n, std::uint32_t playbackRate, std::uint32_t inputRate, bool async, double latencyMs)
{
    using halvo::model::durationSettingRangeMs;
    using halvo::model::settingDouble;
    return computeFrameCount(stimulus, n, playbackRate, inputRate, async,
        settingDouble("MaxInterChannelDelayMs", 240.0, durationSettingRangeMs),
        settingDouble("MaxInitialDelayMs", 1000.0, durationSettingRangeMs), latencyMs);
}

juce::ThreadPoolJob::JobStatus MeasurementJob::runJob()
{
    DspBusyScope busy;
    ScopedSeTranslator translator;
    // The proxy must hold the document's chart reloader before this measurement can change
    // what the charts show.
    DataProxy::getInstance();
    // drainEvents gets only the queue and the channel, not this object, so the handler must exist
    // before the first drain and live as long as the loop.
    CMessageManagerRTEventHandler handler(relay);
    taskCall([&](ITaskManager& tasks) { taskId = tasks.addTask("Initialising measurement", false); });
    stopped = false;

    while (state != Done) {
        // Events wait in the queue until the next pass, so the listener can hear of them about one
        // poll interval late.
        drainEvents(stimulusEvents, stimulusEventChannel);
        // A stop request counts only until the recording is complete. From Finishing on the
        // measurement runs to its end, and the failing states are already on their way out. The
        // stopped flag lets the request act once and later marks the name of the dumped file.
        if (shouldExit() && !stopped && (state == Initialising || state == Playing || state == WaitingForCapture)) {
            stopped = true;
            state = Stopping;
        }
        switch (state) {
        case Initialising:
            stepInitialising();
            break;
        case Playing:
            stepPlaying();
            break;
        case WaitingForCapture:
            stepWaitingForCapture();
            break;
        case Finishing:
            stepFinishing(false);
            break;
        case FinishingOverride:
            stepFinishing(true);
            break;
        case Stopping:
            stepStopping();
            break;
        case Failing:
            stepFailing();
            break;
        case DumpingWaveform:
            stepDumpingWaveform();
            break;
        // The loop condition keeps this state out; the case only completes the switch.
        case Done:
            break;
        }
    }

    // The device must not call back into this job once it is deleted.
    stopStimulusIfPlayed();
    taskCall([&](ITaskManager& tasks) { tasks.removeTask(taskId, 0); });
    measurement = nullptr; // the recording stays with the measurement until processing drops it
    return jobHasFinished;
}

void MeasurementJob::onStimulusStarted(std::int32_t channel)
{
    CStimulusStartedEvent event;
    event.channel = channel;
    postEvent(stimulusEvents, event);
}

void MeasurementJob::onStimulusFinished(std::int32_t channel)
{
    CStimulusFinishedEvent event;
    event.channel = channel;
    postEvent(stimulusEvents, event);
}

std::int32_t MeasurementJob::onStimulusCompleted()
{
    return postEvent(stimulusEvents, CStimulusCompletedEvent {}) ? 16 : 0;
}

// A cancellation thrown by the task manager is swallowed in taskCall, so the error still reaches
// the relay.
void MeasurementJob::errorReport(const juce::String& text)
{
    taskCall([&](ITaskManager& tasks) { tasks.setText(taskId, text); });
    relay->postError(text, MeasurementErrorMessage::error);
}

juce::String MeasurementJob::deviceName()
{
    return AudioManager::getInstance()->getCurrentDevice().getModelName();
}

// Sends both closing reports from here, because the paths that call it never reach
// startMeasurementProcessing and nothing else in this job would report the processing as
// completed.
void MeasurementJob::failureReport()
{
    relay->measurementFinished(measurement, measurementId);
    relay->processingCompleted(measurementId, true);
}

// May be called any number of times: the flag is cleared before the device call, so only the first
// call after a successful play reaches the device, even if that call throws. runJob relies on this
// when it calls it once more at the end.
void MeasurementJob::stopStimulusIfPlayed()
{
    if (!stimulusStarted)
        return;
    stimulusStarted = false;
    auto device = AudioManager::getInstance()->getCurrentDevice();
    try {
        callGuarded([&] { device.stopStimulus(); });
    } catch (const NativeException& e) {
        HALVO_LOG(halvo::log::Error, "Device::stopStimulus exception: " << e.what());
    }
}

void MeasurementJob::updateProgress()
{
    // There is no recording before stepInitialising has made one, and an empty one would give a
    // division by zero.
    const auto* recording = measurement != nullptr ? measurement->recording.get() : nullptr;
    if (recording == nullptr || recording->samples.size <= 0)
        return;
    // 270480 captured frames of 1081920 give 0.25; the bound keeps the value from passing 1.
    const float progress = std::min(static_cast<float>(CaptureManager::getInstance()->getCapturedFrames())
            / static_cast<float>(recording->samples.size),
        1.0f);
    taskCall([&](ITaskManager& tasks) { tasks.setProgress(taskId, progress); });
}

void MeasurementJob::stepInitialising()
{
    auto* capture = CaptureManager::getInstance();
    // Any index other than -2 makes the measurement async, which turns on the scaling from
    // playback rate to input rate in the frame counts below.
    const bool async = capture->getInputDeviceIndex() != -2;
    auto document = HalvoFileManager::getInstance()->getDocument();
    playbackRate = document->getPlaybackSampleRate();
    captureRate = document->getCaptureSampleRate();
    const std::uint32_t inputRate = capture->getSampleRate();
    measurement = new halvo::MultiChannelMeasurement(document->getNumChannels(), async);

    if (!measurement->setStimulusParameters(stimulusParameters, playbackRate)) {
        // The page waits for the end of the measurement: it must hear of this one too.
        HALVO_LOG(halvo::log::Error, "Error: device stimuli parameters lacking one or more required entries");
        errorReport(juce::translate("UM_StimulusIncomplete").replace("{1}", deviceName()));
        failureReport();
        state = Done;
        return;
    }
    const auto& stimulus = measurement->getStimulusParameters();
    const auto channels = makeChannelList(measurement->getNumChannels(), stimulus.iterations);
    const auto n = static_cast<std::int64_t>(channels.size());

    auto device = AudioManager::getInstance()->getCurrentDevice();
    const double latencyMs = std::max(device.getLatency(), 0.0);
    // 50 ms at 48000 Hz give 2400 frames. computeFrameCount adds the same number to the recording,
    // so cutting them off in stepWaitingForCapture still leaves room for the whole sequence.
    latencyFrames = static_cast<std::int32_t>(static_cast<double>(playbackRate) * latencyMs / 1000.0);
    const std::int64_t frames = settingsFrameCount(stimulus, n, playbackRate, inputRate, async, latencyMs);
    // The bound comes before the allocation: the recording is zero-filled when made.
    if (frames <= 0 || frames > 0x7fffffff) {
        HALVO_LOG(halvo::log::Error, "Error: a recording of " << frames << " frames cannot be made");
        state = Stopping;
        return;
    }
    // Counts the n - 1 entries before the last one with no delay between them, hence the earliest
    // start: 144000 * 6 = 864000 frames, or 793800 when scaled to an input at 44100 Hz.
    lastSweepEarliestFrame = (static_cast<std::int64_t>(stimulus.length) + stimulus.silence) * (n - 1);
    if (async && playbackRate > 0)
        lastSweepEarliestFrame = lastSweepEarliestFrame * inputRate / playbackRate;
    CaptureData::Ptr recording(new CaptureData(static_cast<std::int32_t>(frames)));
    measurement->recording = recording;
    // A buffer of another size than asked for cannot be relied on to hold the sequence, so the run
    // ends before anything is played.
    if (recording->samples.size != frames) {
        state = Stopping;
        return;
    }

    measurement->waveform.assign(nullptr, 1024);
    halvotoolbox::Vector<float> reference;
    halvotoolbox::Vector<float> playback;
    // The same sweep is made twice: the reference without trailing silence, kept as the
    // measurement's stimulus, and the playback version with the silence that separates the entries
    // of the channel list.
    const auto sweepCode = halvotoolbox::generateLogSweep(reference, static_cast<std::int32_t>(stimulus.length),
        stimulus.start, stimulus.end, 0, 1, static_cast<std::int32_t>(playbackRate), stimulus.fadeOutWinStartHzFromEnd,
        1.0, -1.0, -1.0);
    // Carries the first failure on, so that one check below covers both sweeps; the second is not
    // generated if the first failed.
    const auto playbackCode = sweepCode != halvotoolbox::OK
        ? sweepCode
        : halvotoolbox::generateLogSweep(playback, static_cast<std::int32_t>(stimulus.length), stimulus.start,
            stimulus.end, static_cast<std::int32_t>(stimulus.silence), 1, static_cast<std::int32_t>(playbackRate),
            stimulus.fadeOutWinStartHzFromEnd, 1.0, -1.0, -1.0);
    if (playbackCode != halvotoolbox::OK) {
        // Nothing would be played but garbage, and nothing could be deconvolved.
        HALVO_LOG(
            halvo::log::Error, "Error: stimulus generation failed: " << halvotoolbox::errCodeToString(playbackCode));
        errorReport(juce::translate("UM_StimulusFailed"));
        failureReport();
        state = Done;
        return;
    }
    // Both are halved, about 6 dB down, so the reference keeps the level of the samples given to
    // the device.
    scaleVector(0.5f, reference);
    scaleVector(0.5f, playback);
    measurement->stimulus = std::make_unique<halvotoolbox::Vector<float>>(std::move(reference));

    // This method owns the writer until startCapture succeeds, so each return before that point
    // must delete it.
    auto* writer = new FloatVectorWriter(recording, inputRate);

    halvotoolbox::Vector<float> overrideSamples;
    // The question is asked only if the file could be read.
    if (readWavFromWavFolder("ExtFileToReplaceRec.wav", overrideSamples)
        && halvo::messageBoxes()->askOkCancel(halvo::MessageBoxService::Icon::Info, "Record override",
            "Should recording be overridden by ExtFileToReplace.wav ?")) {
        // Compares the lengths per list entry. With 1081920 frames and n = 7 an entry has 154560
        // frames: a file of 1000000 samples gives about 0.92 and is accepted, one of 900000 gives
        // about 0.83 and is refused. After a refusal the normal recording goes ahead, whatever the
        // answer to the warning.
        const float ratio = static_cast<float>(overrideSamples.size / n) / static_cast<float>(frames / n);
        if (std::fabs(ratio - 1.0f) >= 0.1f) {
            halvo::messageBoxes()->askOkCancel(halvo::MessageBoxService::Icon::Warning, "Record override",
                "ExtFileToReplace.wav not of correct length!");
        } else {
            // Must come before the move, after which overrideSamples no longer holds the data. The
            // lower bound of 1 avoids a division by zero.
            applyDcBlocker(overrideSamples.data, overrideSamples.size, 3.0 / std::max<std::uint32_t>(captureRate, 1));
            recording->samples = std::move(overrideSamples);
            delete writer;
            // Nothing was played or captured, so the waiting states are skipped, and with them the
            // checks and the latency cut.
            state = FinishingOverride;
            return;
        }
    }

    taskCall([&](ITaskManager& tasks) { tasks.setText(taskId, "Recording..."); });
    HALVO_LOG(halvo::log::Info,
        "Recording (index=" << measurementId << ") " << frames << " frames @ " << captureRate << " Hz");

    juce::String playError; // for the log; the user reads userError
    juce::String userError;
    try {
        // A device with this capability gets the generated samples; any other gets only the kind
        // of stimulus and the channel list. Both calls pass this job as the callback.
        const bool buffered = (device.getCapabilities() & tunvik_io::Capability_kStimulusBuffer) != 0;
        const auto result = callGuarded([&] {
            return buffered ? device.playStimulusBuffer(playback.data, static_cast<std::uint32_t>(playback.size),
                       channels.data(), static_cast<std::uint32_t>(n), this)
                            : device.playStimulus(tunvik_io::Stimulus_kSineLogSweep, channels.data(),
                                static_cast<std::uint32_t>(n), this);
        });
        if (result != tunvik_io::Result_kOk) {
            const juce::String deviceText = AudioManager::getInstance()->getLastErrorMessage();
            playError = "Play stimulus failed (" + resultToString(result) + "): " + deviceText;
            userError = halvo::userText::forDeviceFailure(result, deviceText, deviceName());
        }
    } catch (const NativeException& e) {
        playError = juce::String("Device::playStimulus exception: ") + e.what();
        userError = halvo::userText::forDeviceFailure(tunvik_io::Result_kFailed, e.what(), deviceName());
    }
    // Both failure branches start this text with fixed words, so it also serves as the failure
    // flag, even if the device gave no message.
    if (playError.isNotEmpty()) {
        HALVO_LOG(halvo::log::Error, "Error: " << playError);
        errorReport(userError);
        // The failing step still runs on the next pass, so stopCapture and measurementStopped
        // follow the two reports of failureReport.
        state = Failing;
        failureReport();
        delete writer;
        return;
    }
    // Must be set before the capture is started: if that fails, stopStimulusIfPlayed would
    // otherwise do nothing and the device would go on playing.
    stimulusStarted = true;

    if (!capture->startCapture(
            writer, static_cast<std::int32_t>(frames), static_cast<std::int32_t>(playbackRate / 4))) {
        delete writer;
        stopStimulusIfPlayed();
        const juce::String text = "Starting recording failed, check recording device for problems";
        errorReport(text);
        // Skips the failing step, so stopCapture and measurementStopped are not called;
        // failureReport alone closes the measurement.
        state = Done;
        failureReport();
        return;
    }
    HALVO_LOG(halvo::log::Info, "Starting stimulus on render device @ " << playbackRate << " Hz");
    // 1081920 frames at 48000 Hz last 22540 ms, so the deadline is 24540 ms from now. The steady
    // clock keeps changes of the system time out of it.
    captureDeadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(frames * 1000 / std::max<std::uint32_t>(inputRate, 1) + captureDeadlineMarginMs);
    state = Playing;
    relay->measurementStarted(measurement, measurementId);
}

// More than a query: when the time is up it reports the error, stops the stimulus and sets
// Failing, so a caller that gets true must return without touching the state.
bool MeasurementJob::captureDeadlinePassed()
{
    if (std::chrono::steady_clock::now() <= captureDeadline)
        return false;
    const auto* recording = measurement != nullptr ? measurement->recording.get() : nullptr;
    const juce::String text = "Capture timed out: " + juce::String(CaptureManager::getInstance()->getCapturedFrames())
        + " of " + juce::String(recording != nullptr ? recording->samples.size : 0)
        + " frames were received, check recording device for problems";
    HALVO_LOG(halvo::log::Error, "Error: " << text);
    errorReport(text);
    stopStimulusIfPlayed();
    state = Failing;
    return true;
}

// The capture may still be running on return; stepFailing stops it on the next pass.
void MeasurementJob::failWhilePlaying(const juce::String& logText, const juce::String& userText)
{
    HALVO_LOG(halvo::log::Error, "Error: " << logText);
    errorReport(userText);
    stopStimulusIfPlayed();
    state = Failing;
    failureReport();
}

// Does one poll and returns to runJob, so events and stop requests are handled between polls. The
// deadline comes first, so it also ends a stimulus that never reports its end.
void MeasurementJob::stepPlaying()
{
    if (captureDeadlinePassed())
        return;
    auto device = AudioManager::getInstance()->getCurrentDevice();
    auto* capture = CaptureManager::getInstance();
    bool playing = false;
    bool lost = false;
    try {
        playing = callGuarded([&] { return device.isStimulusPlaying(); });
        // Asked only once the stimulus is no longer playing, to tell a lost device from a normal
        // end. Without a second device interface the end of playing counts as normal.
        lost = !playing && device.getDevice2() != nullptr && !callGuarded([&] { return device.isConnected(); });
    } catch (const NativeException& e) {
        failWhilePlaying(juce::String("Device::isStimulusPlaying exception: ") + e.what(),
            halvo::userText::forDeviceFailure(tunvik_io::Result_kFailed, e.what(), deviceName()));
        return;
    }
    if (lost) {
        // The device lost its output while it played: what was recorded holds no whole sweep.
        juce::String text = "Playback device lost during the measurement";
        if (const auto deviceText = AudioManager::getInstance()->getLastErrorMessage(); deviceText.isNotEmpty())
            text << "\n" << deviceText;
        failWhilePlaying(text, text);
        return;
    }
    if (!playing) {
        HALVO_LOG(halvo::log::Info, "Stimulus completed playing, waiting for capture to complete...");
        state = WaitingForCapture;
        return;
    }
    if (capture->isInputRunning()) {
        updateProgress();
        sleepOrExit(*this);
        return;
    }
    // No error is reported to the user here: stepWaitingForCapture finds the input not running and
    // reports it once, then fails the measurement.
    HALVO_LOG(halvo::log::Error, "Capture device stopped streaming");
    stopStimulusIfPlayed();
    state = WaitingForCapture;
}

void MeasurementJob::stepWaitingForCapture()
{
    auto* capture = CaptureManager::getInstance();
    // The deadline counts only while the capture is still running, so a recording that completed
    // is not rejected for being late.
    if (capture->isCapturing() && captureDeadlinePassed())
        return;
    if (capture->isCapturing()) {
        updateProgress();
        sleepOrExit(*this);
        return;
    }
    HALVO_LOG(halvo::log::Info, "Capturing has completed");
    taskCall([&](ITaskManager& tasks) { tasks.setProgress(taskId, 1.0f); });
    // Also catches the case where stepPlaying moved on because the input had stopped.
    if (!capture->isInputRunning()) {
        const juce::String text = "Capture device stopped streaming audio!";
        HALVO_LOG(halvo::log::Error, "Error: " << text);
        errorReport(text);
        stopStimulusIfPlayed();
        state = Failing;
        return;
    }
    if (capture->getCaptureDiscontinuities() != 0) {
        // Audio was lost inside the recording: whatever came after the gap is shifted, and
        // impulse responses made from it would be wrong without anyone knowing.
        const juce::String text = TRANS("ME_RecordingIncomplete");
        HALVO_LOG(halvo::log::Error,
            "Error: the recording broke off " << capture->getCaptureDiscontinuities() << " times: " << text);
        errorReport(text);
        stopStimulusIfPlayed();
        state = Failing;
        return;
    }
    // Both values count frames from the start of the recording as captured, so this check must
    // come before the latency cut. With a last sweep from frame 864000, silence from 480000 fails
    // and is reported as 10.0 seconds at 48000 Hz; sound up to 900000 passes.
    if (const std::int64_t silentFrom = capture->getRecordingSoundEnd(); silentFrom <= lastSweepEarliestFrame) {
        // The input went quiet before the last sweep could even begin (a microphone unplugged,
        // a muted input): what follows holds no response to analyse.
        const double seconds = static_cast<double>(silentFrom) / std::max<std::uint32_t>(captureRate, 1);
        const juce::String text = juce::translate("ME_RecordingInputSilent").replace("{1}", juce::String(seconds, 1));
        HALVO_LOG(halvo::log::Error,
            "Error: the recording input is silent from frame " << silentFrom << " on, before the last sweep could "
                                                               << "begin at frame " << lastSweepEarliestFrame);
        errorReport(text);
        stopStimulusIfPlayed();
        state = Failing;
        return;
    }
    taskCall([&](ITaskManager& tasks) { tasks.setText(taskId, "Recording completed"); });
    // Takes effect on the next pass, so the samples below are moved before the processing gets
    // them.
    state = Finishing;
    stopStimulusIfPlayed();
    // A display that follows the recording stops here: the samples move now, and the
    // processing filters and replaces them.
    measurement->recording->endCapturedView();
    auto& samples = measurement->recording->samples;
    // With 2400 latency frames, 1081920 samples become 1079520. The ranges overlap, which memmove
    // allows and memcpy does not. The buffer is kept and only its size shrinks; a latency longer
    // than the recording leaves it as it is.
    if (latencyFrames > 0 && latencyFrames <= samples.size) {
        HALVO_LOG(halvo::log::Info, "Info: Capture is truncated at start with no of samples = " << latencyFrames);
        std::memmove(samples.data, samples.data + latencyFrames,
            static_cast<std::size_t>(samples.size - latencyFrames) * sizeof(float));
        samples.size -= latencyFrames;
    }
}

void MeasurementJob::stepFinishing(bool fromOverride)
{
    // The processing starts whether or not there are warnings; these only decide which report the
    // relay gets below.
    measurementProcessing()->startMeasurementProcessing(measurement, relay, measurementId);
    // What went wrong on the way is logged as it is; the user reads what it means for the recording.
    juce::String warning;
    if (const juce::String deviceText = AudioManager::getInstance()->getLastErrorMessage(); deviceText.isNotEmpty()) {
        HALVO_LOG(halvo::log::Warning, "Measurement: the device reported '" << deviceText << "'");
        warning = juce::translate("UM_RecordingWarning").replace("{1}", deviceName());
    }
    if (const std::int32_t overflows = CaptureManager::getInstance()->getCaptureOverflows(); overflows != 0) {
        HALVO_LOG(halvo::log::Warning, "Measurement: capture overflows: " << overflows);
        if (warning.isNotEmpty())
            warning << "\n\n";
        warning << juce::translate("UM_CaptureOverflows").replace("{1}", juce::String(overflows));
    }
    // A recording with warnings is reported as stopped, together with a notification, and one
    // without as finished.
    if (warning.isNotEmpty()) {
        relay->postError(warning, MeasurementErrorMessage::notification);
        relay->measurementStopped(measurement, measurementId);
    } else {
        relay->measurementFinished(measurement, measurementId);
    }
    // An overridden recording came from a file, so it is not dumped again.
    state = (!fromOverride && boolSetting("WavDump", false)) ? DumpingWaveform : Done;
}

// Serves a stop request as well as a recording that could not be made. It calls stepFailing
// directly, so the cleanup happens in the same pass and the next state is set there.
void MeasurementJob::stepStopping()
{
    const juce::String text = "Measurement stopped prematurely!";
    HALVO_LOG(halvo::log::Warning, text);
    relay->logEntry(text);
    taskCall([&](ITaskManager& tasks) { tasks.setText(taskId, text); });
    stopStimulusIfPlayed();
    stepFailing();
}

void MeasurementJob::stepFailing()
{
    // Also runs when no capture was started, for example after a failed play call.
    CaptureManager::getInstance()->stopCapture();
    relay->measurementStopped(measurement, measurementId);
    state = boolSetting("WavDump", false) ? DumpingWaveform : Done;
}

void MeasurementJob::stepDumpingWaveform()
{
    HALVO_LOG(halvo::log::Info, "Dumping waveform data");
    // Whole kHz only: measurement 3 with 48000 and 44100 Hz gives Capture_3_play_48_rec_44.
    juce::String name = "Capture_" + juce::String(measurementId) + "_play_" + juce::String(playbackRate / 1000)
        + "_rec_" + juce::String(captureRate / 1000);
    if (stopped)
        name << "_stopped";
    // The measurement is null if the stop came before stepInitialising ran, and the recording is
    // null if its frame count was out of bounds; no file is written then.
    if (measurement != nullptr && measurement->recording != nullptr) {
        const auto& samples = measurement->recording->samples;
        // A negative size would turn into a huge count in the unsigned cast.
        writeWavToWavFolder(name, samples.data, static_cast<std::uint32_t>(std::max(samples.size, 0)), captureRate);
    }
    state = Done;
}

} // namespace halvo::audio
