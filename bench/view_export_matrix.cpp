// How long the export page's slot matrix holds the message thread while it shows a device's
// slots afresh, with a processor that takes 5 ms for every call (a slow network link): 8
// filter slots of 4 filter sets with 16 filters each, 16 outputs. Two refreshes: the matrix's
// own (after an export or a removal) and the page's rebuild (page entered, project loaded);
// and one repaint of the unchanged page.
// The figure (manual time) is the message thread's busy time from the request until every
// slot's sets are on screen and painted once: the request itself, every message handled
// meanwhile and one paint of the page; waiting for the device off the message thread is not
// counted. Counters: the longest single stretch without a pause, and the wall time.
// Run under Xvfb: xvfb-run -a -s "-screen 0 1600x1000x24 -noreset".

#include "PageTestSupport.h"

#include "audio/AudioManager.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/Settings.h"
#include "view/pages/ExportPageComponent.h"

#include "GuiBenchSupport.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t slotCount = 8, setsPerSlot = 4, filtersPerSet = 16, outputCount = 16;
constexpr auto callDelay = std::chrono::milliseconds(5);

/** Channels 0 .. 15: one filter of a set per output. */
std::vector<std::uint32_t> everyOutput()
{
    std::vector<std::uint32_t> channels;
    for (std::uint32_t c = 0; c < filtersPerSet; ++c)
        channels.push_back(c);
    return channels;
}

struct SlowConfig { };

/**
 * A processor whose every device call that the export page makes takes 5 ms. The filter sets
 * it hands out are plain objects in memory, as a plug-in keeps them once it has read a slot.
 */
class SlowSlotDevice : public halvo::fakes::FakeDevice {
public:
    SlowSlotDevice(halvo::fakes::FakeDeviceSpec spec_, SlowConfig) : FakeDevice(std::move(spec_))
    {
        for (std::uint32_t s = 0; s < slotCount; ++s)
            for (std::uint32_t k = 0; k < setsPerSlot; ++k)
                sets[s].push_back(std::make_unique<halvo::fakes::FakeFilterSet>(
                    "Slot " + std::to_string(s + 1) + " set " + std::to_string(k + 1), everyOutput()));
    }

    std::uint32_t getCapabilities() override { return wait(FakeDevice::getCapabilities()); }
    std::uint32_t getNumOutputChannels() override { return wait(FakeDevice::getNumOutputChannels()); }
    tunvik_io::EResult getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len) override
    {
        return wait(FakeDevice::getOutputChannelName(index, buf, len));
    }
    std::uint32_t getNumFilterSlots() override { return wait(slotCount); }
    std::int32_t getActiveFilterSlot() override { return wait(0); }
    bool isFilteringEnabled() override { return wait(true); }
    float getVolume(char* text, std::uint32_t len) override
    {
        if (text != nullptr && len > 0)
            text[0] = '\0';
        return wait(0.5f);
    }
    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) override
    {
        std::this_thread::sleep_for(callDelay);
        const auto& list = sets[slot];
        if (out == nullptr || index >= list.size())
            return false;
        *out = list[index].get();
        return true;
    }

private:
    template <typename T> static T wait(T value)
    {
        std::this_thread::sleep_for(callDelay);
        return value;
    }

    std::map<std::uint32_t, std::vector<std::unique_ptr<halvo::fakes::FakeFilterSet>>> sets;
};

struct BenchEnvironment : halvo::bench::GuiBenchEnvironment {
    BenchEnvironment() : GuiBenchEnvironment("view_export_matrix_bench_home")
    {
        // Only the slow processor is listed: no sound cards of the machine.
        SettingsManager::Props::getInstance()->getUserSettings()->setValue("Soundcards", false);
        halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
        document->setNumChannels(2);
        document->setTitle("Living room");
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        halvo::fakes::FakeDeviceSpec spec;
        spec.outputs = outputCount;
        spec.capabilities = tunvik_io::Capability_kFilterSlots | tunvik_io::Capability_kVolume;
        spec.description = R"({"manufacturer": "VESKO", "model_name": "AVR-1", "name": "Living room"})";
        for (std::uint32_t c = 0; c < outputCount; ++c)
            spec.channelTexts.push_back("Output " + std::to_string(c + 1));
        halvo::pagetest::makeSingleDeviceCurrent<SlowSlotDevice>(spec, SlowConfig {});
    }
};

BenchEnvironment& environment()
{
    // Never destroyed: at exit the framework's static lists may already be gone.
    static auto* const env = new BenchEnvironment;
    return *env;
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/** Message-thread time spent on one refresh, and its longest stretch. */
struct Blocked {
    double totalMs = 0.0, longestMs = 0.0;
    void add(double ms)
    {
        totalMs += ms;
        longestMs = std::max(longestMs, ms);
    }
};

bool everySlotShown(ExportPageComponent& page)
{
    auto* matrix = page.getMatrix();
    if (matrix == nullptr || matrix->isReading())
        return false;
    for (std::uint32_t s = 0; s < slotCount; ++s) {
        auto* slot = matrix->getSlotList(s);
        if (slot == nullptr || slot->getNumSets() != static_cast<int>(setsPerSlot))
            return false;
    }
    return true;
}

/**
 * Runs the refresh that request starts and the messages that follow until every slot is
 * shown, then paints the page once; the message thread's busy time goes to blocked.
 */
template <typename Request> bool measureRefresh(ExportPageComponent& page, Request request, Blocked& blocked)
{
    auto start = Clock::now();
    request();
    blocked.add(msSince(start));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!everySlotShown(page)) {
        if (Clock::now() > deadline)
            return false;
        start = Clock::now();
        if (juce::dispatchNextMessageOnSystemQueue(true))
            blocked.add(msSince(start));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // waiting for the device: not blocked
    }
    start = Clock::now();
    benchmark::DoNotOptimize(page.createComponentSnapshot(page.getLocalBounds()));
    blocked.add(msSince(start));
    return true;
}

/** The page as on a 1280 x 720 screen, built for the slow processor. */
std::unique_ptr<ExportPageComponent> makePage(benchmark::State& state)
{
    auto page = std::make_unique<ExportPageComponent>();
    page->setSize(1000, 560);
    Blocked ignored;
    if (!measureRefresh(
            *page, [] {}, ignored))
        state.SkipWithError("the slots were not shown within 60 s");
    return page;
}

void report(benchmark::State& state, const Blocked& blocked, double wallMs, int refreshes)
{
    state.counters["longest_ms"] = benchmark::Counter(blocked.longestMs);
    state.counters["wall_ms"] = benchmark::Counter(wallMs / std::max(1, refreshes));
    state.counters["call_delay_ms"] = benchmark::Counter(static_cast<double>(callDelay.count()));
}

/** Refreshes the page's slots with request each iteration; the manual time is the blocked time. */
template <typename Request> void runRefreshes(benchmark::State& state, Request request)
{
    environment();
    auto page = makePage(state);
    Blocked worst;
    double wallMs = 0.0;
    int refreshes = 0;
    for (auto _ : state) {
        Blocked blocked;
        const auto start = Clock::now();
        if (!measureRefresh(
                *page, [&] { request(*page); }, blocked)) {
            state.SkipWithError("the slots were not shown within 60 s");
            break;
        }
        wallMs += msSince(start);
        ++refreshes;
        state.SetIterationTime(blocked.totalMs / 1000.0);
        worst.longestMs = std::max(worst.longestMs, blocked.longestMs);
    }
    report(state, worst, wallMs, refreshes);
}

/** What the matrix does once an export or a removal has reported back. */
void BM_MatrixRefresh(benchmark::State& state)
{
    runRefreshes(state, [](ExportPageComponent& page) { page.getMatrix()->refresh(); });
}

/** Page entered or project loaded: new controls and a new matrix for the current device. */
void BM_PageRefresh(benchmark::State& state)
{
    runRefreshes(state, [](ExportPageComponent& page) { page.refreshFromCurrentDevice(); });
}

/**
 * One repaint of the whole page with nothing changed, as the screen paints it when the page is
 * uncovered or the pointer moves over it: 8 slots of 4 filter sets (of 16 filters each).
 */
void BM_UnchangedFrame(benchmark::State& state)
{
    environment();
    auto page = makePage(state);
    juce::Image frame(juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
    for (auto _ : state) {
        juce::Graphics g(frame);
        page->paintEntireComponent(g, true);
    }
    benchmark::DoNotOptimize(frame.getPixelAt(0, 0));
}

BENCHMARK(BM_MatrixRefresh)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageRefresh)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
