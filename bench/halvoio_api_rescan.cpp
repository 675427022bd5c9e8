// A rescan with 1, 5 and 20 TCP processors (one emulator each, announced as version 1 by our
// SSDP responders, their descriptions from one Python http.server), inside a network namespace
// made for the run: the network device plug-in's scan alone, and the audio manager's whole
// rescan as the user starts it. A scan listens for the whole "UPnPTimeout" and then connects
// to every processor found, so the figure is the time beyond that time-out. Also the peak
// thread count during the scan, in all and beyond the count before it, and the threads the
// listed devices keep. Needs root (ip netns).

#include "halvoio_api/PluginImpl.h"
#include "upnp/namespaces.h"
#include "upnp/service.h"
#include "utils/Settings.h"

#include "IpcTestSupport.h"
#include "NetTestSupport.h"
#include "ProcessorPlugins.h"
#include "TcpDeviceTestSupport.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int upnpTimeoutMs = 3000;
constexpr int httpPort = 8126;

/** The largest thread count of this process while it lives, polled every millisecond (itself left out). */
class PeakThreads {
public:
    PeakThreads()
        : sampler([this] {
              while (!stop.load()) {
                  peak.store(std::max(peak.load(), upnp::test::threadCount() - 1));
                  std::this_thread::sleep_for(1ms);
              }
          })
    {
    }
    ~PeakThreads() { finish(); }
    PeakThreads(const PeakThreads&) = delete;
    PeakThreads& operator=(const PeakThreads&) = delete;
    int finish()
    {
        stop.store(true);
        if (sampler.joinable())
            sampler.join();
        return peak.load();
    }

private:
    std::atomic<bool> stop {false};
    std::atomic<int> peak {0};
    std::thread sampler;
};

std::string description(int emulatorPort, int i)
{
    return std::string("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:hv=\"")
        + upnp::halvoio_v1_namespace + "\"><device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
        + "<friendlyName>P" + std::to_string(i) + "</friendlyName><hv:x_port>" + std::to_string(emulatorPort)
        + "</hv:x_port></device></root>";
}

/**
 * processors emulators inside a namespace of their own, each announced by an SSDP responder
 * with its description on one http.server. The constructing thread stays inside the namespace
 * while the object lives, so the scans it runs find them and nothing else.
 */
class AnnouncedProcessors {
public:
    explicit AnnouncedProcessors(int processors) : inside(ns)
    {
        // A maker the audio manager lists (its default include pattern).
        auto parts = halvo::halvoio::test::baseScenario();
        parts["unit"] = halvo::halvoio::test::replaced(parts["unit"], "'Maker'", "'VESKO'");
        halvo::test::writeFile(dir / "scenario.json", halvo::halvoio::test::scenarioJson(parts));
        for (int i = 0; i < processors; ++i)
            emulators.push_back(std::make_unique<halvo::ipc::test::PeerProcess>(std::vector<std::string> {
                HALVOIO_PYTHON, HALVOIO_EMULATOR, "--proto", HALVOIO_PROTO_DIR "/halvoio.proto", "--scenario",
                (dir / "scenario.json").string(), "--max-seconds", "600"}));
        for (int i = 0; i < processors; ++i) {
            const int port = emulators[static_cast<std::size_t>(i)]->tcpPort();
            if (port <= 0) {
                failure = "an emulator did not start";
                return;
            }
            halvo::test::writeFile(dir / ("d" + std::to_string(i) + ".xml"), description(port, i));
        }
        // The server's request log (its standard error) goes to its log file, not between the figures.
        server = std::make_unique<upnp::test::Child>(
            ns.exec({"/bin/sh", "-c", "exec \"$0\" -m http.server \"$1\" --bind 127.0.0.1 --directory \"$2\" 2>&1",
                HALVOIO_PYTHON, std::to_string(httpPort), dir.path().string()}),
            dir / "server.log");
        if (!upnp::test::waitFor([] { return upnp::test::canConnect(httpPort); }, 10s)) {
            failure = "http.server did not start";
            return;
        }
        for (int i = 0; i < processors; ++i)
            responders.push_back(
                upnp::create_service({"upnp:rootdevice", "uuid:tcp" + std::to_string(i) + "::upnp:rootdevice",
                    "http://127.0.0.1:" + std::to_string(httpPort) + "/d" + std::to_string(i) + ".xml",
                    "Linux/6.1 UPnP/1.0 bench/1.0"}));
    }

    /** Empty when everything came up. */
    const char* failure = "";

private:
    upnp::test::NetNamespace ns;
    upnp::test::Inside inside;
    halvo::test::TempDir dir;
    std::vector<std::unique_ptr<halvo::ipc::test::PeerProcess>> emulators;
    std::unique_ptr<upnp::test::Child> server;
    std::vector<std::unique_ptr<upnp::Session>> responders;
};

/** Runs scan (answering the devices it listed) once per iteration and sets the counters. */
void measureScans(benchmark::State& state, const std::function<int()>& scan)
{
    const int idle = upnp::test::threadCount();
    int held = 0;
    int peak = 0;
    int peakExtra = 0;
    double listed = 0;
    double beyond = 0;
    for (auto _ : state) {
        const int before = upnp::test::threadCount();
        PeakThreads sampler;
        const auto start = std::chrono::steady_clock::now();
        listed += scan(); // fewer than the processors: an answer came too late or a connection failed
        beyond
            += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - upnpTimeoutMs / 1000.0;
        const int scanPeak = sampler.finish();
        held = upnp::test::threadCount() - idle;
        peak = std::max(peak, scanPeak);
        peakExtra = std::max(peakExtra, scanPeak - before);
    }
    state.counters["processors"] = static_cast<double>(state.range(0));
    state.counters["listed"] = benchmark::Counter(listed, benchmark::Counter::kAvgIterations);
    state.counters["beyond_timeout_s"] = benchmark::Counter(beyond, benchmark::Counter::kAvgIterations);
    state.counters["peak_threads"] = peak;
    state.counters["peak_extra_threads"] = peakExtra;
    state.counters["held_threads"] = held; // what the listed devices keep running until the next scan
}

/** The network device plug-in's scan alone, and what the audio manager reads of every device it lists. */
void BM_NetworkRescan(benchmark::State& state)
{
    const AnnouncedProcessors processors(static_cast<int>(state.range(0)));
    if (*processors.failure != '\0') {
        state.SkipWithError(processors.failure);
        return;
    }
    auto settings = std::make_shared<juce::PropertySet>();
    settings->setValue("UPnPTimeout", upnpTimeoutMs);
    halvo::halvoio::PluginImpl plugin(settings);
    measureScans(state, [&plugin] {
        plugin.scanForDevices();
        int found = 0;
        tunvik_io::Device* device = nullptr;
        while (plugin.getDevice(static_cast<std::uint32_t>(found), &device)) {
            benchmark::DoNotOptimize(device->getName());
            benchmark::DoNotOptimize(device->getNumOutputChannels());
            ++found;
        }
        return found;
    });
}
BENCHMARK(BM_NetworkRescan)->Arg(1)->Arg(5)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

/**
 * The audio manager's rescan, as the user's rescan runs it (sound cards left out): the
 * plug-ins released with the 1 s pause after that, the plug-and-play plug-in's 1 s discovery
 * (nothing answers inside the namespace) and the network plug-in's scan, then the device
 * list. Its held threads count against those the previous rescan left.
 */
void BM_FullRescan(benchmark::State& state)
{
    // Settings and folders of this run in a temporary folder, for the whole process.
    static const halvo::test::TempDir home;
    static const std::vector<std::unique_ptr<halvo::test::ScopedEnv>> env = [] {
        std::vector<std::unique_ptr<halvo::test::ScopedEnv>> vars;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            vars.push_back(std::make_unique<halvo::test::ScopedEnv>(name, home.path().string()));
        return vars;
    }();
    const AnnouncedProcessors processors(static_cast<int>(state.range(0)));
    if (*processors.failure != '\0') {
        state.SkipWithError(processors.failure);
        return;
    }
    // Processors only: the sound cards' probing depends on the machine, not on the processors.
    SettingsManager::Props::getInstance()->getUserSettings()->setValue("Soundcards", false);
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->getSharedSettings()->setValue("UPnPTimeout", upnpTimeoutMs);
    audio->setProcessorPluginCreators(
        halvo::halvoio::test::plugAndPlayPluginCreator(), halvo::halvoio::test::networkPluginCreator());
    audio->rescanDevices(nullptr, true); // from here on every rescan first releases what the last one found
    measureScans(state, [audio] {
        audio->rescanDevices(nullptr, false);
        return audio->getNumDevices();
    });
    audio->setProcessorPluginCreators({}, {});
    audio->rescanDevices(nullptr, false); // lets go of the processors before their emulators go
}
BENCHMARK(BM_FullRescan)->Arg(1)->Arg(5)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
