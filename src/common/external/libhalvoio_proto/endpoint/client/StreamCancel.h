#pragma once

#include "endpoint/client/StubHandle.h"

#include <mutex>

namespace kelo::client {

/**
 * One streamed Progress call that another thread can end: cancel() reaches the call's context
 * while it is open, and a call that opens after cancel() ends at once. Unlike
 * StubHandle::cancelStreams() it touches no other stream of the handle, so stopping a stimulus
 * or a filter transfer leaves a running capture alone.
 *
 * Threading: readStream() on one thread at a time; cancel() and isCancelled() from any thread.
 */
class StreamCancel {
public:
    /** Ends the open call (its reads return, its status becomes CANCELLED) or the next one to open. */
    void cancel()
    {
        const std::lock_guard lock(mutex);
        cancelled = true;
        if (context != nullptr)
            context->TryCancel();
    }

    bool isCancelled() const
    {
        const std::lock_guard lock(mutex);
        return cancelled;
    }

    /**
     * As StubHandle::callWithProgress: a fresh context with the deadline now + limit
     * (fail-fast), the request filled, each streamed progress (clamped to 0..1) handed to
     * onProgress until the stream ends or onProgress answers true, which cancels the call.
     * Throws grpc_exception when the final status is not OK (DEADLINE_EXCEEDED when the stream
     * outlived limit, see streamStatus); exceptions of onProgress pass through (the call is
     * cancelled first).
     */
    template <class Request>
    void readStream(const StubHandle& handle, StubHandle::ProgressEntry<Request> entry,
        const StubHandle::RequestFiller<Request>& filler, const StubHandle::ProgressCallback& onProgress,
        std::chrono::milliseconds limit)
    {
        grpc::ClientContext callContext;
        StubHandle::prepareStream(callContext, limit);
        const Registration registration(*this, callContext);
        Request request;
        if (filler)
            filler(request);
        auto reader = (static_cast<StubHandle::StubInterface&>(handle.getStub()).*entry)(&callContext, request);
        kelo::endpoint::Progress reply;
        try {
            while (reader->Read(&reply)) {
                if (onProgress && onProgress(clampProgress(reply.progress()))) {
                    callContext.TryCancel();
                    break;
                }
            }
        } catch (...) {
            callContext.TryCancel();
            reader->Finish();
            throw;
        }
        const grpc::Status status = streamStatus(reader->Finish(), limit);
        if (!status.ok())
            throw grpc_exception(status);
    }

private:
    // Makes the context reachable by cancel() while the call is open.
    class Registration {
    public:
        Registration(StreamCancel& owner_, grpc::ClientContext& context) : owner(owner_)
        {
            const std::lock_guard lock(owner.mutex);
            owner.context = &context;
            if (owner.cancelled)
                context.TryCancel();
        }
        ~Registration()
        {
            const std::lock_guard lock(owner.mutex);
            owner.context = nullptr;
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        StreamCancel& owner;
    };

    mutable std::mutex mutex;
    grpc::ClientContext* context = nullptr;
    bool cancelled = false;
};

} // namespace kelo::client
