// A rescan of the network device plug-in with 1, 5 and 20 TCP processors (one emulator each,
// announced as version 1 by our SSDP responders, their descriptions from one Python
// http.server), inside a network namespace made for the run: the scan listens for the whole
// "UPnPTimeout" and then connects to every processor found, so the figure is the time beyond
// that time-out. Also the peak thread count during the scan, in all and beyond the count
// before it, and the threads the listed devices keep. Needs root (ip netns).

#include "halvoio_api/PluginImpl.h"
#include "upnp/namespaces.h"
#include "upnp/service.h"

#include "IpcTestSupport.h"
#include "NetTestSupport.h"
#include "TcpDeviceTestSupport.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

void BM_NetworkRescan(benchmark::State& state)
{
    const int processors = static_cast<int>(state.range(0));
    upnp::test::NetNamespace ns;
    upnp::test::Inside inside(ns); // the emulators forked from here, the responders and the scan all run inside
    halvo::test::TempDir dir;
    halvo::test::writeFile(
        dir / "scenario.json", halvo::halvoio::test::scenarioJson(halvo::halvoio::test::baseScenario()));

    std::vector<std::unique_ptr<halvo::ipc::test::PeerProcess>> emulators;
    for (int i = 0; i < processors; ++i)
        emulators.push_back(std::make_unique<halvo::ipc::test::PeerProcess>(
            std::vector<std::string> {HALVOIO_PYTHON, HALVOIO_EMULATOR, "--proto", HALVOIO_PROTO_DIR "/halvoio.proto",
                "--scenario", (dir / "scenario.json").string(), "--max-seconds", "600"}));
    for (int i = 0; i < processors; ++i) {
        const int port = emulators[static_cast<std::size_t>(i)]->tcpPort();
        if (port <= 0) {
            state.SkipWithError("an emulator did not start");
            return;
        }
        halvo::test::writeFile(dir / ("d" + std::to_string(i) + ".xml"), description(port, i));
    }
    // The server's request log (its standard error) goes to its log file, not between the figures.
    upnp::test::Child server(
        ns.exec({"/bin/sh", "-c", "exec \"$0\" -m http.server \"$1\" --bind 127.0.0.1 --directory \"$2\" 2>&1",
            HALVOIO_PYTHON, std::to_string(httpPort), dir.path().string()}),
        dir / "server.log");
    if (!upnp::test::waitFor([] { return upnp::test::canConnect(httpPort); }, 10s)) {
        state.SkipWithError("http.server did not start");
        return;
    }
    std::vector<std::unique_ptr<upnp::Session>> responders;
    for (int i = 0; i < processors; ++i)
        responders.push_back(
            upnp::create_service({"upnp:rootdevice", "uuid:tcp" + std::to_string(i) + "::upnp:rootdevice",
                "http://127.0.0.1:" + std::to_string(httpPort) + "/d" + std::to_string(i) + ".xml",
                "Linux/6.1 UPnP/1.0 bench/1.0"}));

    auto settings = std::make_shared<juce::PropertySet>();
    settings->setValue("UPnPTimeout", upnpTimeoutMs);
    halvo::halvoio::PluginImpl plugin(settings);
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
        plugin.scanForDevices();
        // What the audio manager reads of every device it lists.
        int found = 0;
        tunvik_io::Device* device = nullptr;
        while (plugin.getDevice(static_cast<std::uint32_t>(found), &device)) {
            benchmark::DoNotOptimize(device->getName());
            benchmark::DoNotOptimize(device->getNumOutputChannels());
            ++found;
        }
        beyond
            += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - upnpTimeoutMs / 1000.0;
        const int scanPeak = sampler.finish();
        held = upnp::test::threadCount() - idle;
        peak = std::max(peak, scanPeak);
        peakExtra = std::max(peakExtra, scanPeak - before);
        listed += found; // fewer than processors: some answer came too late or a connection failed
    }
    state.counters["processors"] = processors;
    state.counters["listed"] = benchmark::Counter(listed, benchmark::Counter::kAvgIterations);
    state.counters["beyond_timeout_s"] = benchmark::Counter(beyond, benchmark::Counter::kAvgIterations);
    state.counters["peak_threads"] = peak;
    state.counters["peak_extra_threads"] = peakExtra;
    state.counters["held_threads"] = held; // what the listed devices keep running until the next scan
}
BENCHMARK(BM_NetworkRescan)->Arg(1)->Arg(5)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
