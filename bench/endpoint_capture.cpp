// The capture conversation as the endpoint device runs it: one empty AudioBuffers written,
// one block of 8 microphones x 1024 samples read from the Python endpoint peer, the receive
// message shaped once and reused. Reports blocks per second beside what 192 kHz needs
// (192000 / 1024 = 187.5 blocks/s), and heap allocations of the whole process per block in
// steady state (gRPC's own threads included).

#include "EndpointPeerProcess.h"
#include "endpoint/client/StubHandle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "ProcessAllocations.h"

namespace {

namespace ep = kelo::endpoint;
constexpr int mics = 8;
constexpr int samples = 1024;

void BM_CaptureBlocks(benchmark::State& state)
{
    static halvo::test::EndpointPeerProcess peer(
        R"({"methods": {"StartStreaming": {"blocks": {"mics": 8, "samples": 1024}}}})");
    const auto handle = kelo::client::make_stub(peer.target(), 2000);
    auto call = handle.openStreaming(std::chrono::seconds(10));
    ep::AudioBuffers block;
    for (int m = 0; m < mics; ++m) {
        auto* b = block.add_buffers();
        b->set_index(m);
        b->mutable_samples()->Resize(samples, 0.0f);
    }
    const ep::AudioBuffers empty;
    for (int i = 0; i < 50; ++i) // past connection set-up and the first buffers' growth
        if (!call.write(empty) || !call.read(&block)) {
            state.SkipWithError("stream ended");
            return;
        }
    const long before = halvo::bench::processAllocations.load();
    for (auto _ : state) {
        if (!call.write(empty) || !call.read(&block)) {
            state.SkipWithError("stream ended");
            break;
        }
        benchmark::DoNotOptimize(block.buffers(mics - 1).samples(samples - 1));
    }
    const long after = halvo::bench::processAllocations.load();
    call.cancel();
    call.finish();
    state.counters["blocks_per_s"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["needed_at_192k"] = 192000.0 / samples;
    state.counters["allocs_per_block"] = static_cast<double>(after - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CaptureBlocks)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

} // namespace
