// Overlap-add FFT filtering at the sizes the system uses: a 43.75 s recording (2.1 M
// samples) through the 8880-tap microphone filter, and a 5 s signal through a 24000-tap
// filter. bench/meas_compare.py runs scipy's oaconvolve and fftconvolve on the same sizes.
#include "dsptoolbox/measurement/fftfilt.h"
#include "dsptoolbox/primitives/htb_alloc.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace halvotoolbox;

namespace {

std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

// Full convolution into a new block, as scipy's "full" mode gives it.
void BM_FftFilt(benchmark::State& state)
{
    const int inputLength = static_cast<int>(state.range(0));
    const int filterLength = static_cast<int>(state.range(1));
    const auto x = noise(inputLength, 1);
    const auto h = noise(filterLength, 2);
    const int outputLength = inputLength + filterLength - 1;
    for (auto _ : state) {
        float* out = nullptr;
        if (fftFiltToNewBuffer(x.data(), inputLength, h.data(), filterLength, &out, outputLength) != OK)
            state.SkipWithError("fftFilt failed");
        benchmark::DoNotOptimize(out);
        htb_free(out);
    }
    state.counters["block"] = halvotoolbox::detail::fftFiltBlockLength(inputLength, filterLength);
    state.SetItemsProcessed(state.iterations() * inputLength);
}

} // namespace

BENCHMARK(BM_FftFilt)->Args({2100000, 8880})->Args({240000, 24000})->Unit(benchmark::kMillisecond);
