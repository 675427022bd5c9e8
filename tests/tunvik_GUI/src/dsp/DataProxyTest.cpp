/*
 * Checks the proxy between the project document and the charts by comparing each curve it serves
 * with the vectors the document holds. A test fills a document, hands it to the file manager and
 * calls reload(), which builds the curves the getters return by channel name, measurement id or
 * chart index. Later tests change the document, some from a second thread, and look at what the
 * curves show before and after the next reload. Work posted by a worker reaches the proxy when the
 * test thread runs the message loop, so those tests pump before they compare. Proxy, file manager,
 * workflow steps and DSP manager are shared by the whole program, which is why the fixture resets
 * what it touches.
 */
#include "dsp/DataProxy.h"
#include "DspTestSupport.h"
#include "ProxyProject.h"
#include "dsp/IWorkflowSteps.h"
#include "dsp/TunvikDspManager.h"
#include "model/HalvoFileManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using halvo::HalvoDocument;
using halvo::dsptest::ProxyProjectSize;
using halvo::dsptest::pumpUntil;

namespace {

// Writes down the step calls in the order they arrive, so one vector comparison checks which calls
// came, how often and in what order.
class RecordingSteps : public halvo::IWorkflowSteps {
public:
    std::vector<std::string> calls;
    void resetSteps() override { calls.push_back("reset"); }
    void enableStepsUpToMeasurements() override { calls.push_back("measurements"); }
    void enableStepsUpToFilterDesign() override { calls.push_back("filterDesign"); }
};

// Holds the recording steps for one test and puts the shared objects back afterwards. It makes no
// document itself: a test that needs one calls makeProject() and then reload().
class DataProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        steps = std::make_shared<RecordingSteps>();
        // The setter hands back the steps it replaces; they are kept so that TearDown() can
        // restore them.
        previousSteps = halvo::setWorkflowSteps(steps);
    }
    void TearDown() override
    {
        // Passing true discards the proxy; the next proxy() call makes a new one without curves.
        // Slots connected in a test refer to locals that are gone by now, so the proxy must not
        // live on into the next test.
        DataProxy::getInstance(true);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setWorkflowSteps(previousSteps);
    }

    // Fills the document before the file manager gets it, so the proxy cannot meet a half-filled
    // project. The returned pointer is the same document the proxy reads, so edits made through it
    // show up at a later reload.
    HalvoDocument::Ptr makeProject(const ProxyProjectSize& size = {})
    {
        HalvoDocument::Ptr document(new HalvoDocument());
        halvo::dsptest::populateProxyProject(*document, size);
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        return document;
    }

    // Asks for the instance on each call, since some tests discard it midway; a reference kept
    // across getInstance(true) would dangle.
    DataProxy& proxy() { return *DataProxy::getInstance(); }

    std::shared_ptr<RecordingSteps> steps;
    std::shared_ptr<halvo::IWorkflowSteps> previousSteps;
};

/** A project with shorter spectra (every spectrum bins long) and the given number of measurements. */
ProxyProjectSize smallProject(std::uint32_t measurements, std::int32_t bins = 1025)
{
    ProxyProjectSize size;
    size.measurements = measurements;
    // One length for the four kinds of spectrum; fields not set here keep their defaults.
    size.averagedSpectrumLength = size.spectrumLength = size.qvSpectrumLength = size.filterSpectrumLength = bins;
    return size;
}

/** Expects the curve to show exactly the vector's values on the axis of that rate. */
void expectCurve(const ChannelDataContainer* curve, const halvotoolbox::Vector<float>& source, bool timeAxis,
    std::uint32_t rate, const std::string& what)
{
    // Must stand before the lines that dereference the curve. A failed ASSERT leaves this helper
    // only, so the caller goes on to its next curve and the text in what tells which one failed.
    ASSERT_NE(curve, nullptr) << what;
    ASSERT_EQ(curve->getNumPoints(), source.size) << what;
    EXPECT_EQ(curve->isTimeAxis(), timeAxis) << what;
    EXPECT_EQ(curve->getSampleRate(), rate) << what;
    // An empty vector has no index 0, and size - 1 would be -1. A source that is not empty needs
    // at least two values, because index 1 is read below.
    if (source.size == 0)
        return;
    for (const std::int32_t i : {0, 1, source.size / 2, source.size - 1}) {
        EXPECT_EQ(curve->getY(i), source[i]) << what << " at " << i;
        // Time points are 1 / rate seconds apart. Spectrum bins divide half the rate by the
        // length: 1025 bins at 48000 Hz give 24000 / 1025 = 23.41 Hz, so the last bin lies at
        // 23976.6 Hz, one step short of 24000.
        const double step = timeAxis ? 1.0 / rate : 0.5 * rate / source.size;
        // The tolerance grows with x because the relative error is what counts; the fixed 1e-9
        // covers x = 0.
        EXPECT_NEAR(curve->getX(i), i * step, 1e-5 * i * step + 1e-9) << what << " x at " << i;
    }
}

TEST_F(DataProxyTest, ReloadBuildsEveryCurveAndSignalsEachChannelOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Fewer bins keep the run short under a sanitizer. The nine measurements must stay, as the
    // checks below count on them.
    const auto size = smallProject(9, 2049);
#else
    const ProxyProjectSize size; // full-length spectra
#endif
    const auto document = makeProject(size);
    std::map<std::uint32_t, int> ready;
    proxy().channelDataReady.connect([&](std::uint32_t c) {
        EXPECT_EQ(proxy().getNumChannels(), 8u) << "signalled after every channel was built";
        ++ready[c];
    });

    // The second round reloads over existing channels: there must still be 8, not 16, and each
    // counter must rise by exactly one.
    for (int round = 1; round <= 2; ++round) {
        // Cleared in each round, so that the flag seen after reload() was set by that reload.
        proxy().clearChannelDataChanged();
        proxy().reload();
        ASSERT_EQ(proxy().getNumChannels(), 8u);
        EXPECT_EQ(proxy().getSampleRate(), 48000u);
        EXPECT_TRUE(proxy().hasChannelDataChanged());
        for (std::uint32_t c = 0; c < 8; ++c)
            EXPECT_EQ(ready[c], round) << "channel " << c;
    }
    EXPECT_EQ(proxy().getNumGroupedChannels(), 8u);

    for (std::uint32_t c = 0; c < 8; ++c) {
        const auto name = proxy().getChannelName(c);
        EXPECT_EQ(name, "Channel " + juce::String(c + 1)) << "chart channels in channel order";
        const auto data = document->getChannelData(c);
        const auto what = name.toStdString();
        expectCurve(proxy().getAvgSpectrum(name).get(), data->getAvgSpectrum(), false, 48000, what + " spectrum");
        expectCurve(proxy().getAvgImpResp(name).get(), data->getAvgImpResp(), true, 48000, what + " response");
        expectCurve(proxy().getAvgQVSpectrum(name).get(), data->getAvgQVSpectrum(), false, 48000, what + " QV");
        expectCurve(proxy().getAvgQVImpResp(name).get(), data->getAvgQVImpResp(), true, 48000, what + " QV resp");
        expectCurve(proxy().getFilterSpectrum(name).get(),
            *document->getChannelFilters(c)->getMixedPhaseFiirSpectrum(48000), false, 48000, what + " filter");
        // The axis ends at the last point, not at half the sample rate.
        EXPECT_EQ(proxy().getAvgSpectrum(name)->getMaxX(), proxy().getAvgSpectrum(name)->getX(size.spectrumLength - 1));
    }
    ASSERT_EQ(proxy().getMeasurementCurves().size(), 9u);
    for (std::uint32_t id = 0; id < 9; ++id) {
        const auto measurement = document->getMeasurement(id);
        for (std::uint32_t c = 0; c < 8; ++c) {
            auto* channel = measurement->getChannel(c);
            const auto name = document->getChannelName(c);
            const auto what = "measurement " + std::to_string(id) + " " + name.toStdString();
            expectCurve(proxy().getSpectrumCurve(name, id), channel->getSpectrum(), false, 48000, what);
            expectCurve(proxy().getImpulseResponseCurve(name, id), channel->getImpResp(), true, 48000, what);
            expectCurve(proxy().getQVSpectrumCurve(name, id), channel->getQVSpectrum(), false, 48000, what);
            expectCurve(proxy().getQVImpulseResponseCurve(name, id), channel->getQVImpResp(), true, 48000, what);
        }
    }
    // Unknown names and the index one past the last channel (8, with channels 0 to 7) give null or
    // false rather than a failure.
    EXPECT_EQ(proxy().getAvgSpectrum("No such channel"), nullptr);
    EXPECT_EQ(proxy().getTargetByName("No such channel"), nullptr);
    EXPECT_EQ(proxy().getTarget(8), nullptr);
    EXPECT_FALSE(proxy().isNoEq(8));
    // A project with channel data leaves the workflow steps alone.
    EXPECT_TRUE(steps->calls.empty());
}

// With nothing to draw, reload() signals no channel and moves the workflow back instead. The order
// counts: the reset comes before the steps up to the measurements are enabled.
TEST_F(DataProxyTest, ProjectWithoutMeasurementsFallsBackToTheMeasurementsPage)
{
    makeProject(smallProject(0));
    int ready = 0;
    proxy().channelDataReady.connect([&](std::uint32_t) { ++ready; });
    proxy().reload();
    EXPECT_EQ(proxy().getNumChannels(), 0u);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(steps->calls, (std::vector<std::string> {"reset", "measurements"}));
}

TEST_F(DataProxyTest, UpdateChannelReplacesCurvesAndKeepsTargetAndNoEq)
{
    const auto size = smallProject(9);
    const auto document = makeProject(size);
    proxy().reload();
    // A copy, so the proxy's own target stays as it was until storeTarget().
    auto edited = *proxy().getTarget(0);
    edited.tilt_per_oct = -1.0f;
    proxy().storeTarget(0, edited);
    document->setNoEq(0, true);
    // Holding the pointer keeps the old curve alive, so the new one cannot get the same address
    // and the comparison below means something.
    const auto oldSpectrum = proxy().getAvgSpectrum("Channel 1");
    // The averaged spectrum starts at base + 1: 5001 after this call, 1 before it.
    document->setChannelData(halvo::dsptest::makeChannelData(size, 5000.0f), 0);
    proxy().clearChannelDataChanged();

    proxy().updateChannel(0);
    EXPECT_TRUE(proxy().hasChannelDataChanged());
    EXPECT_EQ(proxy().getTarget(0)->tilt_per_oct, -1.0f) << "the working target stays";
    EXPECT_FALSE(proxy().isNoEq(0)) << "the flag read when the chart channel was added stays";
    const auto newSpectrum = proxy().getAvgSpectrum("Channel 1");
    EXPECT_NE(newSpectrum, oldSpectrum);
    EXPECT_EQ(newSpectrum->getY(0), 5001.0f);
    EXPECT_EQ(oldSpectrum->getY(0), 1.0f) << "a curve kept by a chart still shows the data it was built over";
}

TEST_F(DataProxyTest, EveryReloadShowsTheDocumentsCurrentMeasurementValues)
{
    const auto size = smallProject(3);
    const auto document = makeProject(size);
    proxy().reload();
    // A measurement without QV data has a curve with no points, not a null pointer.
    ASSERT_EQ(proxy().getQVSpectrumCurve("Channel 3", 1)->getNumPoints(), 0);

    // What quick validation does on a pool thread: new blocks, the old ones freed.
    const auto setQV = [&](float base) {
        // For base 7 the response ramp starts at 7 and the spectrum ramp at 8. Each value rises by
        // 0.001, so bin 1024 holds 9.024.
        document->getMeasurement(1)->getChannel(2)->setQVData(
            halvo::dsptest::makeRamp(16, base), 16, halvo::dsptest::makeRamp(1025, base + 1.0f), 1025);
    };
    setQV(7.0f);
    proxy().reload();
    // This raw pointer belongs to the proxy, so it is read only before the next reload().
    const ChannelDataContainer* drawn = proxy().getQVSpectrumCurve("Channel 3", 1);
    ASSERT_EQ(drawn->getY(0), 8.0f);
    setQV(70.0f);
    EXPECT_EQ(drawn->getY(1024), 8.0f + 0.001f * 1024) << "a chart drawing before the next reload reads its own copy";

    document->getMeasurement(2)->getChannel(0)->getSpectrum()[5] = -3.0f; // changed in place
    // Curves are found by the name current at the reload: channel index 4 answers to "Centre"
    // afterwards and no longer to "Channel 5". Removing measurement 0 does not renumber the
    // others, so ids 1 and 2 stay in use.
    document->setChannelInfo(4, 4, "Centre");
    document->removeMeasurement(0);
    proxy().reload();

    EXPECT_FALSE(proxy().hasMeasurement(0));
    ASSERT_NE(proxy().getQVSpectrumCurve("Channel 3", 1), nullptr);
    EXPECT_EQ(proxy().getQVSpectrumCurve("Channel 3", 1)->getY(0), 71.0f);
    EXPECT_EQ(proxy().getQVImpulseResponseCurve("Channel 3", 1)->getNumPoints(), 16);
    EXPECT_EQ(proxy().getSpectrumCurve("Channel 1", 2)->getY(5), -3.0f);
    for (const std::uint32_t id : {1u, 2u}) {
        EXPECT_NE(proxy().getSpectrumCurve("Centre", id), nullptr) << id;
        EXPECT_EQ(proxy().getSpectrumCurve("Channel 5", id), nullptr) << id;
    }
    EXPECT_EQ(proxy().getSpectrumCurve("Channel 2", 1)->getY(3),
        document->getMeasurement(1)->getChannel(1)->getSpectrum()[3]);
}

// Two ways of counting meet here. storeTarget() and getTarget() take the chart index, which skips
// channels without data; applyTarget() and applyTargetForCurve() take the document's channel
// number.
TEST_F(DataProxyTest, StoredAndAppliedTargetsMarkTheRightFiltersStale)
{
    auto size = smallProject(1);
    size.channelsWithoutData = {1}; // chart index 1 is document channel 2
    const auto document = makeProject(size);
    proxy().reload();
    ASSERT_EQ(proxy().getNumChannels(), 7u);
    ASSERT_EQ(proxy().getChannelName(1), "Channel 3");
    const auto isValid = [&](std::uint32_t c) { return document->getChannelFilters(c)->isValid(); };
    // Sets every filter valid again, so that a stale one can only come from the edit that follows.
    const auto revalidate = [&] {
        for (std::uint32_t c = 0; c < 8; ++c)
            document->getChannelFilters(c)->setValid(true);
    };

    struct Case {
        const char* name;
        void (*edit)(halvotoolbox::targetParamS&);
        bool stale;
    };
    // The edits add up, because each case starts from the target stored before it. The second case
    // already has f_HP at 60, so the breakpoint is its only difference.
    const Case cases[] = {
        {"corner frequency only", [](halvotoolbox::targetParamS& t) { t.f_HP = 60.0f; }, false},
        {"breakpoint moved by 0.1 dB", [](halvotoolbox::targetParamS& t) { t.tgtBreakPoints[1].gain += 0.1f; }, true},
    };
    for (const auto& c : cases) {
        revalidate();
        auto edited = *proxy().getTarget(1);
        c.edit(edited);
        proxy().storeTarget(1, edited);
        // Chart index 1 was edited, but the filters to look at are those of document channel 2.
        EXPECT_EQ(!isValid(2), c.stale) << c.name;
        EXPECT_TRUE(isValid(1)) << c.name << ": the channel without data is not touched";
        EXPECT_EQ(proxy().getTarget(1)->f_HP, edited.f_HP) << c.name;
    }

    // Applying keeps the stored slopes and corner frequencies.
    revalidate();
    // applyTarget() writes back into this object: the 12000 set here reads 18000 after the call,
    // the stored value, while the tilt of -0.75 goes through to both document and chart copy.
    auto applied = *document->findChannelTarget(3);
    applied.f_LP = 12000.0f;
    applied.tilt_per_oct = -0.75f;
    applied.auxBreakPoints = {{20.0f, 0.0f}};
    proxy().applyTarget(3, applied);
    EXPECT_EQ(applied.f_LP, 18000.0f);
    EXPECT_EQ(document->findChannelTarget(3)->f_LP, 18000.0f);
    EXPECT_EQ(document->findChannelTarget(3)->tilt_per_oct, -0.75f);
    EXPECT_EQ(proxy().getTarget(2)->tilt_per_oct, -0.75f) << "chart index 2 is document channel 3";
    EXPECT_FALSE(isValid(3)) << "the chart copy differed";

    // No stored target: counts as changed.
    revalidate();
    // This document has no targets and the proxy is not reloaded for it. With no stored corner
    // frequency to keep, the 9000 is stored as given.
    HalvoDocument::Ptr bare(new HalvoDocument());
    bare->setNumChannels(2);
    halvo::HalvoFileManager::getInstance()->setDocument(bare);
    bare->getChannelFilters(1)->setValid(true);
    halvotoolbox::targetParamS fresh;
    fresh.f_LP = 9000.0f;
    proxy().applyTargetForCurve(1, fresh);
    EXPECT_FALSE(bare->getChannelFilters(1)->isValid());
    EXPECT_EQ(bare->findChannelTarget(1)->f_LP, 9000.0f);
}

// Reloads on this thread race with a job that swaps the channel data underneath them. Two curves
// fetched before the race must still show the first data at the end.
TEST_F(DataProxyTest, ReloadsWhileJobsReplaceChannelDataLeaveNoDanglingCurve)
{
    const auto size = smallProject(2, 2049);
    const auto document = makeProject(size);
    proxy().reload();
    const auto keptByChart = proxy().getAvgQVSpectrum("Channel 2"); // a copy
    const auto keptAverage = proxy().getAvgSpectrum("Channel 2"); // shares the channel data

    std::atomic<bool> done {false};
    std::atomic<int> replacements {0};
    std::thread job([&] {
        // What the channel-data job does: new channel data; the old data is freed once unused.
        for (int n = 0; n < 400; ++n) {
            // Goes round the 8 channels, so each is replaced 50 times in the 400 passes.
            const auto c = static_cast<std::uint32_t>(n % 8);
            document->setChannelData(halvo::dsptest::makeChannelData(size, 1000.0f * static_cast<float>(n)), c);
            // Ten times in all, at n = 0, 40 and so on up to 360, the job also asks for a reload
            // from its own thread.
            if (n % 40 == 0)
                proxy().postReloadMeasurements();
            ++replacements;
        }
        done = true;
    });
    int reloads = 0;
    // Runs as long as the job does, and at least five times should the job finish early.
    // Dispatching in between lets the posted reloads mix with the direct ones.
    while (!done.load() || reloads < 5) {
        proxy().reload();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        ++reloads;
    }
    // Join first, then drain: once the job has ended it can post nothing more, so the drain
    // handles its last requests.
    job.join();
    halvo::dsptest::drainMessages();

    // Every old buffer has been freed by now; reading the curves would trip ASan if one pointed into them.
    double sum = 0.0;
    // Each value goes into a sum that is checked afterwards, so the reads have a result and cannot
    // be dropped as unused.
    for (std::uint32_t c = 0; c < proxy().getNumChannels(); ++c) {
        const auto name = proxy().getChannelName(c);
        for (const auto& curve : {proxy().getAvgSpectrum(name), proxy().getAvgImpResp(name),
                 proxy().getAvgQVSpectrum(name), proxy().getAvgQVImpResp(name), proxy().getFilterSpectrum(name)})
            for (std::int32_t i = 0; i < curve->getNumPoints(); ++i)
                sum += curve->getY(i);
    }
    for (const auto& kept : {keptByChart, keptAverage})
        for (std::int32_t i = 0; i < kept->getNumPoints(); ++i)
            sum += kept->getY(i);
    EXPECT_GT(sum, 0.0);
    EXPECT_EQ(replacements.load(), 400);
    // Channel 2 was filled with base 100, which puts its QV spectrum at 103 and its average at
    // 101. The job's first replacement of that channel used base 1000, so a curve following the
    // new data would start near 1000 instead.
    EXPECT_EQ(keptByChart->getY(0), 103.0f);
    EXPECT_EQ(keptAverage->getY(0), 101.0f);
    EXPECT_EQ(keptAverage->getY(size.averagedSpectrumLength - 1), 101.0f + 0.001f * 2048.0f);
}

TEST_F(DataProxyTest, MeasurementRemovedOnAWorkerReloadsOnTheMessageThread)
{
    const auto size = smallProject(3);
    const auto document = makeProject(size);
    proxy().reload();
    ASSERT_TRUE(proxy().hasMeasurement(2));
    std::thread worker([&] { document->removeMeasurement(2); });
    worker.join();
    // No race: the worker has finished, and the posted reload cannot run before this thread
    // dispatches messages.
    EXPECT_TRUE(proxy().hasMeasurement(2)) << "the worker only posted the reload";
    ASSERT_TRUE(pumpUntil([&] { return !proxy().hasMeasurement(2); }));
    EXPECT_TRUE(proxy().hasMeasurement(1));
}

TEST_F(DataProxyTest, FollowsTheDspManagerOnceHoweverOftenItIsMade)
{
    const auto document = makeProject(smallProject(2));
    proxy().reload();
    // A proxy made anew (as after a test or a shutdown) takes the place of the old one.
    DataProxy::getInstance(true);
    // The document has measurement 1, but a new proxy knows nothing of it until its first reload.
    ASSERT_TRUE(proxy().hasMeasurement(1) == false);
    steps->calls.clear();
    auto* dsp = TunvikDspManager::getInstance();

    // New channel data, from a job thread: the curves are reloaded and the steps open up to
    // the filter design page, once each, on the message thread.
    int ready = 0;
    proxy().channelDataReady.connect([&](std::uint32_t) { ++ready; });
    std::thread worker([dsp] { dsp->notifyChannelDataListeners(); });
    worker.join();
    // Waits for both effects, as they need not arrive in the same message. The drain after it
    // gives a surplus reload or step call the time to show up before the exact counts are checked.
    ASSERT_TRUE(pumpUntil([&] { return proxy().hasMeasurement(1) && !steps->calls.empty(); }));
    halvo::dsptest::drainMessages();
    EXPECT_EQ(steps->calls, std::vector<std::string> {"filterDesign"});
    // One reload signals each channel once, so a second listener left by the discarded proxy would
    // raise this number.
    EXPECT_EQ(ready, static_cast<int>(document->getNumChannels())) << "one reload";

    // A finished optimisation reloads; a changed channel is rebuilt. A callback set before the
    // proxy was made (a test waiting for the end of a run) is kept.
    dsp->onOptimizationDone.clear();
    // The order matters: with the proxy gone the test sets its own callback, and proxy() then
    // makes the new one on top of it.
    DataProxy::getInstance(true);
    int waited = 0;
    dsp->onOptimizationDone = [&waited] { ++waited; };
    proxy().reload();
    dsp->onOptimizationDone();
    EXPECT_EQ(waited, 1);
    // Also drops the lambda that refers to waited, before a proxy is made with no callback set.
    dsp->onOptimizationDone.clear();
    DataProxy::getInstance(true);
    proxy().reload();
    ASSERT_TRUE(proxy().hasMeasurement(1));
    document->removeMeasurement(1);
    halvo::dsptest::drainMessages();
    // It was empty when this proxy was made, so the proxy itself must have filled it.
    ASSERT_TRUE(static_cast<bool>(dsp->onOptimizationDone));
    dsp->onOptimizationDone();
    ASSERT_TRUE(pumpUntil([&] { return !proxy().hasMeasurement(1); }));
    // Kept for its address alone; the curve behind it may be gone after the rebuild.
    const auto* before = proxy().getAvgSpectrum(proxy().getChannelName(0)).get();
    dsp->channelChanged(0);
    ASSERT_TRUE(pumpUntil([&] { return proxy().getAvgSpectrum(proxy().getChannelName(0)).get() != before; }));

    // Once the proxy is gone the listeners reach nothing.
    DataProxy::getInstance(true);
    // Emptied here so that a call recorded below could only come from a listener that outlived the
    // proxy.
    steps->calls.clear();
    dsp->notifyChannelDataListeners();
    dsp->onOptimizationDone();
    halvo::dsptest::drainMessages();
    EXPECT_TRUE(steps->calls.empty());
    // getInstance() would make a new proxy and hide the answer. The null also shows that neither
    // notification above brought one back.
    EXPECT_EQ(DataProxy::getInstanceWithoutCreating(), nullptr);
}

} // namespace
