// One capture block of 8 channels x 512 frames through the virtual device's stream side
// (request, conversion to float, de-interleave), beside a memcpy of the same sample bytes.
#include "vadlib/VadStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace halvo::vad;

constexpr std::uint16_t kChannels = 8;
constexpr std::uint32_t kFrames = 512;

// A driver that answers every capture request at once with a full, valid block.
class InstantDriver : public DriverTransport {
public:
    bool sendRegistration(const RegistrationRecord&) override { return true; }
    Unregistered sendUnregistration(std::chrono::milliseconds) override { return Unregistered::AtOnce; }
    bool openFilter() override { return true; }
    void closeFilter() override { }
    bool getProperty(std::uint32_t, std::uint32_t&) override { return false; }
    bool setProperty(std::uint32_t, std::uint32_t) override { return true; }
    bool sendNotifyRequest(const NotificationReply*) override { return true; }
    // Returns at once without sleeping for the timeout, and leaves the notification untouched.
    Wait waitNotification(std::chrono::milliseconds, StreamNotification&, std::size_t&) override
    {
        return Wait::TimedOut;
    }
    void cancelNotifyRequest() override { }
    bool capture(std::uint8_t* block, std::size_t bytes) override
    {
        // The header is copied out, changed and copied back: block is a plain byte pointer, and
        // the fields that the caller filled in survive. The sample bytes behind it stay as they
        // are, so the figure holds no cost for a driver producing audio.
        CaptureHeader header;
        std::memcpy(&header, block, sizeof header);
        header.flags = kCaptureValidA | kCaptureValidB;
        // The length passed in includes the header; the field takes the payload alone. For 8
        // channels x 512 frames of 16 bits that is 8192 bytes.
        header.bytes = static_cast<std::uint32_t>(bytes - sizeof header);
        std::memcpy(block, &header, sizeof header);
        return true;
    }
};

class NullCallback : public ICallback {
public:
    std::int32_t onStreamRequest(double, std::uint16_t) override { return 1; }
    void onChannelMaskChanged(std::uint32_t) override { }
    void onVolumeChanged(float, bool) override { }
    void onStreamStopped() override { }
};

void BM_GetCaptureData(benchmark::State& state)
{
    const auto bits = static_cast<std::uint16_t>(state.range(0));
    InstantDriver driver;
    NullCallback callback;
    VadStream stream(driver, &callback, {48000});
    // The format is handed to the stream by a direct call, without a wait on the driver, and
    // before startStream.
    StreamNotification n {};
    n.type = kNotifyNewStream;
    n.format.format.channels = kChannels;
    n.format.format.samplesPerSec = 48000;
    n.format.format.bitsPerSample = bits;
    // Bits are rounded up to whole bytes per sample: 24 bits take 3 bytes, so a frame of 8
    // channels is 24 bytes; 16 and 32 bits give 16 and 32.
    n.format.format.blockAlign = static_cast<std::uint16_t>(kChannels * ((bits + 7) / 8));
    stream.handleNotification(n, sizeof n);
    stream.startStream(48000.0, kFrames);
    // Allocated once outside the loop, so the timing has no part of it.
    juce::AudioBuffer<float> buffer(kChannels, kFrames);
    for (auto _ : state) {
        // The result is kept alive and memory is declared observed, so the compiler can't drop the
        // call or its writes to buffer.
        benchmark::DoNotOptimize(stream.getCaptureData(buffer));
        benchmark::ClobberMemory();
    }
    // Items are frames, not single samples, here and in the memcpy run, so the two rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GetCaptureData)->Arg(16)->Arg(24)->Arg(32);

void BM_MemcpyOfTheSameBytes(benchmark::State& state)
{
    // The payload without a header, by the same rounding as blockAlign: 8192, 12288 and 16384
    // bytes for 16, 24 and 32 bits.
    const std::size_t bytes = std::size_t(kFrames) * kChannels * ((state.range(0) + 7) / 8);
    // Both vectors are filled on construction, so their pages are already touched when timing
    // starts.
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // Nothing reads the target, so without this the copy could be optimised away.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Arg(16)->Arg(24)->Arg(32);

} // namespace
