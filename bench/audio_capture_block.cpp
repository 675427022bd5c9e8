// The capture manager's block path as a sound-card input runs it: mixing 1, 8 or 32 inputs
// by mask, DC blocker, peak and RMS meters, history ring and the writer copy, in 10 ms blocks
// at 48, 96 and 192 kHz. "ns_per_sample" is per input sample (frames x inputs), "ns_per_frame"
// per mono output frame, and "budget_share" the block's time over the 10 ms the block lasts.

#include "audio/capture/CaptureManager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Settings and folders of a private home, never the user's own.
const bool privateHome = [] {
    const auto home = std::filesystem::temp_directory_path() / "halvo_bench_capture_home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    return true;
}();

/** Keeps the last second of what it is given, so an open-ended capture never fills up. */
class RingWriter : public juce::AudioFormatWriter {
public:
    explicit RingWriter(int length)
        : juce::AudioFormatWriter(nullptr, "Bench", 48000.0, 1, 32), ring(static_cast<std::size_t>(length))
    {
    }
    bool write(const int** channels, int count) override
    {
        const auto* samples = reinterpret_cast<const float*>(channels[0]);
        for (int i = 0; i < count; ++i) {
            ring[position] = samples[i];
            position = (position + 1) % ring.size();
        }
        return true;
    }

private:
    std::vector<float> ring;
    std::size_t position = 0;
};

void captureBlock(benchmark::State& state)
{
    (void)privateHome;
    const int inputs = static_cast<int>(state.range(0));
    const auto rate = static_cast<std::uint32_t>(state.range(1));
    const int block = static_cast<int>(rate / 100);
    auto* manager = halvo::audio::CaptureManager::getInstance();
    halvo::audio::CaptureBlockProbe::prepareSoundCardInput(*manager, rate, inputs, block);
    manager->setInputChannelMask(inputs >= 32 ? 0xffffffffu : (1u << inputs) - 1u);
    halvo::audio::CaptureBlockProbe::beginCapture(*manager, new RingWriter(static_cast<int>(rate)), -1);

    std::vector<std::vector<float>> data(
        static_cast<std::size_t>(inputs), std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<const float*> pointers;
    for (int c = 0; c < inputs; ++c) {
        for (int i = 0; i < block; ++i)
            data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)]
                = 0.1f * std::sin(0.001f * static_cast<float>(i * (c + 1))) + 0.01f;
        pointers.push_back(data[static_cast<std::size_t>(c)].data());
    }
    for (auto _ : state)
        halvo::audio::CaptureBlockProbe::processBlock(*manager, pointers.data(), inputs, block);
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(block) * inputs,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(block), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["budget_share"]
        = benchmark::Counter(0.010, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    halvo::audio::CaptureManager::getInstance(true);
}

BENCHMARK(captureBlock)->ArgsProduct({{1, 8, 32}, {48000, 96000, 192000}})->Unit(benchmark::kMicrosecond);

} // namespace
