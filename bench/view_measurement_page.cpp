// CPU load of the measurements page while a measurement records: the whole page (step
// labels, room view with its pictures and icons, Start button, level meter ticking every
// 20 ms and the waveform following a 10-second, 48 kHz recording every 10 ms) in a window,
// run on the message loop for 10 s; the figure is the process's CPU time over the wall time,
// in percent of one core. Also the cost of one waveform tick. Run under Xvfb:
// xvfb-run -a -s "-screen 0 1600x1000x24 -noreset".

#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"
#include "view/pages/MeasurementPageComponent.h"

#include "GuiBenchSupport.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace {

constexpr int runMs = 10000;
constexpr std::int32_t rate = 48000;

struct BenchEnvironment : halvo::bench::GuiBenchEnvironment {
    BenchEnvironment() : GuiBenchEnvironment("view_measurement_page_bench_home")
    {
        // The page talks to no measurement manager here: nothing is measured, only shown.
        auto& services = MeasurementServices::current();
        services.addListener = [](MeasurementsListener*) {};
        services.removeListener = [](MeasurementsListener*) {};
        halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
        document->setNumChannels(2);
        halvo::HalvoFileManager::getInstance()->setDocument(document);
    }
};

BenchEnvironment& environment()
{
    // Never destroyed: at exit the framework's static lists may already be gone.
    static auto* const env = new BenchEnvironment;
    return *env;
}

/** A level between -40 and 0 dB, and frames captured in real time or as set. */
class BenchReadings : public CaptureReadings {
public:
    bool hasInputDevice() const override { return true; }
    float getInputPeakLevel() const override
    {
        const double t = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        return static_cast<float>(std::pow(10.0, -2.0 + 2.0 * (0.5 + 0.5 * std::sin(t * 5.0))));
    }
    std::uint32_t getInputClipCount() const override { return 0; }
    std::int32_t getCapturedFrames() const override
    {
        return frames >= 0
            ? frames
            : static_cast<std::int32_t>((juce::Time::getMillisecondCounterHiRes() - start) * rate / 1000.0);
    }
    std::int32_t frames = -1; // -1: real time
    double start = juce::Time::getMillisecondCounterHiRes();
};

halvo::MultiChannelMeasurement::Ptr makeRecording()
{
    return halvo::bench::makeBenchRecording(rate * runMs / 1000);
}

void BM_MeasurementPageCpu(benchmark::State& state)
{
    environment();
    BenchReadings readings;
    MeasurementPageComponent page;
    page.getWaveform().setReadings(readings);
    page.getMeter().setReadings(readings);
    page.setOpaque(true);
    page.setBounds(20, 20, 1240, 604);
    page.addToDesktop(0);
    page.setVisible(true);
    auto measurement = makeRecording();
    for (auto _ : state) {
        readings.start = juce::Time::getMillisecondCounterHiRes();
        page.handle(MeasurementStartedMessage(measurement));
        const double cpuBefore = halvo::bench::processCpuSeconds();
        const double wallBefore = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() - wallBefore < runMs)
            juce::dispatchNextMessageOnSystemQueue(false);
        const double wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
        state.counters["cpu_percent_of_one_core"] = 100.0 * (halvo::bench::processCpuSeconds() - cpuBefore) / wall;
        page.restoreStartButton();
    }
    page.removeFromDesktop();
}

/** One 10 ms waveform tick of the page's waveform: 480 new frames turned into envelope columns. */
void BM_WaveformTick(benchmark::State& state)
{
    environment();
    BenchReadings readings;
    readings.frames = 0;
    MeasurementPageComponent page;
    page.getWaveform().setReadings(readings);
    page.setBounds(0, 0, 1240, 604);
    auto measurement = makeRecording();
    const std::int32_t total = measurement->recording->samples.size;
    page.getWaveform().setCaptureData(measurement, false);
    for (auto _ : state) {
        readings.frames += rate / 100;
        if (readings.frames > total) {
            state.PauseTiming();
            readings.frames = rate / 100;
            page.getWaveform().setCaptureData(nullptr, false);
            page.getWaveform().setCaptureData(measurement, false);
            state.ResumeTiming();
        }
        page.getWaveform().timerCallback();
    }
    benchmark::DoNotOptimize(measurement->waveform.data[500]);
}

BENCHMARK(BM_MeasurementPageCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_WaveformTick)->Unit(benchmark::kMicrosecond);

} // namespace
