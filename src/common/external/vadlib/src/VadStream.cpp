/*
 * Answers the driver's stream notifications and turns its PCM capture blocks into planar floats.
 * On the connection thread, runConnection passes each notification to handleNotification and sends
 * the reply along with the next request. An accepted stream leaves its format and converter in
 * fields guarded by formatMutex_. startStream copies that pair for the capture side and sizes the
 * buffers, so it has to come after an accepted stream and before getCaptureData. getCaptureData
 * hands one reused block to the transport, checks the header that comes back, then converts and
 * deinterleaves the samples.
 */
#include "vadlib/VadStream.h"

#include "dsptoolbox/runtime/running_rms.h"
#include "utils/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace halvo::vad {
namespace {

// The capture block keeps this much room beyond one block of samples.
constexpr std::size_t kBlockSlack = 288;
// Counts failures over the whole life of the connection loop, not in a row: a successful wait does
// not reset the counter.
constexpr int kMaxWaitFailures = 10;

bool pcm16ToFloat(const std::uint8_t* in, float* out, std::uint32_t count)
{
    // The samples follow a 32-byte header in a heap block, so they are 2-byte aligned.
    return halvotoolbox::int16ToFloat(reinterpret_cast<const std::int16_t*>(in), out, count);
}

bool pcm20ToFloat(const std::uint8_t* in, float* out, std::uint32_t count)
{
    return halvotoolbox::int20In24ToFloat(in, out, count);
}

bool pcm24ToFloat(const std::uint8_t* in, float* out, std::uint32_t count)
{
    return halvotoolbox::int24ToFloat(in, out, count);
}

bool pcm32ToFloat(const std::uint8_t* in, float* out, std::uint32_t count)
{
    return halvotoolbox::int32ToFloat(reinterpret_cast<const std::int32_t*>(in), out, count);
}

} // namespace

// The chosen width must agree with the sampleSize computed in getCaptureData: 16 bits take 2
// bytes, 20 and 24 take 3, 32 take 4.
SampleConverter converterForBits(std::uint16_t bitsPerSample)
{
    switch (bitsPerSample) {
    case 16:
        return pcm16ToFloat;
    case 20:
        return pcm20ToFloat;
    case 24:
        return pcm24ToFloat;
    case 32:
        return pcm32ToFloat;
    default:
        return nullptr;
    }
}

VadStream::VadStream(DriverTransport& transport, ICallback* callback, std::vector<std::uint32_t> registeredRates)
    : transport_(transport), callback_(callback), registeredRates_(std::move(registeredRates))
{
}

NotificationReply VadStream::handleNotification(const StreamNotification& notification, std::size_t bytes)
{
    // Starting from a refusal means that a wrong length, a missing callback, a zero answer and an
    // unknown type all refuse without further code.
    NotificationReply reply {kReplyRefused, 0};
    if (bytes != sizeof(StreamNotification))
        return reply;
    const auto& fmt = notification.format.format;
    switch (notification.type) {
    case kNotifyNewStream: {
        HALVO_LOG(log::Trace, "VAD new connection: " << fmt.samplesPerSec << ", " << fmt.channels);
        const std::int32_t answer = callback_ ? callback_->onStreamRequest(fmt.samplesPerSec, fmt.channels) : 0;
        if (answer == 0) {
            HALVO_LOG(log::Trace, "Not accepted!");
            break;
        }
        HALVO_LOG(log::Trace, "Streaming accepted");
        const SampleConverter converter = converterForBits(fmt.bitsPerSample);
        if (converter)
            HALVO_LOG(log::Info, fmt.bitsPerSample << " bit converter selected");
        {
            // Both fields change under one lock, so startStream cannot pair the new format with
            // the previous converter. An unsupported width stores a null converter, which
            // getCaptureData checks for.
            std::lock_guard lock(formatMutex_);
            format_ = notification.format;
            converter_ = converter;
        }
        // The answer travels back as an unsigned value: 7 stays 7, and a negative answer also
        // accepts, -1 becoming 4294967295.
        reply = {kReplyAccepted, static_cast<std::uint32_t>(answer)};
        streaming_ = true;
        break;
    }
    case kNotifyStreamStopped:
        HALVO_LOG(log::Trace, "VAD disconnected");
        if (callback_)
            callback_->onStreamStopped();
        reply = {kReplyAccepted, 0};
        streaming_ = false;
        break;
    case kNotifyChannelConfig:
        // Only the mask is passed on; format_ keeps the value from the last accepted stream.
        HALVO_LOG(log::Trace, "Channel config change notification received");
        if (callback_)
            callback_->onChannelMaskChanged(notification.format.channelMask);
        reply = {kReplyChannelConfig, 0};
        break;
    default:
        break;
    }
    return reply;
}

void VadStream::runConnection(const std::atomic<bool>& stop)
{
    HALVO_LOG(log::Info, "Connection thread entered");
    if (isDeviceConnected(transport_))
        HALVO_LOG(log::Info, "Device is connected, initiating periodic stream startup attempts...");
    int failures = 0;
    // The first pass sends a request without a reply, as after a completed one of type 0.
    bool haveNotification = false;
    StreamNotification notification {};
    std::size_t bytes = 0;
    bool signalled = true;
    while (!stop) {
        if (!signalled) {
            // The 20 ms limit bounds how long a set stop flag can go unnoticed while the driver is
            // silent.
            const auto wait = transport_.waitNotification(std::chrono::milliseconds(20), notification, bytes);
            if (wait == DriverTransport::Wait::TimedOut)
                continue;
            if (wait == DriverTransport::Wait::Failed) {
                ++failures;
                HALVO_LOG(log::Error, "Connection thread WAIT_FAILED! " << failures);
                if (failures >= kMaxWaitFailures)
                    break;
                HALVO_LOG(log::Trace, "Cancelling outstanding I/O request and restarting loop");
                transport_.cancelNotifyRequest();
                // The failed wait delivered nothing to answer, so the next pass skips the wait and
                // issues a fresh request without a reply, just as the first pass does.
                haveNotification = false;
                signalled = true;
                continue;
            }
            if (stop) {
                HALVO_LOG(log::Debug, "Connection thread stop event signalled!");
                break;
            }
            haveNotification = true;
        }
        signalled = false;
        NotificationReply reply {kReplyRefused, 0};
        if (haveNotification)
            reply = handleNotification(notification, bytes);
        if (!transport_.sendNotifyRequest(haveNotification ? &reply : nullptr))
            HALVO_LOG(log::Error, "DeviceIoControl failed !?");
    }
    // A stream that ends because the thread ends brings no stop notification, so the callback is
    // told here.
    if (streaming_ && callback_)
        callback_->onStreamStopped();
    HALVO_LOG(log::Info, "Connection thread exit");
    transport_.cancelNotifyRequest();
}

bool VadStream::startStream(double sampleRate, std::uint32_t framesPerBlock)
{
    // The fraction is cut off before the lookup, so 44100.7 matches a registered 44100.
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    if (std::find(registeredRates_.begin(), registeredRates_.end(), rate) == registeredRates_.end())
        return false;
    transport_.setProperty(kPropertyStartStream, 0);
    {
        // Capture works on this copy without locking. A new-stream notification that arrives later
        // takes effect at the next startStream.
        std::lock_guard lock(formatMutex_);
        captureFormat_ = format_;
        captureConverter_ = converter_;
    }
    const auto& fmt = captureFormat_.format;
    // The slack has to hold at least the CaptureHeader in front of the samples. With 480 frames
    // and a blockAlign of 8 the block has 3840 + 288 = 4128 bytes.
    block_.assign(std::size_t(framesPerBlock) * fmt.blockAlign + kBlockSlack, 0);
    floats_.assign(std::size_t(framesPerBlock) * fmt.channels, 0.0f);
    channelPointers_.assign(fmt.channels, nullptr);
    streamStart_ = true;
    framesPerBlock_ = framesPerBlock;
    return true;
}

void VadStream::stopStream()
{
    // An empty block makes the size check in getCaptureData fail until startStream sizes it again.
    // Nothing is sent to the driver here.
    block_.clear();
    floats_.clear();
}

bool VadStream::getCaptureData(juce::AudioBuffer<float>& buffer)
{
    const auto channels = static_cast<std::uint32_t>(buffer.getNumChannels());
    const auto frames = static_cast<std::uint32_t>(buffer.getNumSamples());
    const std::uint32_t blockAlign = captureFormat_.format.blockAlign;
    const std::size_t sampleBytes = std::size_t(frames) * blockAlign;
    // Also catches a call before startStream or after stopStream, when the block is empty.
    if (block_.size() < sizeof(CaptureHeader) + sampleBytes || block_.empty()) {
        HALVO_LOG(log::Error, "Capture buffer too small");
        buffer.clear();
        return false;
    }
    CaptureHeader header;
    // The header persists in block_ between calls. Its flags are not reset here, so a restart
    // request stored at the end of a failed call goes out with this one.
    std::memcpy(&header, block_.data(), sizeof header);
    header.frames = frames;
    header.framesPerBlock = framesPerBlock_;
    header.channels = static_cast<std::uint16_t>(channels);
    header.bytes = 0;
    if (streamStart_) {
        header.flags |= kCaptureRestart;
        streamStart_ = false;
    }
    std::memcpy(block_.data(), &header, sizeof header);
    const bool sent = transport_.capture(block_.data(), sizeof header + sampleBytes);
    // The transport works in place, so the header has to be read again to see the driver's flags
    // and counts.
    std::memcpy(&header, block_.data(), sizeof header);
    bool fresh = true;
    if (!sent) {
        header.channels = 0;
        HALVO_LOG(log::Trace, "GetCaptureData: " << errno);
        buffer.clear();
        header.flags = kCaptureRestart;
        fresh = false;
    }
    if (header.flags & kCaptureOverflow) {
        HALVO_LOG(log::Trace, "Fifo buffer full, resetting stream");
        header.flags = kCaptureRestart;
    }
    if (header.flags & kCaptureUnderrun) {
        // With a blockAlign of 4 and 1200 bytes delivered, 300 frames arrived; out of 480 that
        // leaves 180 missing.
        const std::uint32_t delivered = blockAlign ? header.bytes / blockAlign : 0;
        HALVO_LOG(
            log::Trace, "Fifo buffer underrun, missing " << (std::int64_t(header.frames) - delivered) << " frames");
        header.flags = kCaptureRestart;
    }
    // Writing the header back is what carries kCaptureRestart into the next call, so this must
    // come before the early returns below.
    std::memcpy(block_.data(), &header, sizeof header);
    // Both valid flags are required. When the transfer succeeded but a flag is absent, buffer
    // keeps its old contents, so callers must go by the return value.
    if (!fresh || (header.flags & (kCaptureValidA | kCaptureValidB)) != (kCaptureValidA | kCaptureValidB))
        return false;
    // A non-null converter implies a width of 16 to 32 bits, which keeps sampleSize, a divisor
    // below, from being zero.
    if (!captureConverter_ || blockAlign == 0)
        return false;
    // The driver's counts are clamped to what was asked for and what the buffers hold: the
    // block's frames carry `stride` samples each, at most the stream format's channels.
    const std::uint32_t stride = std::min<std::uint32_t>(header.channels, captureFormat_.format.channels);
    const std::uint32_t useChannels = std::min(stride, channels);
    // Rounds up to whole bytes: 20 bits give (20 + 7) / 8 = 3.
    const std::uint32_t sampleSize = (captureFormat_.format.bitsPerSample + 7u) / 8u;
    std::uint32_t useFrames = std::min(header.frames, frames);
    if (stride != 0) {
        useFrames = std::min<std::uint32_t>(useFrames, static_cast<std::uint32_t>(floats_.size() / stride));
        useFrames = std::min<std::uint32_t>(useFrames, static_cast<std::uint32_t>(sampleBytes / (stride * sampleSize)));
    } else {
        useFrames = 0;
    }
    // Every sample of the stride is converted, including channels the caller has no room for,
    // because the samples are interleaved.
    captureConverter_(block_.data() + sizeof header, floats_.data(), stride * useFrames);
    for (std::uint32_t c = 0; c < useChannels; ++c)
        channelPointers_[c] = buffer.getWritePointer(static_cast<int>(c));
    // The integer routine only moves 32-bit words, so it can carry floats unchanged. It takes a
    // single channel count for both source and destination, hence the separate loop when some
    // channels are dropped.
    if (useChannels == stride) {
        halvotoolbox::deinterleaveInt32(reinterpret_cast<const std::int32_t*>(floats_.data()),
            reinterpret_cast<std::int32_t* const*>(channelPointers_.data()), useFrames, useChannels);
    } else {
        for (std::uint32_t f = 0; f < useFrames; ++f)
            for (std::uint32_t c = 0; c < useChannels; ++c)
                channelPointers_[c][f] = floats_[std::size_t(f) * stride + c];
    }
    // A two-channel stream in a four-channel buffer leaves channels 2 and 3 silent; the step after
    // this silences the tail of a short block.
    for (std::uint32_t c = useChannels; c < channels; ++c)
        buffer.clear(static_cast<int>(c), 0, static_cast<int>(frames));
    if (useFrames < frames)
        for (std::uint32_t c = 0; c < useChannels; ++c)
            buffer.clear(static_cast<int>(c), static_cast<int>(useFrames), static_cast<int>(frames - useFrames));
    return true;
}

} // namespace halvo::vad
