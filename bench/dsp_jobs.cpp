// The DSP job pool's bookkeeping: 10 000 trivial jobs in 100 groups of 100, each group with
// its progress and completion callback on the message thread (this thread runs JUCE's message
// loop). A producer thread creates and adds the jobs, group after group, as a job-creating
// job or the measurement thread would, while the message thread handles the started and
// finished messages. Reports jobs per second through the whole road (construction, pool,
// messages, group accounting, callback) and the completion-callback latency: from the end of
// the group's last job on its pool thread to the start of the group's callback (median and
// 99th percentile over the groups of all iterations).
// BM_BareJucePool runs the same 10 000 trivial jobs as lambdas on a bare juce::ThreadPool of the
// same size (no groups, no messages) for comparison.
//
// Argument: the most jobs the producer keeps ahead of the message thread (finished messages not
// yet handled), 0 for no limit. Without a limit the framework's message queue holds up to
// 20 000 messages, and its Linux queue removes each message from the front of an array by moving
// the rest, so that case mostly measures the framework's queue; a DSP chain adds one group's jobs
// at a time (channels, or a few per channel).

#include "DspBenchSupport.h"
#include "dsp/DspJobManager.h"
#include "dsp/ITaskManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The framework's own blocking dispatch step (what its message loop runs: wait in poll() for
// the next message, then deliver it). runDispatchLoopUntil would poll with 1 ms sleeps instead
// and so add up to a millisecond to every latency measured here.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

/** Does nothing but note when it ended (the latest end of its group). */
class TrivialJob : public DspJob<TrivialJob> {
public:
    TrivialJob(std::uint64_t group, std::atomic<std::int64_t>& lastEnd) : DspJob(group, "TrivialJob"), end(lastEnd) { }
    halvotoolbox::ERR_CODE run() override
    {
        const std::int64_t t = nowNs();
        std::int64_t seen = end.load();
        while (seen < t && !end.compare_exchange_weak(seen, t)) { }
        return halvotoolbox::OK;
    }

private:
    std::atomic<std::int64_t>& end;
};

/** Counts the progress reports: one per finished message handled on the message thread. */
class CountingTasks : public halvo::ITaskManager {
public:
    std::uint32_t addTask(const juce::String&, bool) override { return ++ids; }
    void setProgress(std::uint32_t, float) override
    {
        ++handled;
        moved.notify_all();
    }
    void setText(std::uint32_t, const juce::String&) override { }
    void removeTask(std::uint32_t, std::uint32_t) override { }
    void showNotice(const juce::String&, std::uint32_t) override { }

    std::atomic<std::uint32_t> ids {0};
    std::atomic<std::int64_t> handled {0};
    std::mutex mutex;
    std::condition_variable moved;
};

void BM_TrivialJobsInGroups(benchmark::State& state)
{
    const std::int64_t ahead = state.range(0);
    auto tasks = std::make_shared<CountingTasks>();
    const auto previousTasks = halvo::setTaskManager(tasks);
    halvo::bench::initialiseMessageLoop("halvo_bench_dsp_jobs");
    constexpr int groups = 100;
    constexpr int jobsPerGroup = 100;
    auto* manager = DspJobManager::getInstance();
    std::vector<double> latenciesUs;
    std::uint64_t nextGroup = 1;
    for (auto _ : state) {
        std::vector<std::atomic<std::int64_t>> lastEnd(groups);
        int completed = 0;
        const std::uint64_t first = nextGroup;
        for (int g = 0; g < groups; ++g) {
            lastEnd[static_cast<std::size_t>(g)] = 0;
            manager->registerJobGroup(
                nextGroup++, &lastEnd[static_cast<std::size_t>(g)],
                [&](std::uint32_t, void* context, const JobResults&) {
                    const std::int64_t t = nowNs();
                    latenciesUs.push_back(
                        static_cast<double>(t - static_cast<std::atomic<std::int64_t>*>(context)->load()) / 1000.0);
                    ++completed;
                },
                jobsPerGroup);
        }
        const std::int64_t handledBefore = tasks->handled.load();
        std::thread producer([&] {
            std::int64_t created = 0;
            for (int g = 0; g < groups; ++g)
                for (int j = 0; j < jobsPerGroup; ++j) {
                    if (ahead > 0) {
                        std::unique_lock<std::mutex> lock(tasks->mutex);
                        tasks->moved.wait_for(lock, std::chrono::milliseconds(1),
                            [&] { return created - (tasks->handled.load() - handledBefore) < ahead; });
                    }
                    manager->addJob(
                        new TrivialJob(first + static_cast<std::uint64_t>(g), lastEnd[static_cast<std::size_t>(g)]));
                    ++created;
                }
        });
        while (completed < groups)
            juce::dispatchNextMessageOnSystemQueue(false);
        producer.join();
    }
    state.counters["jobs_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * groups * jobsPerGroup, benchmark::Counter::kIsRate);
    std::sort(latenciesUs.begin(), latenciesUs.end());
    if (!latenciesUs.empty()) {
        state.counters["callback_latency_median_us"] = latenciesUs[latenciesUs.size() / 2];
        state.counters["callback_latency_p99_us"] = latenciesUs[latenciesUs.size() * 99 / 100];
    }
    state.counters["pool_threads"] = manager->getNumThreads();
    DspJobManager::getInstance(true);
    halvo::setTaskManager(previousTasks);
}

void BM_BareJucePool(benchmark::State& state)
{
    constexpr int jobs = 10000;
    juce::ThreadPool pool(
        DspJobManager::clampThreadCount(juce::SystemStats::getNumCpus(), juce::SystemStats::getNumCpus()), 0,
        juce::Thread::Priority::low);
    std::mutex mutex;
    std::condition_variable allDone;
    for (auto _ : state) {
        std::atomic<int> ran {0};
        std::thread producer([&] {
            for (int j = 0; j < jobs; ++j)
                pool.addJob([&] {
                    if (++ran == jobs)
                        allDone.notify_all();
                });
        });
        std::unique_lock<std::mutex> lock(mutex);
        while (!allDone.wait_for(lock, std::chrono::milliseconds(1), [&] { return ran.load() == jobs; })) { }
        lock.unlock();
        producer.join();
    }
    state.counters["jobs_per_s"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * jobs, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareJucePool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TrivialJobsInGroups)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace
