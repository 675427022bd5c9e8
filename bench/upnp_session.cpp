// From upnp_search to the callbacks for 1, 10 and 50 fake version 2 processors (our SSDP
// responders and one Python http.server with their descriptions and an icon), inside a
// network namespace made for the run: wall time until every processor was reported, the peak
// of extra threads, and the CPU time of the whole process meanwhile. Needs root (ip netns).

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "upnp/halvoio.h"
#include "upnp/namespaces.h"
#include "upnp/service.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Keys {
    std::mutex mutex;
    std::set<std::string> seen;

    static void callback(const upnp_device* device, void* user)
    {
        auto& self = *static_cast<Keys*>(user);
        std::lock_guard lock(self.mutex);
        self.seen.insert(device->key);
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

void BM_UpnpSearchToCallbacks(benchmark::State& state)
{
    const int processors = static_cast<int>(state.range(0));
    upnp::test::NetNamespace ns;
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "icon.png", "\x89PNG\r\n\x1a\n" + std::string(4000, 'i'));
    for (int i = 0; i < processors; ++i)
        halvo::test::writeFile(dir / ("d" + std::to_string(i) + ".xml"),
            std::string("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:hv=\"")
                + upnp::halvoio_v2_namespace + "\"><device><friendlyName>P" + std::to_string(i)
                + "</friendlyName><manufacturer>Halvo</manufacturer><modelName>V2</modelName>"
                  "<hv:x_port>50051</hv:x_port><iconList><icon><mimetype>image/png</mimetype><width>48</width>"
                  "<height>48</height><url>/icon.png</url></icon></iconList></device></root>");
    upnp::test::Child server(
        ns.exec({HALVO_PYTHON, "-m", "http.server", "8124", "--bind", "127.0.0.1", "--directory", dir.path().string()}),
        dir / "server.log");
    upnp::test::Inside inside(ns);
    if (!upnp::test::waitFor([] { return upnp::test::canConnect(8124); }, 10s)) {
        state.SkipWithError("http.server did not start");
        return;
    }
    std::vector<std::unique_ptr<upnp::Session>> responders;
    for (int i = 0; i < processors; ++i)
        responders.push_back(
            upnp::create_service({"upnp:rootdevice", "uuid:p" + std::to_string(i) + "::upnp:rootdevice",
                "http://127.0.0.1:8124/d" + std::to_string(i) + ".xml", "Linux/6.1 UPnP/1.0 bench/1.0"}));

    int peak = 0;
    double cpu = 0;
    double reported = 0;
    for (auto _ : state) {
        Keys keys;
        upnp_handle handle = nullptr;
        if (upnp_create(&handle, &Keys::callback, &keys) != 0) {
            state.SkipWithError("upnp_create failed");
            break;
        }
        const int before = upnp::test::threadCount();
        const double cpuStart = upnp::test::processCpuSeconds();
        // As the network plug-in does: the search is repeated every 3 s until every processor
        // was reported (answers beyond the probe bound are dropped, not queued).
        upnp_search(handle, "upnp:rootdevice");
        auto lastSearch = std::chrono::steady_clock::now();
        upnp::test::waitFor(
            [&] {
                peak = std::max(peak, upnp::test::threadCount() - before);
                if (std::chrono::steady_clock::now() - lastSearch > 3s) {
                    upnp_search(handle, "upnp:rootdevice");
                    lastSearch = std::chrono::steady_clock::now();
                }
                return keys.count() == static_cast<std::size_t>(processors);
            },
            20s);
        cpu += upnp::test::processCpuSeconds() - cpuStart;
        state.PauseTiming();
        upnp_destroy(handle);
        state.ResumeTiming();
        reported += static_cast<double>(keys.count()); // fewer than processors: the run ended at the bound
    }
    state.counters["processors"] = processors;
    state.counters["reported"] = benchmark::Counter(reported, benchmark::Counter::kAvgIterations);
    state.counters["peak_extra_threads"] = peak;
    state.counters["process_cpu_ms"] = benchmark::Counter(cpu * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UpnpSearchToCallbacks)->Arg(1)->Arg(10)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
