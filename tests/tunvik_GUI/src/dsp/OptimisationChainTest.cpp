/*
 * Runs an optimisation chain against a fake host and checks how it ends: refused, nothing to
 * design, a failed design job, or finalisation only. The fake host supplies the document and the
 * time-correction design job, and records the errors and the end of the chain reported to it. The
 * follow-up job passed to a start counts its runs and drops, so a test can tell which fate it met.
 * Results arrive through the message loop, so the tests pump it until the shared job manager has
 * no active jobs before checking most outcomes.
 */
#include "dsp/OptimisationChain.h"
#include "DspTestSupport.h"
#include "ModelTestSupport.h"
#include "dsp/DataProxy.h"

#include "dsptoolbox/primitives/htb_errors.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using halvotoolbox::ERR_CODE;

namespace {

class FunctionJob : public DspJob<FunctionJob> {
public:
    // Both counters are optional and borrowed: a null one is skipped, and one that is given must
    // outlive the job.
    FunctionJob(std::uint64_t group, std::function<ERR_CODE()> work, std::atomic<int>* ran = nullptr,
        std::atomic<int>* dropped = nullptr)
        : DspJob(group, "FunctionJob"), job(std::move(work)), runs(ran), drops(dropped)
    {
    }
    ERR_CODE run() override
    {
        if (runs != nullptr)
            ++*runs;
        return job();
    }
    void jobDropped() override
    {
        if (drops != nullptr)
            ++*drops;
    }

private:
    std::function<ERR_CODE()> job;
    std::atomic<int>* runs;
    std::atomic<int>* drops;
};

class FakeHost : public halvo::IOptimisationHost {
public:
    halvo::HalvoDocument::Ptr document {new halvo::HalvoDocument()};
    ERR_CODE timeCorrDesignResult = halvotoolbox::OK;
    std::vector<std::pair<juce::String, juce::String>> errors;
    int done = 0;

    halvo::HalvoDocument::Ptr getCurrentDocument() override { return document; }
    MeasurementsListenerAsync& getMeasurementListener() override { return dummyAsyncListener; }
    // The result code is copied into the job, which then needs nothing from the host while it
    // runs. The job gets no counters, so the follow-up counts stay free of design jobs.
    DspJobBase* createTimeCorrFilterDesignJob(std::uint64_t group, halvo::HalvoDocument::Ptr, std::uint32_t) override
    {
        const ERR_CODE code = timeCorrDesignResult;
        return new FunctionJob(group, [code] { return code; });
    }
    void postErrorMessage(const juce::String& title, const juce::String& text) override
    {
        errors.emplace_back(title, text);
    }
    bool currentDeviceHasFilterSlots() override { return false; }
    void optimisationDone() override { ++done; }
};

class OptimisationChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousBoxes = halvo::setMessageBoxService(boxes);
        host.document->setNumChannels(2);
        host.document->setPlaybackSampleRate(48000);
        host.document->setFilterSampleRates({48000});
    }
    // Messages are drained while the scripted boxes are still installed, so a late box cannot
    // reach the restored service.
    void TearDown() override
    {
        halvo::dsptest::drainMessages();
        halvo::setMessageBoxService(previousBoxes);
    }
    void addMeasurement(std::uint32_t id)
    {
        host.document->setMeasurement(
            halvo::MultiChannelMeasurement::Ptr(new halvo::MultiChannelMeasurement(2, false)), id);
    }
    // Counts the active jobs of the whole singleton manager, not just those of this fixture.
    bool idle() { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }

    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    halvo::dsptest::ScopedEnglish english; // the task texts and boxes read as the user reads them
    std::shared_ptr<halvo::MessageBoxService> previousBoxes;
    halvo::dsptest::ScopedTaskManager tasks;
    FakeHost host;
    // Built from host, so it must stay declared after it; destruction in reverse order then
    // removes the chain first.
    halvo::OptimisationChain chain {host};
    std::atomic<int> followUpRuns {0};
    std::atomic<int> followUpDrops {0};
};

} // namespace

TEST_F(OptimisationChainTest, RefusedOptimisationsDropTheFollowUpJob)
{
    // The cases build on one document: the first has no measurements, the second adds ids 1 and 2
    // but leaves id 0 missing.
    const struct {
        std::vector<std::uint32_t> ids;
        const char* start; // of the box text
    } cases[] = {
        {{}, "The required number of measurements"},
        {{1, 2}, "The first measurement (in the sweet spot"},
    };
    for (const auto& c : cases) {
        for (const std::uint32_t id : c.ids)
            addMeasurement(id);
        boxes->shown.clear();
        EXPECT_FALSE(chain.startOptimization(new FunctionJob(
            noJobGroup, [] { return halvotoolbox::OK; }, &followUpRuns, &followUpDrops)));
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].title, "Optimization aborted");
        EXPECT_TRUE(boxes->shown[0].message.startsWith(c.start)) << boxes->shown[0].message;
        ASSERT_TRUE(halvo::dsptest::pumpUntil([&] { return idle(); })) << "the busy state did not end";
    }
    EXPECT_EQ(followUpRuns, 0);
    // One drop per refused start, summed over both cases because the counter is not reset.
    EXPECT_EQ(followUpDrops, 2);
}

TEST_F(OptimisationChainTest, EverythingValidRunsTheFollowUpAtOnce)
{
    for (std::uint32_t c = 0; c < 2; ++c)
        host.document->getChannelFilters(c)->setValid(true);
    // False here means that no chain was started, not that the follow-up was refused. The document
    // has no measurements, yet no box appears, since valid filters leave nothing to design.
    EXPECT_FALSE(chain.startOptimization(new FunctionJob(
        noJobGroup, [] { return halvotoolbox::OK; }, &followUpRuns, &followUpDrops)));
    ASSERT_TRUE(halvo::dsptest::pumpUntil([&] { return followUpRuns == 1 && idle(); }));
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(OptimisationChainTest, FailedTimeCorrectionDesignIsReported)
{
    addMeasurement(0);
    // Must be set before the start, because the fake host reads it when it creates the design job.
    host.timeCorrDesignResult = halvotoolbox::EXCESSPHASEZEROSFORTIMECORRFILTER_INVALID_INPUT;
    // The start itself succeeds; the failure only surfaces once the design job has run, and the
    // host is still told that the chain is done.
    EXPECT_TRUE(chain.startOptimization(new FunctionJob(
        noJobGroup, [] { return halvotoolbox::OK; }, &followUpRuns, &followUpDrops)));
    ASSERT_TRUE(halvo::dsptest::pumpUntil([&] { return host.done == 1 && idle(); }));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].first, "Optimization errors");
    // A code without a text of its own is told as what failed; the code itself is in the log.
    EXPECT_EQ(host.errors[0].second, juce::translate("UM_OptimisationFailed"));
    const auto texts = tasks->textUpdates();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Pre-optimizing: failed"), texts.end());
    EXPECT_EQ(followUpRuns, 0);
    EXPECT_EQ(followUpDrops, 1);
}

TEST_F(OptimisationChainTest, BackgroundFinalisationClearsValidFlagsAndStops)
{
    for (std::uint32_t c = 0; c < 2; ++c) {
        auto filters = host.document->getChannelFilters(c);
        filters->setValid(true);
        auto& record = filters->getServerInputData();
        record.desiredSampleRates = {48000};
        record.sampleRate = 48000;
        record.filterLengthMs = 20.0f;
        record.winLengthMs = 2.0f;
        record.magnDistThreshold = 1.0f;
        record.isValid = true;
    }
    DataProxy::getInstance();
    halvo::modeltest::removeSetting("TimeCorrServiceUrl");
    EXPECT_TRUE(chain.startTimeCorrFinalization(false, nullptr));
    // Channel 1's flag was set to true above, so this wait cannot end before the run has cleared
    // it.
    ASSERT_TRUE(halvo::dsptest::pumpUntil([&] { return idle() && !host.document->getChannelFilters(1)->isValid(); }));
    halvo::dsptest::drainMessages();
    EXPECT_FALSE(host.document->getChannelFilters(0)->isValid());
    // 20 ms at 48000 Hz gives 48000 * 20 / 1000 = 960 taps.
    EXPECT_EQ(host.document->getChannelFilters(0)->getTimeCorrFir(48000)->size, 960);
    const auto texts = tasks->textUpdates();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Analyzing system response parameters: done"), texts.end());
    EXPECT_EQ(host.done, 0); // no magnitude design followed
}
