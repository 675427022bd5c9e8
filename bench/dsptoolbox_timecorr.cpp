// Time and memory of the two heaviest per-channel filter-design steps at 48 kHz:
// - the time-correction zeros of one channel (excessPhaseZerosForTimeCorrFilter), for three
//   measurement positions of a synthetic room (direct sound, reflections and a diffuse tail
//   of RT60 0.4 s whose level sets how many excess-phase zeros survive), 1 s responses and a
//   495.5 ms or 995.5 ms filter;
// - the FIR-to-FIIR conversion of a 24 000-tap minimum-phase correction FIR into 1000 taps
//   and 30 sections, once for a smooth correction (low model order) and once for one with a
//   noisy tail (the order reaches its cap of 58 poles).
// Counters: zeros found and kept, passes of the pruning loop, the scratch allocator's peak
// (htbPeakBytes) and the peak resident memory the call adds (peakRssKB, measured in a forked
// child, so Eigen's and the FFT library's own allocations count too).
#include "dsptoolbox/design/excess_phase.h"
#include "dsptoolbox/design/fir2fiir.h"
#include "dsptoolbox/design/time_corr.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/xcorr.h"

#include "SyntheticRoom.h"
#include "ThreadHelpers.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr int kRate = 48000;

// Largest resident size (kB) of a child that runs fn once, less that of an idle child.
double peakRssKb(const std::function<void()>& fn)
{
    auto childPeak = [](const std::function<void()>* work) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (work != nullptr)
                (*work)();
            _exit(0);
        }
        int status = 0;
        rusage usage {};
        wait4(pid, &status, 0, &usage);
        return static_cast<double>(usage.ru_maxrss);
    };
    const double idle = childPeak(nullptr);
    return childPeak(&fn) - idle;
}

void timeCorrectionZeros(benchmark::State& state)
{
    const float filterMs = static_cast<float>(state.range(0)) - 4.5f;
    const float tailLevel = static_cast<float>(state.range(1)) / 100.0f;
    const auto irs = synthetic_room::responses(3, kRate, tailLevel);
    const float* ptrs[3] = {irs[0].data(), irs[1].data(), irs[2].data()};
    auto run = [&](halvotoolbox::ZeroList& zeros) {
        bool inverted = false;
        return excessPhaseZerosForTimeCorrFilter(
            ptrs, 3, kRate, kRate, filterMs, &zeros, 0.5f, 1.0f, filterMs / 10, &inverted, false, false, 20, 20000);
    };
    // Measured first, while the heap holds no freed blocks of earlier runs to reuse.
    state.counters["peakRssKB"] = peakRssKb([&] {
        halvotoolbox::ZeroList z;
        run(z);
    });
    halvotoolbox::ZeroList zeros;
    htb_resetPeakBytes();
    const std::uint64_t before = htb_currentBytes();
    for (auto _ : state) {
        if (run(zeros) != OK)
            state.SkipWithError("time-correction zeros failed");
    }
    state.counters["htbPeakBytes"] = static_cast<double>(htb_peakBytes() - before);
    state.counters["zerosKept"] = static_cast<double>(zeros.size());
}

void BM_TimeCorrectionZeros(benchmark::State& state)
{
    timeCorrectionZeros(state);
}
// (filter length in ms + 4.5 ms margin, diffuse tail level in %)
BENCHMARK(BM_TimeCorrectionZeros)
    ->Args({500, 5})
    ->Args({500, 50})
    ->Args({1000, 50})
    ->Args({1000, 100})
    ->Unit(benchmark::kMillisecond);

// As above with seven idle threads lent to the design, as the DSP pool of an eight-core
// machine lends them when one channel's design runs alone: wall time (real_time) counts.
void BM_TimeCorrectionZerosSevenIdleThreads(benchmark::State& state)
{
    halvo::test::ScopedThreadHelpers helpers(7);
    timeCorrectionZeros(state);
}
BENCHMARK(BM_TimeCorrectionZerosSevenIdleThreads)->Args({500, 50})->UseRealTime()->Unit(benchmark::kMillisecond);

// As above (495.5 ms filter, tail 50 %), but every call sees responses that start a few
// samples later than the last call's, as the channels of a project do: the zero search's
// transform length (16 x the averaged response after its lead-in) is new in every call, so
// each call makes its plans, as each channel's design does in the measurement chain.
void timeCorrectionZerosNewLength(benchmark::State& state)
{
    constexpr float filterMs = 495.5f;
    const auto irs = synthetic_room::responses(3, kRate, 0.5f);
    int shift = 0;
    halvotoolbox::ZeroList zeros;
    for (auto _ : state) {
        state.PauseTiming();
        shift += 3;
        std::vector<std::vector<float>> later(3, std::vector<float>(kRate, 0.0f));
        for (int c = 0; c < 3; ++c)
            std::copy(irs[c].begin(), irs[c].end() - shift, later[c].begin() + shift);
        const float* ptrs[3] = {later[0].data(), later[1].data(), later[2].data()};
        state.ResumeTiming();
        bool inverted = false;
        if (excessPhaseZerosForTimeCorrFilter(
                ptrs, 3, kRate, kRate, filterMs, &zeros, 0.5f, 1.0f, filterMs / 10, &inverted, false, false, 20, 20000)
            != OK)
            state.SkipWithError("time-correction zeros failed");
    }
    state.counters["zerosKept"] = static_cast<double>(zeros.size());
}
void BM_TimeCorrectionZerosNewLength(benchmark::State& state)
{
    timeCorrectionZerosNewLength(state);
}
BENCHMARK(BM_TimeCorrectionZerosNewLength)->Iterations(3)->Unit(benchmark::kMillisecond);

// As above with seven idle threads lent to the design.
void BM_TimeCorrectionZerosNewLengthSevenIdleThreads(benchmark::State& state)
{
    halvo::test::ScopedThreadHelpers helpers(7);
    timeCorrectionZerosNewLength(state);
}
BENCHMARK(BM_TimeCorrectionZerosNewLengthSevenIdleThreads)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The zero search alone on the first 200 ms, where most of the time goes.
void BM_ExcessPhaseRoots(benchmark::State& state)
{
    const auto irs = synthetic_room::responses(1, kRate / 5, 0.5f);
    halvotoolbox::ZeroList zeros;
    for (auto _ : state)
        excessPhaseRoots(irs[0].data() + 200, kRate / 5 - 200, &zeros);
    state.counters["zeros"] = static_cast<double>(zeros.size());
}
BENCHMARK(BM_ExcessPhaseRoots)->Unit(benchmark::kMillisecond);

// Minimum-phase correction FIR of `taps` taps: the inverse of three room modes, a boost and
// a tilt (RBJ peaking sections in closed form), plus a decaying noise tail of level noise.
std::vector<float> correctionFir(int taps, float noise)
{
    const int bins = 1 << 16;
    std::vector<float> magnitude(bins);
    const double modes[][3] = {{42.0, -9.0, 6.0}, {67.0, -6.0, 8.0}, {118.0, -7.5, 5.0}, {230.0, 4.0, 2.0}};
    for (int i = 0; i < bins; ++i) {
        const double w = M_PI * i / (bins - 1);
        const std::complex<double> z = std::polar(1.0, -w);
        double db = -1.5 * std::log2(std::max(20.0, 0.5 * kRate * i / (bins - 1)) / 1000.0);
        for (const auto& m : modes) {
            const double a = std::pow(10.0, m[1] / 40.0), w0 = 2.0 * M_PI * m[0] / kRate;
            const double alpha = std::sin(w0) / (2.0 * m[2]);
            const std::complex<double> num = (1.0 + alpha * a) - 2.0 * std::cos(w0) * z + (1.0 - alpha * a) * z * z;
            const std::complex<double> den = (1.0 + alpha / a) - 2.0 * std::cos(w0) * z + (1.0 - alpha / a) * z * z;
            db += 20.0 * std::log10(std::abs(num / den));
        }
        magnitude[i] = static_cast<float>(std::pow(10.0, db / 20.0));
    }
    float* out = nullptr;
    int length = taps;
    magn2MinPhase(magnitude.data(), bins, &out, &length);
    std::vector<float> fir(out, out + taps);
    htb_free(out);
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int k = 1000; k < taps; ++k)
        fir[k] += noise * g(rng) * std::exp(-static_cast<float>(k) / 6000.0f);
    const int fade = taps / 10;
    for (int k = 1; k <= fade; ++k)
        fir[taps - k] *= 0.5f * (1.0f - std::cos(static_cast<float>(M_PI) * k / fade));
    return fir;
}

void BM_Fir2Fiir(benchmark::State& state)
{
    const auto fir = correctionFir(24000, static_cast<float>(state.range(0)) * 1e-4f);
    auto run = [&] {
        Fiir* filter = nullptr;
        float* impulse = nullptr;
        const ERR_CODE code = fir2fiir(fir.data(), 24000, 30, 1000, kRate, &filter, &impulse, kRate);
        htb_free(impulse);
        if (code == OK)
            fiir_release(filter);
        return code;
    };
    state.counters["peakRssKB"] = peakRssKb([&] { run(); });
    htb_resetPeakBytes();
    const std::uint64_t before = htb_currentBytes();
    for (auto _ : state) {
        if (run() != OK)
            state.SkipWithError("fir2fiir failed");
    }
    state.counters["htbPeakBytes"] = static_cast<double>(htb_peakBytes() - before);
}
// (noise in the tail, 1e-4 of full scale)
BENCHMARK(BM_Fir2Fiir)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace
