// The endpoint device against the Python endpoint peer: the filter download of 8 FIIR channels
// with 2 variants each and of 8 ZKFIR channels (total time and calls per second), beside a bare
// unary call loop on the same peer; and the device's capture of 8 microphones at 192 kHz
// (samples per second delivered to the host, heap allocations of the whole process per block,
// gRPC's own threads included).

#include "halvoio_api/EndpointDeviceSession.h"
#include "halvoioapi/topology/EndpointDownload.h"

#include "EndpointPeerProcess.h"
#include "FakeSource.h"
#include "endpoint/client/StubHandle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "ProcessAllocations.h"

namespace {

using halvo::test::EndpointPeerProcess;
using halvo::topology::test::FakeChannel;
using halvo::topology::test::FakeFiirSource;

// Sets both the number of channels in the source and the call counts passed to runDownload, so the
// two stay in step when it changes.
constexpr int kChannels = 8;

const EndpointPeerProcess& fiirPeer()
{
    // A function static, so the process starts on first use and then serves both the FIIR download
    // and the unary ping. The 1000 taps and 30 biquads match the filters makeSource builds, and
    // the two filter_variants are what make the download send two filters per channel.
    static EndpointPeerProcess peer(R"({"methods": {
        "GetCellInfo": {"reply": {"filter_type": "FIIR_FILTER", "filter_variants": [0, 1]}},
        "GetFIIRInfo": {"reply": {"samplerate": 48000, "num_fir_taps": 1000, "num_biquads": 30}},
        "EndFilterTransfer": {"stream": [{"progress": 1}]}}})");
    return peer;
}

const EndpointPeerProcess& zkfirPeer()
{
    // A single variant here, so each channel takes one info call and one filter call.
    static EndpointPeerProcess peer(R"({"methods": {
        "GetCellInfo": {"reply": {"filter_type": "DUAL_RATE_FILTER", "filter_variants": [0]}},
        "GetZKFIRInfo": {"reply": {"samplerate": 48000, "num_fir_taps_hi": 1024, "num_fir_taps_lo": 1024,
                                   "cascade_number": 1}},
        "EndFilterTransfer": {"stream": [{"progress": 1}]}}})");
    return peer;
}

// Each channel carries a FIIR filter and a long plain FIR, so the same source serves the FIIR and
// the ZKFIR peer.
FakeFiirSource makeSource()
{
    FakeFiirSource source;
    for (int c = 0; c < kChannels; ++c) {
        FakeChannel channel;
        channel.fiir.fir = Eigen::VectorXf::Random(1000);
        channel.fiir.sections.assign(30, {0.1f, -0.2f, 0.9f, 0.05f});
        channel.fir.resize(48000);
        // A decaying cosine with a period of about 126 samples. The envelope falls to 1/e after
        // 1000 taps and to about 1e-21 by tap 48000, so the response has died out well before its
        // end.
        for (Eigen::Index k = 0; k < channel.fir.size(); ++k)
            channel.fir[k] = std::exp(-0.001f * float(k)) * std::cos(0.05f * float(k));
        channel.maxGainDb = 3.0;
        source.channels.push_back(channel);
    }
    return source;
}

// callsPerDownload is the caller's own count of the calls in one download. Nothing here counts
// them, so it must be updated whenever the download's call sequence changes.
void runDownload(benchmark::State& state, const EndpointPeerProcess& peer, double callsPerDownload)
{
    auto stub = kelo::client::make_stub(peer.target(), 5000);
    FakeFiirSource source = makeSource();
    for (auto _ : state) {
        const juce::Result r = halvo::topology::downloadEndpointFilters(
            stub, 0, "bench", "Tunvik", source, [](float, const juce::String&) { return false; }, nullptr, 1);
        if (r.failed()) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError(r.getErrorMessage().toRawUTF8());
            break;
        }
    }
    // kIsRate divides by the elapsed time: at 58 calls per download, a download of 20 ms would
    // show 2900 calls per second.
    state.counters["calls_per_s"]
        = benchmark::Counter(callsPerDownload * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// BeginFilterTransfer, per channel GetCellInfo, SetTransferCell, SetInputGainDelay and two
// GetFIIRInfo + SetCellFIIR, then EndFilterTransfer.
void BM_DownloadFiir8x2(benchmark::State& state)
{
    // Seven calls per channel are three for the cell plus two for each of two variants: 1 + 8 * 7
    // + 1 = 58.
    runDownload(state, fiirPeer(), 1 + kChannels * 7 + 1);
}
BENCHMARK(BM_DownloadFiir8x2)->Unit(benchmark::kMillisecond)->UseRealTime();

// As above with one GetZKFIRInfo + SetCellZKFIR per channel (the multi-rate design included).
void BM_DownloadZkfir8(benchmark::State& state)
{
    // Three calls for the cell plus two for its one variant make five per channel: 1 + 8 * 5 + 1 =
    // 42.
    runDownload(state, zkfirPeer(), 1 + kChannels * 5 + 1);
}
BENCHMARK(BM_DownloadZkfir8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline for the downloads' calls_per_s: one small call after another, with no filter to
// prepare or send.
void BM_UnaryPing(benchmark::State& state)
{
    const auto stub = kelo::client::make_stub(fiirPeer().target(), 5000);
    for (auto _ : state)
        benchmark::DoNotOptimize(stub.getActiveSlot());
    state.counters["calls_per_s"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnaryPing)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Counts what the device delivers and ignores the audio itself. The benchmark thread only yields
// or sleeps while the counters advance, so the callbacks come from another thread and the counters
// have to be atomic.
class CountingCapture : public tunvik_io::ICaptureCallback {
public:
    std::atomic<long> samples {0};
    std::atomic<long> blocks {0};
    std::int32_t getCaptureChannel() override { return 0; }
    void onCaptureStarted(std::uint32_t) override { }
    std::int32_t onCapturedAudio(const float*, std::uint32_t count) override
    {
        // Relaxed order is enough because the counters publish no other data; readers use only
        // their values.
        samples.fetch_add(count, std::memory_order_relaxed);
        blocks.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

// 8 microphones of 1024-sample blocks at 192 kHz through the device: samples per second
// summed and delivered, against the 192000 the rate needs.
void BM_DeviceCapture8Mics192k(benchmark::State& state)
{
    // The streamed blocks of 8 x 1024 agree with num_mics and buffer_size in the replies; change
    // them together.
    static EndpointPeerProcess peer(R"({"methods": {
        "GetDeviceInfo": {"reply": {"num_mics": 8}},
        "GetStimuliProgress": {"status": 12},
        "GetStimuliInfo": {"reply": {"stimuli": [{"type": "LOG_SWEEP_STIMULUS", "variant": 0}]}},
        "GetLogSweepInfo": {"reply": {"samplerate": 192000}},
        "GetStreamingInfo": {"reply": {"samplerate": 192000, "buffer_size": 1024, "supports_recording": true}},
        "StartStreaming": {"blocks": {"mics": 8, "samples": 1024}}}})");
    auto session = halvo::halvoio::createEndpointDeviceSession(
        "127.0.0.1", static_cast<std::uint16_t>(peer.port()), "", nullptr);
    if (!session) {
        state.SkipWithError("no device");
        return;
    }
    auto* device = session->getDevice();
    CountingCapture capture;
    if (device->start(192000, nullptr, 0, &capture) != tunvik_io::Result_kOk) {
        state.SkipWithError("start failed");
        return;
    }
    while (capture.blocks.load() < 50) // past connection set-up and the buffers' growth
        std::this_thread::yield();
    // Snapshots taken after the warm-up, so that the differences below cover steady streaming
    // only.
    const long samplesBefore = capture.samples.load();
    const long blocksBefore = capture.blocks.load();
    const long allocationsBefore = halvo::bench::processAllocations.load();
    // The work happens on other threads; this loop just lets time pass. 30 iterations of 100 ms
    // give a window of about 3 s, and the result is in the counters, not in the time per
    // iteration.
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long blocks = capture.blocks.load() - blocksBefore;
    const long samples = capture.samples.load() - samplesBefore;
    const long allocated = halvo::bench::processAllocations.load() - allocationsBefore;
    // Stops after the final readings, so its own allocations stay out of the count, and before
    // capture, a local the device was given by pointer, goes out of scope.
    device->stop();
    state.counters["samples_per_s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    // The delivered stream is one channel summed from 8 microphones, so this is the input side:
    // 192000 delivered samples per second stand for 1536000 microphone samples. The factor must
    // match num_mics.
    state.counters["mic_samples_per_s"]
        = benchmark::Counter(8.0 * static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["needed_at_192k"] = 192000.0;
    state.counters["allocs_per_block"] = blocks > 0 ? static_cast<double>(allocated) / static_cast<double>(blocks) : 0;
}
// Real time is essential here: the rate counters divide by the measured time, and the CPU time of
// a sleeping thread is close to zero, which would inflate them enormously.
BENCHMARK(BM_DeviceCapture8Mics192k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

} // namespace
