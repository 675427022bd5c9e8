// How long the sound setup page's channel layout takes for a device's outputs, from a
// thousand to a million channels: the time should grow linearly with the count. Two kinds of
// names: the default "Channel #n" of a device that names nothing (every name holds an "l"
// whose partner name no channel has) and stereo zones "Zone n Left" / "Zone n Right" with the
// right channels in the second half, so each partner lies far behind its channel.

#include "view/pages/ChannelLayoutRules.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using halvo::audio::OutputChannelInfo;

std::vector<OutputChannelInfo> unnamedOutputs(int count)
{
    std::vector<OutputChannelInfo> outputs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        outputs[static_cast<std::size_t>(i)].name = "Channel #" + juce::String(i + 1);
        outputs[static_cast<std::size_t>(i)].index = i;
    }
    return outputs;
}

std::vector<OutputChannelInfo> zoneOutputs(int count)
{
    std::vector<OutputChannelInfo> outputs(static_cast<std::size_t>(count));
    const int zones = count / 2;
    for (int i = 0; i < count; ++i) {
        const int zone = i % zones;
        outputs[static_cast<std::size_t>(i)].name = "Zone " + juce::String(zone) + (i < zones ? " Left" : " Right");
        outputs[static_cast<std::size_t>(i)].index = i;
    }
    return outputs;
}

void run(benchmark::State& state, const std::vector<OutputChannelInfo>& outputs)
{
    for (auto _ : state) {
        auto layout = channellayout::layoutFromOutputs(outputs, {});
        benchmark::DoNotOptimize(layout);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LayoutUnnamedChannels(benchmark::State& state)
{
    run(state, unnamedOutputs(static_cast<int>(state.range(0))));
}

void BM_LayoutStereoZones(benchmark::State& state)
{
    run(state, zoneOutputs(static_cast<int>(state.range(0))));
}

} // namespace

BENCHMARK(BM_LayoutUnnamedChannels)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_LayoutStereoZones)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
