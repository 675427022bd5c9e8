// The measurement road against a fake device that plays its stimulus into a simulated room
// (delay and gain) and loops it back into the capture path as its own microphone input, as
// late as the latency the device reports.

#include "AudioTestSupport.h"
#include "CaptureTestSupport.h"
#include "FakeDevices.h"
#include "MeasurementTestSupport.h"

#include "audio/AudioManager.h"
#include "audio/capture/MeasurementJob.h"
#include "audio/capture/MeasurementManager.h"
#include "audio/capture/MeasurementProcessing.h"
#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"
#include "model/IChartDataReloader.h"
#include "utils/ApplicationFolders.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Settings.h"
#include "utils/Singleton.h"
#include "utils/UserMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <mutex>

using namespace halvo::audio;
using namespace halvo::audiotest;

namespace {

// At 48 kHz this is about 2.1 ms. Together with the 480 frames of latency it makes a sample arrive
// 580 samples after it was played.
constexpr int roomDelay = 100; // samples from loudspeaker to microphone
constexpr float roomGain = 0.5f;
// 480 frames are 10 ms at 48 kHz, which is also the length of the default latency.
constexpr int blockSize = 480;

/** Records itself through the capture callback: silence, or its stimulus after the room. */
class LoopbackDevice : public halvo::fakes::FakeDevice {
public:
    LoopbackDevice() : FakeDevice(makeSpec()) { }
    // The thread must be joined before the members it uses are destroyed, and destroying a
    // std::thread that is still joinable ends the program.
    ~LoopbackDevice() override { stop(); }

    static halvo::fakes::FakeDeviceSpec makeSpec()
    {
        halvo::fakes::FakeDeviceSpec spec;
        spec.description = "VESKO|Loopback|";
        spec.outputs = 4;
        spec.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kAudioCapture;
        return spec;
    }

    std::uint32_t getNumInputChannels() override { return 1; }
    double getLatency() override { return latencyMs; }

    tunvik_io::EResult start(std::int32_t rate, const std::int32_t* channels, std::uint32_t count,
        tunvik_io::ICaptureCallback* capture) override
    {
        // Ends an earlier delivery thread first: assigning to a std::thread that is still joinable
        // terminates the process.
        stop();
        FakeDevice::start(rate, channels, count, capture);
        // Set before the thread exists, because deliver() leaves its loop as soon as it reads
        // false.
        running = true;
        thread = std::thread([this, capture] { deliver(capture); });
        return tunvik_io::Result_kOk;
    }
    // Clears the flag and waits for the block in progress, so the capture callback is not called
    // once this has returned. The delivery thread must not call it, since a thread cannot join
    // itself.
    bool stop() override
    {
        running = false;
        if (thread.joinable())
            thread.join();
        return true;
    }
    tunvik_io::EResult playStimulusBuffer(const float* samples, std::uint32_t length, const std::int32_t* channels,
        std::uint32_t count, tunvik_io::IStimulusCallback* cb) override
    {
        // A refusal comes before any state is touched, so the device neither plays nor forgets
        // what it had.
        if (const auto refused = playResult.load(); refused != tunvik_io::Result_kOk)
            return refused;
        // emit() reads these fields on the delivery thread under the same mutex, so it sees either
        // the old playback or the complete new one.
        const std::lock_guard<std::mutex> lock(mutex);
        // Samples and channel list are copied, so playback does not depend on the caller's buffers
        // staying alive.
        stimulus.assign(samples, samples + length);
        list.assign(channels, channels + count);
        callback = cb;
        position = 0;
        // Together with position 0 this makes emit() hold back the first sample until recording
        // runs, and then note the frame count anew.
        liveFramesAtSweepStart = -1;
        playing = true;
        return tunvik_io::Result_kOk;
    }
    // Once this returns, emit() makes no further callbacks for the stopped stimulus, because it
    // calls them with the mutex held. For the same reason a stimulus callback must not call this
    // on the delivery thread: the mutex is not recursive.
    void stopStimulus() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++stopStimulusCalls;
        playing = false;
        callback = nullptr;
    }
    bool isStimulusPlaying() override { return playing.load(); }

    // latencyFrames() turns this into 10.0 x 48 = 480 frames. It is a plain double that the
    // delivery thread reads, so it has to be set before the stream starts.
    double latencyMs = 10.0;
    // Read afresh for each captured sample, so a test can move the microphone between two
    // measurements without restarting the stream.
    std::atomic<int> delay {roomDelay};
    std::atomic<int> stopStimulusCalls {0};
    std::atomic<bool> silent {false}; // plays, but never delivers a captured frame
    std::atomic<tunvik_io::EResult> playResult {tunvik_io::Result_kOk}; // what playStimulusBuffer answers
    // Works once: deliver() sets it back to 0 when it announces the loss, so a test can read from
    // it whether the loss took place.
    std::atomic<std::int32_t> loseAudioAtFrame {0}; // above 0: audio goes missing once the recording has this much
    // Frames already captured when the first sweep sample is emitted, or -1 while no sweep has
    // begun. Tests add it to the pre-roll and the room delay to predict where the sweep lies in
    // the recording.
    std::atomic<std::int32_t> liveFramesAtSweepStart {-1};
    // Unlike the audio loss this stays in force until a test sets it below 0 again.
    std::atomic<std::int32_t> muteAtFrame {-1}; // from 0: the input delivers zeros once the recording has this much

private:
    // Runs on the device's own thread and makes one block per turn: it emits 480 loudspeaker
    // samples, derives the microphone signal from them, applies the faults a test has asked for
    // and hands the block to the capture callback. It emits even when nothing plays, so that time
    // goes on and the room stays in step.
    void deliver(tunvik_io::ICaptureCallback* capture)
    {
        // One buffer is reused for the blocks; its samples are overwritten on each turn before
        // they are handed on.
        std::vector<float> block(blockSize);
        std::vector<float> played; // what the loudspeaker emitted, for the room's delay
        while (running.load()) {
            {
                // Held for the emission alone, so the capture callback further down runs without
                // the device's mutex.
                const std::lock_guard<std::mutex> lock(mutex);
                for (int i = 0; i < blockSize; ++i)
                    played.push_back(emit());
            }
            // played keeps everything since the thread started, so its indices are absolute times
            // and the delay can reach back over block borders.
            const std::size_t start = played.size() - blockSize;
            for (int i = 0; i < blockSize; ++i) {
                // Example with the defaults: d is 100 + 480 = 580, so a sample emitted at index 0
                // is heard at t = 580, which is sample 100 of the second block. Before that the
                // input is 0, as there is nothing to reach back to.
                const std::size_t t = start + static_cast<std::size_t>(i);
                const auto d = static_cast<std::size_t>(delay.load() + latencyFrames());
                block[static_cast<std::size_t>(i)] = t >= d ? roomGain * played[t - d] : 0.0f;
            }
            // Audio lost on the way, as a processor's numbered packets show it: the stream is announced afresh.
            if (capture != nullptr && loseAudioAtFrame.load() > 0
                && halvo::audio::CaptureManager::getInstance()->getCapturedFrames() >= loseAudioAtFrame.load()) {
                // Cleared before the callback, so the stream is announced afresh once and not
                // again with the following blocks.
                loseAudioAtFrame = 0;
                capture->onCaptureStarted(blockSize);
            }
            // The blocks keep coming, filled with zeros, so the frame count still rises. With
            // silent set no block is delivered and the count stands still.
            if (muteAtFrame.load() >= 0
                && halvo::audio::CaptureManager::getInstance()->getCapturedFrames() >= muteAtFrame.load())
                std::fill(block.begin(), block.end(), 0.0f);
            if (capture != nullptr && !silent.load())
                capture->onCapturedAudio(block.data(), blockSize);
            // A block of 10 ms goes out about every half millisecond, far faster than real time.
            // The full recording of 863520 frames is 1799 blocks and so takes about a second
            // instead of 18.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    /** The reported latency is real: the capture hears the loudspeaker that much later. */
    int latencyFrames() const { return static_cast<int>(latencyMs * 48.0); }

    /** One loudspeaker sample; the sequence starts once the tool records (mutex held). */
    float emit()
    {
        // Nothing is playing, or the stimulus was stopped: the loudspeaker gives silence and the
        // position stays where it is.
        if (!playing.load() || callback == nullptr)
            return 0.0f;
        // Applies to the first sample alone. Until the capture manager records, silence is
        // returned without advancing, so the start of the sweep cannot fall before the recording.
        if (position == 0 && liveFramesAtSweepStart.load() < 0) {
            if (!halvo::audio::CaptureManager::getInstance()->isCapturing())
                return 0.0f;
            liveFramesAtSweepStart = halvo::audio::CaptureManager::getInstance()->getCapturedFrames();
        }
        // The divisor for the position, so the stimulus must not be empty.
        const std::size_t period = stimulus.size();
        // The buffer is played once for each list entry. With a buffer of 1000 samples, position
        // 2500 is sample 500 of entry 2.
        const std::size_t item = position / period;
        const std::size_t offset = position % period;
        // Reached on the call after the last sample; an empty list gets here at once. Clearing the
        // callback and the playing flag makes the completion come just once.
        if (item >= list.size()) {
            callback->onStimulusCompleted();
            callback = nullptr;
            playing = false;
            return 0.0f;
        }
        // Started is told before the first sample of an entry and finished after its last, both on
        // the delivery thread with the mutex held.
        if (offset == 0)
            callback->onStimulusStarted(list[item]);
        const float sample = stimulus[offset];
        ++position;
        if (offset + 1 == period)
            callback->onStimulusFinished(list[item]);
        return sample;
    }

    // Guards stimulus, list, callback and position, which the playing calls set and the delivery
    // thread uses.
    std::mutex mutex;
    std::vector<float> stimulus;
    std::vector<std::int32_t> list;
    tunvik_io::IStimulusCallback* callback = nullptr;
    std::size_t position = 0;
    std::atomic<bool> playing {false};
    // The delivery loop's stop signal. It is atomic because start() and stop() write it while the
    // loop reads it without the mutex.
    std::atomic<bool> running {false};
    std::thread thread;
};

/** A plug-in that lists one device, made from the constructor's arguments. */
template <typename Device> class OneDevicePlugin : public tunvik_io::Plugin {
public:
    // The arguments go straight to the device: none for LoopbackDevice, the description text for
    // DescribingDevice.
    template <typename... Args> explicit OneDevicePlugin(Args&&... args) : device(std::forward<Args>(args)...) { }
    const char* getName() override { return "One device"; }
    const char* getManufacturer() override { return "Test"; }
    const char* getVersion() override { return "1"; }
    const char* getBuildDate() override { return "today"; }
    bool scanForDevices() override { return true; }
    // Index 0 gives the one device; a higher index or a null out pointer gives false and leaves
    // out untouched.
    bool getDevice(std::uint32_t index, tunvik_io::Device** out) override
    {
        if (index != 0 || out == nullptr)
            return false;
        *out = &device;
        return true;
    }
    // A member of the plug-in, so pointers handed out by getDevice() last as long as the plug-in.
    // It is public so that tests can steer it and read its counters.
    Device device;
};

using LoopbackPlugin = OneDevicePlugin<LoopbackDevice>;

/** Keeps the measurement it is handed and reports success a little later, from another thread. */
class FakeProcessing : public MeasurementProcessing {
public:
    // Returns at once without analysing anything. The measurement is kept so that a test can look
    // into the recording afterwards.
    void startMeasurementProcessing(
        halvo::MultiChannelMeasurement::Ptr m, MeasurementsListenerAsync* listener, std::uint32_t id) override
    {
        measurement = m;
        ++calls;
        // The async policy forces a real thread. Assigning to later also waits for an earlier
        // report, because a future from std::async blocks when its state is released.
        later = std::async(std::launch::async, [listener, id] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            listener->processingCompleted(id, false);
        });
    }
    halvo::MultiChannelMeasurement::Ptr measurement;
    std::atomic<int> calls {0};
    // Kept so that TearDown can wait for a report still on its way; the task holds a raw pointer
    // to its listener.
    std::future<void> later;
};

// Sets up a two-channel project at 48 kHz whose current device is a LoopbackDevice and whose
// recordings go to FakeProcessing. The tests steer the device's faults and then compare the
// listener's events, the boxes shown and the recording that was handed over.
class MeasurementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The processing is shared by the whole program, so the former one is kept and TearDown
        // puts it back.
        previousProcessing = setMeasurementProcessing(processing);

        auto* audio = AudioManager::getInstance();
        audio->setProcessorPluginCreators(
            [this](std::shared_ptr<SettingsManager::SettingsFile>) {
                // The raw pointer is noted so that tests can reach the device inside. It is set
                // when the rescan below calls this creator, so it is not usable before that.
                plugin = new LoopbackPlugin();
                return std::make_unique<PluginHolder>(plugin, false, 5);
            },
            {});
        audio->rescanDevices(nullptr, true);
        document = halvo::HalvoFileManager::getInstance()->getDocument();
        document->setNumChannels(2);
        document->setChannelInfo(0, 0, {});
        document->setChannelInfo(1, 1, {});
        document->setPlaybackSampleRate(48000);
        document->setCaptureSampleRate(48000);
        document->createDefaultTopology(); // what a project without a topology-reporting device holds
        // A fatal failure here makes the test framework skip the test body, which could record
        // nothing without an open input.
        ASSERT_TRUE(capture->openInputDevice(-2, 48000, 1));
        audio->setCurrentDevice(0);
        audio->setSampleRate(48000);
        MeasurementManager::getInstance()->addListener(&listener);
    }
    void TearDown() override
    {
        // Comes first because it waits for a running job, which still uses the device, the capture
        // manager and the listener that are taken down afterwards.
        MeasurementManager::getInstance(true);
        AudioManager::getInstance()->stopAudioStream();
        AudioManager::getInstance()->setProcessorPluginCreators({}, {});
        AudioManager::getInstance()->rescanDevices(nullptr, false);
        // The future is valid just when the fake processing was called. Waiting lets its thread
        // finish before the fixture goes.
        if (processing->later.valid())
            processing->later.wait();
        setMeasurementProcessing(previousProcessing);
        // Removed here rather than in the test that sets it, so that it also goes when that test
        // stops at a failed assertion.
        removeSetting("WavDump");
        // Messages still queued are delivered now, while the listener and the boxes they may reach
        // exist.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }

    // Runs the message loop in slices of 10 ms, so that asynchronous notifications arrive on the
    // test's own thread while it waits. The condition is checked before each slice, so one that
    // already holds returns true without pumping. False means the time ran out.
    bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (!condition()) {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        return true;
    }

    // Declared first, so it is built before the members that rely on it, such as boxes, and
    // destroyed after them.
    AudioTestScope scope;
    const std::shared_ptr<halvo::ScriptedMessageBoxService> boxes = scope.boxes;
    FreshCaptureManager capture;
    std::shared_ptr<FakeProcessing> processing = std::make_shared<FakeProcessing>();
    std::shared_ptr<MeasurementProcessing> previousProcessing;
    // Not owned by the fixture; the creator in SetUp fills it with the plug-in it has just made.
    LoopbackPlugin* plugin = nullptr;
    halvo::HalvoDocument::Ptr document;
    RecordingListener listener;
};

} // namespace

// Follows one measurement from the start call to the dump: the order of the events, the length of
// the recording, the exact position of the first sweep and the header of the written file.
TEST_F(MeasurementTest, FullRunThroughTheLoopbackRoom)
{
    setSetting("WavDump", true);
    // A box shown during set-up would explain a later failure, so its text is reported here.
    for (const auto& box : boxes->shown)
        ADD_FAILURE() << box.title << ": " << box.message;
    ASSERT_EQ(AudioManager::getInstance()->getNumDevices(), 1);
    ASSERT_EQ(AudioManager::getInstance()->getCurrentDeviceIndex(), 0);
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
    // A second start is refused while the first runs, and the event list below shows that it left
    // the first undisturbed.
    EXPECT_FALSE(MeasurementManager::getInstance()->startMeasurementSequence(1)); // busy
    ASSERT_TRUE(
        pumpUntil([&] { return listener.has("processingCompleted") && !MeasurementManager::getInstance()->isBusy(); }));

    // Two channels give three sweeps, because the first channel is played again at the end. This
    // is the factor 3 in the recording length below.
    const std::vector<std::string> expected {"measurementStarted", "stimulusStarted 0", "stimulusStopped",
        "stimulusStarted 1", "stimulusStopped", "stimulusStarted 0", "stimulusStopped", "measurementFinished",
        "processingCompleted"};
    EXPECT_EQ(listener.events, expected);
    EXPECT_TRUE(boxes->shown.empty());

    ASSERT_EQ(processing->calls.load(), 1);
    auto measurement = processing->measurement;
    ASSERT_NE(measurement, nullptr);
    // The 59520 frames are the default delay allowances of 1000 + 240 ms at 48 frames each, and
    // 12000 is a quarter second: 792000 + 59520 + 12000 = 863520.
    const auto& recording = measurement->recording->samples;
    // (240000 + 24000) x 3 + 59520 + 12000 frames, plus 480 of latency that are cut off the front.
    EXPECT_EQ(recording.size, 863520);

    // The first sweep lies at: pre-roll + live frames before it + room delay; the latency trim
    // took off exactly the device's latency.
    const std::int32_t live = plugin->device.liveFramesAtSweepStart.load();
    ASSERT_GE(live, 0);
    // With 480 live frames before the sweep this is 12000 + 480 + 100 = 12580. A latency trim that
    // is wrong by one frame moves the sweep by one.
    const std::int64_t expectedStart = 12000 + live + roomDelay;
    const auto& sweep = *measurement->stimulus;
    // Multiplies a stretch of the sweep with the recording shifted by lag. The sum is largest
    // where the two line up; the room's gain of 0.5 scales the sums alike and does not move the
    // maximum.
    auto correlation = [&](std::int64_t lag) {
        double sum = 0.0;
        for (std::int32_t i = 200000; i < 230000; ++i) // kilohertz range: sharp, no phase from the DC blocker
            sum += static_cast<double>(sweep.data[i]) * recording.data[lag + i];
        return sum;
    };
    // Below the sum of 0 that a silent recording gives. Such a recording would then pick the first
    // lag, three too early, and fail the comparison.
    double best = -1.0;
    std::int64_t bestLag = -1;
    // Seven lags are enough, since the position is known beforehand and the test is about being
    // exact to the sample.
    for (std::int64_t lag = expectedStart - 3; lag <= expectedStart + 3; ++lag)
        if (const double c = correlation(lag); c > best) {
            best = c;
            bestLag = lag;
        }
    EXPECT_EQ(bestLag, expectedStart);

    // The dump is a 16-bit mono file at 48 kHz, as an independent reader sees it.
    const auto dump = getApplicationDirectory(6).getChildFile("Capture_0_play_48_rec_48.wav");
    ASSERT_TRUE(dump.existsAsFile());
    std::string out;
    // One call per option, each printing one line: channels, rate, bits and samples. Joined in
    // this order they form the expected text.
    for (const char* option : {"-c", "-r", "-b", "-s"}) {
        // The quotes keep a path with spaces together. Error output is sent into the pipe as well,
        // so a failing tool shows its message in the comparison.
        const std::string command
            = std::string("soxi ") + option + " '" + dump.getFullPathName().toStdString() + "' 2>&1";
        // If the pipe cannot be opened nothing is added to out, and the comparison at the end
        // fails.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[256];
            while (fgets(line, sizeof line, pipe) != nullptr)
                out += line;
            pclose(pipe);
        }
    }
    EXPECT_EQ(out, "1\n48000\n16\n863520\n");
}

// Runs the real analysis instead of the fake one and checks the stored delay and the peak of each
// channel's impulse response. The second room, 200 samples longer, shows that the delay is
// measured and not a fixed number.
TEST_F(MeasurementTest, DspChainStoresImpulseResponsesAtTheRoomDelay)
{
    setMeasurementProcessing(nullptr); // the DSP manager's own chain
    // Two rooms; each measurement is judged on its own, against where its sweeps were played.
    const int rooms[] = {roomDelay, roomDelay + 200};
    for (std::uint32_t id = 0; id < 2; ++id) {
        SCOPED_TRACE("room delay " + std::to_string(rooms[id]));
        plugin->device.delay = rooms[id];
        // The listener keeps its events over several runs, so without this the second wait would
        // be met by the first run's completion.
        listener.events.clear();
        ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(id));
        // Failure ends the wait too, so a broken chain is reported at once and not after two
        // minutes.
        ASSERT_TRUE(
            pumpUntil([&] { return listener.has("processingCompleted") || listener.has("processingFailed"); }, 120000));
        EXPECT_TRUE(listener.has("processingCompleted")) << ::testing::PrintToString(listener.events);
        EXPECT_TRUE(listener.has("log CreateChannelDataJob completed!"));
        auto stored = document->getMeasurement(id);
        ASSERT_NE(stored, nullptr);
        // Channel c's sweep starts in its own block at pre-roll + live frames before the first
        // sweep + room delay (the latency trim removed the device's latency); the stored delay
        // is where the response is cut, 10 ms before its onset.
        const std::int32_t live = plugin->device.liveFramesAtSweepStart.load();
        ASSERT_GE(live, 0);
        // With 480 live frames the first room gives 12000 + 480 + 100 - 480 = 12100 and the second
        // 12300.
        const std::int32_t expected = 12000 + live + rooms[id] - 480;
        for (std::uint32_t c = 0; c < 2; ++c) {
            auto* channel = stored->getChannel(c);
            ASSERT_NE(channel, nullptr);
            EXPECT_EQ(channel->getErrorCode(), 0) << "channel " << c;
            EXPECT_NEAR(channel->getDelay(), expected, 1) << "channel " << c;
            // A pure delay deconvolves to a single peak, 10 ms into the response.
            const auto& response = channel->getImpResp();
            // Makes sure that the expected peak at 480 lies inside the response, and that the
            // search below has a range that is not empty.
            ASSERT_GT(response.size, 1000);
            // Compares magnitudes, so a peak of negative polarity would be found as well.
            const auto* peak = std::max_element(response.data, response.data + response.size,
                [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_NEAR(peak - response.data, 480, 1) << "channel " << c;
        }
        // The completion can be told before the manager is free, and a busy manager refuses the
        // next start.
        ASSERT_TRUE(pumpUntil([] { return !MeasurementManager::getInstance()->isBusy(); }));
    }
    // The document comes from the file manager and outlives the fixture. Measurements left in it
    // would tie later tests to its sample rate.
    document->removeMeasurement(0);
    document->removeMeasurement(1);
}

// Shows that starting a measurement is enough to create the proxy. Before the start a removed
// measurement reaches the test's own reloader; afterwards it no longer does.
TEST_F(MeasurementTest, JobCreatesTheDataProxy)
{
    struct CountingReloader : halvo::IChartDataReloader {
        void reload() override { ++calls; }
        int calls = 0;
    } counting;
    // No proxy: a removed measurement reaches whoever else holds the document's reloader.
    DataProxy::getInstance(true);
    halvo::HalvoDocument::setChartDataReloader(&counting);
    document->setMeasurement(new halvo::MultiChannelMeasurement(2, false), 7);
    document->removeMeasurement(7);
    // The control for the last check: one removal gives one call. If the reloader had not been
    // reached here, an unchanged count later would prove nothing.
    ASSERT_EQ(counting.calls, 1);

    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(3));
    ASSERT_TRUE(pumpUntil([&] { return listener.has("measurementStarted"); }));
    // The proxy exists by now, so the rest of the sequence is not needed. The wait that follows
    // lets the job end before the document is changed.
    MeasurementManager::getInstance()->stopMeasurement();
    ASSERT_TRUE(pumpUntil([&] { return !MeasurementManager::getInstance()->isBusy(); }));
    // The job made the proxy, which took the reloader over.
    document->setMeasurement(new halvo::MultiChannelMeasurement(2, false), 7);
    document->removeMeasurement(7);
    // Still 1, so the second removal went past this reloader.
    EXPECT_EQ(counting.calls, 1);
    // Drops the proxy made by the job, so that later tests start without it.
    DataProxy::getInstance(true);
}

// A stop by the user is not an error: the stimulus and the capture end, the log notes it, and the
// partial recording is neither reported as finished nor processed.
TEST_F(MeasurementTest, StopWhilePlayingStopsStimulusAndCaptureWithoutProcessing)
{
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(2));
    // Waiting for the first sweep makes the stop fall into the playing phase and not into the
    // preparation before it.
    ASSERT_TRUE(pumpUntil([&] { return listener.has("stimulusStarted 0"); }));
    MeasurementManager::getInstance()->stopMeasurement();
    ASSERT_TRUE(pumpUntil([&] { return listener.has("measurementStopped"); }));
    EXPECT_TRUE(listener.has("log Measurement stopped prematurely!"));
    // At least one, because ending the sequence may stop the stimulus more than once.
    EXPECT_GE(plugin->device.stopStimulusCalls.load(), 1);
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_EQ(processing->calls.load(), 0);
    EXPECT_FALSE(listener.has("measurementFinished"));
}

// The stimulus plays but not one frame is captured, so nothing but the deadline can end the job.
// Shortened settings bring the recording down to 750 + 250 + 10 = 1010 ms.
TEST_F(MeasurementTest, ADeviceThatDeliversNoFramesFailsAfterTheRecordingLengthAndTheMargin)
{
    // Short sweeps: 3 x (200 + 50) ms, no delay allowances, 250 ms tail and 10 ms latency.
    const std::pair<const char*, int> shortRun[]
        = {{"SweepFramesMs", 200}, {"SilenceFramesMs", 50}, {"MaxInitialDelayMs", 0}, {"MaxInterChannelDelayMs", 0}};
    // Set before the start, as the length of the recording is worked out from them.
    for (const auto& [key, value] : shortRun)
        setSetting(key, value);
    plugin->device.silent = true;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(2));
    // The event and the box may come in either order, so the wait covers both.
    ASSERT_TRUE(pumpUntil([&] { return listener.has("measurementStopped") && !boxes->shown.empty(); }, 20000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 48480 frames at 48 kHz are 1010 ms; the job polls every 200 ms.
    const auto bound = std::chrono::milliseconds(1010 + MeasurementJob::captureDeadlineMarginMs + 1000);
    // The second of slack leaves room for the 200 ms poll and for delivering the messages. The
    // lower bound checks that the job does not give up before the recording could have been
    // complete.
    EXPECT_LT(elapsed, bound);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1010 + MeasurementJob::captureDeadlineMarginMs));
    EXPECT_EQ(boxes->shown[0].title, "Measurement Error");
    // 48480 frames are 1010 ms at 48 kHz. This count still includes the 480 frames of latency.
    EXPECT_EQ(boxes->shown[0].message,
        "Capture timed out: 0 of 48480 frames were received, check recording device for problems");
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_EQ(processing->calls.load(), 0);
    for (const auto& [key, value] : shortRun)
        removeSetting(key);
}

// A gap would shift what follows it in time, so a recording restarted in the middle must be
// refused, even though frames go on arriving until the end.
TEST_F(MeasurementTest, AudioLostInsideTheRecordingFailsTheMeasurement)
{
    const std::pair<const char*, int> shortRun[]
        = {{"SweepFramesMs", 200}, {"SilenceFramesMs", 50}, {"MaxInitialDelayMs", 0}, {"MaxInterChannelDelayMs", 0}};
    for (const auto& [key, value] : shortRun)
        setSetting(key, value);
    // 4800 frames are ten blocks, well inside the 48480 frames of this short run.
    plugin->device.loseAudioAtFrame = 4800;
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(2));
    ASSERT_TRUE(pumpUntil([&] { return listener.has("measurementStopped") && !boxes->shown.empty(); }, 20000));
    // The device resets this when it announces the loss, so 0 proves that the fault was really
    // played out.
    EXPECT_EQ(plugin->device.loseAudioAtFrame.load(), 0);
    EXPECT_EQ(boxes->shown[0].title, "Measurement Error");
    EXPECT_EQ(boxes->shown[0].message, TRANS("ME_RecordingIncomplete"));
    EXPECT_EQ(processing->calls.load(), 0) << "an incomplete recording is not turned into impulse responses";
    EXPECT_FALSE(listener.has("measurementFinished"));
    EXPECT_FALSE(capture->isCapturing());
    for (const auto& [key, value] : shortRun)
        removeSetting(key);
}

// Checks the message for an input that turns to zeros, including the time it names, and then
// repeats the run with a live input to show that the same settings do not fail by themselves.
TEST_F(MeasurementTest, AnInputThatFallsSilentBeforeTheLastSweepFailsTheMeasurementInWords)
{
    const std::pair<const char*, int> shortRun[]
        = {{"SweepFramesMs", 200}, {"SilenceFramesMs", 50}, {"MaxInitialDelayMs", 0}, {"MaxInterChannelDelayMs", 0}};
    for (const auto& [key, value] : shortRun)
        setSetting(key, value);
    // The checks below read the English wording, so the text must not depend on the language of
    // the system.
    halvo::loadLanguageFile("en_US_generated");
    plugin->device.muteAtFrame = 4800; // 0.1 s into the recording, long before the last of five sweeps
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(2));
    ASSERT_TRUE(pumpUntil([&] { return listener.has("measurementStopped") && !boxes->shown.empty(); }, 20000));
    EXPECT_EQ(boxes->shown[0].title, "Measurement Error");
    // Takes the number that follows the word: "sound 0.35" would give 0.35. Without that word the
    // rest is empty and reads as 0, which fails the lower bound.
    const auto seconds = boxes->shown[0].message.fromFirstOccurrenceOf("sound ", false, false).getDoubleValue();
    EXPECT_TRUE(boxes->shown[0].message.startsWith("The recording input stopped delivering sound "))
        << boxes->shown[0].message;
    // 0.1 s of live input after the recording's quarter second of what came before it, to the block.
    EXPECT_GE(seconds, 0.1);
    // 0.4 s in all. The last 0.05 s are five blocks of tolerance, since the zeros begin at a block
    // border.
    EXPECT_LE(seconds, 0.1 + 0.25 + 0.05);
    EXPECT_EQ(processing->calls.load(), 0) << "a silent recording is not turned into impulse responses";
    EXPECT_FALSE(listener.has("measurementFinished"));

    // The same run with the input alive is analysed.
    ASSERT_TRUE(pumpUntil([&] { return !MeasurementManager::getInstance()->isBusy(); }, 20000));
    // The mute does not clear itself, so without this the second run would fall silent too.
    plugin->device.muteAtFrame = -1;
    boxes->shown.clear();
    listener.events.clear();
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(2));
    ASSERT_TRUE(pumpUntil(
        [&] { return listener.has("processingCompleted") && !MeasurementManager::getInstance()->isBusy(); }, 20000));
    // One call over both runs, so the failed first run added none.
    EXPECT_EQ(processing->calls.load(), 1);
    for (const auto& box : boxes->shown)
        ADD_FAILURE() << box.title << ": " << box.message;
    for (const auto& [key, value] : shortRun)
        removeSetting(key);
    // The language mapping is global to the program; later tests shall not inherit it.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

// The stream runs at 44100 Hz and the project at 48000. The project's rate is held by the
// measurement it already contains; once that is removed, the same start succeeds.
TEST_F(MeasurementTest, ProjectRateThatDiffersFromTheStreamIsRefused)
{
    document->setMeasurement(new halvo::MultiChannelMeasurement(2, false), 0);
    AudioManager::getInstance()->setSampleRate(44100);
    document->setPlaybackSampleRate(48000);
    EXPECT_FALSE(MeasurementManager::getInstance()->startMeasurementSequence(1));
    // The refusal happens inside the start call, so the box is there without running the message
    // loop.
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Sample rate mismatch");
    EXPECT_EQ(boxes->shown[0].message, "Project sample rate (48000 Hz) cannot be changed.");
    EXPECT_FALSE(MeasurementManager::getInstance()->isBusy());
    // A project without measurements takes the stream's rate.
    document->removeMeasurement(0);
    EXPECT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(1));
    // Stopped at once, so that TearDown does not have to wait for a whole sequence.
    MeasurementManager::getInstance()->stopMeasurement();
}

// The start call is accepted, because the input fails later, inside the job. By then the stimulus
// has been given to the device, so the job must take it back.
TEST_F(MeasurementTest, RefusedCaptureStartStopsTheStimulus)
{
    // The input is a sound card whose stream cannot be (re)started.
    auto type = std::make_unique<FakeInputType>(
        std::vector<FakeInputType::Input> {{"Broken mic", 1, {48000.0}, "device busy"}});
    capture->replaceDeviceType(std::move(type));
    capture->scanInputDevices();
    EXPECT_FALSE(capture->openInputDevice(0, 48000, 1));
    ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(4));
    ASSERT_TRUE(pumpUntil([&] { return listener.has("processingFailed"); }));
    ASSERT_TRUE(pumpUntil([&] { return !boxes->shown.empty() && !MeasurementManager::getInstance()->isBusy(); }));
    EXPECT_EQ(boxes->shown[0].message, "Starting recording failed, check recording device for problems");
    // Exactly one stop: the playback that was begun is ended once.
    EXPECT_EQ(plugin->device.stopStimulusCalls.load(), 1);
    EXPECT_FALSE(plugin->device.isStimulusPlaying());
    // No sweep is reported, because the device holds back its first sample until the capture
    // manager records, which does not happen here.
    EXPECT_EQ(listener.events, (std::vector<std::string> {"measurementFinished", "processingFailed"}));
}

namespace {

/** A device that plays its own sweep and describes it with the given text. */
class DescribingDevice : public halvo::fakes::FakeDevice {
public:
    explicit DescribingDevice(std::string text_) : FakeDevice(spec()), text(std::move(text_)) { }
    // Without the stimulus buffer capability the program cannot hand over a sweep of its own, so
    // it has to ask this device for a description.
    static halvo::fakes::FakeDeviceSpec spec()
    {
        halvo::fakes::FakeDeviceSpec s;
        s.description = "VESKO|Describer|";
        s.capabilities = tunvik_io::Capability_kAudioCapture;
        return s;
    }
    // Answers in a fixed order: a failure set by the test first, then the rate check, then the
    // text. The call is counted before any of these, so refused queries count as well.
    tunvik_io::EResult queryStimulus(std::int32_t, std::uint32_t rate, char* buf, std::uint32_t len) override
    {
        ++queries;
        if (queryResult != tunvik_io::Result_kOk)
            return queryResult;
        if (rate != 48000)
            return tunvik_io::Result_kSamplerateNotSupported;
        return tunvik_io::copyText(text, buf, len);
    }
    tunvik_io::EResult playStimulus(
        std::int32_t, const std::int32_t*, std::uint32_t, tunvik_io::IStimulusCallback*) override
    {
        // The tests with this device look at the check before the job.
        return tunvik_io::Result_kFailed; // ends the job at once
    }
    std::string text;
    int queries = 0;
    tunvik_io::EResult queryResult = tunvik_io::Result_kOk;
};

/** Every device result code but Result_kOk, and one that no code of this interface has. */
std::vector<tunvik_io::EResult> failingResults()
{
    std::vector<tunvik_io::EResult> results;
    // Relies on the codes being consecutive between these two; a code added after the last one
    // needs a new upper bound to be covered.
    for (int code = tunvik_io::Result_kFailed; code <= tunvik_io::Result_kNoErrors; ++code)
        results.push_back(static_cast<tunvik_io::EResult>(code));
    // Stands for a device that answers with a code the program cannot look up.
    results.push_back(static_cast<tunvik_io::EResult>(99));
    return results;
}

/** What devices and their links say when they fail (their last error text). */
const char* const deviceTexts[]
    = {"", "Timeout", "Deadline Exceeded", "failed to connect to all addresses", "Socket closed", "Slot is busy"};

/**
 * Lists one DescribingDevice answering text as the audio manager's current device at 48 kHz,
 * for a current one-channel project that the device records itself; returns the device.
 */
DescribingDevice* useDescribingDevice(FreshCaptureManager& capture, const std::string& text)
{
    // Plug-in, project and input are prepared in the same order as in the fixture's SetUp, so the
    // next start goes straight to querying the device.
    auto* audio = AudioManager::getInstance();
    using OnePlugin = OneDevicePlugin<DescribingDevice>;
    DescribingDevice* device = nullptr;
    // The creator captures local variables by reference, so it may run just during the rescan
    // below. A caller has to set other creators before the next rescan.
    audio->setProcessorPluginCreators(
        [&](std::shared_ptr<SettingsManager::SettingsFile>) {
            auto* plugin = new OnePlugin(text);
            // Points into the plug-in, so the result is usable until the devices are scanned anew.
            device = &plugin->device;
            return std::make_unique<PluginHolder>(plugin, false, 5);
        },
        {});
    audio->rescanDevices(nullptr, false);
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    document->setNumChannels(1);
    document->setChannelInfo(0, 0, {});
    capture->openInputDevice(-2, 48000, 1);
    audio->setCurrentDevice(0);
    audio->setSampleRate(48000);
    return device;
}

/** A box text a user reads: words, no identifier, not the device's own text. */
void expectWords(const juce::String& text, const juce::String& deviceText)
{
    EXPECT_TRUE(text.trim().isNotEmpty());
    EXPECT_FALSE(halvo::userText::showsIdentifier(text)) << text;
    // An empty text is contained in every string, so without this condition the check would fail
    // for devices that say nothing.
    if (deviceText.isNotEmpty()) {
        EXPECT_FALSE(text.contains(deviceText)) << text;
    }
}

} // namespace

// Checks the count of pairs in a device's description at its border: four are refused with a box
// and a log record, five are accepted whatever their keys are.
TEST(MeasurementManagerChecks, DeviceStimulusDescriptionsNeedMoreThanFourPairs)
{
    AudioTestScope scope;
    const auto& boxes = scope.boxes;
    FreshCaptureManager capture;
    struct Case {
        const char* text;
        bool accepted;
        const char* log; // the error record; the box says what it means
    };
    const Case cases[] = {
        {"", false, "wrong number of stimuli parameters parsed (0)"},
        {"StartFreq=10", false, "wrong number of stimuli parameters parsed (1)"},
        {"StartFreq=10;EndFreq=20000;Length=240000", false, "wrong number of stimuli parameters parsed (3)"},
        {"StartFreq=10;EndFreq=20000;Length=240000;Silence=24000", false,
            "wrong number of stimuli parameters parsed (4)"},
        {"StartFreq=10;EndFreq=20000;Length=240000;Silence=24000;Periods=1", true, ""},
        {"StartFreq=10;EndFreq=20000;Length=240000;Silence=24000;Periods=1;FadeOutTailHz=300", true, ""},
        {"a=1;b=2;c=3;d=4;e=5", true, ""}, // counted here; the job judges the keys
        {"StartFreq=10;EndFreq=20000;Length=240000;Silence=24000;Periods=2;Extra=1", true, ""},
        {"StartFreq=10;EndFreq=20000;Length=240000;Silence=24000;Periods=1;RampStartFreq=20", true, ""},
    };
    for (const auto& c : cases) {
        auto* audio = AudioManager::getInstance();
        boxes->shown.clear();
        SCOPED_TRACE(c.text);
        // A plug-in whose one device answers this description.
        auto* device = useDescribingDevice(capture, c.text);
        // Created after the device is set up, so that it counts the records of the start call
        // alone.
        halvo::modeltest::LogCapture log;
        EXPECT_EQ(MeasurementManager::getInstance()->startMeasurementSequence(0), c.accepted);
        ASSERT_NE(device, nullptr);
        // The device is asked once per start, whether the description is accepted or not.
        EXPECT_EQ(device->queries, 1);
        if (!c.accepted) {
            ASSERT_EQ(boxes->shown.size(), 1u);
            EXPECT_EQ(boxes->shown[0].title, "Device Error");
            // The box names the model and says what is wrong in words, while the number of parsed
            // pairs goes to the log alone.
            EXPECT_EQ(boxes->shown[0].message,
                juce::translate("UM_StimulusIncomplete").replace("{1}", audio->getCurrentDevice().getModelName()));
            EXPECT_EQ(log.count(halvo::log::Error, c.log), 1);
        }
        MeasurementManager::getInstance(true); // waits for the job
        // Delivers what the finished job has posted before the next case replaces the device.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        audio->stopAudioStream();
    }
    // A rate the device lacks.
    AudioManager::getInstance()->setSampleRate(44100);
    boxes->shown.clear();
    EXPECT_FALSE(MeasurementManager::getInstance()->startMeasurementSequence(0));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].message,
        juce::translate("DR_SamplerateNotSupported")
            .replace("{1}", AudioManager::getInstance()->getCurrentDevice().getModelName()));
    // There is no fixture to tidy up here. The job ends first, then the stream, and the plug-in
    // goes last because both use its device.
    MeasurementManager::getInstance(true);
    AudioManager::getInstance()->stopAudioStream();
    AudioManager::getInstance()->setProcessorPluginCreators({}, {});
    AudioManager::getInstance()->rescanDevices(nullptr, false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

// The frame count is worked out from numbers a user can write into a file, so each must be brought
// into 0 to 10 seconds first. Expected is sweeps x (length + silence) + 48 frames per allowed
// millisecond + 12000.
TEST(MeasurementFrameCount, SettingsThatAreNoUsableNumbersAreCheckedBeforeTheRecordingIsSized)
{
    // The settings file of the hostile inputs: "MaxInitialDelayMs" 1e12 (8 GiB of frames),
    // "MaxInterChannelDelayMs" NaN. Read as the program reads its settings file.
    const juce::File hostile(std::string(HALVO_SOURCE_DIR)
        + "/tests/tunvik_GUI/src/utils/fixtures/hostile/settings_MaxInitialDelayMs.settings");
    const juce::File file = SettingsManager::Props::getUserSettingsFile();
    juce::MemoryBlock kept;
    // The settings file in use is overwritten by this test, so its bytes are kept. False means
    // there was none, and the end then deletes the file instead of restoring it.
    const bool existed = file.loadFileAsData(kept);
    // A store that is already open holds the old values. With it gone, the next access reads the
    // file copied below.
    utility::Singleton<SettingsManager::Props>::deleteInstance();
    // Run alone, nothing has made the settings folder yet.
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(hostile.copyFileTo(file));

    halvo::MultiChannelMeasurement::SStimulusParameters stimulus;
    stimulus.length = 48000;
    stimulus.silence = 24000;
    // 1e12 ms is clamped to 10 s; "nan" is no number to the settings store (0).
    EXPECT_EQ(
        MeasurementJob::settingsFrameCount(stimulus, 3, 48000, 48000, false, 0.0), 3 * 72000 + 48 * 10000 + 12000);

    // Values beyond double's range (infinite to the store) are the defaults (1000 and 240 ms).
    for (const char* text : {"1e400", "-1e400"}) {
        setSetting("MaxInitialDelayMs", text);
        setSetting("MaxInterChannelDelayMs", text);
        // 216000 + 59520 + 12000 = 287520 frames for both signs, as the defaults do not depend on
        // the direction of the overflow.
        EXPECT_EQ(MeasurementJob::settingsFrameCount(stimulus, 3, 48000, 48000, false, 0.0),
            3 * 72000 + 48 * (1000 + 240) + 12000)
            << text;
    }
    // Huge but still finite as a double, so this is clamped and not replaced by the default.
    setSetting("MaxInitialDelayMs", "1e300");
    setSetting("MaxInterChannelDelayMs", "1e300");
    EXPECT_EQ(MeasurementJob::settingsFrameCount(stimulus, 3, 48000, 48000, false, 0.0),
        3 * 72000 + 48 * (10000 + 10000) + 12000); // clamped to 10 s each
    setSetting("MaxInitialDelayMs", "-5");
    setSetting("MaxInterChannelDelayMs", "240");
    EXPECT_EQ(MeasurementJob::settingsFrameCount(stimulus, 3, 48000, 48000, false, 0.0),
        3 * 72000 + 48 * (0 + 240) + 12000); // clamped to 0

    // Goes before the file is put back, so that the next user of the settings reads the restored
    // file and not this test's values.
    utility::Singleton<SettingsManager::Props>::deleteInstance();
    if (existed)
        file.replaceWithData(kept.getData(), kept.getSize());
    else
        file.deleteFile();
}

// Goes through each combination of result code and error text. The box must be readable whatever
// the device answers, and must not repeat the device's own words.
TEST_F(MeasurementTest, APlayFailureIsToldInWordsWhateverTheDeviceAnswers)
{
    halvo::loadLanguageFile("en_US_generated");
    for (const auto result : failingResults())
        for (const char* text : deviceTexts) {
            SCOPED_TRACE(std::to_string(result) + " '" + text + "'");
            boxes->shown.clear();
            // Set while no job runs: the wait below ends each round with an idle manager, so the
            // device is not changed under a running measurement.
            plugin->device.playResult = result;
            plugin->device.spec.lastError = text;
            // The start succeeds because the device refuses just the playing, which the job finds
            // out later.
            ASSERT_TRUE(MeasurementManager::getInstance()->startMeasurementSequence(0));
            ASSERT_TRUE(
                pumpUntil([&] { return !boxes->shown.empty() && !MeasurementManager::getInstance()->isBusy(); }));
            EXPECT_EQ(boxes->shown[0].title, "Measurement Error");
            expectWords(boxes->shown[0].message, text);
        }
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

TEST(MeasurementManagerChecks, AStimulusQueryFailureIsToldInWordsWhateverTheDeviceAnswers)
{
    AudioTestScope scope;
    FreshCaptureManager capture;
    halvo::loadLanguageFile("en_US_generated");
    // Five pairs, a description that is accepted, so each failure below comes from the result code
    // and not from the text.
    auto* device = useDescribingDevice(capture, "StartFreq=10;EndFreq=20000;Length=240000;Silence=24000;Periods=1");
    auto* audio = AudioManager::getInstance();
    ASSERT_NE(device, nullptr);
    for (const auto result : failingResults())
        for (const char* text : deviceTexts) {
            SCOPED_TRACE(std::to_string(result) + " '" + text + "'");
            scope.boxes->shown.clear();
            device->queryResult = result;
            // The class has a static function of the same name, which hides the inherited member;
            // the cast reaches the member in the base class.
            static_cast<halvo::fakes::FakeDevice*>(device)->spec.lastError = text;
            // The query is made inside the start call, so the refusal and its box are there at
            // once and no message loop is needed.
            EXPECT_FALSE(MeasurementManager::getInstance()->startMeasurementSequence(0));
            ASSERT_EQ(scope.boxes->shown.size(), 1u);
            EXPECT_EQ(scope.boxes->shown[0].title, "Device Error");
            expectWords(scope.boxes->shown[0].message, text);
        }
    // The creators hold references into the helper that set them, so they are replaced before the
    // devices are scanned again.
    MeasurementManager::getInstance(true);
    audio->stopAudioStream();
    audio->setProcessorPluginCreators({}, {});
    audio->rescanDevices(nullptr, false);
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}
