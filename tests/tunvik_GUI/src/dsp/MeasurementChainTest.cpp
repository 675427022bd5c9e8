// The measurement chain on the real job pool: recordings laid out as the measurement job
// records them (every channel in turn plays the whole sweep sequence, after a pre-roll),
// made from known responses by an independent script (scipy), run through
// TunvikDspManager and checked in the document.

#include "DspTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "dsp/DataProxy.h"
#include "dsp/TunvikDspManager.h"
#include "dsp/jobs/AutoTargetJob.h"
#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/TimeCorrFilterDesignJob.h"
#include "dsp/jobs/TimeDistCorrJob.h"
#include "dsptoolbox/primitives/htb_errors.h"
#include "model/HalvoFileManager.h"
#include "model/ITopologyDevice.h"
#include "utils/MessageBoxService.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

using halvo::HalvoDocument;
using halvo::MultiChannelMeasurement;
using halvo::dsptest::pumpUntil;
using halvo::modeltest::removeSetting;
using halvo::modeltest::setSetting;
using namespace halvotoolbox;

namespace {

// The sizes and delays expected below are samples at this rate, and Layout spells 48000 out in its
// defaults, so changing this constant alone would put them out of step.
constexpr std::uint32_t rate = 48000;

/** Sweep sequence of the measurement: `iterations` periods of sweep + silence. */
struct Layout {
    // Lengths are in samples. The defaults give a block of 240000 + 24000 = 264000 samples per
    // channel; tests that shorten the sweep to 48000 get 72000.
    std::int32_t sweep = 5 * 48000;
    std::int32_t silence = 24000;
    std::uint32_t iterations = 1;
    std::int32_t block() const { return (sweep + silence) * static_cast<std::int32_t>(iterations); }
};

/** One channel's loudspeaker: delay (samples), gain, peaking section. */
struct Speaker {
    int delay;
    double gain;
    double fc = 1000.0;
    double gainDb = 4.0;
    double q = 2.0;
    // Packs the speaker into one command-line argument for the Python script, in the fixed order
    // delay, gain, fc, gainDb, q. std::to_string writes doubles with six decimals, so the first of
    // fourSpeakers becomes 100:0.300000:1000.000000:4.000000:2.000000.
    std::string spec() const
    {
        return std::to_string(delay) + ":" + std::to_string(gain) + ":" + std::to_string(fc) + ":"
            + std::to_string(gainDb) + ":" + std::to_string(q);
    }
};

// Keeps the completion calls and log lines of the chain for the tests to compare. Both lists are
// guarded by one mutex and handed out as copies, so a test can poll them while callbacks arrive on
// another thread. The stimulus and measurement events are ignored.
class RecordingListener final : public MeasurementsListenerAsync {
public:
    void stimulusStarted(std::int32_t) override { }
    void stimulusStopped() override { }
    void measurementStarted(MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void measurementStopped(MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void measurementFinished(MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void processingCompleted(std::uint32_t id, bool failed) override
    {
        const std::lock_guard<std::mutex> l(mutex);
        completed.emplace_back(id, failed);
    }
    void logEntry(const juce::String& text) override
    {
        const std::lock_guard<std::mutex> l(mutex);
        log.push_back(text);
    }
    // Polled by process(), which compares the count with the one it took before starting.
    std::size_t numCompleted() const
    {
        const std::lock_guard<std::mutex> l(mutex);
        return completed.size();
    }
    std::vector<std::pair<std::uint32_t, bool>> completedCalls() const
    {
        const std::lock_guard<std::mutex> l(mutex);
        return completed;
    }
    std::vector<juce::String> logLines() const
    {
        const std::lock_guard<std::mutex> l(mutex);
        return log;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<std::uint32_t, bool>> completed;
    std::vector<juce::String> log;
};

/** FIIR topology of 1024 taps at 48 kHz and 2048 at 96 kHz; nothing else. */
class TopologyDevice final : public halvo::ITopologyDevice {
public:
    juce::String getModelName() const override { return "test"; }
    std::int32_t getTopologyInformation(
        const juce::String& topology, std::uint32_t sampleRate, char* buffer, std::int32_t bufferLength) override
    {
        if (topology != "FIIR")
            return resultTopologyNotSupported;
        if (sampleRate != 48000 && sampleRate != 96000)
            return resultSamplerateNotSupported;
        // 1024 taps at 48 kHz and 2048 at 96 kHz both last 21.33 ms, so the filter length derived
        // from this topology is the same whichever of the two rates limits it.
        const juce::String text
            = "NbrOfFIRTaps=" + juce::String(sampleRate == 48000 ? 1024 : 2048) + ";NbrOfIIRSections=8";
        std::strncpy(buffer, text.toRawUTF8(), static_cast<std::size_t>(bufferLength));
        return resultOk;
    }
};

// Fixture for the whole chain. SetUp swaps in a scripted message-box service, so that failures can
// be read from a list. A test then makes a document, renders a recording, wraps it in a
// measurement and runs it, either through process() for the full chain or through
// runTimeDistCorr() for the first job alone.
class MeasurementChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        previousBoxes = halvo::setMessageBoxService(boxes);
        // A stored value would decide when the finalisation starts, so the tests begin without
        // one; the eight-channel test sets its own.
        removeSetting("MinNumberOfMeasurements");
    }
    void TearDown() override
    {
        // Waiting comes first: a test may end while background groups still run, and these may use
        // the listener, the document and the box service. The messages they posted are drained
        // next, before the document and the boxes are replaced.
        halvo::dsptest::pumpUntil([] { return DspJobManager::getInstance()->getNumGroups() == 0; });
        halvo::dsptest::drainMessages();
        DataProxy::getInstance(true);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setMessageBoxService(previousBoxes);
        removeSetting("MinNumberOfMeasurements");
    }

    // Makes a document at 48 kHz and registers it as the current one. The registration matters
    // because startMeasurementProcessing() is given no document, yet the tests look for the
    // chain's results in the one returned here.
    HalvoDocument::Ptr makeDocument(std::uint32_t channels)
    {
        HalvoDocument::Ptr document(new HalvoDocument());
        document->setNumChannels(channels);
        document->setPlaybackSampleRate(rate);
        document->setCaptureSampleRate(rate);
        document->createDefaultTopology(); // what a project without a device reports
        for (std::uint32_t c = 0; c < channels; ++c)
            document->setChannelInfo(c, c, "Ch" + juce::String(c + 1));
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        return document;
    }

    // The sweep runs from 10 Hz to half the sample rate, 24000 Hz. Both the script's recording and
    // the measurement's own stimulus come from this function, so the two match sample for sample.
    // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    static Vector<float> makeStimulus(const Layout& layout)
    {
        Vector<float> stimulus;
        EXPECT_EQ(stimulus.generateLogSweep(layout.sweep, 10.0, rate / 2.0, layout.silence,
                      static_cast<std::int32_t>(layout.iterations), rate, 300.0),
            OK);
        return stimulus;
    }

    /**
     * The recording of the speakers (scipy), resampled by up/down. An asynchronous measurement
     * records one sweep sequence more (through the first speaker) after the last channel, so
     * that the drift can be measured over channels x periods + 1 sweeps.
     */
    std::vector<float> render(const Layout& layout, std::vector<Speaker> speakers, int preroll, int tail, int up = 1,
        int down = 1, bool async = false)
    {
        // The speakers are passed by value, so the extra entry stays out of the caller's list.
        // Four speakers make five sequences here.
        if (async)
            speakers.push_back(speakers.front());
        const auto stimulus = makeStimulus(layout);
        halvo::test::writeFloats(dir / "stim", std::vector<float>(stimulus.begin(), stimulus.end()));
        // The script takes its arguments by position: mode, stimulus file, rate, pre-roll, tail,
        // up, down and output file, followed by one spec per speaker in playing order. The audio
        // itself goes both ways through files in the test's temporary directory.
        std::vector<std::string> args {"recording", (dir / "stim").string(), std::to_string(rate),
            std::to_string(preroll), std::to_string(tail), std::to_string(up), std::to_string(down),
            (dir / "rec").string()};
        for (const auto& s : speakers)
            args.push_back(s.spec());
        halvo::test::runPython("meas_chain_reference.py", args);
        return halvo::test::readFloats(dir / "rec");
    }

    // Builds the measurement as if it had just been captured: stimulus parameters, the stimulus
    // itself and a copy of the samples as recording. The caller's vector stays untouched, so a
    // test can compare it with the recording later.
    static MultiChannelMeasurement::Ptr makeMeasurement(
        const Layout& layout, std::uint32_t channels, bool async, const std::vector<float>& samples)
    {
        MultiChannelMeasurement::Ptr m(new MultiChannelMeasurement(channels, async));
        auto& p = m->getStimulusParameters();
        // These values repeat those in makeStimulus() and have to change together with them, or
        // the parameters would describe another sweep than the stimulus stored below.
        p.start = 10.0;
        p.end = rate / 2.0;
        p.fadeOutWinStartHzFromEnd = 300.0;
        p.length = static_cast<std::uint32_t>(layout.sweep);
        p.silence = static_cast<std::uint32_t>(layout.silence);
        p.iterations = layout.iterations;
        m->stimulus = std::make_unique<Vector<float>>(makeStimulus(layout));
        m->recording = new CaptureData(static_cast<std::int32_t>(samples.size()));
        std::copy(samples.begin(), samples.end(), m->recording->samples.begin());
        return m;
    }

    /** Runs one measurement through the chain and waits until the listener has heard its end. */
    void process(MultiChannelMeasurement::Ptr m, std::uint32_t id)
    {
        // The listener keeps its calls for the whole test, so the end is recognised by growth of
        // the count. Taking it before the start means that a very quick completion is not missed.
        const auto before = listener.numCompleted();
        TunvikDspManager::getInstance()->startMeasurementProcessing(m, &listener, id);
        ASSERT_TRUE(pumpUntil([&] { return listener.numCompleted() > before; }, 240000));
        halvo::dsptest::drainMessages();
    }

    /** Runs a TimeDistCorrJob alone in a group; returns the group's results. */
    JobResults runTimeDistCorr(HalvoDocument::Ptr document, MultiChannelMeasurement::Ptr m, double* ratio = nullptr)
    {
        // Calls run() directly on the test thread instead of queueing the job, then drops the job
        // to close its group of one. The group callback writes to local variables by reference, so
        // the function waits for it before returning.
        auto* jobs = DspJobManager::getInstance();
        bool done = false;
        JobResults results;
        // The counter gives repeated calls within one test different group ids: 900000, 900001 and
        // so on.
        const std::uint64_t group = 900000 + groupCounter++;
        jobs->registerJobGroup(
            group, nullptr,
            [&](std::uint32_t, void*, const JobResults& r) {
                results = r;
                done = true;
            },
            1);
        auto* job = new TimeDistCorrJob(group, document, m, m->recording);
        const ERR_CODE code = job->run(); // on this thread, so that the estimate can be read
        // Read before dropJob(), after which the job pointer is not used again.
        if (ratio != nullptr)
            *ratio = job->getEstimatedRatio();
        jobs->dropJob(job);
        EXPECT_TRUE(pumpUntil([&] { return done; }, 120000));
        // The code returned by run() takes the place of the one left by the drop; on OK the entry
        // stays absent, so a good run shows no whole-job error.
        results.erase(wholeJobChannel); // the drop's cancellation code
        if (code != OK)
            results[wholeJobChannel] = code;
        return results;
    }

    /** Normalised correlation of the response's best-aligned 100 ms with the reference. */
    static double bestCorrelation(const Vector<float>& ir, const std::vector<float>& reference)
    {
        const std::int32_t n = static_cast<std::int32_t>(reference.size());
        double best = 0.0;
        // The search covers start offsets 0 to 3999, about 83 ms at 48 kHz, and stops earlier
        // where the reference would run past the end of the response.
        for (std::int32_t k = 0; k + n <= ir.size && k < 4000; ++k) {
            double xy = 0, xx = 0, yy = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                xy += double(ir[k + i]) * reference[static_cast<std::size_t>(i)];
                xx += double(ir[k + i]) * ir[k + i];
                yy += double(reference[static_cast<std::size_t>(i)]) * reference[static_cast<std::size_t>(i)];
            }
            // Silent stretches have zero energy and are skipped, which avoids a division by zero.
            if (xx > 0 && yy > 0)
                best = std::max(best, xy / std::sqrt(xx * yy));
        }
        return best;
    }

    halvo::test::TempDir dir;
    // Handed to the manager as a plain pointer, so it has to outlive the processing; the wait in
    // TearDown covers groups that are still running when a test ends.
    RecordingListener listener;
    halvo::dsptest::ScopedTaskManager tasks;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    halvo::dsptest::ScopedEnglish english; // the task texts and boxes read as the user reads them
    std::shared_ptr<halvo::MessageBoxService> previousBoxes;
    int groupCounter = 0;
};

// One loudspeaker model (the level normalisation is a band average, so relative gains compare
// only between equal shapes), four delays and gains.
const std::vector<Speaker> fourSpeakers {{100, 0.30}, {350, 0.15}, {1200, 0.24}, {2400, 0.075}};

// Runs the full chain on a clean recording and checks it at three levels: the measurement's
// channels against the known speakers, the averaged data and targets in the document, and the
// tasks, progress and log lines reported on the way.
TEST_F(MeasurementChainTest, FourChannelsGiveTheKnownDelaysGainsAndResponses)
{
    const Layout layout;
    auto document = makeDocument(4);
    auto m = makeMeasurement(layout, 4, false, render(layout, fourSpeakers, 4800, 48000));
    process(m, 0);

    ASSERT_EQ(listener.completedCalls(), (std::vector<std::pair<std::uint32_t, bool>> {{0u, false}}));
    ASSERT_EQ(document->getMeasurement(0), m);
    // After a successful run the measurement no longer holds its raw recording, so a test that
    // needs the samples has to keep its own copy.
    EXPECT_EQ(m->recording, nullptr);
    const auto* first = m->getChannel(0);
    ASSERT_NE(first, nullptr);
    for (std::uint32_t c = 0; c < 4; ++c) {
        auto* ch = m->getChannel(c);
        ASSERT_NE(ch, nullptr);
        ASSERT_EQ(ch->getErrorCode(), 0) << c;
        // Delays are compared relative to channel 0, because a common offset does not matter: 250,
        // 1100 and 2300 samples for the others, within one sample.
        EXPECT_NEAR(ch->getDelay() - first->getDelay(), fourSpeakers[c].delay - fourSpeakers[0].delay, 1) << c;
        // Gains are relative to channel 0 too, as level differences: 0.15 / 0.30 gives -6.02 dB,
        // 0.24 / 0.30 gives -1.94 dB and 0.075 / 0.30 gives -12.04 dB, within 0.05 dB.
        EXPECT_NEAR(20.0 * std::log10(ch->getGain() / first->getGain()),
            20.0 * std::log10(fourSpeakers[c].gain / fourSpeakers[0].gain), 0.05)
            << c;
        // The reference is made without the speaker's delay, since the delay was checked above and
        // bestCorrelation() finds the alignment itself. Its 4800 samples are 100 ms.
        Speaker undelayed = fourSpeakers[c];
        undelayed.delay = 0;
        halvo::test::runPython("meas_chain_reference.py",
            {"impulse", undelayed.spec(), std::to_string(rate), "4800", (dir / "h").string()});
        EXPECT_GE(bestCorrelation(ch->getImpResp(), halvo::test::readFloats(dir / "h")), 0.999) << c;

        auto data = document->getChannelData(c);
        ASSERT_NE(data, nullptr) << c;
        // 8928 samples are 186 ms at 48 kHz. The 24001 spectrum values below are 48000 / 2 + 1,
        // the bins of a one-sided 48000-point transform, 1 Hz apart.
        EXPECT_EQ(data->getAvgImpResp().size, 8928);
        EXPECT_EQ(data->getAvgSpectrum().size, 24001);
        EXPECT_TRUE(document->findChannelTarget(c).has_value()) << c;
    }

    // Tasks and log lines of the three groups, and each group ran exactly the jobs it expected
    // (4 channels: 5 jobs, then 8, then 1), so its progress ends at 1.
    const auto texts = tasks->taskTexts();
    // Compares the first three task titles, so further tasks after them would not disturb this
    // check.
    EXPECT_EQ(std::vector<juce::String>(texts.begin(), texts.begin() + 3),
        (std::vector<juce::String> {"Processing captured data, measurement 1", "Extracting system response parameters",
            "Generating target response breakpoints"}));
    EXPECT_EQ(tasks->textUpdates().back(), "Generating target response breakpoints: done");
    const auto log = listener.logLines();
    EXPECT_EQ(log,
        (std::vector<juce::String> {
            "RecToImpJob completed!", "CreateChannelDataJob completed!", "AutoTargetJob completed!"}));
    // Pairs of task id and expected number of progress reports. The first report has to be one
    // job's share, 1/5 = 0.2 for task 100 and 1/8 = 0.125 for task 101, and the last has to reach
    // 1. A wrong group size would miss one of the two.
    const std::vector<std::pair<std::uint32_t, std::size_t>> groups {{100, 5}, {101, 8}, {102, 1}};
    for (const auto& [task, jobsInGroup] : groups) {
        const auto progress = tasks->progressOf(task);
        ASSERT_EQ(progress.size(), jobsInGroup) << task;
        EXPECT_FLOAT_EQ(progress.front().fraction, 1.0f / static_cast<float>(jobsInGroup)) << task;
        EXPECT_FLOAT_EQ(progress.back().fraction, 1.0f) << task;
    }
    EXPECT_TRUE(boxes->shown.empty());
}

// Resampling by 5001 / 5000 stretches the recording by 200 ppm. Over the three blocks between
// channels 0 and 3 that adds 3 * 264000 * 0.0002 = 158 samples, so the 2-sample tolerance on the
// delays can hold only if the drift was removed. The estimate itself has to be within 2 ppm.
TEST_F(MeasurementChainTest, ClockDriftIsEstimatedAndRemoved)
{
    const Layout layout;
    auto document = makeDocument(4);
    auto m = makeMeasurement(layout, 4, true, render(layout, fourSpeakers, 4800, 48000, 5001, 5000, true));
    double ratio = 0.0;
    EXPECT_EQ(formatJobErrors(runTimeDistCorr(document, m, &ratio)), "");
    EXPECT_NEAR(ratio, 1.0002, 2e-6);
    // The channel results are made by further jobs, so they are read once no group is left.
    ASSERT_TRUE(pumpUntil([&] { return DspJobManager::getInstance()->getNumGroups() == 0; }, 120000));
    for (std::uint32_t c = 0; c < 4; ++c) {
        ASSERT_NE(m->getChannel(c), nullptr);
        ASSERT_EQ(m->getChannel(c)->getErrorCode(), 0);
        EXPECT_NEAR(m->getChannel(c)->getDelay() - m->getChannel(0)->getDelay(),
            fourSpeakers[c].delay - fourSpeakers[0].delay, 2)
            << c;
    }
}

// A ratio of 51 / 50 is 2 % drift. Over two blocks of 72000 samples it moves the last sweep by
// 2880 samples. With the long tail the recording has about 735000 samples and the search reaches
// about 3676, enough to find the sweep; with the usual tail of 48000 it would reach only about
// 1370.
TEST_F(MeasurementChainTest, TooMuchDriftFailsTheMeasurementWithTheDistortionCode)
{
    // The drift search reaches 0.5 % of the recording's length either side of the last sweep:
    // short sweeps and a long tail keep a 2 % drift inside it.
    Layout layout;
    layout.sweep = 48000;
    auto document = makeDocument(2);
    auto m = makeMeasurement(
        layout, 2, true, render(layout, {fourSpeakers[0], fourSpeakers[1]}, 4800, 500000, 51, 50, true));
    process(m, 0);

    // The code is in the log; the box and the task say what it means.
    const juce::String expected = "RecToImpJob completed with errors: TIMEDISTCORRECTION_TIME_DISTORTION_TOO_HIGH";
    EXPECT_EQ(listener.completedCalls(), (std::vector<std::pair<std::uint32_t, bool>> {{0u, true}}));
    const auto log = listener.logLines();
    EXPECT_NE(std::find(log.begin(), log.end(), expected), log.end());
    // The box may be shown by a message that is still queued when processing completes, so the
    // test pumps until it is there.
    ASSERT_TRUE(pumpUntil([&] { return !boxes->shown.empty(); }));
    EXPECT_EQ(boxes->shown[0].title, "Measurement failed");
    EXPECT_EQ(boxes->shown[0].message, juce::translate("UM_MeasurementFailed"));
    EXPECT_EQ(tasks->textUpdates().back(), "Processing captured data: failed");
    // The failure comes before the impulse responses are made, so no channel exists and the
    // document has not stored the measurement.
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_EQ(m->getChannel(c), nullptr);
    EXPECT_FALSE(document->hasMeasurements());
}

// Spoils a good two-channel recording in three ways and expects the level check's code as the sole
// result, with no channel made. The first job runs alone through runTimeDistCorr(), so the codes
// can be compared directly instead of through boxes and log lines.
TEST_F(MeasurementChainTest, BadRecordingsFailBeforeAnyImpulseJob)
{
    // Short sweeps: the level checks do not need 5 s.
    Layout layout;
    layout.sweep = 48000;
    const std::vector<Speaker> two {{100, 0.3}, {300, 0.3}};
    // One way to spoil the rendered samples in place, with the pre-roll to render them with and
    // the code the check has to return.
    struct Case {
        const char* name;
        int preroll;
        std::function<void(std::vector<float>&)> spoil;
        ERR_CODE expected;
    };
    const std::vector<Case> cases {
        {"-40 dBFS", 30000,
            [](std::vector<float>& r) {
                const double power
                    = std::inner_product(r.begin(), r.end(), r.begin(), 0.0) / static_cast<double>(r.size());
                // Scales the whole recording, silence included, to an RMS of 0.01, which is 20 *
                // log10(0.01) = -40 dB.
                const auto scale = static_cast<float>(0.01 / std::sqrt(power));
                for (auto& v : r)
                    v *= scale;
            },
            CHECKREC_REC_LEVEL_TOO_LOW},
        {"clipped channel 2", 30000,
            [&](std::vector<float>& r) {
                // Sets 20 samples in a row to full scale. They start at 30000 + 72000 + 1000 =
                // 103000, which lies 1000 samples into channel 2's block, so channel 1 stays
                // unclipped.
                for (int i = 0; i < 20; ++i)
                    r[static_cast<std::size_t>(30000 + layout.block() + 1000 + i)] = 1.0f;
            },
            CHECKREC_TOO_MANY_CLIPPED_SAMPLES},
        // Late start: long enough for the start detection, too short for channel 2's stretch.
        {"too short", 55000, [](std::vector<float>& r) { r.resize(180000); }, CHECKREC_INVALID_INPUT},
    };
    // With a pre-roll of 55000, two blocks end at 55000 + 144000 = 199000; cutting to 180000
    // samples in the last case therefore ends inside channel 2's block.
    for (const auto& c : cases) {
        auto document = makeDocument(2);
        // A calibration that would change the recording if it were applied before the check.
        document->setMicCalibration({{20.0f, 3.0f}, {100.0f, 1.0f}, {500.0f, 0.0f}, {1000.0f, 0.0f}, {2000.0f, -1.0f},
                                        {5000.0f, 0.0f}, {10000.0f, 2.0f}, {20000.0f, 4.0f}},
            juce::File());
        auto samples = render(layout, two, c.preroll, 1000);
        c.spoil(samples);
        auto m = makeMeasurement(layout, 2, false, samples);
        const auto results = runTimeDistCorr(document, m);
        EXPECT_EQ(results, (JobResults {{wholeJobChannel, c.expected}})) << c.name;
        EXPECT_EQ(m->getChannel(0), nullptr) << c.name;
        EXPECT_EQ(m->getChannel(1), nullptr) << c.name;
        if (c.expected == CHECKREC_REC_LEVEL_TOO_LOW) {
            // The recording must still equal the samples it was made from, which shows that the
            // calibration had not been applied when the check refused it.
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), m->recording->samples.begin())) << "filtered";
        }
    }
}

// For six channels the first group counts one correction job and six more, 7; the second counts
// two jobs per channel, 12; the target group has a single job. These totals are what the groups'
// progress is measured against.
TEST_F(MeasurementChainTest, GroupSizesFollowTheChannelCount)
{
    EXPECT_EQ(TimeDistCorrJob::getNumberOfJobs(6, 2), 7);
    EXPECT_EQ(6 * CreateChannelDataJob::getNumberOfJobs(6, 2), 12);
    EXPECT_EQ(AutoTargetJob::getNumberOfJobs(6, 2), 1);
}

TEST_F(MeasurementChainTest, TimeCorrectionInputSizesFollowTheDeviceTopology)
{
    auto document = makeDocument(1);
    TopologyDevice device;
    document->queryTopologyInformation(device);
    ASSERT_EQ(document->getDesignSampleRates(), (std::vector<std::uint32_t> {48000, 96000}));
    // The length is what the taps leave after the 4.5 ms passed in: 1024 / 48 = 21.3333 ms, minus
    // 4.5 gives 16.8333 ms. At 96 kHz 2048 / 96 gives the same.
    EXPECT_NEAR(TimeCorrFilterDesignJob::getFilterLengthMs(*document, {48000, 96000}, 4.5f), 16.8333f, 1e-3f);
    EXPECT_EQ(TimeCorrFilterDesignJob::getFilterLengthMs(*document, {44100}, 4.5f), 1000.0f); // no topology there

    HalvoDocument other;
    other.setPlaybackSampleRate(44100);
    other.setFilterSampleRates({48000});
    // The playback rate is added to the filter rates even though it is not among them, and the
    // result comes in ascending order.
    EXPECT_EQ(TimeCorrFilterDesignJob::getDesiredSampleRates(other), (std::vector<std::uint32_t> {44100, 48000}));
}

// Calls runForGroups() directly on the test thread. The channels exist in the document but have no
// channel data, so grouping them is refused; an empty set of groups is accepted as nothing to do.
TEST_F(MeasurementChainTest, AutoTargetRefusesAGroupWithoutChannelData)
{
    auto document = makeDocument(3);
    auto* jobs = DspJobManager::getInstance();
    jobs->registerJobGroup(800001, nullptr, {}, 1);
    auto* job = new AutoTargetJob(800001, document);
    EXPECT_EQ(job->runForGroups({{0, {0, 1}}, {1, {2}}}), CREATEAUTOTARGET_INVALID_INPUT);
    EXPECT_EQ(job->runForGroups({{0, {7}}}), CREATEAUTOTARGET_INVALID_INPUT); // outside the document
    EXPECT_EQ(job->runForGroups({}), OK);
    // Dropping the job closes its group of one; otherwise the wait in TearDown for zero groups
    // would run into its timeout.
    jobs->dropJob(job);
    EXPECT_FALSE(document->findChannelTarget(0).has_value());
}

// Plays three measurement positions through the chain with a minimum of three, so the third one
// triggers the finalisation. The test then checks the measurements, the averaged data, the
// targets, the design input and the finished filters of all eight channels.
TEST_F(MeasurementChainTest, EightChannelsThreeMeasurementsFillTheDocument)
{
    Layout layout;
    layout.sweep = 48000;
    auto document = makeDocument(8);
    TopologyDevice device;
    document->queryTopologyInformation(device);
    setSetting("MinNumberOfMeasurements", 3);

    std::vector<MultiChannelMeasurement::Ptr> measurements;
    std::vector<int> finalisations;
    for (std::uint32_t id = 0; id < 3; ++id) {
        std::vector<Speaker> speakers;
        // Delays rise by 150 samples per channel and 7 per measurement: channel 0 starts at 100,
        // and channel 7 of the third measurement is at 100 + 1050 + 14 = 1164. Gains fall from 0.2
        // to 0.095, and the peaks move from 300 to 3100 Hz.
        for (int c = 0; c < 8; ++c)
            speakers.push_back(
                {100 + 150 * c + 7 * static_cast<int>(id), 0.2 - 0.015 * c, 300.0 + 400.0 * c, 3.0, 1.5});
        measurements.push_back(makeMeasurement(layout, 8, false, render(layout, speakers, 4800, 48000)));
        process(measurements.back(), id);
        const auto texts = tasks->taskTexts();
        // The task list grows over the whole test, so this is a running count; 0, 0, 1 means that
        // the finalisation started once, with the third measurement.
        finalisations.push_back(static_cast<int>(
            std::count(texts.begin(), texts.end(), juce::String("Analyzing system response parameters"))));
        if (id == 1) {
            // No finalisation yet: the time-correction design has cleared every channel's filters.
            for (std::uint32_t c = 0; c < 8; ++c)
                for (const std::uint32_t r : {48000u, 96000u}) {
                    ASSERT_NE(document->getChannelFilters(c)->getTimeCorrFir(r), nullptr);
                    EXPECT_TRUE(document->getChannelFilters(c)->getTimeCorrFir(r)->empty()) << c << " " << r;
                }
        }
    }
    // The third measurement's finalisation runs in the background and makes the filters.
    ASSERT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumGroups() == 0; }, 120000));
    halvo::dsptest::drainMessages();
    EXPECT_EQ(finalisations, (std::vector<int> {0, 0, 1}));
    EXPECT_EQ(listener.completedCalls(),
        (std::vector<std::pair<std::uint32_t, bool>> {{0u, false}, {1u, false}, {2u, false}}));
    EXPECT_EQ(document->getMeasurementIds(), (std::vector<std::uint32_t> {0, 1, 2}));

    for (std::uint32_t c = 0; c < 8; ++c) {
        for (const auto& m : measurements) {
            auto* ch = m->getChannel(c);
            ASSERT_NE(ch, nullptr);
            EXPECT_EQ(ch->getErrorCode(), 0);
            // 24000 samples are 500 ms at 48 kHz, the same length as the silence after a sweep.
            EXPECT_EQ(ch->getImpResp().size, 24000);
            EXPECT_EQ(ch->getSpectrum().size, 24001);
            EXPECT_EQ(ch->getSampleRate(), rate);
        }
        // The alignment moved the later positions' delays by their extra 7 and 14 samples.
        EXPECT_NEAR(measurements[1]->getChannel(c)->getDelay() - measurements[0]->getChannel(c)->getDelay(), 7, 1);
        EXPECT_NEAR(measurements[2]->getChannel(c)->getDelay() - measurements[0]->getChannel(c)->getDelay(), 14, 1);

        auto data = document->getChannelData(c);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->getAvgImpResp().size, 8928);
        EXPECT_EQ(data->getAvgSpectrum().size, 24001);
        EXPECT_EQ(data->getGainCorrection(), 0.0f);

        const auto target = document->findChannelTarget(c);
        ASSERT_TRUE(target.has_value());
        EXPECT_LT(target->lowLimitHz, target->highLimitHz);

        auto filters = document->getChannelFilters(c);
        const auto& input = filters->getServerInputData();
        EXPECT_TRUE(input.isValid) << c;
        EXPECT_EQ(input.desiredSampleRates, (std::vector<std::uint32_t> {48000, 96000}));
        EXPECT_EQ(input.sampleRate, rate);
        EXPECT_NEAR(input.filterLengthMs, 16.8333f, 1e-3f);
        // The window is a tenth of the filter length: 16.8333 / 10 = 1.68333 ms.
        EXPECT_NEAR(input.winLengthMs, 1.68333f, 1e-4f);
        EXPECT_FLOAT_EQ(input.magnDistThreshold, 0.75f);
        // The finalisation's filters: one per wanted rate, the filter length long (16.83 ms).
        for (const auto& [r, taps] : {std::pair {48000u, 808}, std::pair {96000u, 1616}}) {
            // The filter length times the rate gives the taps: 16.8333 * 48 = 808 and 16.8333 * 96
            // = 1616. That is the device's 1024 and 2048 taps less 4.5 ms, which is 216 and 432
            // taps.
            ASSERT_NE(filters->getTimeCorrFir(r), nullptr);
            EXPECT_EQ(filters->getTimeCorrFir(r)->size, taps) << c << " " << r;
        }
    }
}

// Makes the second group fail after the first has succeeded. The measurement was stored in the
// document by then and stays there, while the channel data is missing and the completion is
// reported as failed.
TEST_F(MeasurementChainTest, ALaterFailureKeepsTheStoredMeasurement)
{
    Layout layout;
    layout.sweep = 48000;
    auto document = makeDocument(2);
    // Responses of 500 ms cannot be averaged over 900 ms: every channel-data job fails.
    setSetting("AverageImpulseResponseLenMs", 900.0);
    auto m = makeMeasurement(layout, 2, false, render(layout, {{100, 0.3}, {300, 0.3}}, 4800, 48000));
    process(m, 0);
    // Removed right after the run, before the checks, so the value does not reach later tests.
    removeSetting("AverageImpulseResponseLenMs");

    EXPECT_EQ(listener.completedCalls(), (std::vector<std::pair<std::uint32_t, bool>> {{0u, true}}));
    EXPECT_EQ(document->getMeasurement(0), m);
    EXPECT_EQ(document->getChannelData(0), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !boxes->shown.empty(); }));
    // The message names the failed channels counted from 1 and joined into one list, so channels 0
    // and 1 read as 1, 2.
    EXPECT_TRUE(boxes->shown[0].message.startsWith("Channel 1, 2: ")) << boxes->shown[0].message;
}

} // namespace
