// Event rings across two threads: reserve/commit on one, front/pop on the other, for the
// in-process ring, the shared-memory ring and boost::lockfree::spsc_queue of the same
// 16-byte records. Reports records per second and the 99th percentile of the time from
// commit to front (ns), measured on a sample of the records.

#include "ipc/SharedEventChannels.h"
#include "utils/EventQueue.h"

#include <benchmark/benchmark.h>
#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Record {
    std::int64_t stamp; // steady clock, ns
    std::int64_t number;
};

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int recordsPerRun = 200000;
constexpr int sampleEvery = 64; // time stamps cost more than a record: sample them

void report(benchmark::State& state, std::vector<std::int64_t>& latencies, std::int64_t records)
{
    state.counters["Mops/s"] = benchmark::Counter(static_cast<double>(records) / 1e6, benchmark::Counter::kIsRate);
    if (!latencies.empty()) {
        const auto p99 = latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() * 99 / 100);
        std::nth_element(latencies.begin(), p99, latencies.end());
        state.counters["p99_ns"] = static_cast<double>(*p99);
    }
}

/** Runs producer and consumer over a ring with reserve/commit/front/pop. */
template <typename Queue> void runRing(benchmark::State& state, Queue& queue)
{
    std::vector<std::int64_t> latencies;
    std::int64_t total = 0;
    for (auto _ : state) {
        std::thread producer([&] {
            for (int i = 0; i < recordsPerRun;) {
                if (void* payload = queue.reserve(sizeof(Record))) {
                    const Record r {i % sampleEvery == 0 ? nowNs() : 0, i};
                    std::memcpy(payload, &r, sizeof r);
                    queue.commit(payload);
                    ++i;
                }
            }
        });
        for (int received = 0; received < recordsPerRun;) {
            if (const void* payload = queue.front()) {
                Record r;
                std::memcpy(&r, payload, sizeof r);
                if (r.stamp != 0)
                    latencies.push_back(nowNs() - r.stamp);
                queue.pop();
                ++received;
            }
        }
        producer.join();
        total += recordsPerRun;
    }
    report(state, latencies, total);
}

void inProcessRing(benchmark::State& state)
{
    halvo::CEventQueue queue(static_cast<std::uint32_t>(state.range(0)));
    runRing(state, queue);
}

void sharedRing(benchmark::State& state)
{
    auto queue = halvo::CSharedEventQueue::create("halvo_bench_ring_" + std::to_string(::getpid()));
    if (queue == nullptr) {
        state.SkipWithError("no shared section");
        return;
    }
    runRing(state, *queue);
}

/** boost's queue behind the same four steps: a record is staged, then pushed whole. */
class BoostRing {
public:
    explicit BoostRing(std::size_t records) : queue(records) { }
    void* reserve(std::uint32_t) { return queue.write_available() > 0 ? &staged : nullptr; }
    void commit(void*) { queue.push(staged); }
    void* front() { return queue.empty() ? nullptr : &queue.front(); }
    void pop() { queue.pop(); }

private:
    boost::lockfree::spsc_queue<Record> queue;
    Record staged {};
};

void boostSpscQueue(benchmark::State& state)
{
    BoostRing queue(static_cast<std::size_t>(state.range(0)) / 16);
    runRing(state, queue);
}

} // namespace

BENCHMARK(inProcessRing)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(sharedRing)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(boostSpscQueue)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);
