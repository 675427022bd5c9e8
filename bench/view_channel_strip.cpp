// The channel strip of the filter design page: from the data proxy's refresh to the first
// complete paint of a 16-channel project with 9 measurements, and the repaint of the active
// channel of a two-channel group (18 keyed curves) with a 1400 px channel area.

#include "ChartBenchEnvironment.h"
#include "ProxyProject.h"

#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "view/pages/ChannelsContainer.h"

#include <benchmark/benchmark.h>

namespace {

class NoSteps : public halvo::IWorkflowSteps {
public:
    void resetSteps() override { }
    void enableStepsUpToMeasurements() override { }
    void enableStepsUpToFilterDesign() override { }
};

/** 16 channels x 9 measurements with full-length spectra and responses (4 curve kinds each). */
void loadProject(ChannelGroupMap groups)
{
    halvo::bench::ensureChartEnvironment("view_channel_strip_bench_home");
    static auto steps = std::make_shared<NoSteps>();
    halvo::setWorkflowSteps(steps);
    halvo::dsptest::ProxyProjectSize size;
    size.channels = 16;
    size.measurements = 9;
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    halvo::dsptest::populateProxyProject(*document, size);
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    DataProxy::getInstance()->reload();
    DataProxy::getInstance()->setGroups(groups);
}

ChannelGroupMap singleGroups()
{
    ChannelGroupMap groups;
    for (std::uint32_t c = 0; c < 16; ++c)
        groups[c] = {c};
    return groups;
}

// Width 1600: a 200 px button column and a 1400 px channel area.
constexpr int stripWidth = 1600;
constexpr int stripHeight = 600;

void BM_StripRefreshToFirstPaint(benchmark::State& state)
{
    loadProject(singleGroups());
    for (auto _ : state) {
        state.PauseTiming();
        auto strip = std::make_unique<ChannelsContainer>();
        strip->setSize(stripWidth, stripHeight);
        DataProxy::getInstance()->reload(); // the proxy marks its channel data changed
        DataProxy::getInstance()->setGroups(singleGroups());
        state.ResumeTiming();
        strip->refreshFromDataProxy();
        auto image = strip->createComponentSnapshot(strip->getLocalBounds());
        benchmark::DoNotOptimize(image);
        state.PauseTiming();
        strip.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StripRefreshToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ActiveChannelRepaintWithGroup(benchmark::State& state)
{
    auto groups = singleGroups();
    groups[0] = {0, 1};
    groups[1] = {};
    loadProject(groups);
    auto strip = std::make_unique<ChannelsContainer>();
    strip->setSize(stripWidth, stripHeight);
    strip->refreshFromDataProxy();
    auto& channel = *strip->getActiveChannel();
    auto* editor = channel.getFrequencyChart();
    // Show every curve of the group: the All curves hold 9 keyed curves per channel.
    for (auto kind : {chart::ALL_BEFORE_SERIES, chart::AVG_BEFORE_SERIES})
        editor->setSeriesState(kind, chart::SHOWN);
    auto image = channel.createComponentSnapshot(channel.getLocalBounds());
    for (auto _ : state) {
        editor->invalidateAllSeries();
        image = channel.createComponentSnapshot(channel.getLocalBounds());
        benchmark::DoNotOptimize(image);
    }
    state.counters["channelAreaWidth"] = static_cast<double>(strip->getChannelArea().getWidth());
}
BENCHMARK(BM_ActiveChannelRepaintWithGroup)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
