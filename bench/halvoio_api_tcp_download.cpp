// The TCP device's filter download into the processor emulator, which acknowledges every
// message at once, for blocks of the sizes a FIIR (66 KiB) and a ZKFIR (529 KiB) download
// reach, with the message limit 460 and without one. Beside it the same bytes sent once over
// loopback by socat, the transfer with no protocol at all.
//
// The blocks are made by the FIR topology (taps x 4 bytes per channel, two channels): the
// stop-and-wait exchange depends only on the byte count, not on the topology that made it.

#include "halvoio_api/DeviceImpl.h"
#include "halvoio_api/TcpDeviceSession.h"

#include "FilterTestSupport.h"
#include "IpcTestSupport.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <cmath>
#include <memory>
#include <thread>

namespace {

using halvo::halvoio::test::twoChannelFixture;

/** Taps per channel for two channels: 8,448 x 8 = 67,584 bytes (66 KiB), 67,712 x 8 = 541,696 (529 KiB). */
int tapsFor(int kib)
{
    return kib == 66 ? 8448 : 67712;
}

std::string scenario(int taps, bool limit460)
{
    std::string json = "{";
    if (!limit460)
        json += R"("protocolInfo": "versionInfo: 8 messageLimit: 0",)";
    json += R"("unit": "manufacturer: 'M' name: 'N' capabilities: 15 maxChannelAttenuation_dB: 20 devices { name: 'D' )"
            R"(configurations { sampleRates: 48000 channels: 2 channels: 3 } filterSlots { isOccupied: false } }",)";
    json += "\"topologyInfo\": \"topologies { name: 'FIR' sampleRate: 48000 information: 'NbrOfFIRTaps="
        + std::to_string(taps) + "' }\",";
    json += R"("stimulusInfo": "stimulusLatencyMilliseconds: 0 stimulusInformation { stimulus: Stimulus_kSineLogSweep )"
            R"(sampleRate: 48000 information: 'a=1' }"})";
    return json;
}

/** Chunks of one download of total bytes: the twentieth up to 1,024, or 432 under the limit 460. */
double chunksOf(std::size_t total, bool limit460)
{
    const std::size_t chunk = limit460 ? 432 : std::min<std::size_t>(total / 20, 1024);
    return std::ceil(double(total) / double(chunk));
}

void tcpDownload(benchmark::State& state)
{
    const int kib = static_cast<int>(state.range(0));
    const bool limit460 = state.range(1) != 0;
    const int taps = tapsFor(kib);
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "scenario.json", scenario(taps, limit460));
    halvo::ipc::test::PeerProcess peer({HALVOIO_PYTHON, HALVOIO_EMULATOR, "--proto", HALVOIO_PROTO_DIR "/halvoio.proto",
        "--scenario", (dir / "scenario.json").string(), "--max-seconds", "600"});
    peer.send("quiet 1");
    const int port = peer.tcpPort();
    if (port <= 0 || !peer.waitFor("done quiet", 10000)) {
        state.SkipWithError("the emulator did not start");
        return;
    }
    auto session = halvo::halvoio::createTcpDeviceSession("127.0.0.1", std::uint32_t(port), "", nullptr);
    if (session == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    auto* device = dynamic_cast<tunvik_io::Device2*>(session->getDevice());
    const std::string text = twoChannelFixture();
    for (auto _ : state) {
        if (device->loadFilterWithProgress(0, text.c_str(), 0, nullptr) != tunvik_io::Result_kOk) {
            state.SkipWithError("download failed");
            break;
        }
        tunvik_io::FilterSet* set = nullptr;
        device->getFilterSet(0, 0, &set);
        device->discardFilter(set);
    }
    const std::size_t total = std::size_t(taps) * 8;
    state.counters["bytes"] = double(total);
    state.counters["chunks_per_s"]
        = benchmark::Counter(chunksOf(total, limit460) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(tcpDownload)
    ->ArgsProduct({{66, 529}, {1, 0}})
    ->ArgNames({"KiB", "limit460"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

/** The same byte count once through socat into a loopback listener that reads to the end. */
void socatTransfer(benchmark::State& state)
{
    const std::size_t total = std::size_t(tapsFor(static_cast<int>(state.range(0)))) * 8;
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "blob.bin", std::string(total, '\x5a'));
    for (auto _ : state) {
        juce::StreamingSocket listener;
        if (!listener.createListener(0, "127.0.0.1")) {
            state.SkipWithError("no listener");
            break;
        }
        std::size_t received = 0;
        std::thread reader([&] {
            std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
            char buffer[65536];
            // Blocking reads of what has arrived, to the sender's close.
            for (ssize_t n;
                 client != nullptr && (n = ::recv(client->getRawSocketHandle(), buffer, sizeof buffer, 0)) > 0;)
                received += std::size_t(n);
        });
        const auto result = halvo::test::runProcess({"/usr/bin/socat", "-u", "OPEN:" + (dir / "blob.bin").string(),
            "TCP:127.0.0.1:" + std::to_string(listener.getBoundPort())});
        reader.join();
        if (result.exitCode != 0 || received != total) {
            state.SkipWithError("socat transfer failed");
            break;
        }
    }
    state.counters["bytes"] = double(total);
}
BENCHMARK(socatTransfer)
    ->Arg(66)
    ->Arg(529)
    ->ArgName("KiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace
