// CPU load of the live widgets of the output and levels page and the measurements page:
// 16 channel rows whose level meters tick every 20 ms and a waveform that follows a
// 10-second recording, shown in a window and run on the message loop for 10 s. The figure
// is the process's CPU time (user + system, /proc/self/stat) over the wall time, in percent
// of one core. Run under Xvfb: xvfb-run -a -s "-screen 0 1600x1000x24 -noreset".

#include "view/components/ChannelMapComponent.h"
#include "view/components/WaveFormComponent.h"

#include "GuiBenchSupport.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int runMs = 10000;
constexpr std::int32_t rate = 48000;

/** A microphone level that swings between -40 and 0 dB, and a recording captured in real time. */
class MovingReadings : public CaptureReadings {
public:
    bool hasInputDevice() const override { return true; }
    float getInputPeakLevel() const override
    {
        const double t = elapsedMs() / 1000.0;
        return static_cast<float>(std::pow(10.0, -2.0 + 2.0 * (0.5 + 0.5 * std::sin(t * 5.0))));
    }
    std::uint32_t getInputClipCount() const override { return 0; }
    std::int32_t getCapturedFrames() const override { return static_cast<std::int32_t>(elapsedMs() * rate / 1000.0); }

private:
    double elapsedMs() const { return juce::Time::getMillisecondCounterHiRes() - start; }
    double start = juce::Time::getMillisecondCounterHiRes();
};

/** state.range(0) channel rows (0: the waveform alone). */
void BM_LiveWidgetsCpu(benchmark::State& state)
{
    const int rowCount = static_cast<int>(state.range(0));
    // Never destroyed: at exit the framework's own static lists may already be gone, and
    // shutting it down from an exit handler then touches freed memory.
    [[maybe_unused]] static const auto* const environment
        = new halvo::bench::GuiBenchEnvironment("view_live_widgets_bench_home");
    MovingReadings readings;
    juce::Component page;
    page.setOpaque(true);
    std::vector<std::unique_ptr<ChannelMapComponent>> rows;
    const std::vector<OutputChoice> choices(8);
    constexpr std::int32_t columns
        = ChannelMapComponent::showOutput | ChannelMapComponent::showSubwoofer | ChannelMapComponent::showGain;
    for (int i = 0; i < rowCount; ++i) {
        rows.push_back(std::make_unique<ChannelMapComponent>(
            true, i, i % 8, rowCount, 8u, choices, DefaultChannelNames {}, columns, 0));
        rows.back()->getLevelMeter().setReadings(readings);
        rows.back()->setGainRange(12.0f, 0.5f);
        rows.back()->setBounds(0, i * 40, 800, 40);
        page.addAndMakeVisible(*rows.back());
    }
    WaveFormComponent waveform;
    waveform.setReadings(readings);
    waveform.setBounds(0, rowCount * 40, 800, 120);
    page.addAndMakeVisible(waveform);
    const auto measurement = halvo::bench::makeBenchRecording(rate * runMs / 1000);

    page.setBounds(20, 20, 800, rowCount * 40 + 120);
    page.addToDesktop(0);
    page.setVisible(true);

    for (auto _ : state) {
        waveform.setCaptureData(measurement, true);
        const double cpuBefore = halvo::bench::processCpuSeconds();
        const double wallBefore = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() - wallBefore < runMs)
            juce::dispatchNextMessageOnSystemQueue(false); // the waveform's timer wakes it every 10 ms
        const double wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
        const double cpu = halvo::bench::processCpuSeconds() - cpuBefore;
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        waveform.stopUpdates();
    }
    benchmark::DoNotOptimize(measurement->waveform.data[500]);
    page.removeFromDesktop();
}

BENCHMARK(BM_LiveWidgetsCpu)->Arg(16)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
