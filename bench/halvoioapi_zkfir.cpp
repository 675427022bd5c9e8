// The ZKFIR handler's createBlob for 16 channels with FIRs of 16 L taps, L = 1024 and 4096
// (dumps off): "s_per_channel" is the time per channel (split, headroom and Q29 writing).
// Beside it the HR-delay search two ways on the same high-passed FIR: the running sum as
// an FFT convolution with a vector of ones (what the design does) and as an exact prefix
// sum. bench/zkfir_compare.py times scipy.signal.oaconvolve on the same convolutions.

#include "halvoioapi/topology/ITopology.h"
#include "halvoioapi/topology/MultiRateDesign.h"
#include "halvoioapi/topology/MultiRateTables.h"

#include "dsptoolbox/lib2/fft_convolve.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace halvo::topology;

// A decaying correction FIR of n taps: an impulse after a bulk delay, a noise burst and
// low-frequency modes (the shape the tests use).
Eigen::VectorXf correctionFir(Eigen::Index n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    Eigen::VectorXf fir = Eigen::VectorXf::Zero(n);
    fir[400] = 1.0f;
    for (Eigen::Index k = 400; k < n; ++k) {
        const float t = float(k - 400);
        fir[k] += 0.3f * g(rng) * std::exp(-t / 60.0f) + 0.05f * std::exp(-t / 4800.0f) * std::sin(0.0046f * t);
    }
    return fir;
}

class BenchSource : public IFIRSource {
public:
    BenchSource(int channels, Eigen::Index length)
    {
        for (int c = 0; c < channels; ++c) {
            firs.push_back(correctionFir(length, unsigned(c) + 1));
        }
    }
    const Eigen::VectorXf& getFIR(unsigned int channel, int) override { return firs[channel]; }
    double getMaxGain(unsigned int) override { return 3.0; }
    float getDelay(unsigned int) override { return 0.0f; }
    float getGain(unsigned int) override { return 0.0f; }
    unsigned int getChannelIndex(unsigned int channel) override { return channel; }
    juce::String getChannelName(unsigned int channel) override { return "ch" + juce::String(channel); }
    unsigned int getNumChannels() override { return unsigned(firs.size()); }
    void log(int, const juce::String&) override { }

private:
    std::vector<Eigen::VectorXf> firs;
};

void zkfirCreateBlob(benchmark::State& state)
{
    constexpr int channels = 16;
    const int taps = int(state.range(0));
    BenchSource source(channels, 16 * Eigen::Index(taps));
    juce::StringPairArray parameters;
    parameters.set("NbrOfFIRTaps", juce::String(taps));
    std::unique_ptr<ITopology> handler(createTopology("ZKFIR", {}));
    juce::MemoryBlock blob;
    for (auto _ : state) {
        if (handler->createBlob(source, parameters, 48000, blob, nullptr).failed()) {
            state.SkipWithError("createBlob failed");
            break;
        }
        benchmark::DoNotOptimize(blob.getData());
    }
    state.counters["s_per_channel"]
        = benchmark::Counter(channels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Eigen::VectorXf highPassedMagnitude(int taps)
{
    const Eigen::VectorXf fir = correctionFir(16 * Eigen::Index(taps), 7);
    return halvotoolbox::lib2::fftConvolve(fir, complementHighPassSingle()).cwiseAbs();
}

void hrDelayFftRunningSum(benchmark::State& state)
{
    const int taps = int(state.range(0));
    const Eigen::VectorXf magnitude = highPassedMagnitude(taps);
    for (auto _ : state) {
        const Eigen::VectorXf e = halvotoolbox::lib2::fftConvolve(magnitude, Eigen::VectorXf::Ones(taps));
        benchmark::DoNotOptimize(selectHrDelay(e, taps));
    }
}

void hrDelayPrefixSum(benchmark::State& state)
{
    const int taps = int(state.range(0));
    const Eigen::VectorXf magnitude = highPassedMagnitude(taps);
    std::vector<double> prefix(std::size_t(magnitude.size()) + 1);
    for (auto _ : state) {
        // Exact running sums in double: e[k] = prefix[min(k+1, n)] - prefix[max(k+1-taps, 0)].
        prefix[0] = 0.0;
        for (Eigen::Index i = 0; i < magnitude.size(); ++i) {
            prefix[std::size_t(i) + 1] = prefix[std::size_t(i)] + double(magnitude[i]);
        }
        const Eigen::Index n = magnitude.size();
        Eigen::Index peak = 0;
        double best = -1.0;
        for (Eigen::Index k = 0; k < n + taps - 1; ++k) {
            const double e = prefix[std::size_t(std::min(k + 1, n))]
                - prefix[std::size_t(std::max<Eigen::Index>(k + 1 - taps, 0))];
            if (e > best) {
                best = e;
                peak = k;
            }
        }
        benchmark::DoNotOptimize(std::min<Eigen::Index>(std::max<Eigen::Index>(peak - taps, 0), 3 * taps / 4));
    }
}

} // namespace

BENCHMARK(zkfirCreateBlob)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(hrDelayFftRunningSum)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(hrDelayPrefixSum)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
