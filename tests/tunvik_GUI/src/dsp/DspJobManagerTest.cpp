/*
 * Each test hands lambdas to the job manager as jobs and pumps the message loop until a completion
 * callback, a busy signal or a flag shows the outcome. The fixture destroys the singleton after
 * each test, so no groups or queued jobs carry over. Tests that need a given thread count destroy
 * it, change the CPU setting and create it anew, since the setting takes effect on creation. Work
 * lambdas run on pool threads and refer to the test's locals, so a test must wait for them to end
 * before it returns. The last test checks the text made from job results and needs no pool.
 */
#include "dsp/DspJobManager.h"
#include "DspTestSupport.h"
#include "ModelTestSupport.h"
#include "platform/ChunkedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using halvo::dsptest::drainMessages;
using halvo::dsptest::pumpUntil;
using halvotoolbox::ERR_CODE;

namespace {

// Reports which of run, jobDropped and the destructor the manager reached. The deletion counter
// and whatever the lambdas refer to must outlive the job, which does not own them.
class FunctionJob : public DspJob<FunctionJob> {
public:
    FunctionJob(std::uint64_t group, std::function<ERR_CODE()> work, std::function<void()> onDropped = {},
        std::atomic<int>* deletions = nullptr)
        : DspJob(group, "FunctionJob"), job(std::move(work)), dropped(std::move(onDropped)), deleted(deletions)
    {
    }
    ~FunctionJob() override
    {
        if (deleted != nullptr)
            ++*deleted;
    }
    // An exception from the work is not caught here, which lets a test see what the manager makes
    // of a job that throws.
    ERR_CODE run() override { return job(); }
    void jobDropped() override
    {
        // Calling an empty std::function throws std::bad_function_call, so a job without a drop
        // notice must skip the call.
        if (dropped)
            dropped();
    }

private:
    std::function<ERR_CODE()> job;
    std::function<void()> dropped;
    std::atomic<int>* deleted;
};

/** A job named "Scan" whose work may (like a device scan's) or may not rightly outlast the shutdown's wait. */
class ScanJob : public DspJob<ScanJob> {
public:
    ScanJob(std::function<ERR_CODE()> work, bool mayTakeLong)
        : DspJob(noJobGroup, "Scan"), job(std::move(work)), longJob(mayTakeLong)
    {
    }
    ERR_CODE run() override { return job(); }
    bool mayOutlastShutdownWait() const override { return longJob; }

private:
    std::function<ERR_CODE()> job;
    const bool longJob;
};

// Returns a preset code and counts the run, so a test can tell a job that failed from one that
// never ran. The channel given to the base class is the key under which a failure appears in the
// results.
class ChannelCodeJob : public DspChannelJob<ChannelCodeJob> {
public:
    ChannelCodeJob(std::uint64_t group, std::uint32_t channel, ERR_CODE result, std::atomic<int>& runs)
        : DspChannelJob(group, "ChannelCodeJob", channel), code(result), ran(runs)
    {
    }
    ERR_CODE runForChannel(std::uint32_t) override
    {
        ++ran;
        return code;
    }

private:
    ERR_CODE code;
    std::atomic<int>& ran;
};

ERR_CODE succeed()
{
    return halvotoolbox::OK;
}

/** A group's completion as the test sees it. */
struct Completion {
    int calls = 0;
    std::uint32_t groupId = 0;
    void* context = nullptr;
    JobResults results;
    std::size_t progressCallsBefore = 0; // progress reports seen when the callback ran

    // The returned function holds a pointer to this object, so the Completion must stay in place
    // until its group has completed. The progress count is taken inside the callback because
    // reading it after the wait could not show which came first.
    JobGroupCallback callback(halvo::dsptest::RecordingTaskManager* tasks = nullptr, std::uint32_t taskId = 0)
    {
        return [this, tasks, taskId](std::uint32_t id, void* ctx, const JobResults& r) {
            ++calls;
            groupId = id;
            context = ctx;
            results = r;
            if (tasks != nullptr)
                progressCallsBefore = tasks->progressOf(taskId).size();
        };
    }
};

class DspJobManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager = DspJobManager::getInstance(); }
    // Messages still queued are delivered while the manager exists. This also runs after tests
    // that have already destroyed the manager themselves.
    void TearDown() override
    {
        drainMessages();
        DspJobManager::getInstance(true);
    }

    DspJobManager* manager = nullptr;
};

TEST_F(DspJobManagerTest, GroupGrownByItsFirstJobCompletesOnceAfterTheLast)
{
    halvo::dsptest::ScopedTaskManager tasks;
    // The id serves as both task and group id, which is how the progress of the group's jobs
    // reaches the task.
    const std::uint32_t id = createJobTask("ChainStep");
    EXPECT_EQ(tasks->taskTexts(), std::vector<juce::String> {"ChainStep"});
    Completion done;
    int context = 0;
    manager->registerJobGroup(id, &context, done.callback(&*tasks, id), 3);
    // The first job adds the other two while it is still running, so the group is not without an
    // unfinished job until all three are done. The announced total of 3 gives the progress steps
    // of one third.
    manager->addJob(new FunctionJob(id, [this, id] {
        manager->addJob(new FunctionJob(id, succeed));
        manager->addJob(new FunctionJob(id, succeed));
        return halvotoolbox::OK;
    }));
    ASSERT_TRUE(pumpUntil([&] { return done.calls > 0; }));
    // Gives a wrongly repeated callback time to arrive before the calls are counted.
    drainMessages();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.groupId, id);
    EXPECT_EQ(done.context, &context);
    EXPECT_TRUE(done.results.empty());
    EXPECT_EQ(done.progressCallsBefore, 3u) << "the callback comes after the last job's progress";
    const auto progress = tasks->progressOf(id);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_FLOAT_EQ(progress[0].fraction, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(progress[1].fraction, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(progress[2].fraction, 1.0f);
    EXPECT_EQ(manager->getNumGroups(), 0) << "a completed group is erased";
}

TEST_F(DspJobManagerTest, ResultsAreKeptPerChannelAndWholeJob)
{
    const std::uint64_t group = 7001;
    Completion done;
    std::atomic<int> runs {0};
    manager->registerJobGroup(group, nullptr, done.callback(), 5);
    for (std::uint32_t c = 0; c < 4; ++c)
        manager->addJob(new ChannelCodeJob(group, c, c == 2 ? ERR_CODE(23) : halvotoolbox::OK, runs));
    // A job tied to no channel is recorded under wholeJobChannel, so its failure stands beside
    // channel 2's. Jobs that return OK leave no entry, hence two results from five jobs.
    manager->addJob(new FunctionJob(group, [] { return halvotoolbox::GENERAL_MEM_ALLOC_ERR; }));
    ASSERT_TRUE(pumpUntil([&] { return done.calls > 0; }));
    EXPECT_EQ(runs.load(), 4) << "the other channels' jobs still run";
    EXPECT_EQ(done.results, (JobResults {{2, ERR_CODE(23)}, {wholeJobChannel, halvotoolbox::GENERAL_MEM_ALLOC_ERR}}));

    // A job that throws ends with a code instead of taking the pool thread down.
    Completion thrown;
    manager->registerJobGroup(group + 1, nullptr, thrown.callback(), 2);
    manager->addJob(new FunctionJob(group + 1, []() -> ERR_CODE { throw std::bad_alloc(); }));
    manager->addJob(new FunctionJob(group + 1, []() -> ERR_CODE { throw std::runtime_error("device gone"); }));
    ASSERT_TRUE(pumpUntil([&] { return thrown.calls > 0; }));
    // Both jobs fail under the same key, so two exceptions leave one entry.
    EXPECT_EQ(thrown.results.size(), 1u);
    EXPECT_TRUE(thrown.results.count(wholeJobChannel));
}

TEST_F(DspJobManagerTest, CancelledGroupsLaterJobsDoNotRun)
{
    const std::uint64_t group = 7100;
    EXPECT_FALSE(manager->cancelGroup(group)) << "unknown group";
    EXPECT_FALSE(manager->isGroupCancelled(noJobGroup));
    Completion done;
    std::atomic<int> lateRuns {0};
    manager->registerJobGroup(group, nullptr, done.callback(), 3);
    // Cancelling from inside a running job fixes the order: the group still has unfinished work,
    // and the two later jobs are certain to be added after the cancel.
    manager->addJob(new FunctionJob(group, [&] {
        EXPECT_TRUE(manager->cancelGroup(group));
        for (int i = 0; i < 2; ++i)
            manager->addJob(new FunctionJob(group, [&] {
                ++lateRuns;
                return halvotoolbox::OK;
            }));
        return halvotoolbox::OK; // the running job finishes normally
    }));
    ASSERT_TRUE(pumpUntil([&] { return done.calls > 0; }));
    EXPECT_EQ(lateRuns.load(), 0);
    // The two jobs that did not run share one key, so a single entry stands for both.
    EXPECT_EQ(done.results, (JobResults {{wholeJobChannel, halvotoolbox::ERR_OPERATION_CANCELED}}));
}

TEST_F(DspJobManagerTest, BusySignalsSpanOverlappingJobsAndBusyScopes)
{
    halvo::dsptest::ScopedTaskManager tasks;
    int starts = 0;
    int ends = 0;
    manager->busyStart.connect([&] { ++starts; });
    manager->busyEnd.connect([&] { ++ends; });

    std::atomic<bool> release {false};
    std::atomic<int> finished {0};
    const auto blocked = [&] {
        while (!release.load())
            std::this_thread::yield();
        ++finished;
        return halvotoolbox::OK;
    };
    manager->addJob(new FunctionJob(noJobGroup, blocked));
    manager->addJob(new FunctionJob(noJobGroup, blocked));
    // Both jobs still spin, so they overlap for certain: the second joins a busy period already
    // open and sends no start of its own.
    drainMessages();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(manager->getNumActiveJobs(), 2);
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return ends > 0; }));
    // A surplus second busyEnd would arrive during this drain and show in the count below.
    drainMessages();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(tasks->numCalls(), 0) << "group-less jobs address no task";
    EXPECT_EQ(manager->getNumGroups(), 0);

    {
        DspBusyScope busy;
        drainMessages();
        EXPECT_EQ(starts, 2);
    }
    // The handlers refer to starts and ends, so this last signal must have arrived before the test
    // returns.
    ASSERT_TRUE(pumpUntil([&] { return ends == 2; }));
}

TEST_F(DspJobManagerTest, DroppedJobEndsBusyStateTellsItsListenerAndIsFreed)
{
    const std::uint64_t group = 7200;
    Completion done;
    manager->registerJobGroup(group, nullptr, done.callback(), 1);
    int ends = 0;
    manager->busyEnd.connect([&] { ++ends; });
    std::atomic<int> deletions {0};
    std::atomic<int> failuresReported {0};
    // A follow-up job that its chain does not run.
    auto* followUp = new FunctionJob(
        group, succeed, [&] { ++failuresReported; }, &deletions);
    // A job counts as active from its construction, before any addJob. One that will not be added
    // must therefore go to dropJob, or the busy state would not end.
    drainMessages();
    EXPECT_EQ(manager->getNumActiveJobs(), 1);
    // The job is freed inside this call, so followUp must not be used afterwards. The drop notice
    // and the deletion are checked without pumping, while the busy end and the completion are
    // waited for.
    manager->dropJob(followUp);
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(failuresReported.load(), 1);
    ASSERT_TRUE(pumpUntil([&] { return ends == 1 && done.calls == 1; }));
    EXPECT_EQ(manager->getNumActiveJobs(), 0);
    EXPECT_EQ(done.results, (JobResults {{wholeJobChannel, halvotoolbox::ERR_OPERATION_CANCELED}}));
}

TEST_F(DspJobManagerTest, ShutdownDropsQueuedJobsAndWaitsForRunningOnes)
{
    // The old manager has to go before a new thread count can apply. With one thread, the second
    // job stays queued behind the spinning one.
    DspJobManager::getInstance(true);
    halvo::modeltest::setSetting("CPU", 1);
    manager = DspJobManager::getInstance();
    std::atomic<bool> release {false};
    std::atomic<bool> running {false};
    std::atomic<int> deletions {0};
    std::atomic<int> dropped {0};
    manager->addJob(new FunctionJob(noJobGroup, [&] {
        running = true;
        while (!release.load())
            std::this_thread::yield();
        return halvotoolbox::OK;
    }));
    manager->addJob(new FunctionJob(
        noJobGroup, succeed, [&] { ++dropped; }, &deletions));
    // If the shutdown began before the first job ran, that job could still be in the queue and be
    // dropped as well.
    ASSERT_TRUE(pumpUntil([&] { return running.load(); }));
    // Needs its own thread: the call waits for the running job, which ends only when this thread
    // sets release.
    std::thread shutdown([] { DspJobManager::getInstance(true); });
    // The drop is seen while the first job still spins, which shows that the queue is emptied
    // before the wait ends.
    ASSERT_TRUE(pumpUntil([&] { return dropped.load() == 1; }));
    release = true;
    shutdown.join();
    EXPECT_EQ(deletions.load(), 1);
    halvo::modeltest::removeSetting("CPU");
}

TEST_F(DspJobManagerTest, AtTheWaitsEndALongJobIsAbandonedAndAnyOtherReportedAsHung)
{
    DspJobManager::getInstance(true);
    // Two threads let the scan and the other job block at the same time; with one, running could
    // not reach 2.
    halvo::modeltest::setSetting("CPU", 2);
    manager = DspJobManager::getInstance();
    std::atomic<bool> release {false};
    std::atomic<int> running {0};
    const auto block = [&] {
        ++running;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return halvotoolbox::OK;
    };
    struct Round {
        const char* name;
        bool scanMayTakeLong;
        bool otherJob; // a FunctionJob stuck beside the scan
        int abandoned; // warnings that the scan was abandoned
        int scanHangs; // errors that the scan did not return
    };
    // The second round shows that a long job counts only while it runs: a later stuck job of
    // the same name is a hang.
    for (const Round& r : {Round {"a long scan beside another job", true, true, 1, 0},
             Round {"an ordinary job named like it", false, false, 0, 1}}) {
        SCOPED_TRACE(r.name);
        release = false;
        running = 0;
        manager->addJob(new ScanJob(block, r.scanMayTakeLong));
        if (r.otherJob)
            manager->addJob(new FunctionJob(noJobGroup, block));
        ASSERT_TRUE(pumpUntil([&] { return running.load() == (r.otherJob ? 2 : 1); }));
        {
            halvo::modeltest::LogCapture log;
            // False means that jobs were still running after the 100 ms. The same manager goes on
            // to take the next round's jobs.
            EXPECT_FALSE(manager->stopJobsWithin(100));
            EXPECT_EQ(log.count(halvo::log::Warning,
                          "Job 'Scan' still running after 100 ms, as its work may take longer; abandoned at shutdown"),
                r.abandoned);
            EXPECT_EQ(log.count(halvo::log::Error, "Job 'Scan' did not return within 100 ms"), r.scanHangs);
            EXPECT_EQ(
                log.count(halvo::log::Error, "Job 'FunctionJob' did not return within 100 ms"), r.otherJob ? 1 : 0);
        }
        release = true;
        // The jobs refer to locals of this test, so each round must see them end before it goes
        // on.
        EXPECT_TRUE(manager->stopJobsWithin(10000));
    }
    halvo::modeltest::removeSetting("CPU");
}

TEST_F(DspJobManagerTest, AJobSplittingItsWorkSharesItWithThePoolsThreadsAsTheyComeFree)
{
    DspJobManager::getInstance(true);
    halvo::modeltest::setSetting("CPU", 4);
    manager = DspJobManager::getInstance();

    // Runs chunked work on the pool; each chunk waits until all have started, so a count above
    // one also shows the chunks ran at the same time on different threads. whilePumping runs
    // on this thread while the work goes on.
    struct Split {
        std::mutex lock;
        std::condition_variable started;
        int chunks = 0, begun = 0;
        bool together = true;
        std::set<std::thread::id> threads;
    };
    // Calls whilePumping before each look at done, so the callback can steer the work while it is
    // under way. False means the pump timed out.
    auto splitOnThePool = [this](Split& split, const std::function<void()>& whilePumping) {
        std::atomic<bool> done {false};
        manager->addJob(new FunctionJob(noJobGroup, [&] {
            halvo::platform::runInChunks(8, [&](int, int chunks) {
                std::unique_lock guard(split.lock);
                split.chunks = chunks;
                split.threads.insert(std::this_thread::get_id());
                ++split.begun;
                split.started.notify_all();
                // Waiting gives up the lock, which lets the other chunks enter and count
                // themselves. The time limit turns chunks that run one after another into together
                // being false instead of a deadlock.
                if (!split.started.wait_for(guard, std::chrono::seconds(20), [&] { return split.begun >= chunks; }))
                    split.together = false;
            });
            // The checks read split without its lock, so they rely on runInChunks returning only
            // after the last chunk has ended.
            done = true;
            return halvotoolbox::OK;
        }));
        return pumpUntil([&] {
            whilePumping();
            return done.load();
        });
    };

    Split alone;
    ASSERT_TRUE(splitOnThePool(alone, [] {}));
    EXPECT_EQ(alone.chunks, 4) << "the job's own thread and the three others";
    EXPECT_EQ(alone.threads.size(), 4u);
    EXPECT_TRUE(alone.together);

    // With two threads held by other jobs, the work is still split four ways: two chunks start
    // at once, and the other two when the held threads come free.
    std::atomic<bool> release {false};
    std::atomic<int> holding {0};
    for (int i = 0; i < 2; ++i)
        manager->addJob(new FunctionJob(noJobGroup, [&] {
            ++holding;
            while (!release.load())
                std::this_thread::yield();
            return halvotoolbox::OK;
        }));
    ASSERT_TRUE(pumpUntil([&] { return holding.load() == 2; }));
    Split crowded;
    int begunBeforeRelease = -1;
    // The two chunks that have begun wait for begun to reach 4, which needs the held threads.
    // Setting release here, once begun is 2, is therefore what lets the work finish.
    ASSERT_TRUE(splitOnThePool(crowded, [&] {
        if (release.load())
            return;
        const std::lock_guard guard(crowded.lock);
        if (crowded.begun < 2)
            return;
        begunBeforeRelease = crowded.begun;
        release = true;
    }));
    EXPECT_EQ(begunBeforeRelease, 2) << "the job's own thread and the one idle thread";
    EXPECT_EQ(crowded.chunks, 4);
    EXPECT_EQ(crowded.threads.size(), 4u) << "the freed threads took the chunks left";
    EXPECT_TRUE(crowded.together);

    // Without a pool the work is one piece on the calling thread.
    DspJobManager::getInstance(true);
    int chunkCount = 0;
    halvo::platform::runInChunks(8, [&](int, int chunks) { chunkCount = chunks; });
    EXPECT_EQ(chunkCount, 1);
    halvo::modeltest::removeSetting("CPU");
}

TEST_F(DspJobManagerTest, CpuSettingIsKeptWithinAWorkingRange)
{
    const int cpus = juce::SystemStats::getNumCpus();
    struct Case {
        juce::var setting;
        int threads;
        bool clamped;
    };
    // With 8 CPUs, for example, the limits are 1 and 32: 0 and -3 become 1, 32 is kept and 1000000
    // becomes 32. Only values that had to change expect the warning.
    const Case cases[] = {
        {juce::var(), cpus, false}, // absent: one thread per CPU
        {cpus, cpus, false},
        {1, 1, false},
        {0, 1, true},
        {-3, 1, true},
        {cpus * 4, cpus * 4, false},
        {1000000, cpus * 4, true},
    };
    for (const auto& c : cases) {
        const auto name = c.setting.toString().toStdString();
        DspJobManager::getInstance(true);
        if (c.setting.isVoid())
            halvo::modeltest::removeSetting("CPU");
        else
            halvo::modeltest::setSetting("CPU", c.setting);
        // Must exist before the manager is created, because the lines counted below are logged
        // then.
        halvo::modeltest::LogCapture log;
        // The fixture's manager pointer is stale once the instance from SetUp is destroyed, so the
        // new one is held here.
        auto* pool = DspJobManager::getInstance();
        EXPECT_EQ(pool->getNumThreads(), c.threads) << name;
        const std::string line = "DspJobManager CPU count = " + std::to_string(c.threads);
        EXPECT_EQ(log.count(halvo::log::Info, line), 1) << name;
        // The suffix depends on the resulting count, not on whether a setting exists: a setting
        // equal to the CPU count gets none.
        EXPECT_EQ(log.count(halvo::log::Info, line + " (overridden)"), c.threads != cpus ? 1 : 0) << name;
        EXPECT_EQ(log.count(halvo::log::Warning, "Setting \"CPU\""), c.clamped ? 1 : 0) << name;

        Completion done;
        pool->registerJobGroup(1, nullptr, done.callback(), 1);
        pool->addJob(new FunctionJob(1, succeed));
        EXPECT_TRUE(pumpUntil([&] { return done.calls == 1; })) << name;
    }
    halvo::modeltest::removeSetting("CPU");
    // Zero CPUs count as one, so the upper limit is 4 and the requested 5 comes down to it.
    EXPECT_EQ(DspJobManager::clampThreadCount(5, 0), 4) << "a machine reporting no CPU still gets a pool";
}

TEST(FormatJobErrors, JoinsChannelAndWholeJobNames)
{
    using halvotoolbox::errCodeToString;
    const auto name = [](int code) { return juce::String(errCodeToString(code)); };
    struct Case {
        JobResults results;
        juce::String text;
    };
    // Channels count from 0 in the results and from 1 in the text, so key 2 gives Ch 3. A
    // wholeJobChannel entry shows the name alone, and a semicolon joins entries. Code -1 gives no
    // text: of keys 1 and 4 only Ch 5 remains.
    const Case cases[] = {
        {{}, ""},
        {{{2, ERR_CODE(23)}}, "Ch 3 : " + name(23)},
        {{{0, halvotoolbox::GENERAL_MEM_ALLOC_ERR}, {2, halvotoolbox::ERR_OPERATION_CANCELED}},
            "Ch 1 : GENERAL_MEM_ALLOC_ERR;Ch 3 : ERR_OPERATION_CANCELED"},
        {{{wholeJobChannel, halvotoolbox::ERR_OPERATION_CANCELED}}, "ERR_OPERATION_CANCELED"},
        {{{1, ERR_CODE(-1)}, {4, ERR_CODE(23)}}, "Ch 5 : " + name(23)},
        {{{0, ERR_CODE(500)}, {wholeJobChannel, ERR_CODE(23)}}, "Ch 1 : ERR_CODE 500 not defined;" + name(23)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatJobErrors(c.results), c.text);
}

} // namespace
