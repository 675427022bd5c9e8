// Conversion of 10 s of audio from 44.1 to 48 kHz and from 96 to 48 kHz (a 1 kHz sine) by
// the toolbox's own converter (resampl: a high-quality Kaiser-table state made for the call), with the SNR
// of the result against the analytic sine as a counter, beside libsoxr called directly on
// the same data (its high-quality recipe, linear phase; see soxr_direct.h). Both report
// input samples per second. Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=9 for a fair pair.
// bench/meas_compare.py runs "sox rate -v" on the same signal for another side-by-side figure.
#include "dsptoolbox/measurement/resampler.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "platform/HeapSettings.h"
#include "soxr_direct.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr int seconds = 10;
constexpr int outRate = 48000;

// The heap settings of the program's start-up: resampl's fresh result block is then
// reused from call to call instead of mapped anew (which alone took a third of its time).
const bool heapSettings = halvo::platform::keepLargeBlocksInProcess();

std::vector<float> sine(int n, double rate)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    return x;
}

double snrDb(const float* out, int outLength)
{
    const auto want = sine(outLength, outRate);
    double s = 0.0, e = 0.0;
    for (int i = outRate / 10; i < outLength - outRate / 10; ++i) {
        s += static_cast<double>(want[i]) * want[i];
        e += std::pow(static_cast<double>(out[i]) - want[i], 2);
    }
    return 10.0 * std::log10(s / e);
}

// state.range(0) is the input rate; the output rate is always 48 kHz.
void BM_Resampl(benchmark::State& state)
{
    const auto inRate = static_cast<int>(state.range(0));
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
        snr = snrDb(out, outLength);
        htb_free(out);
        state.ResumeTiming();
    }
    state.counters["snr_db"] = snr;
    state.counters["heapSettings"] = heapSettings ? 1.0 : 0.0;
    state.counters["audio_seconds_per_second"]
        = benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsIterationInvariantRate);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

// The converter alone: a state per call fed in blocks of 4096 into a buffer made once,
// without resampl's work copies and fresh output block.
void BM_ResamplerState(benchmark::State& state)
{
    const auto inRate = static_cast<int>(state.range(0));
    const auto x = sine(seconds * inRate, inRate);
    const double factor = static_cast<double>(outRate) / inRate;
    std::vector<float> y(seconds * outRate + 1000);
    const int n = static_cast<int>(x.size());
    const int room = static_cast<int>(y.size());
    for (auto _ : state) {
        ResamplerState* converter = resamplerOpen(1, factor, factor);
        int used = 0, done = 0;
        for (;;) {
            const int block = std::min(4096, n - used);
            int taken = 0;
            const int got = resamplerProcess(converter, factor, x.data() + used, block, used + block == n ? 1 : 0,
                &taken, y.data() + done, room - done);
            if (got < 0) {
                state.SkipWithError("resamplerProcess failed");
                break;
            }
            used += taken;
            done += got;
            if (got == 0 && used == n)
                break;
        }
        resamplerClose(converter);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["snr_db"] = snrDb(y.data(), seconds * outRate);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

void BM_Soxr(benchmark::State& state)
{
    const auto inRate = static_cast<int>(state.range(0));
    const auto x = sine(seconds * inRate, inRate);
    const std::size_t outLength = seconds * outRate;
    std::vector<float> y(outLength);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    for (auto _ : state) {
        if (const soxr_error_t error
            = bench_peer::soxrConvert(inRate, outRate, quality, x.data(), x.size(), y.data(), outLength)) {
            state.SkipWithError(error);
            return;
        }
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["snr_db"] = snrDb(y.data(), static_cast<int>(outLength));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

} // namespace

BENCHMARK(BM_Resampl)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResamplerState)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Soxr)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
