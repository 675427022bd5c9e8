// FIIR processing cost per sample for 1000-8000 FIR taps plus 30 recursive sections,
// beside the two ways of running the same filter without it: a plain time-domain FIR of
// the same taps, and an FFT (overlap-save) convolution of the whole response (the taps
// followed by the sections' tail, cut where it has decayed below -120 dB).
#include "dsptoolbox/runtime/fiir.h"
#include "platform/AlignedAlloc.h"
#include "platform/Fft.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr std::uint32_t kBlock = 1024;
constexpr std::uint32_t kSections = 30;
constexpr std::uint32_t kTail = 4096; // poles of radius <= 0.99 are below 1e-6 after this

struct Design {
    std::vector<float> taps;
    std::vector<std::array<float, 4>> sections;
};

// The seed is the tap count, so the benchmarks that ask for the same count get identical taps and
// sections and their times can be compared.
Design makeDesign(std::uint32_t numTaps)
{
    std::mt19937 rng(numTaps);
    std::uniform_real_distribution<float> u(-1, 1);
    Design d;
    // The envelope falls from 1 to about e^-3 (0.05) across the taps whatever their number, so
    // every size has the same decay shape.
    for (std::uint32_t k = 0; k < numTaps; ++k)
        d.taps.push_back(u(rng) * std::exp(-3.0f * float(k) / float(numTaps)) * 0.05f);
    for (std::uint32_t s = 0; s < kSections; ++s) {
        // A draw of -1 gives radius 0.9 and a draw near 1 gives almost 0.99. Staying below 1 keeps
        // the section stable, and kTail counts on the upper bound.
        const float r = 0.9f + 0.09f * (0.5f + 0.5f * u(rng));
        const float theta = 3.1f * (0.5f + 0.5f * u(rng));
        // The first two values are the denominator of the pole pair at radius r and angle theta: r
        // = 0.9 and theta = 0 give -1.8 and 0.81. Braces evaluate left to right, so the random
        // draws keep a fixed order.
        d.sections.push_back({-2 * r * std::cos(theta), r * r, 0.01f * u(rng), 0.01f * u(rng)});
    }
    return d;
}

// The caller owns the result and must hand it to fiir_release. Taps and sections go in before
// fiir_cook, and processing starts only after it.
Fiir* build(int id, const Design& d)
{
    Fiir* f = nullptr;
    fiir_create(id, &f);
    fiir_setFir(f, d.taps.data(), static_cast<std::uint32_t>(d.taps.size()));
    for (const auto& s : d.sections)
        fiir_addBq(f, s.data());
    fiir_cook(f);
    return f;
}

std::vector<float> noise(std::size_t n)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

// Takes the total over all iterations, not one block's count: 1 000 000 samples in 0.1 s come out
// as 100 ns.
void reportPerSample(benchmark::State& state, std::uint64_t samples)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // Seconds per sample; the console shows it with an SI prefix ("85.3ns").
    state.counters["per_sample"]
        = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: tap count, implementation id, eight-lane vectors allowed (0/1).
void BM_FiirProcess(benchmark::State& state)
{
    const auto numTaps = static_cast<std::uint32_t>(state.range(0));
    // The switch is changed only around build, so it can reach the timed loop only through what
    // build leaves in f. It is back to true for whatever runs next.
    halvotoolbox::detail::setFiirWideVectorsForTesting(state.range(2) != 0);
    Fiir* f = build(static_cast<int>(state.range(1)), makeDesign(numTaps));
    halvotoolbox::detail::setFiirWideVectorsForTesting(true);
    const std::vector<float> x = noise(kBlock);
    std::vector<float> y(kBlock);
    for (auto _ : state) {
        fiir_process(f, x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    fiir_release(f);
    reportPerSample(state, state.iterations() * kBlock);
}

// The textbook FIR: a linear history of the last N inputs, one running sum per output.
void BM_PlainFir(benchmark::State& state)
{
    const auto numTaps = static_cast<std::uint32_t>(state.range(0));
    const Design d = makeDesign(numTaps);
    const std::vector<float> x = noise(kBlock);
    std::vector<float> history(numTaps + kBlock - 1, 0.0f), y(kBlock);
    for (auto _ : state) {
        // Keeps the newest numTaps - 1 inputs as the past of the next block. With 1000 taps the
        // history holds 2023 floats: 1024..2022 move to 0..998 and the new block fills 999..2022.
        // With more taps the ranges overlap, which a forward copy to a lower address allows.
        std::copy(history.end() - (numTaps - 1), history.end(), history.begin());
        std::copy(x.begin(), x.end(), history.begin() + (numTaps - 1));
        for (std::uint32_t n = 0; n < kBlock; ++n) {
            const float* newest = history.data() + (numTaps - 1) + n;
            float acc = 0.0f;
            for (std::uint32_t k = 0; k < numTaps; ++k)
                acc += d.taps[k] * newest[-static_cast<std::ptrdiff_t>(k)];
            y[n] = acc;
        }
        benchmark::DoNotOptimize(y.data());
    }
    reportPerSample(state, state.iterations() * kBlock);
}

// Overlap-save with a transform of twice the next power of two above the response.
void BM_FftConvolution(benchmark::State& state)
{
    const auto numTaps = static_cast<std::uint32_t>(state.range(0));
    const Design d = makeDesign(numTaps);
    const std::uint32_t length = numTaps + kTail;
    std::vector<float> response(length, 0.0f);
    response[0] = 1.0f;
    // The unit impulse is replaced in place by the filter's own output, which becomes the response
    // to convolve with.
    Fiir* f = build(0, d);
    fiir_process(f, response.data(), response.data(), length);
    fiir_release(f);

    int size = 1;
    while (size < static_cast<int>(length))
        size *= 2;
    size *= 2;
    // For 1000 taps the response has 5096 samples, size goes to 8192 and then 16384, and hop is
    // 11289.
    const int hop = size - static_cast<int>(length) + 1;
    halvo::platform::RealFft<float> fft(size);
    const int bins = fft.numBins();
    auto* buf = static_cast<float*>(halvo::platform::alignedAlloc(sizeof(float) * size, 64));
    auto* spectrum
        = static_cast<std::complex<float>*>(halvo::platform::alignedAlloc(sizeof(std::complex<float>) * bins, 64));
    auto* h = static_cast<std::complex<float>*>(halvo::platform::alignedAlloc(sizeof(std::complex<float>) * bins, 64));
    std::fill(buf, buf + size, 0.0f);
    std::copy(response.begin(), response.end(), buf);
    fft.forward(buf, h);
    // Folding 1/size into h once keeps the scaling out of the timed loop.
    const float scale = 1.0f / static_cast<float>(size);
    for (int k = 0; k < bins; ++k)
        h[k] *= scale;

    const std::vector<float> x = noise(static_cast<std::size_t>(hop));
    std::vector<float> input(size, 0.0f), y(hop);
    for (auto _ : state) {
        std::copy(input.begin() + hop, input.end(), input.begin());
        std::copy(x.begin(), x.end(), input.end() - hop);
        fft.forward(input.data(), spectrum);
        for (int k = 0; k < bins; ++k)
            spectrum[k] *= h[k];
        fft.inverseDestroyingInput(spectrum, buf);
        // The first size - hop = length - 1 outputs are spoilt by circular wrap-around, so only
        // the last hop are kept.
        std::copy(buf + (size - hop), buf + size, y.begin());
        benchmark::DoNotOptimize(y.data());
    }
    halvo::platform::alignedFree(buf);
    halvo::platform::alignedFree(spectrum);
    halvo::platform::alignedFree(h);
    // Only hop outputs per transform are new, so the overlap counts as cost, not as samples.
    reportPerSample(state, state.iterations() * static_cast<std::uint64_t>(hop));
}

void tapSweep(benchmark::internal::Benchmark* b)
{
    for (int taps : {1000, 2000, 4000, 8000})
        b->Arg(taps);
}

void routineSweep(benchmark::internal::Benchmark* b)
{
    // The values follow the order of ArgNames: taps, id, wide. Only id 2 runs with wide vectors
    // off.
    for (int taps : {1000, 2000, 4000, 8000}) {
        b->Args({taps, 0, 1});
        b->Args({taps, 2, 0});
        b->Args({taps, 1, 1});
        b->Args({taps, 4, 1});
    }
    b->ArgNames({"taps", "id", "wide"});
}

} // namespace

BENCHMARK(BM_FiirProcess)->Apply(routineSweep);
BENCHMARK(BM_PlainFir)->Apply(tapSweep);
BENCHMARK(BM_FftConvolution)->Apply(tapSweep);
