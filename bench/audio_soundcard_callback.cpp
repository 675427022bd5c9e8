// The sound-card device's audio callback at its heaviest: dither on every output, a stimulus
// buffer on one output, and a master-gain change (so a gain ramp) in every block, for 2, 8 and
// 32 outputs at 64 frames. Time is per block; "ns_per_frame" divides it by the 64 frames,
// "ns_per_sample" by frames x outputs, and "period_share" is the block's time over the 1.333 ms
// that 64 frames last at 48 kHz. The counters are inverted rates, so the benchmark library
// prints them with time units: "ns_per_frame=5.4s" reads 5.4 ns, "period_share=258u" 0.026 %.

#include "../tests/tunvik_GUI/src/audio/FakeAudioIODevice.h"
#include "audio/JuceAudioDeviceImpl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

constexpr int frames = 64;
constexpr double rate = 48000.0;

void soundCardCallback(benchmark::State& state)
{
    const int outputs = static_cast<int>(state.range(0));
    auto owned = std::make_unique<halvo::audiotest::FakeAudioIODevice>("Bench", outputs, 0, juce::Array<double> {rate});
    halvo::audio::JuceAudioDeviceImpl device(std::move(owned), false);
    device.setRandomSeed(1);
    std::vector<std::int32_t> channels(static_cast<std::size_t>(outputs));
    std::iota(channels.begin(), channels.end(), 0);
    if (device.start(static_cast<std::int32_t>(rate), channels.data(), static_cast<std::uint32_t>(outputs), nullptr)
        != tunvik_io::Result_kOk) {
        state.SkipWithError("start failed");
        return;
    }
    std::vector<float> stimulus(static_cast<std::size_t>(rate) * 10);
    for (std::size_t i = 0; i < stimulus.size(); ++i)
        stimulus[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));

    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(outputs), std::vector<float>(frames));
    std::vector<float*> pointers;
    for (auto& buffer : buffers)
        pointers.push_back(buffer.data());

    auto arm = [&] {
        return device.playStimulusBuffer(stimulus.data(), static_cast<std::uint32_t>(stimulus.size()), channels.data(),
            static_cast<std::uint32_t>(outputs), nullptr);
    };
    arm();
    bool loud = false;
    for (auto _ : state) {
        device.setVolume(loud ? 1.0f : 0.5f); // a new target every block: the gain ramps
        loud = !loud;
        device.audioDeviceIOCallbackWithContext(nullptr, 0, pointers.data(), outputs, frames, {});
        benchmark::DoNotOptimize(pointers[0][frames - 1]);
        if (!device.isStimulusPlaying()) {
            state.PauseTiming();
            arm();
            state.ResumeTiming();
        }
    }
    device.stopStimulus();
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_sample"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * frames * outputs * 1e-9,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["period_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames / rate,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(soundCardCallback)->Arg(2)->Arg(8)->Arg(32);
