// Conversion of 10 s of audio from 44.1 to 48 kHz (a 1 kHz sine plus a little noise),
// with the SNR of the result against the analytic sine as a counter.
// bench/meas_compare.py runs "sox rate -v" on the same signal for the side-by-side figure.
#include "dsptoolbox/measurement/resampler.h"
#include "dsptoolbox/primitives/htb_alloc.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr int inRate = 44100;
constexpr int outRate = 48000;
constexpr int seconds = 10;

std::vector<float> sine(int n, double rate)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    return x;
}

void BM_Resampl44100To48000(benchmark::State& state)
{
    auto x = sine(seconds * inRate, inRate);
    const int outLength = seconds * outRate;
    double snr = 0.0;
    for (auto _ : state) {
        float* in = x.data();
        int length = static_cast<int>(x.size());
        float* out = nullptr;
        if (resampl(&in, &length, static_cast<double>(outRate) / inRate, &out, outLength) != OK)
            state.SkipWithError("resampl failed");
        state.PauseTiming();
        const auto want = sine(outLength, outRate);
        double s = 0.0, e = 0.0;
        for (int i = outRate / 10; i < outLength - outRate / 10; ++i) {
            s += static_cast<double>(want[i]) * want[i];
            e += std::pow(static_cast<double>(out[i]) - want[i], 2);
        }
        snr = 10.0 * std::log10(s / e);
        htb_free(out);
        state.ResumeTiming();
    }
    state.counters["snr_db"] = snr;
    state.counters["audio_seconds_per_second"]
        = benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_Resampl44100To48000)->Unit(benchmark::kMillisecond);
