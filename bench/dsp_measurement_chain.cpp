// One measurement through the whole measurement chain on the DSP job pool: 8 channels, one
// 5 s sweep (+0.5 s silence) each at 48 kHz, from startMeasurementProcessing until the
// listener hears that processing has completed (impulse responses, channel data,
// time-correction design inputs, automatic target). Arguments: pool threads (the setting
// "CPU"), and 0 for a synchronous measurement or 1 for an asynchronous one (clock-drift
// estimation and correction on the whole recording). The recording is built here: each
// channel's sweep sequence, delayed and scaled, after a 0.1 s pre-roll; an asynchronous
// recording holds one sequence more (the first channel's) for the drift estimate. Failures
// would show a box: the scripted box service stands in for the dialogs.

#include "DspBenchSupport.h"
#include "dsp/DspJobManager.h"
#include "dsp/TunvikDspManager.h"
#include "model/HalvoFileManager.h"
#include "utils/MessageBoxService.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Settings.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t channels = 8;
constexpr std::int32_t sweep = 5 * 48000;
constexpr std::int32_t silence = 24000;

/** Counts completions and notes when each group of the chain ended (its log line). */
class CompletionListener final : public MeasurementsListenerAsync {
public:
    std::atomic<int> completed {0};
    std::vector<double> groupEndsMs; // message thread only
    std::atomic<int> failed {0};
    void stimulusStarted(std::int32_t) override { }
    void stimulusStopped() override { }
    void measurementStarted(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void measurementStopped(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void measurementFinished(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void processingCompleted(std::uint32_t, bool hasFailed) override
    {
        failed += hasFailed ? 1 : 0;
        ++completed;
    }
    void logEntry(const juce::String&) override { groupEndsMs.push_back(juce::Time::getMillisecondCounterHiRes()); }
};

halvo::MultiChannelMeasurement::Ptr makeMeasurement(const halvotoolbox::Vector<float>& stimulus, bool async)
{
    halvo::MultiChannelMeasurement::Ptr m(new halvo::MultiChannelMeasurement(channels, async));
    auto& p = m->getStimulusParameters();
    p.start = 10.0;
    p.end = rate / 2.0;
    p.fadeOutWinStartHzFromEnd = 300.0;
    p.length = sweep;
    p.silence = silence;
    p.iterations = 1;
    m->stimulus = std::make_unique<halvotoolbox::Vector<float>>(stimulus);
    const std::int32_t preroll = 4800;
    const std::int32_t block = sweep + silence;
    const std::uint32_t sequences = channels + (async ? 1 : 0);
    m->recording = new CaptureData(preroll + block * static_cast<std::int32_t>(sequences) + 48000);
    for (std::uint32_t s = 0; s < sequences; ++s) {
        const std::uint32_t c = s % channels;
        const std::int32_t start
            = preroll + static_cast<std::int32_t>(s) * block + 100 + 150 * static_cast<std::int32_t>(c);
        const float gain = 0.3f - 0.02f * static_cast<float>(c);
        for (std::int32_t i = 0; i < block && start + i < m->recording->samples.size; ++i)
            m->recording->samples[start + i] += gain * stimulus[i];
    }
    return m;
}

void BM_MeasurementChain(benchmark::State& state)
{
    halvo::bench::initialiseMessageLoop("halvo_bench_measurement_chain");
    const auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    const auto previousBoxes = halvo::setMessageBoxService(boxes);
    SettingsManager::Props::getInstance()->getUserSettings()->setValue("CPU", static_cast<int>(state.range(0)));
    DspJobManager::getInstance(true);
    const bool async = state.range(1) != 0;

    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    document->setNumChannels(channels);
    document->setPlaybackSampleRate(rate);
    document->setCaptureSampleRate(rate);
    document->createDefaultTopology();
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    halvotoolbox::Vector<float> stimulus;
    if (stimulus.generateLogSweep(sweep, 10.0, rate / 2.0, silence, 1, rate, 300.0) != halvotoolbox::OK) {
        state.SkipWithError("sweep");
        return;
    }

    CompletionListener listener;
    std::uint32_t id = 0;
    // Wall time per group: impulse responses (incl. drift and start detection), channel data
    // with the time-correction design, automatic target.
    double groupMs[3] = {0.0, 0.0, 0.0};
    for (auto _ : state) {
        state.PauseTiming();
        auto m = makeMeasurement(stimulus, async);
        const int before = listener.completed.load();
        listener.groupEndsMs.clear();
        state.ResumeTiming();
        const double startMs = juce::Time::getMillisecondCounterHiRes();
        TunvikDspManager::getInstance()->startMeasurementProcessing(m, &listener, id);
        while (listener.completed.load() == before)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.PauseTiming();
        double previousMs = startMs;
        for (std::size_t g = 0; g < 3 && g < listener.groupEndsMs.size(); ++g) {
            groupMs[g] += listener.groupEndsMs[g] - previousMs;
            previousMs = listener.groupEndsMs[g];
        }
        // One measurement each time: the channel data averages over the stored ones.
        document->removeMeasurement(id);
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["recToImp_ms"] = groupMs[0] / iterations;
    state.counters["channelData_ms"] = groupMs[1] / iterations;
    state.counters["autoTarget_ms"] = groupMs[2] / iterations;
    if (listener.failed.load() != 0)
        state.SkipWithError("processing failed");
    while (DspJobManager::getInstance()->getNumGroups() > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
    halvo::setMessageBoxService(previousBoxes);
}

} // namespace

BENCHMARK(BM_MeasurementChain)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"threads", "async"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
