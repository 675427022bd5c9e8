/*
 * Serves the driver transport through a sound server: a null sink takes the place of the device,
 * and a record stream on its monitor supplies the samples. Server events arrive on the loop thread
 * and are queued; waitNotification hands out one per request. When the next sendNotifyRequest
 * accepts a new stream, recording starts, and onRead fills a ring buffer that capture empties.
 * Calls go open, sendRegistration, openFilter, then requests. The loop lock covers the server
 * objects, mutex_ the queue and the ring buffer.
 */
#include "vadlib/PulseDriver.h"

#include "utils/Log.h"
#include "vadlib/PulseQuery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace halvo::vad {
namespace {

// The FIFO between the monitor's capture and the capture requests holds this many seconds.
constexpr std::uint32_t kFifoSeconds = 2;

// The sub-format of integer samples in an extensible wave format record.
constexpr std::uint8_t kPcmSubFormat[16]
    = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Gives a position's bit in the channel mask. Positions not listed give 0, so a mask can hold
// fewer bits than the stream has channels.
std::uint32_t speakerBit(pa_channel_position_t position)
{
    switch (position) {
    case PA_CHANNEL_POSITION_FRONT_LEFT:
        return 0x1;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
        return 0x2;
    case PA_CHANNEL_POSITION_FRONT_CENTER: // also mono
        return 0x4;
    case PA_CHANNEL_POSITION_LFE:
        return 0x8;
    case PA_CHANNEL_POSITION_REAR_LEFT:
        return 0x10;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
        return 0x20;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        return 0x40;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        return 0x80;
    case PA_CHANNEL_POSITION_REAR_CENTER:
        return 0x100;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
        return 0x200;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
        return 0x400;
    default:
        return 0;
    }
}

/**
 * The format the capture of a playback stream delivers: the stream's rate and channels,
 * its sample width where it is 16 or 24 bits of integers, 32-bit integers otherwise.
 */
WaveFormatExtensible captureFormatOf(const pa_sample_spec& spec, const pa_channel_map& map)
{
    std::uint16_t bits = 32;
    if (spec.format == PA_SAMPLE_S16LE)
        bits = 16;
    else if (spec.format == PA_SAMPLE_S24LE)
        bits = 24;
    WaveFormatExtensible format {};
    auto& f = format.format;
    f.formatTag = kWaveFormatExtensible;
    f.channels = spec.channels;
    f.samplesPerSec = spec.rate;
    f.bitsPerSample = bits;
    // Six channels of 24 bits give 6 * 3 = 18 bytes a frame and, at 48000 Hz, 864000 bytes a
    // second. PA_SAMPLE_S24LE is packed in three bytes as well.
    f.blockAlign = static_cast<std::uint16_t>(spec.channels * (bits / 8));
    f.avgBytesPerSec = spec.rate * f.blockAlign;
    f.extraSize = sizeof(WaveFormatExtensible) - sizeof(WaveFormatEx);
    format.validBitsPerSample = bits;
    for (unsigned c = 0; c < map.channels && c < PA_CHANNELS_MAX; ++c)
        format.channelMask |= speakerBit(map.map[c]);
    std::memcpy(format.subFormat, kPcmSubFormat, sizeof kPcmSubFormat);
    return format;
}

pa_sample_format_t sampleFormatOf(std::uint16_t bits)
{
    return bits == 16 ? PA_SAMPLE_S16LE : bits == 24 ? PA_SAMPLE_S24LE : PA_SAMPLE_S32LE;
}

std::string uniqueSinkName()
{
    static std::atomic<unsigned> counter {0};
    return "halvo_processor_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

} // namespace

PulseDriver::PulseDriver()
    : moduleIndex_(PA_INVALID_INDEX), sinkIndex_(PA_INVALID_INDEX), trackedInput_(PA_INVALID_INDEX)
{
}

PulseDriver::~PulseDriver()
{
    if (!loop_)
        return;
    {
        // The subscription callback holds this object, so it is removed first, with the loop
        // thread kept out by the lock. The scope ends before sendUnregistration, which locks for
        // itself and unlocks while it waits.
        PulseLoop::Guard guard(*loop_);
        pa_context_set_subscribe_callback(loop_->context(), nullptr, nullptr);
        stopCapture();
    }
    if (moduleIndex_ != PA_INVALID_INDEX)
        sendUnregistration(std::chrono::milliseconds(1000));
    // Ends the loop thread while the members its callbacks use still exist.
    loop_.reset();
}

bool PulseDriver::open()
{
    // Any earlier connection is dropped first. loop_ is set only once the new one is ready, so
    // other methods take a null loop_ as not connected.
    loop_.reset();
    auto loop = std::make_unique<PulseLoop>("halvo audio processor");
    if (!loop->ready()) {
        HALVO_LOG(log::Fatal, "Failed to create Halvo Processor Control Device (installation failed !?)");
        return false;
    }
    loop_ = std::move(loop);
    PulseLoop::Guard guard(*loop_);
    pa_context_set_subscribe_callback(loop_->context(), &PulseDriver::onEvent, this);
    return loop_->finish(pa_context_subscribe(loop_->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
}

std::string PulseDriver::sinkName() const
{
    return sinkName_;
}

bool PulseDriver::sendRegistration(const RegistrationRecord& record)
{
    // One sink at a time: a second registration fails until sendUnregistration has cleared
    // moduleIndex_.
    if (!loop_ || moduleIndex_ != PA_INVALID_INDEX || record.channels == 0 || record.channels > PA_CHANNELS_MAX
        || record.rateCount == 0)
        return false;
    sinkName_ = uniqueSinkName();
    const std::string arguments = "sink_name=" + sinkName_ + " channels=" + std::to_string(record.channels) + " rate="
        + std::to_string(record.rates[0]) + " sink_properties=\"device.description='" + kProcessorDeviceName + "'\"";
    struct Load {
        PulseLoop* loop;
        std::uint32_t index;
    } load {loop_.get(), PA_INVALID_INDEX};
    // finish unlocks the loop while it waits, which lets the callback run and fill `load` on this
    // stack frame.
    PulseLoop::Guard guard(*loop_);
    const bool done = loop_->finish(pa_context_load_module(
        loop_->context(), "module-null-sink", arguments.c_str(),
        [](pa_context*, std::uint32_t index, void* data) {
            auto* self = static_cast<Load*>(data);
            self->index = index;
            self->loop->signal();
        },
        &load));
    if (!done || load.index == PA_INVALID_INDEX) {
        errno = EIO;
        return false;
    }
    // Stored before the sink is looked up: if findSink fails, sendUnregistration or the destructor
    // can still unload the module.
    moduleIndex_ = load.index;
    return findSink();
}

bool PulseDriver::findSink()
{
    struct Find {
        PulseLoop* loop;
        std::uint32_t index;
    } find {loop_.get(), PA_INVALID_INDEX};
    loop_->finish(pa_context_get_sink_info_by_name(
        loop_->context(), sinkName_.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* self = static_cast<Find*>(data);
            // The callback runs for the sink with eol 0, then once more at the end; on an error
            // eol is negative and info is not used.
            if (eol == 0 && info)
                self->index = info->index;
            self->loop->signal();
        },
        &find));
    sinkIndex_ = find.index;
    return sinkIndex_ != PA_INVALID_INDEX;
}

DriverTransport::Unregistered PulseDriver::sendUnregistration(std::chrono::milliseconds timeout)
{
    if (!loop_ || moduleIndex_ == PA_INVALID_INDEX)
        return Unregistered::Failed;
    PulseLoop::Guard guard(*loop_);
    stopCapture();
    struct Unload {
        PulseLoop* loop;
        bool answered;
        bool ok;
    } unload {loop_.get(), false, false};
    pa_operation* op = pa_context_unload_module(
        loop_->context(), moduleIndex_,
        [](pa_context*, int success, void* data) {
            auto* self = static_cast<Unload*>(data);
            self->answered = true;
            self->ok = success != 0;
            self->loop->signal();
        },
        &unload);
    // The operation is released before `unload` goes: a late answer finds no callback.
    const bool done = loop_->finish(op, timeout);
    // Forgotten whatever the outcome, so a second call returns Failed and a new registration is
    // possible even after a timeout.
    moduleIndex_ = PA_INVALID_INDEX;
    sinkIndex_ = PA_INVALID_INDEX;
    if (!op)
        return Unregistered::Failed;
    // An operation can end without its callback, as when the connection is lost; that counts as
    // TimedOut too.
    if (!done || !unload.answered)
        return Unregistered::TimedOut;
    return unload.ok ? Unregistered::AtOnce : Unregistered::Failed;
}

bool PulseDriver::openFilter()
{
    if (!loop_)
        return false;
    PulseLoop::Guard guard(*loop_);
    filterOpen_ = sinkIndex_ != PA_INVALID_INDEX;
    return filterOpen_;
}

void PulseDriver::closeFilter()
{
    if (!loop_)
        return;
    PulseLoop::Guard guard(*loop_);
    stopCapture();
    filterOpen_ = false;
    std::lock_guard lock(mutex_);
    // Notifications already queued stay there, but none is delivered until the next
    // sendNotifyRequest.
    requestPending_ = false;
    changed_.notify_all();
}

bool PulseDriver::getProperty(std::uint32_t id, std::uint32_t& value)
{
    if (!loop_ || id != kPropertyConnected)
        return false;
    PulseLoop::Guard guard(*loop_);
    if (!filterOpen_)
        return false;
    value = sinkIndex_ != PA_INVALID_INDEX ? 1 : 0;
    return true;
}

bool PulseDriver::setProperty(std::uint32_t id, std::uint32_t /*value*/)
{
    if (!loop_ || id != kPropertyStartStream)
        return false;
    // The overflow mark goes with the samples, so the next capture does not report a loss from
    // before the start. This happens even when the filter is closed and the result is false.
    std::lock_guard lock(mutex_);
    fifoStart_ = 0;
    fifoSize_ = 0;
    overflowed_ = false;
    return filterOpen_;
}

bool PulseDriver::sendNotifyRequest(const NotificationReply* reply)
{
    if (!loop_)
        return false;
    bool start = false;
    WaveFormatExtensible format {};
    {
        // A reply answers the notification delivered last, so it starts a capture only if that was
        // a new stream. Each request clears the flag, so one offer cannot be accepted twice. The
        // lock is released before the loop is locked, since mutex_ must not be held around the
        // loop lock.
        std::lock_guard lock(mutex_);
        start = reply && lastWasNewStream_ && reply->status == kReplyAccepted;
        format = offered_;
        lastWasNewStream_ = false;
    }
    PulseLoop::Guard guard(*loop_);
    if (!filterOpen_)
        return false;
    if (start)
        startCapture(format);
    std::lock_guard lock(mutex_);
    requestPending_ = true;
    changed_.notify_all();
    return true;
}

DriverTransport::Wait PulseDriver::waitNotification(
    std::chrono::milliseconds timeout, StreamNotification& out, std::size_t& bytes)
{
    std::unique_lock lock(mutex_);
    // Needs both a request and a notification: with two queued and one request sent, the first is
    // delivered and the second waits for another request.
    if (!changed_.wait_for(lock, timeout, [&] { return requestPending_ && !notifications_.empty(); }))
        return Wait::TimedOut;
    out = notifications_.front();
    notifications_.pop_front();
    bytes = sizeof out;
    requestPending_ = false;
    // Remembered for sendNotifyRequest, which must start the format offered here; trackedFormat_
    // may have changed on the loop thread by then.
    lastWasNewStream_ = out.type == kNotifyNewStream;
    if (lastWasNewStream_)
        offered_ = out.format;
    return Wait::Signalled;
}

void PulseDriver::cancelNotifyRequest()
{
    std::lock_guard lock(mutex_);
    requestPending_ = false;
}

bool PulseDriver::capture(std::uint8_t* block, std::size_t bytes)
{
    if (bytes < sizeof(CaptureHeader))
        return false;
    CaptureHeader header;
    std::memcpy(&header, block, sizeof header);
    std::unique_lock lock(mutex_);
    if (!capturing_ || captureBlockAlign_ == 0)
        return false;
    // Only whole frames count: 1003 bytes of room at 8 bytes a frame give 1003 / 8 * 8 = 1000
    // bytes.
    const std::size_t room = (bytes - sizeof header) / captureBlockAlign_ * captureBlockAlign_;
    const std::size_t wanted = std::min<std::size_t>(std::size_t(header.frames) * captureBlockAlign_, room);
    // At most the block's duration (and a little) for the samples to arrive.
    const auto wait = std::chrono::microseconds(std::uint64_t(header.frames) * 1000000u / captureRate_ + 20000u);
    // For 480 frames at 48000 Hz the limit is 10000 + 20000 microseconds, or 30 ms. mutex_ is
    // released during the wait so that onRead can add samples.
    changed_.wait_for(lock, wait, [&] { return !capturing_ || fifoSize_ >= wanted || overflowed_; });
    header.flags &= ~(kCaptureRestart | kCaptureValidA | kCaptureValidB | kCaptureUnderrun | kCaptureOverflow);
    header.channels = captureChannels_;
    // Checked before the amount held: after a loss the remaining samples no longer join up with
    // those delivered earlier, so they are dropped and the reply carries none.
    if (overflowed_) {
        header.flags |= kCaptureOverflow;
        header.bytes = 0;
        overflowed_ = false;
        fifoStart_ = 0;
        fifoSize_ = 0;
    } else if (fifoSize_ < wanted) {
        // Nothing is taken: what arrived stays for the next request.
        header.flags |= kCaptureUnderrun;
        header.bytes = static_cast<std::uint32_t>(fifoSize_);
    } else {
        std::uint8_t* samples = block + sizeof header;
        // The block may wrap around the end of the buffer: with a size of 100, start 90 and 30
        // wanted, 10 bytes come from the end and 20 from the front, and the start becomes 20.
        // Without a wrap the second copy is empty.
        const std::size_t first = std::min(wanted, fifo_.size() - fifoStart_);
        std::memcpy(samples, fifo_.data() + fifoStart_, first);
        std::memcpy(samples + first, fifo_.data(), wanted - first);
        fifoStart_ = (fifoStart_ + wanted) % fifo_.size();
        fifoSize_ -= wanted;
        header.flags |= kCaptureValidA | kCaptureValidB;
        header.bytes = static_cast<std::uint32_t>(wanted);
        header.frames = static_cast<std::uint32_t>(wanted / captureBlockAlign_);
    }
    std::memcpy(block, &header, sizeof header);
    return true;
}

void PulseDriver::queue(std::uint32_t type, const WaveFormatExtensible& format)
{
    StreamNotification notification {};
    notification.format = format;
    notification.type = type;
    std::lock_guard lock(mutex_);
    notifications_.push_back(notification);
    changed_.notify_all();
}

// Runs on the loop thread with the loop locked, as stopCapture requires. A removed stream can no
// longer be queried, so its index is compared with the tracked one; other events are judged in
// onInputInfo once the server answers.
void PulseDriver::onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data)
{
    auto* self = static_cast<PulseDriver*>(data);
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        if (index == self->trackedInput_) {
            self->trackedInput_ = PA_INVALID_INDEX;
            self->stopCapture();
            self->queue(kNotifyStreamStopped, self->trackedFormat_);
        }
        return;
    }
    // A new stream, or one that changed (moved here or away, or a new channel layout).
    sent(pa_context_get_sink_input_info(context, index, &PulseDriver::onInputInfo, self));
}

void PulseDriver::onInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data)
{
    auto* self = static_cast<PulseDriver*>(data);
    if (eol != 0 || !info || self->sinkIndex_ == PA_INVALID_INDEX)
        return;
    const bool here = info->sink == self->sinkIndex_;
    if (info->index == self->trackedInput_) {
        if (!here) { // moved to another sink: stopped for us
            self->trackedInput_ = PA_INVALID_INDEX;
            self->stopCapture();
            self->queue(kNotifyStreamStopped, self->trackedFormat_);
            return;
        }
        const auto format = captureFormatOf(info->sample_spec, info->channel_map);
        // Only the mask is updated. The rate, width and channel count stay as offered, as a
        // running capture keeps its format.
        if (format.channelMask != self->trackedFormat_.channelMask) {
            self->trackedFormat_.channelMask = format.channelMask;
            self->queue(kNotifyChannelConfig, self->trackedFormat_);
        }
        return;
    }
    // One stream at a time is offered; others played meanwhile are mixed into its capture.
    if (here && self->trackedInput_ == PA_INVALID_INDEX) {
        // Stays tracked until the stream is removed or moved away, even if the client does not
        // accept the offer.
        self->trackedInput_ = info->index;
        self->trackedFormat_ = captureFormatOf(info->sample_spec, info->channel_map);
        self->queue(kNotifyNewStream, self->trackedFormat_);
    }
}

void PulseDriver::startCapture(const WaveFormatExtensible& format)
{
    stopCapture();
    const auto& f = format.format;
    // The validity check also rules out a rate of 0, by which capture divides.
    pa_sample_spec spec {sampleFormatOf(f.bitsPerSample), f.samplesPerSec, static_cast<std::uint8_t>(f.channels)};
    if (!pa_sample_spec_valid(&spec) || f.blockAlign == 0)
        return;
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    record_ = pa_stream_new(loop_->context(), "Halvo capture", &spec, &map);
    if (!record_)
        return;
    {
        std::lock_guard lock(mutex_);
        // Two seconds at 48000 Hz and 4 bytes a frame take 384000 bytes. The locked loop keeps
        // onRead out until the setup is complete.
        fifo_.assign(std::size_t(spec.rate) * f.blockAlign * kFifoSeconds, 0);
        fifoStart_ = 0;
        fifoSize_ = 0;
        overflowed_ = false;
        captureRate_ = spec.rate;
        captureBlockAlign_ = f.blockAlign;
        captureChannels_ = f.channels;
        capturing_ = true;
    }
    pa_stream_set_read_callback(record_, &PulseDriver::onRead, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr); // the server's defaults, but for the fragment size
    // Asks for 10 ms at a time: 480 frames * 4 bytes = 1920 bytes for 16-bit stereo at 48000 Hz.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
    const std::string monitor = sinkName_ + ".monitor";
    if (pa_stream_connect_record(record_, monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        stopCapture();
}

void PulseDriver::stopCapture()
{
    if (record_) {
        // Removed before the disconnect so that no read reaches this object while the stream is
        // taken down.
        pa_stream_set_read_callback(record_, nullptr, nullptr);
        pa_stream_disconnect(record_);
        pa_stream_unref(record_);
        record_ = nullptr;
    }
    // Done even without a stream. Waking the waiters lets a capture request end now instead of at
    // its time limit.
    std::lock_guard lock(mutex_);
    capturing_ = false;
    changed_.notify_all();
}

void PulseDriver::onRead(pa_stream* stream, std::size_t, void* data)
{
    auto* self = static_cast<PulseDriver*>(data);
    const void* samples = nullptr;
    std::size_t n = 0;
    // A peek that yields 0 bytes means the buffer is empty; it must not be followed by a drop, so
    // the loop ends there.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &samples, &n) == 0 && n > 0) {
        std::lock_guard lock(self->mutex_);
        auto& fifo = self->fifo_;
        const std::size_t capacity = fifo.size();
        if (samples && capacity != 0) {
            // A hole in the stream (null samples) is silence to nobody: it is skipped.
            const auto* in = static_cast<const std::uint8_t*>(samples);
            std::size_t count = std::min(n, capacity);
            in += n - count;
            // The oldest bytes give way: with capacity 100, start 90, 95 held and 10 new, 5 are
            // dropped. The start becomes 95, 90 stay, and writing begins at (95 + 90) % 100 = 85.
            if (self->fifoSize_ + count > capacity) {
                self->overflowed_ = true;
                const std::size_t drop = self->fifoSize_ + count - capacity;
                self->fifoStart_ = (self->fifoStart_ + drop) % capacity;
                self->fifoSize_ -= drop;
            }
            std::size_t end = (self->fifoStart_ + self->fifoSize_) % capacity;
            // At most two passes: up to the end of the storage, then from its front.
            while (count > 0) {
                const std::size_t chunk = std::min(count, capacity - end);
                std::memcpy(fifo.data() + end, in, chunk);
                in += chunk;
                count -= chunk;
                self->fifoSize_ += chunk;
                end = (end + chunk) % capacity;
            }
            self->changed_.notify_all();
        }
        // A hole must be dropped too, or the next peek would return it again.
        pa_stream_drop(stream);
    }
}

} // namespace halvo::vad
