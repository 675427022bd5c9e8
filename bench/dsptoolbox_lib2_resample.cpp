// Whole-signal resampling of the second toolbox library, 96 kHz -> 48 kHz at the 80 dB
// the network devices ask for, beside libsoxr called directly on the same data with the
// same filter (BM_SoxrDirect96to48, see soxr_direct.h). Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=9: the first
// converter of a process pays for fresh memory, which would favour whichever runs later. The 10 s case of
// resampleSignal is the one tests/scripts/lib2_sox_compare.py sets beside `sox rate -v` on the same signal: it reports
// throughput (input samples per second) and, as counters, the stop-band attenuation measured on the output.
#include "dsptoolbox/lib2/resample.h"
#include "soxr_direct.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr double kInRate = 96000.0;
constexpr double kOutRate = 48000.0;
constexpr double kPassToneHz = 1000.0;
constexpr double kStopToneHz = 30000.0; // folds about 24 kHz to 18 kHz
constexpr double kEdgeToneHz = 24500.0; // just past the output's Nyquist: folds to 23.5 kHz
constexpr double kToneAmplitude = 0.3; // three tones stay inside ±1, where sox does not clip

// The comparison signal: a pass-band tone and two stop-band tones of equal amplitude.
Eigen::VectorXf twoTones(Eigen::Index n)
{
    Eigen::VectorXf x(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double t = double(i) / kInRate;
        x[i] = float(kToneAmplitude
            * (std::sin(2.0 * std::numbers::pi * kPassToneHz * t)
                + std::sin(2.0 * std::numbers::pi * kStopToneHz * t)));
    }
    return x;
}

// Amplitude of the component at freqHz, by a Hann-windowed single-bin DFT.
double toneAmplitude(const Eigen::VectorXf& y, double freqHz, double fs)
{
    std::complex<double> acc = 0.0;
    double windowSum = 0.0;
    const double n = double(y.size());
    for (Eigen::Index i = 0; i < y.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / n);
        acc += w * double(y[i]) * std::polar(1.0, -2.0 * std::numbers::pi * freqHz / fs * double(i));
        windowSum += w;
    }
    return 2.0 * std::abs(acc) / windowSum;
}

void BM_ResampleSignal96to48(benchmark::State& state)
{
    const Eigen::VectorXf x = twoTones(state.range(0));
    Eigen::VectorXf y;
    for (auto _ : state) {
        y = halvotoolbox::lib2::resampleSignal(x, kOutRate / kInRate, 80.0);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * x.size());
    if (x.size() >= 960000) {
        auto levelDb = [&](double f) { return 20.0 * std::log10(toneAmplitude(y, f, kOutRate) / kToneAmplitude); };
        state.counters["stopband_dB"] = levelDb(kOutRate - kStopToneHz);
        state.counters["edge_dB"] = levelDb(kOutRate - kEdgeToneHz);
        state.counters["passband_dB"] = levelDb(kPassToneHz);
    }
}

// The filter resampleSignal asks of libsoxr at 80 dB and a 0.5 % transition band:
// ceil(80 / 6.02) bits, at least 15; flat to 0.995 of Nyquist; linear phase.
soxr_quality_spec_t sameQuality()
{
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    q.precision = std::max(15.0, std::ceil(80.0 / (20.0 * std::log10(2.0))));
    q.passband_end = 1.0 - 0.5 / 100.0;
    q.stopband_begin = 1.0;
    q.phase_response = 50.0;
    return q;
}

void BM_SoxrDirect96to48(benchmark::State& state)
{
    const Eigen::VectorXf x = twoTones(state.range(0));
    const double ratio = kOutRate / kInRate;
    const auto outLength = static_cast<std::size_t>(std::floor(double(x.size()) * ratio + 0.5));
    std::vector<float> y(outLength);
    const soxr_quality_spec_t quality = sameQuality();
    for (auto _ : state) {
        if (const soxr_error_t error
            = bench_peer::soxrConvert(1.0, ratio, quality, x.data(), std::size_t(x.size()), y.data(), outLength)) {
            state.SkipWithError(error);
            return;
        }
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * x.size());
}

} // namespace

BENCHMARK(BM_ResampleSignal96to48)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxrDirect96to48)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleSignal96to48)->Arg(960000)->Name("BM_ResampleSignal96to48_10s")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxrDirect96to48)->Arg(960000)->Name("BM_SoxrDirect96to48_10s")->Unit(benchmark::kMillisecond);
