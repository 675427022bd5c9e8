// The TCP device's filter download into the processor emulator, which acknowledges every
// message at once: a FIIR block of 66 KiB and a ZKFIR block of 528 kB (two channels
// of the filter fixture at 48 kHz), with the message limit 460 and without one. Each
// download also makes its block, so the block alone is timed beside it ("blockOnly"), and
// the same byte count sent once over loopback by socat, the transfer with no protocol at
// all (dominated by socat's start). The floor of the download is "stopAndWait": the block's
// bytes in the download's chunk sizes to a bare peer thread over loopback, each chunk sent
// only once the peer's acknowledge-sized answer to the one before has come back. The download's
// "cpu_ms" counter is the process CPU time (all threads, the block's making included) per
// download.

#include "halvoio_api/DeviceImpl.h"
#include "halvoio_api/FIIRSourceImpl.h"
#include "halvoio_api/TcpDeviceSession.h"
#include "halvoioapi/topology/ITopology.h"
#include "utils/KeyValuePairs.h"

#include "FilterTestSupport.h"
#include "IpcTestSupport.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using halvo::halvoio::test::twoChannelFixture;

struct Topology {
    const char* name;
    const char* information;
};

/** FIIR: 2 x (8,328 + 4 x 30) x 4 = 67,584 bytes; ZKFIR: 2 x (33,000 HR + 33,000 LR) words with descriptors, 528,076
 * bytes (the blob holds 529,456). */
Topology topologyFor(int kib)
{
    return kib == 66 ? Topology {"FIIR", "NbrOfFIRTaps=8328;NbrOfIIRSections=30"}
                     : Topology {"ZKFIR", "NbrOfFIRTaps=33000"};
}

/** The block the device makes for the fixture's two channels at 48 kHz. */
juce::MemoryBlock makeBlock(const Topology& topology)
{
    halvo::halvoio::FilterSetsImpl set(false, {}, {}, nullptr);
    halvo::parser::FIIR::parse(twoChannelFixture().c_str(), &set, "Halvo");
    auto source = halvo::halvoio::makeFIIRSource(&set, {2, 3}, 48000);
    std::unique_ptr<halvo::topology::ITopology> handler(halvo::topology::createTopology(topology.name, {}));
    juce::MemoryBlock blob;
    handler->createBlob(*source, parseKeyValuePairs(topology.information), 48000, blob, nullptr);
    return blob;
}

std::string scenario(const Topology& topology, bool limit460)
{
    std::string json = "{";
    if (!limit460)
        json += R"("protocolInfo": "versionInfo: 8 messageLimit: 0",)";
    json += R"("unit": "manufacturer: 'M' name: 'N' capabilities: 15 maxChannelAttenuation_dB: 20 devices { name: 'D' )"
            R"(configurations { sampleRates: 48000 channels: 2 channels: 3 } filterSlots { isOccupied: false } )"
            R"(outputChannels { name: 'L' type: Type_kLarge channelIndex: 2 } )"
            R"(outputChannels { name: 'R' type: Type_kLarge channelIndex: 3 } }",)";
    json += std::string("\"topologyInfo\": \"topologies { name: '") + topology.name
        + "' sampleRate: 48000 information: '" + topology.information + "' }\",";
    json += R"("stimulusInfo": "stimulusLatencyMilliseconds: 0 stimulusInformation { stimulus: Stimulus_kSineLogSweep )"
            R"(sampleRate: 48000 information: 'a=1' }"})";
    return json;
}

/** The chunk size of a download of total bytes: the twentieth up to 1,024, or 432 under the limit 460. */
std::size_t chunkOf(std::size_t total, bool limit460)
{
    return limit460 ? 432 : std::min<std::size_t>(total / 20, 1024);
}

double chunksOf(std::size_t total, bool limit460)
{
    return std::ceil(double(total) / double(chunkOf(total, limit460)));
}

/** CPU seconds of the whole process so far. */
double processCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void tcpDownload(benchmark::State& state)
{
    const int kib = static_cast<int>(state.range(0));
    const bool limit460 = state.range(1) != 0;
    const Topology topology = topologyFor(kib);
    const std::size_t total = makeBlock(topology).getSize();
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "scenario.json", scenario(topology, limit460));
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
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        if (device->loadFilterWithProgress(0, text.c_str(), 0, nullptr) != tunvik_io::Result_kOk) {
            state.SkipWithError("download failed");
            break;
        }
        tunvik_io::FilterSet* set = nullptr;
        device->getFilterSet(0, 0, &set);
        device->discardFilter(set);
    }
    state.counters["cpu_ms"] = (processCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations());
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

void blockOnly(benchmark::State& state)
{
    const Topology topology = topologyFor(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(makeBlock(topology).getSize());
}
BENCHMARK(blockOnly)->Arg(66)->Arg(529)->ArgName("KiB")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/** Reads exactly size bytes or fails. */
bool readAll(int fd, char* bytes, std::size_t size)
{
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, bytes + got, size - got, 0);
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

void noDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

/**
 * The floor of a download: the block's bytes in its chunk sizes, one chunk out only once the
 * peer has answered the previous one with 17 bytes (an Acknowledge's envelope).
 */
void stopAndWait(benchmark::State& state)
{
    const int kib = static_cast<int>(state.range(0));
    const bool limit460 = state.range(1) != 0;
    const juce::MemoryBlock block = makeBlock(topologyFor(kib));
    const std::size_t total = block.getSize();
    const std::size_t chunk = chunkOf(total, limit460);
    constexpr std::size_t answerBytes = 17;
    for (auto _ : state) {
        juce::StreamingSocket listener;
        if (!listener.createListener(0, "127.0.0.1")) {
            state.SkipWithError("no listener");
            break;
        }
        bool peerDone = false;
        std::thread peer([&] {
            std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
            if (client == nullptr)
                return;
            const int fd = client->getRawSocketHandle();
            noDelay(fd);
            std::vector<char> piece(chunk);
            const char answer[answerBytes] {};
            for (std::size_t offset = 0; offset < total; offset += chunk) {
                const std::size_t size = std::min(chunk, total - offset);
                if (!readAll(fd, piece.data(), size) || !writeAll(fd, answer, answerBytes))
                    return;
            }
            peerDone = true;
        });
        juce::StreamingSocket sender;
        bool sent = sender.connect("127.0.0.1", listener.getBoundPort(), 2000);
        if (sent) {
            const int fd = sender.getRawSocketHandle();
            noDelay(fd);
            const auto* bytes = static_cast<const char*>(block.getData());
            char answer[answerBytes];
            for (std::size_t offset = 0; sent && offset < total; offset += chunk)
                sent
                    = writeAll(fd, bytes + offset, std::min(chunk, total - offset)) && readAll(fd, answer, answerBytes);
        }
        sender.close();
        listener.close();
        peer.join();
        if (!sent || !peerDone) {
            state.SkipWithError("stop-and-wait transfer failed");
            break;
        }
    }
    state.counters["bytes"] = double(total);
    state.counters["chunks_per_s"]
        = benchmark::Counter(chunksOf(total, limit460) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(stopAndWait)
    ->ArgsProduct({{66, 529}, {1, 0}})
    ->ArgNames({"KiB", "limit460"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

/** The same byte count once through socat into a loopback listener that reads to the end. */
void socatTransfer(benchmark::State& state)
{
    const std::size_t total = makeBlock(topologyFor(static_cast<int>(state.range(0)))).getSize();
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
