#pragma once

#include "endpoint/client/SKStub.h"
#include "endpoint/client/grpc_exception.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace kelo::client {

/** A streamed progress value as callbacks see it: NaN and values below 0 become 0, above 1 become 1. */
float clampProgress(float progress);

/**
 * The final status of a stream that was given limit: DEADLINE_EXCEEDED carries the text "the
 * processor did not end the call within N s" (the library's own text names no limit); any other
 * status is returned as it is. Pure; any thread.
 */
grpc::Status streamStatus(const grpc::Status& status, std::chrono::milliseconds limit);

/** A duration as the texts of failed calls write it: "60 s", "0.5 s". Pure. */
std::string secondsText(std::chrono::milliseconds duration);

/**
 * The handle of every endpoint call to one processor: the stub and the time limit of each
 * one-request, one-reply call. Unary calls get a deadline of now + timeoutMs (none when
 * timeoutMs <= 0, unless limitCallsUntil gives one), fail fast while the channel cannot
 * connect, and throw grpc_exception on any status but OK. Streamed calls never take
 * timeoutMs: each is given a limit of its own by its caller, so that a processor that keeps a
 * stream open without end does not hold its caller for good.
 *
 * Threading: every call blocks its calling thread; several threads may call through one handle
 * at once (each call has its own context). cancelStreams() and limitCallsUntil() may be called
 * from any thread. The handle must outlive every stream opened through it.
 */
class StubHandle {
public:
    template <class Request> using RequestFiller = std::function<void(Request&)>;
    /** Sees each streamed Progress (progress already clamped); true cancels the call. */
    using ReplyCallback = std::function<bool(const kelo::endpoint::Progress&)>;
    /** Sees the progress value of each streamed Progress (clamped to 0..1); true cancels the call. */
    using ProgressCallback = std::function<bool(float)>;

    using StubInterface = kelo::endpoint::EndpointDevice::StubInterface;
    template <class Request, class Reply>
    using UnaryEntry = grpc::Status (StubInterface::*)(grpc::ClientContext*, const Request&, Reply*);
    template <class Request>
    using ProgressEntry = std::unique_ptr<grpc::ClientReaderInterface<kelo::endpoint::Progress>> (StubInterface::*)(
        grpc::ClientContext*, const Request&);

    StubHandle(std::unique_ptr<SKStub> stub, int32_t timeoutMs);
    ~StubHandle();
    StubHandle(StubHandle&&) noexcept;
    StubHandle& operator=(StubHandle&&) noexcept;
    StubHandle(const StubHandle&) = delete;
    StubHandle& operator=(const StubHandle&) = delete;

    /** The stub every call goes through, for calls the handle has no member for. Never null on a live handle. */
    SKStub& getStub() const { return *stub; }
    int32_t getTimeoutMs() const { return timeoutMs; }

    /**
     * Until called again with nothing, every unary call that starts ends by `end` at the latest,
     * whatever timeoutMs says (also when it is 0); one that starts after `end` fails at once with
     * DEADLINE_EXCEEDED. One budget for a series of calls, such as a device's set-up or its
     * teardown. Streams are not touched. Any thread.
     */
    void limitCallsUntil(std::optional<std::chrono::steady_clock::time_point> end) const;

    /**
     * Unary form: a fresh context (deadline as above, fail-fast), a default request handed to
     * filler when it is set, one blocking call. Returns the reply; throws grpc_exception on a
     * status other than OK.
     */
    template <class Request, class Reply>
    Reply call(UnaryEntry<Request, Reply> entry, const std::type_identity_t<RequestFiller<Request>>& filler) const
    {
        grpc::ClientContext context;
        prepareUnary(context);
        Request request;
        if (filler)
            filler(request);
        Reply reply;
        const grpc::Status status = (static_cast<StubInterface&>(*stub).*entry)(&context, request, &reply);
        if (!status.ok())
            throw grpc_exception(status);
        return reply;
    }

    /**
     * Streamed form: a fresh context with the deadline now + limit (fail-fast), the request
     * filled as in call(), then every reply handed to onReply until the stream ends or onReply
     * answers true, which cancels the call. Throws grpc_exception when the final status is not
     * OK (a cancel asked for by onReply or by cancelStreams() normally ends in code 1,
     * CANCELLED; a stream still open after limit in code 4, DEADLINE_EXCEEDED, see streamStatus).
     */
    template <class Request>
    void readStream(ProgressEntry<Request> entry, const std::type_identity_t<RequestFiller<Request>>& filler,
        const ReplyCallback& onReply, std::chrono::milliseconds limit) const
    {
        grpc::ClientContext context;
        prepareStream(context, limit);
        const OpenStream registration(*this, context);
        Request request;
        if (filler)
            filler(request);
        auto reader = (static_cast<StubInterface&>(*stub).*entry)(&context, request);
        kelo::endpoint::Progress reply;
        while (reader->Read(&reply)) {
            reply.set_progress(clampProgress(reply.progress()));
            if (onReply && onReply(reply)) {
                context.TryCancel();
                break;
            }
        }
        const grpc::Status status = streamStatus(reader->Finish(), limit);
        if (!status.ok())
            throw grpc_exception(status);
    }

    /** readStream() for callers that want only the progress value. */
    template <class Request>
    void callWithProgress(ProgressEntry<Request> entry, const std::type_identity_t<RequestFiller<Request>>& filler,
        const ProgressCallback& onProgress, std::chrono::milliseconds limit) const
    {
        readStream(entry, filler, progressAdapter(onProgress), limit);
    }

    /** Cancels every stream open on this handle at this moment, from any thread; their reads return at once. */
    void cancelStreams() const;

    /** A progress stream's context as the handle prepares it: fail-fast, deadline now + limit (at least 1 ms). */
    static void prepareStream(grpc::ClientContext& context, std::chrono::milliseconds limit);

    /**
     * The bidirectional StartStreaming conversation, opened with a context of its own (no
     * deadline, fail-fast: a capture lasts as long as its user wants) that cancelStreams() and
     * cancel() reach. A processor that falls silent is not waited for: when no block has been
     * read for the silence limit given to openStreaming, the conversation is cancelled and
     * finish() answers DEADLINE_EXCEEDED with the text "no audio from the processor for N s".
     * Destroying it cancels and finishes a conversation that was not finished.
     */
    class StreamingCall {
    public:
        ~StreamingCall();
        StreamingCall(StreamingCall&&) noexcept;
        StreamingCall& operator=(StreamingCall&&) = delete;
        StreamingCall(const StreamingCall&) = delete;
        StreamingCall& operator=(const StreamingCall&) = delete;

        /** One block each way; false once the stream has ended. Only the owning thread. */
        bool write(const kelo::endpoint::AudioBuffers& block);
        bool read(kelo::endpoint::AudioBuffers* block);
        /** Ends the call from any thread; a read in progress returns false. */
        void cancel();
        /** Final status (CANCELLED after a cancel, DEADLINE_EXCEEDED after silence); call once, after the last read. */
        grpc::Status finish();

    private:
        friend class StubHandle;
        StreamingCall(const StubHandle& handle, std::chrono::milliseconds silenceLimit);
        struct State;
        std::unique_ptr<State> state;
    };
    /** Opens StartStreaming; silenceLimit (above 0) is the longest wait for the next block, the first one included. */
    StreamingCall openStreaming(std::chrono::milliseconds silenceLimit) const;

    // The operations the tool makes, in the order of the service.
    kelo::endpoint::DeviceInfo getDeviceInfo(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    kelo::endpoint::FIR getMicFilter(const RequestFiller<kelo::endpoint::Index>& filler = {}) const;
    kelo::endpoint::SpeakerInfo getSpeakerInfo(const RequestFiller<kelo::endpoint::Index>& filler = {}) const;
    kelo::endpoint::SpeakerInfo getSpeakerInfo(int32_t speaker) const;
    kelo::endpoint::StimuliInfo getStimuliInfo(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    kelo::endpoint::PinkNoiseInfo getPinkNoiseInfo(const RequestFiller<kelo::endpoint::Variant>& filler = {}) const;
    kelo::endpoint::PinkNoiseInfo getPinkNoiseInfo(int32_t variant) const;
    kelo::endpoint::LogSweepInfo getLogSweepInfo(const RequestFiller<kelo::endpoint::Variant>& filler = {}) const;
    kelo::endpoint::LogSweepInfo getLogSweepInfo(int32_t variant) const;
    kelo::endpoint::SlotInfo getSlotInfo(const RequestFiller<kelo::endpoint::Index>& filler = {}) const;
    kelo::endpoint::CellInfo getCellInfo(const RequestFiller<kelo::endpoint::CellIndex>& filler = {}) const;
    kelo::endpoint::FIIRInfo getFIIRInfo(const RequestFiller<kelo::endpoint::Variant>& filler = {}) const;
    kelo::endpoint::FIIRInfo getFIIRInfo(int32_t variant) const;
    kelo::endpoint::ZKFIRInfo getZKFIRInfo(const RequestFiller<kelo::endpoint::Variant>& filler = {}) const;
    kelo::endpoint::ZKFIRInfo getZKFIRInfo(int32_t variant) const;
    kelo::endpoint::GainInfo getSpeakerGainInfo(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    kelo::endpoint::GainInfo getStimuliGainInfo(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    kelo::endpoint::Gain getSpeakerGain(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    kelo::endpoint::StimuliGain getStimuliGain(const RequestFiller<kelo::endpoint::Index>& filler = {}) const;
    kelo::endpoint::StimuliGain getStimuliGain(int32_t channel) const;
    void setSpeakerGain(const RequestFiller<kelo::endpoint::Gain>& filler = {}) const;
    void setStimuliGain(const RequestFiller<kelo::endpoint::StimuliGain>& filler = {}) const;
    kelo::endpoint::OperationMode getOperationMode(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    void setOperationMode(const RequestFiller<kelo::endpoint::OperationMode>& filler = {}) const;
    void prepareStimuli(const RequestFiller<kelo::endpoint::StimuliPrepare>& filler = {}) const;
    void startStimuli(const RequestFiller<kelo::endpoint::StimuliStart>& filler, const ProgressCallback& onProgress,
        std::chrono::milliseconds limit) const;
    void startStimuliOld(const RequestFiller<kelo::endpoint::StimuliStart>& filler = {}) const;
    void stopStimuli(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    kelo::endpoint::Progress getStimuliProgress(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    kelo::endpoint::StreamingInfo getStreamingInfo(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    kelo::endpoint::Index getActiveSlot(const RequestFiller<kelo::endpoint::Void>& filler = {}) const;
    void setActiveSlot(const RequestFiller<kelo::endpoint::Index>& filler = {}) const;
    void beginFilterTransfer(const RequestFiller<kelo::endpoint::SlotInfo>& filler = {}) const;
    void setTransferCell(const RequestFiller<kelo::endpoint::CellIndex>& filler = {}) const;
    void setCellFIIR(const RequestFiller<kelo::endpoint::FIIR>& filler = {}) const;
    void setCellZKFIR(const RequestFiller<kelo::endpoint::ZKFIR>& filler = {}) const;
    void setInputGainDelay(const RequestFiller<kelo::endpoint::GainDelay>& filler = {}) const;
    void endFilterTransfer(const RequestFiller<kelo::endpoint::Index>& filler, const ProgressCallback& onProgress,
        std::chrono::milliseconds limit) const;
    void deleteSlot(const RequestFiller<kelo::endpoint::Index>& filler = {}) const;

private:
    struct Shared;
    // Keeps a stream's context reachable by cancelStreams() while the stream is open.
    class OpenStream {
    public:
        OpenStream(const StubHandle& handle, grpc::ClientContext& context);
        ~OpenStream();
        OpenStream(const OpenStream&) = delete;
        OpenStream& operator=(const OpenStream&) = delete;

    private:
        Shared* shared;
        grpc::ClientContext* context;
    };

    /** Sets a unary call's deadline and fail-fast; throws DEADLINE_EXCEEDED once the limitCallsUntil budget is spent.
     */
    void prepareUnary(grpc::ClientContext& context) const;
    static ReplyCallback progressAdapter(const ProgressCallback& onProgress);

    std::unique_ptr<SKStub> stub;
    int32_t timeoutMs = 0;
    std::unique_ptr<Shared> shared; // on the heap: the handle moves, its open streams and limit stay put
};

/**
 * Opens an insecure channel to target ("host:port"; a bare IPv6 literal with its port is written
 * "[addr]:port") with no channel arguments and returns the handle on a new SKStub. Does not
 * contact the processor: an unreachable address fails on the first call, not here.
 */
StubHandle make_stub(const std::string& target, int32_t timeoutMs);

/** The channel target for target as make_stub uses it (brackets a bare IPv6 literal before its port). Pure. */
std::string channelTarget(const std::string& target);

} // namespace kelo::client
