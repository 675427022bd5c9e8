// The data proxy's reload on the message thread for a project of 32 channels and 10
// measurements (24 001-bin spectra, 8 928-sample impulse responses; the channel data also
// carries quick-validation curves): every curve is copied out of the document and its x axis
// computed. The goal is below 50 ms per reload. Three cases: the first reload of a fresh proxy
// (nothing to reuse), a reload after every measurement changed (the measurement copies are
// refreshed in their previous blocks), and a reload with nothing changed (measurement curves
// kept after a comparison); plus the chart-channel half alone (updateChannel of all 32).

#include "../tests/tunvik_GUI/src/dsp/ProxyProject.h"
#include "DspBenchSupport.h"
#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"

#include <benchmark/benchmark.h>

namespace {

/** The message loop and the 32-channel project, once. */
void initialiseOnce()
{
    static const bool done = [] {
        halvo::bench::initialiseMessageLoop("halvo_bench_dsp_data_proxy");
        halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
        halvo::dsptest::ProxyProjectSize size;
        size.channels = 32;
        size.measurements = 10;
        halvo::dsptest::populateProxyProject(*document, size);
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        return true;
    }();
    (void)done;
}

void BM_ReloadFirst(benchmark::State& state)
{
    initialiseOnce();
    for (auto _ : state) {
        state.PauseTiming();
        DataProxy::getInstance(true);
        auto& proxy = *DataProxy::getInstance();
        state.ResumeTiming();
        proxy.reloadMeasurements();
    }
    state.counters["chart_channels"] = DataProxy::getInstance()->getNumChannels();
    state.counters["measurements"] = static_cast<double>(DataProxy::getInstance()->getMeasurementCurves().size());
}

void BM_ReloadAllMeasurementsChanged(benchmark::State& state)
{
    initialiseOnce();
    auto& proxy = *DataProxy::getInstance();
    proxy.reloadMeasurements();
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    float bump = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        bump += 1.0f;
        for (const auto id : document->getMeasurementIds())
            document->getMeasurement(id)->getChannel(0)->getSpectrum()[0] = bump;
        state.ResumeTiming();
        proxy.reloadMeasurements();
    }
}

void BM_ReloadUnchanged(benchmark::State& state)
{
    initialiseOnce();
    auto& proxy = *DataProxy::getInstance();
    proxy.reloadMeasurements();
    for (auto _ : state)
        proxy.reloadMeasurements();
}

void BM_UpdateAllChannels(benchmark::State& state)
{
    initialiseOnce();
    auto& proxy = *DataProxy::getInstance();
    proxy.reloadMeasurements();
    for (auto _ : state)
        for (std::uint32_t c = 0; c < 32; ++c)
            proxy.updateChannel(c);
}

BENCHMARK(BM_ReloadFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReloadAllMeasurementsChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReloadUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateAllChannels)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
