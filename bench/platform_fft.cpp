// The FFT wrapper against a bare FFTW call of the same length and planner flags, in the
// same run: the wrapper's per-call cost (plan choice by alignment, no locking) must stay
// within a few percent of FFTW itself.
#include "platform/AlignedAlloc.h"
#include "platform/Fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <complex>
#include <random>

namespace {

struct Buffers {
    explicit Buffers(int n)
        : in(static_cast<float*>(halvo::platform::alignedAlloc(sizeof(float) * n, 64))),
          out(static_cast<std::complex<float>*>(
              halvo::platform::alignedAlloc(sizeof(std::complex<float>) * (n / 2 + 1), 64)))
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-1, 1);
        for (int i = 0; i < n; ++i)
            in[i] = d(rng);
    }
    ~Buffers()
    {
        halvo::platform::alignedFree(in);
        halvo::platform::alignedFree(out);
    }
    float* in;
    std::complex<float>* out;
};

void BM_WrapperRealForward(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Buffers b(n);
    halvo::platform::RealFft<float> fft(n);
    for (auto _ : state) {
        fft.forward(b.in, b.out);
        benchmark::DoNotOptimize(b.out);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_BareFftwRealForward(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Buffers b(n);
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, b.in, reinterpret_cast<fftwf_complex*>(b.out), FFTW_ESTIMATE);
    for (auto _ : state) {
        fftwf_execute(p);
        benchmark::DoNotOptimize(b.out);
    }
    fftwf_destroy_plan(p);
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_WrapperRealForward)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(BM_BareFftwRealForward)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
