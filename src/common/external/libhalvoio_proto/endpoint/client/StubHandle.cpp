/*
 * Wraps the endpoint's gRPC stub in a handle that gives calls their deadlines and lets other
 * threads cancel open streams. The named endpoint methods are thin: each picks a stub entry and
 * passes it on with a filler that writes the request. State used across threads sits in Shared,
 * which lists the contexts of open streams and holds the common time budget for unary calls.
 * StreamingCall runs the two-way audio conversation and adds a thread that cancels it when the
 * processor falls silent. make_stub builds the channel, the stub and the handle.
 */
#include "endpoint/client/StubHandle.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelo::client {

namespace ep = kelo::endpoint;
using Stub = ep::EndpointDevice::StubInterface;
using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// NaN needs its own test: it compares false with everything, so it would pass both the lower bound
// and std::min. Thus NaN and -0.5 give 0, and 1.2 gives 1.
float clampProgress(float progress)
{
    if (std::isnan(progress) || progress < 0.0f)
        return 0.0f;
    return std::min(progress, 1.0f);
}

// Whole seconds are printed without a fraction, others with one decimal: 2000 ms reads "2 s", 2300
// ms reads "2.3 s".
std::string secondsText(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// Only the text of an expired deadline is replaced, by one that names the limit. The code stays
// DEADLINE_EXCEEDED, so callers that test it see no difference, and all other statuses pass
// through as they came.
grpc::Status streamStatus(const grpc::Status& status, std::chrono::milliseconds limit)
{
    if (status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED)
        return status;
    return grpc::Status(
        grpc::StatusCode::DEADLINE_EXCEEDED, "the processor did not end the call within " + secondsText(limit));
}

// What the handle shares with the threads that call through it. The mutex is held while a
// context is cancelled and while it is taken out, so a stream never frees its context under a
// cancel. callsEnd is the limitCallsUntil point in steady-clock ticks, 0 for none.
struct StubHandle::Shared {
    std::mutex mutex;
    // Not owned: OpenStream adds a context and takes it out again.
    std::vector<grpc::ClientContext*> open;
    // Atomic, so that prepareUnary can read it without taking the mutex.
    std::atomic<SteadyClock::rep> callsEnd {0};
};

// Keeps the address of Shared and not of the handle. Shared lives on the heap, so a registration
// stays valid when the handle is moved, but it must not outlive Shared itself.
StubHandle::OpenStream::OpenStream(const StubHandle& handle, grpc::ClientContext& context_)
    : shared(handle.shared.get()), context(&context_)
{
    const std::lock_guard lock(shared->mutex);
    shared->open.push_back(context);
}

StubHandle::OpenStream::~OpenStream()
{
    const std::lock_guard lock(shared->mutex);
    std::erase(shared->open, context);
}

StubHandle::StubHandle(std::unique_ptr<SKStub> stub_, int32_t timeoutMs_)
    : stub(std::move(stub_)), timeoutMs(timeoutMs_), shared(std::make_unique<Shared>())
{
}

StubHandle::~StubHandle() = default;
// A moved-from handle has neither stub nor Shared; it may only be destroyed or assigned to.
StubHandle::StubHandle(StubHandle&&) noexcept = default;
StubHandle& StubHandle::operator=(StubHandle&&) noexcept = default;

// Reaches the streams registered at this moment. No flag is kept, so a stream opened afterwards
// runs normally. The contexts stay in the list until their OpenStream objects go.
void StubHandle::cancelStreams() const
{
    const std::lock_guard lock(shared->mutex);
    for (grpc::ClientContext* context : shared->open)
        context->TryCancel();
}

// Sets a common end for the unary calls prepared from now on, on any thread; a call already under
// way keeps its deadline. An empty end lifts the limit. A point at or before the epoch is stored
// as 1, which prepareUnary treats as long past.
void StubHandle::limitCallsUntil(std::optional<SteadyClock::time_point> end) const
{
    // The epoch itself never is a budget's end: 0 can stand for none.
    shared->callsEnd.store(end ? std::max<SteadyClock::rep>(end->time_since_epoch().count(), 1) : 0);
}

// The earlier of the handle's timeout and the common budget becomes the deadline. With a timeout
// of 5000 ms and 2 s of budget left the call gets 2 s; with 8 s left it gets 5 s. A timeout of 0
// or less sets none, and with no budget either the call has no deadline. Throws when the budget is
// already spent.
void StubHandle::prepareUnary(grpc::ClientContext& context) const
{
    std::optional<SystemClock::time_point> deadline;
    if (timeoutMs > 0)
        deadline = SystemClock::now() + std::chrono::milliseconds(timeoutMs);
    if (const SteadyClock::rep end = shared->callsEnd.load(); end != 0) {
        // gRPC takes deadlines on the system clock; the budget runs on the steady one.
        const auto left = SteadyClock::time_point(SteadyClock::duration(end)) - SteadyClock::now();
        // A spent budget fails here: a deadline of now is rounded up by the library, and a quick
        // processor could still answer within it.
        if (left <= SteadyClock::duration::zero())
            throw grpc_exception(
                grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "the time allowed for these calls has run out"));
        const auto capped = SystemClock::now() + std::chrono::duration_cast<SystemClock::duration>(left);
        if (!deadline || capped < *deadline)
            deadline = capped;
    }
    if (deadline)
        context.set_deadline(*deadline);
    // Fail-fast: when the channel cannot connect, the call ends with an error at once and does not
    // wait for its deadline.
    context.set_wait_for_ready(false);
}

// Static, so neither the handle's timeout nor the limitCallsUntil budget applies to streams: limit
// alone decides. A limit of zero or less is raised to 1 ms.
void StubHandle::prepareStream(grpc::ClientContext& context, std::chrono::milliseconds limit)
{
    context.set_deadline(SystemClock::now() + std::max(limit, std::chrono::milliseconds(1)));
    context.set_wait_for_ready(false);
}

// The adapter refers to onProgress and does not copy it, so onProgress must outlive the returned
// callback. An empty callback gives an empty adapter, which the receiver can still test for.
StubHandle::ReplyCallback StubHandle::progressAdapter(const ProgressCallback& onProgress)
{
    if (!onProgress)
        return {};
    return [&onProgress](const ep::Progress& reply) { return onProgress(reply.progress()); };
}

// The conversation and its watch: a thread that cancels the call once no block has been read
// for the silence limit. The watch ends (and is joined) before the call is finished, so it
// never touches a finished call or a context that is gone.
struct StubHandle::StreamingCall::State {
    explicit State(std::chrono::milliseconds limit) : silenceLimit(std::max(limit, std::chrono::milliseconds(1))) { }

    void startWatch()
    {
        // The thread holds this, so State must never change its address. That is why StreamingCall
        // keeps it behind a unique_ptr: moving the call leaves State where it is.
        watch = std::thread([this] {
            std::unique_lock lock(watchMutex);
            while (!watchEnds) {
                // Worked out anew on each round because read() moves lastBlock without waking the
                // watch. With a limit of 2 s and blocks at 0 s and 1.5 s, the watch wakes at 2 s,
                // finds the new end at 3.5 s and sleeps on. Spurious wakeups are absorbed the same
                // way.
                const auto until = lastBlock + silenceLimit;
                if (SteadyClock::now() >= until) {
                    // Lets finish() tell this cancellation from one asked for by cancel() or
                    // cancelStreams().
                    silenced = true;
                    context.TryCancel();
                    return;
                }
                watchWake.wait_until(lock, until);
            }
        });
    }

    // The flag is set under the mutex, so the watch cannot miss the wakeup between testing it and
    // going to sleep. The joinable test covers a watch that was never started or has already been
    // joined. It must not run on the watch thread, which would then join itself.
    void endWatch()
    {
        {
            const std::lock_guard lock(watchMutex);
            watchEnds = true;
        }
        watchWake.notify_all();
        if (watch.joinable())
            watch.join();
    }

    // The order of these members matters, since they are destroyed in reverse: the stream goes
    // first, then the registration leaves the handle's list, and only then does the context both
    // refer to disappear.
    grpc::ClientContext context;
    std::optional<OpenStream> registration;
    std::unique_ptr<grpc::ClientReaderWriterInterface<ep::AudioBuffers, ep::AudioBuffers>> stream;
    bool finished = false;

    const std::chrono::milliseconds silenceLimit;
    std::mutex watchMutex; // guards lastBlock, watchEnds and silenced
    std::condition_variable watchWake;
    // Starts at construction, so a processor that never sends a first block is also caught after
    // the limit.
    SteadyClock::time_point lastBlock = SteadyClock::now();
    bool watchEnds = false;
    bool silenced = false;
    std::thread watch;
};

StubHandle::StreamingCall::StreamingCall(const StubHandle& handle, std::chrono::milliseconds silenceLimit)
    : state(std::make_unique<State>(silenceLimit))
{
    // No deadline is set: a conversation may last as long as blocks keep arriving, and the watch
    // ends it otherwise.
    state->context.set_wait_for_ready(false);
    // Registered before the call opens, so there is no moment at which the stream is open but out
    // of reach of cancelStreams().
    state->registration.emplace(handle, state->context);
    state->stream = handle.stub->StartStreaming(&state->context);
    try {
        state->startWatch();
    } catch (...) {
        // No thread to be had: the conversation that opened is ended before it is dropped.
        state->context.TryCancel();
        // The destructor does not run for an object whose constructor threw, so the call has to be
        // finished here.
        state->stream->Finish();
        throw;
    }
}

StubHandle::StreamingCall::StreamingCall(StreamingCall&&) noexcept = default;

StubHandle::StreamingCall::~StreamingCall()
{
    // A moved-from call has no state, and a finished one must not be finished twice. Otherwise the
    // call is cancelled before Finish, so that Finish need not wait for the processor to end it;
    // the status is dropped.
    if (state && !state->finished) {
        state->endWatch();
        state->context.TryCancel();
        state->stream->Finish();
    }
}

// False means the stream is broken; the reason comes from finish(). gRPC allows one thread to
// write while another reads.
bool StubHandle::StreamingCall::write(const ep::AudioBuffers& block)
{
    return state->stream->Write(block);
}

// Only a block that was received moves lastBlock; writing does not, so sent audio cannot hide a
// silent processor. The mutex is not held during the blocking Read, which leaves the watch free to
// run.
bool StubHandle::StreamingCall::read(ep::AudioBuffers* block)
{
    if (!state->stream->Read(block))
        return false;
    const std::lock_guard lock(state->watchMutex);
    state->lastBlock = SteadyClock::now();
    return true;
}

void StubHandle::StreamingCall::cancel()
{
    state->context.TryCancel();
}

// Call it once read() has answered false or after cancel(), because Finish waits for the call's
// final status. Setting finished first keeps the destructor from finishing again.
grpc::Status StubHandle::StreamingCall::finish()
{
    state->finished = true;
    state->endWatch();
    const grpc::Status status = state->stream->Finish();
    // Readable without the mutex, as endWatch() has joined the thread. After a cancellation by the
    // watch, the silence is reported in place of the status gRPC gives.
    if (state->silenced)
        return grpc::Status(
            grpc::StatusCode::DEADLINE_EXCEEDED, "no audio from the processor for " + secondsText(state->silenceLimit));
    return status;
}

StubHandle::StreamingCall StubHandle::openStreaming(std::chrono::milliseconds silenceLimit) const
{
    return StreamingCall(*this, silenceLimit);
}

namespace {
template <class Request> StubHandle::RequestFiller<Request> fillIndex(int32_t i)
{
    // Captured by value, so the filler may outlive the call that made it.
    return [i](Request& request) { request.set_i(i); };
}
StubHandle::RequestFiller<ep::Variant> fillVariant(int32_t v)
{
    return [v](ep::Variant& request) { request.set_v(v); };
}
} // namespace

ep::DeviceInfo StubHandle::getDeviceInfo(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetDeviceInfo, filler);
}
ep::FIR StubHandle::getMicFilter(const RequestFiller<ep::Index>& filler) const
{
    return call(&Stub::GetMicFilter, filler);
}
ep::SpeakerInfo StubHandle::getSpeakerInfo(const RequestFiller<ep::Index>& filler) const
{
    return call(&Stub::GetSpeakerInfo, filler);
}
// The overloads that take a number only build the filler and go through the general form, so both
// forms share one path.
ep::SpeakerInfo StubHandle::getSpeakerInfo(int32_t speaker) const
{
    return getSpeakerInfo(fillIndex<ep::Index>(speaker));
}
ep::StimuliInfo StubHandle::getStimuliInfo(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetStimuliInfo, filler);
}
ep::PinkNoiseInfo StubHandle::getPinkNoiseInfo(const RequestFiller<ep::Variant>& filler) const
{
    return call(&Stub::GetPinkNoiseInfo, filler);
}
ep::PinkNoiseInfo StubHandle::getPinkNoiseInfo(int32_t variant) const
{
    return getPinkNoiseInfo(fillVariant(variant));
}
ep::LogSweepInfo StubHandle::getLogSweepInfo(const RequestFiller<ep::Variant>& filler) const
{
    return call(&Stub::GetLogSweepInfo, filler);
}
ep::LogSweepInfo StubHandle::getLogSweepInfo(int32_t variant) const
{
    return getLogSweepInfo(fillVariant(variant));
}
ep::SlotInfo StubHandle::getSlotInfo(const RequestFiller<ep::Index>& filler) const
{
    return call(&Stub::GetSlotInfo, filler);
}
ep::CellInfo StubHandle::getCellInfo(const RequestFiller<ep::CellIndex>& filler) const
{
    return call(&Stub::GetCellInfo, filler);
}
ep::FIIRInfo StubHandle::getFIIRInfo(const RequestFiller<ep::Variant>& filler) const
{
    return call(&Stub::GetFIIRInfo, filler);
}
ep::FIIRInfo StubHandle::getFIIRInfo(int32_t variant) const
{
    return getFIIRInfo(fillVariant(variant));
}
ep::ZKFIRInfo StubHandle::getZKFIRInfo(const RequestFiller<ep::Variant>& filler) const
{
    return call(&Stub::GetZKFIRInfo, filler);
}
ep::ZKFIRInfo StubHandle::getZKFIRInfo(int32_t variant) const
{
    return getZKFIRInfo(fillVariant(variant));
}
ep::GainInfo StubHandle::getSpeakerGainInfo(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetSpeakerGainInfo, filler);
}
ep::GainInfo StubHandle::getStimuliGainInfo(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetStimuliGainInfo, filler);
}
ep::Gain StubHandle::getSpeakerGain(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetSpeakerGain, filler);
}
ep::StimuliGain StubHandle::getStimuliGain(const RequestFiller<ep::Index>& filler) const
{
    return call(&Stub::GetStimuliGain, filler);
}
ep::StimuliGain StubHandle::getStimuliGain(int32_t channel) const
{
    return getStimuliGain(fillIndex<ep::Index>(channel));
}
void StubHandle::setSpeakerGain(const RequestFiller<ep::Gain>& filler) const
{
    call(&Stub::SetSpeakerGain, filler);
}
void StubHandle::setStimuliGain(const RequestFiller<ep::StimuliGain>& filler) const
{
    call(&Stub::SetStimuliGain, filler);
}
ep::OperationMode StubHandle::getOperationMode(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetOperationMode, filler);
}
void StubHandle::setOperationMode(const RequestFiller<ep::OperationMode>& filler) const
{
    call(&Stub::SetOperationMode, filler);
}
void StubHandle::prepareStimuli(const RequestFiller<ep::StimuliPrepare>& filler) const
{
    call(&Stub::PrepareStimuli, filler);
}
void StubHandle::startStimuli(const RequestFiller<ep::StimuliStart>& filler, const ProgressCallback& onProgress,
    std::chrono::milliseconds limit) const
{
    // A stream takes its limit from the caller, as it may run far longer than a unary call's
    // timeout.
    callWithProgress(&Stub::StartStimuli, filler, onProgress, limit);
}
void StubHandle::startStimuliOld(const RequestFiller<ep::StimuliStart>& filler) const
{
    // The entry is virtual, so this reaches the override in SKStub, which sends a unary call on
    // the StartStimuli path.
    call(&Stub::StartStimuliOld, filler);
}
void StubHandle::stopStimuli(const RequestFiller<ep::Void>& filler) const
{
    call(&Stub::StopStimuli, filler);
}
ep::Progress StubHandle::getStimuliProgress(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetStimuliProgress, filler);
}
ep::StreamingInfo StubHandle::getStreamingInfo(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetStreamingInfo, filler);
}
ep::Index StubHandle::getActiveSlot(const RequestFiller<ep::Void>& filler) const
{
    return call(&Stub::GetActiveSlot, filler);
}
void StubHandle::setActiveSlot(const RequestFiller<ep::Index>& filler) const
{
    call(&Stub::SetActiveSlot, filler);
}
void StubHandle::beginFilterTransfer(const RequestFiller<ep::SlotInfo>& filler) const
{
    call(&Stub::BeginFilterTransfer, filler);
}
void StubHandle::setTransferCell(const RequestFiller<ep::CellIndex>& filler) const
{
    call(&Stub::SetTransferCell, filler);
}
void StubHandle::setCellFIIR(const RequestFiller<ep::FIIR>& filler) const
{
    call(&Stub::SetCellFIIR, filler);
}
void StubHandle::setCellZKFIR(const RequestFiller<ep::ZKFIR>& filler) const
{
    call(&Stub::SetCellZKFIR, filler);
}
void StubHandle::setInputGainDelay(const RequestFiller<ep::GainDelay>& filler) const
{
    call(&Stub::SetInputGainDelay, filler);
}
void StubHandle::endFilterTransfer(
    const RequestFiller<ep::Index>& filler, const ProgressCallback& onProgress, std::chrono::milliseconds limit) const
{
    callWithProgress(&Stub::EndFilterTransfer, filler, onProgress, limit);
}
void StubHandle::deleteSlot(const RequestFiller<ep::Index>& filler) const
{
    call(&Stub::DeleteSlot, filler);
}

// The last colon is taken as the one before the port, so an IPv6 target must carry a port:
// "::1:5000" becomes "[::1]:5000". "host:5000" has a single colon and stays as it is, as does a
// target already in brackets.
std::string channelTarget(const std::string& target)
{
    // "host:port" with an IPv6 literal as host has more than one colon; gRPC reads a target
    // of that form only with the address in brackets.
    const auto lastColon = target.rfind(':');
    // The empty test must stay first, because front() is undefined on an empty string.
    if (target.empty() || target.front() == '[' || lastColon == std::string::npos || target.find(':') == lastColon)
        return target;
    return "[" + target.substr(0, lastColon) + "]" + target.substr(lastColon);
}

StubHandle make_stub(const std::string& target, int32_t timeoutMs)
{
    // gRPC connects lazily, so a handle is returned even when nothing answers at the target; that
    // shows only once a call is made.
    auto channel = grpc::CreateChannel(channelTarget(target), grpc::InsecureChannelCredentials());
    return StubHandle(std::make_unique<SKStub>(channel), timeoutMs);
}

} // namespace kelo::client
