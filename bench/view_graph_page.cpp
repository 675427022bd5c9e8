// The filter design page's Load Target: a 1000-breakpoint target file on a group of all 16
// channels, from the click (the file dialog answered at once) to the repainted strip.

#include "ChartBenchEnvironment.h"
#include "ProxyProject.h"

#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/pages/GraphPage.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

/** 1000 breakpoints, logarithmically spaced from 20 Hz to 20 kHz, gains within +-3 dB. */
juce::File writeTargetFile(const juce::File& folder)
{
    juce::String text = "BREAKPOINTS\n";
    for (int i = 0; i < 1000; ++i) {
        // The exponent runs from 0 to 1, so i = 0 gives 20 Hz and i = 999 gives 20 * 1000 = 20000
        // Hz, with a constant ratio between neighbours.
        const double f = 20.0 * std::pow(1000.0, i / 999.0);
        // The phase advances 0.05 rad per breakpoint, so the gain swings through about eight full
        // cycles over the file.
        text << juce::String(f, 3) << " " << juce::String(3.0 * std::sin(i * 0.05), 3) << "\n";
    }
    text << "HPSLOPEON\n0\nLPSLOPEON\n0\nHPCUTOFF\n30\nLPCUTOFF\n18000\nHPORDER\n2\nLPORDER\n2\n"
            "LOWLIMITHZ\n20\nHIGHLIMITHZ\n20000\n";
    const auto file = folder.getChildFile("bench_target.txt");
    file.replaceWithText(text);
    return file;
}

void BM_LoadTargetOn16ChannelGroup(benchmark::State& state)
{
    halvo::bench::ensureChartEnvironment("view_graph_page_bench_home");
    halvo::setWorkflowSteps(std::make_shared<halvo::dsptest::NoWorkflowSteps>());
    auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    // The local pointer is kept as well, so that the loop can script the file dialog's answer.
    halvo::setMessageBoxService(boxes);
    halvo::dsptest::ProxyProjectSize size;
    size.channels = 16;
    size.measurements = 1;
    ChannelGroupMap all;
    for (std::uint32_t c = 0; c < 16; ++c)
        all[0].push_back(c); // one group of every channel
    const auto document = halvo::dsptest::loadProxyProject(size, all);

    GraphPage page(true);
    page.setSize(1600, 800);
    page.pageEntered();
    auto* strip = page.getStrip();
    const auto file = writeTargetFile(juce::File::getSpecialLocation(juce::File::tempDirectory));
    for (auto _ : state) {
        boxes->files = {file};
        page.loadTarget();
        // The snapshot paints the strip synchronously; no message loop runs here, so a pending
        // repaint alone would leave painting out of the timing.
        auto image = strip->createComponentSnapshot(strip->getLocalBounds());
        benchmark::DoNotOptimize(image);
    }
    state.counters["groupSize"] = static_cast<double>(strip->getGroup(strip->getActiveGroupId()).size());
    // Channel 15 is the last of the group, so its count shows whether the load reached beyond the
    // first channel; without a target, a default one is counted.
    state.counters["breakpoints"] = static_cast<double>(
        document->findChannelTarget(15).value_or(halvotoolbox::targetParamS {}).tgtBreakPoints.size());
    // Deleted only after the loop, since each iteration loads the same file.
    file.deleteFile();
    halvo::setMessageBoxService(nullptr);
}
BENCHMARK(BM_LoadTargetOn16ChannelGroup)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
