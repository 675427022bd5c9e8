// The DSP job pool's bookkeeping: 10 000 trivial jobs in 100 groups of 100, each group with
// its progress and completion callback on the message thread (this thread runs JUCE's message
// loop). A producer thread creates and adds the jobs, group after group, as a job-creating
// job or the measurement thread would, while the message thread handles the started and
// finished messages. Reports jobs per second through the whole road (construction, pool,
// messages, group accounting, callback) and the completion-callback latency: from the end of
// the group's last job on its pool thread to the start of the group's callback (median and
// 99th percentile over the groups of all iterations).

#include "DspBenchSupport.h"
#include "dsp/DspJobManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

void BM_TrivialJobsInGroups(benchmark::State& state)
{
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
        std::thread producer([&] {
            for (int g = 0; g < groups; ++g)
                for (int j = 0; j < jobsPerGroup; ++j)
                    manager->addJob(
                        new TrivialJob(first + static_cast<std::uint64_t>(g), lastEnd[static_cast<std::size_t>(g)]));
        });
        while (completed < groups)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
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
}

BENCHMARK(BM_TrivialJobsInGroups)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
