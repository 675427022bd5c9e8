// Deconvolution of one 5 s, 48 kHz channel against the bare transforms it needs (one
// forward transform of the stimulus, one forward and one inverse per period, at the
// same length), in the same run: the work around the transforms must stay within 2x.
#include "dsptoolbox/measurement/rec2imp.h"
#include "dsptoolbox/measurement/sweep.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "platform/Fft.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr int rate = 48000;
constexpr int sweepLength = 5 * rate;
constexpr int silence = rate / 2;
constexpr int tailLength = silence - 11520;

struct Channel {
    std::vector<float> sweep;
    std::vector<float> recording;
};

const Channel& channel()
{
    static const Channel c = [] {
        Channel r;
        halvotoolbox::Vector<float> v;
        generateLogSweep(v, sweepLength, 10.0, 24000.0, silence, 1, rate, 1000.0, 1.0, -1, -1);
        r.sweep.assign(v.begin(), v.begin() + sweepLength);
        // The sweep through a short room with a direct sound 1000 samples late, plus noise.
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 1e-3f);
        r.recording.assign(static_cast<std::size_t>(v.size) + 1000, 0.0f);
        const float taps[] = {1.0f, 0.0f, 0.0f, 0.5f, -0.3f};
        for (std::size_t i = 0; i < static_cast<std::size_t>(v.size); ++i)
            for (std::size_t k = 0; k < 5; ++k)
                if (i + 1000 + k < r.recording.size())
                    r.recording[i + 1000 + k] += 0.5f * taps[k] * v[static_cast<int>(i)];
        for (auto& x : r.recording)
            x += noise(rng);
        return r;
    }();
    return c;
}

void BM_Rec2Imp(benchmark::State& state)
{
    const Channel& c = channel();
    for (auto _ : state) {
        float* impulse = nullptr;
        int offset = 0;
        float gain = 1.0f;
        const ERR_CODE code = rec2Imp(c.recording.data(), static_cast<int>(c.recording.size()), c.sweep.data(),
            sweepLength, silence, tailLength, 1, rate, 23000.0, &impulse, rate / 2, &offset, &gain, false);
        if (code != OK)
            state.SkipWithError("rec2Imp failed");
        htb_free(impulse);
        benchmark::DoNotOptimize(offset);
    }
    state.counters["fft_length"] = nextFftSize(2 * (sweepLength + tailLength));
}

void BM_Rec2ImpBareTransforms(benchmark::State& state)
{
    const int n = nextFftSize(2 * (sweepLength + tailLength));
    const halvo::platform::RealFft<float> fft(n);
    auto* time = static_cast<float*>(htb_alloc(sizeof(float) * n));
    auto* freq = static_cast<std::complex<float>*>(htb_alloc(sizeof(std::complex<float>) * (n / 2 + 1)));
    for (int i = 0; i < n; ++i)
        time[i] = i < sweepLength ? channel().sweep[i] : 0.0f;
    for (auto _ : state) {
        fft.forward(time, freq); // the stimulus
        fft.forward(time, freq); // the period
        fft.inverseDestroyingInput(freq, time);
        benchmark::DoNotOptimize(time);
    }
    htb_free(time);
    htb_free(freq);
}

} // namespace

BENCHMARK(BM_Rec2Imp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rec2ImpBareTransforms)->Unit(benchmark::kMillisecond);
