// Cost of one audio block through the running RMS meter (window of half a second at 48
// and 96 kHz), beside the same meter taking its peak by scanning the whole window on
// every block.
#include "dsptoolbox/runtime/running_rms.h"
#include "platform/AlignedAlloc.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace halvotoolbox;

namespace {

std::vector<float> noise(std::size_t n)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

// Args: window length, block length.
void BM_RunningRms(benchmark::State& state)
{
    const auto length = static_cast<std::uint32_t>(state.range(0));
    const auto block = static_cast<std::uint32_t>(state.range(1));
    RunningRms meter;
    runningRms_init(&meter, length);
    const std::vector<float> x = noise(block);
    for (auto _ : state) {
        runningRms_process(&meter, x.data(), block);
        benchmark::DoNotOptimize(meter.peak);
        benchmark::DoNotOptimize(meter.rms);
    }
    runningRms_free(&meter);
    state.SetItemsProcessed(state.iterations() * block);
}

// The same running sum, with the peak from a four-lane scan of all L squares per block.
void BM_RunningRmsWholeWindowScan(benchmark::State& state)
{
    const auto length = static_cast<std::uint32_t>(state.range(0));
    const auto block = static_cast<std::uint32_t>(state.range(1));
    auto* window = static_cast<float*>(halvo::platform::alignedAlloc(sizeof(float) * length, 16));
    std::fill(window, window + length, 0.0f);
    std::uint32_t index = 0;
    double sum = 0;
    float rms = 0, peak = 0;
    const std::vector<float> x = noise(block);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < block; ++i) {
            sum -= window[index];
            const float s = x[i] * x[i];
            window[index] = s;
            index = index + 1 == length ? 0 : index + 1;
            sum += s;
        }
        rms = std::sqrt(static_cast<float>(sum / length));
        peak = std::sqrt(findPositivePeak(window, length));
        benchmark::DoNotOptimize(rms);
        benchmark::DoNotOptimize(peak);
    }
    halvo::platform::alignedFree(window);
    state.SetItemsProcessed(state.iterations() * block);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int length : {24000, 48000})
        for (int block : {64, 256, 1024})
            b->Args({length, block});
    b->ArgNames({"window", "block"});
}

} // namespace

BENCHMARK(BM_RunningRms)->Apply(sizes);
BENCHMARK(BM_RunningRmsWholeWindowScan)->Apply(sizes);
