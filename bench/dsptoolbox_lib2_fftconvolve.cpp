// The second library's full convolution against the first library's overlap-add filter
// on the same data, in the same run: a 43.75 s recording (2.1 M samples) through the
// 8880-tap microphone filter and through a 65536-tap filter. ratio = time(fftConvolve) /
// time(fftFiltToNewBuffer), both measured in every iteration.
#include "dsptoolbox/lib2/fft_convolve.h"
#include "dsptoolbox/measurement/fftfilt.h"
#include "dsptoolbox/primitives/htb_alloc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

using namespace halvotoolbox;

namespace {

Eigen::VectorXf noise(Eigen::Index n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.1f);
    Eigen::VectorXf v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

double secondsOf(auto&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Lib2FftConvolveVsFftFilt(benchmark::State& state)
{
    const auto inputLength = static_cast<std::int32_t>(state.range(0));
    const auto filterLength = static_cast<std::int32_t>(state.range(1));
    const Eigen::VectorXf x = noise(inputLength, 1);
    const Eigen::VectorXf h = noise(filterLength, 2);
    const std::int32_t outputLength = inputLength + filterLength - 1;
    double filtSeconds = 0.0;
    double convolveSeconds = 0.0;
    for (auto _ : state) {
        filtSeconds += secondsOf([&] {
            float* out = nullptr;
            if (fftFiltToNewBuffer(x.data(), inputLength, h.data(), filterLength, &out, outputLength) != OK)
                state.SkipWithError("fftFilt failed");
            benchmark::DoNotOptimize(out);
            htb_free(out);
        });
        convolveSeconds += secondsOf([&] {
            const Eigen::VectorXf y = lib2::fftConvolve(x, h);
            benchmark::DoNotOptimize(y.data());
        });
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["fftFiltMs"] = filtSeconds / n * 1e3;
    state.counters["fftConvolveMs"] = convolveSeconds / n * 1e3;
    state.counters["ratio"] = convolveSeconds / filtSeconds;
}

} // namespace

BENCHMARK(BM_Lib2FftConvolveVsFftFilt)
    ->Args({2100000, 8880})
    ->Args({2100000, 65536})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
