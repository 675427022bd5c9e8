#pragma once

#include "endpoint.grpc.pb.h"
#include "endpoint/client/EndpointRpcs.h"

#include <chrono>
#include <memory>

namespace kelo::client {

/**
 * The client stub of every endpoint call. It behaves as the generated stub in all calls but
 * one: the older stimulus start, StartStimuliOld, goes out as a one-request, one-reply call on
 * the method path of StartStimuli, which is where processors of the older kind listen for it.
 *
 * The generated Stub of this gRPC release is final, so SKStub implements the generated
 * StubInterface and forwards every other call to a generated Stub on the same channel.
 *
 * Threading: no per-call state; any number of threads may call through one SKStub at once.
 */
class SKStub : public kelo::endpoint::EndpointDevice::StubInterface {
public:
    /** Builds the generated stub on channel and registers the StartStimuli path for the override. */
    explicit SKStub(const std::shared_ptr<grpc::ChannelInterface>& channel);
    ~SKStub() override;
    SKStub(const SKStub&) = delete;
    SKStub& operator=(const SKStub&) = delete;

    /** Blocking unary call on "/kelo.endpoint.EndpointDevice/StartStimuli"; returns the call's status unchanged. */
    grpc::Status StartStimuliOld(grpc::ClientContext* context, const kelo::endpoint::StimuliStart& request,
        kelo::endpoint::Void* response) override;

    // Every other blocking call is the generated stub's own.
#define KELO_SKSTUB_BLOCKING(Name, Req, Resp)                                                                          \
    grpc::Status Name(                                                                                                 \
        grpc::ClientContext* context, const kelo::endpoint::Req& request, kelo::endpoint::Resp* response) override     \
    {                                                                                                                  \
        return stub.Name(context, request, response);                                                                  \
    }
#define KELO_SKSTUB_SKIP(Name, Req, Resp)
    KELO_ENDPOINT_UNARY_RPCS(KELO_SKSTUB_BLOCKING, KELO_SKSTUB_SKIP)
#undef KELO_SKSTUB_BLOCKING

    async_interface* async() override
    {
        return stub.async();
    }

    /**
     * False once the channel has given up reaching the processor (it failed to connect, or it
     * is shut down); an idle channel is asked to connect, so that a processor that went away is
     * noticed without a call. Sends no call and takes at most about 2 ms; any thread.
     */
    bool channelReachable() const
    {
        // Without a call under way nothing polls the channel's connection, so a closed one would
        // only be seen by the library's backup poller, seconds later: a short wait for a change
        // of state lets the channel take in what has happened to its connection.
        auto state = channel->GetState(true);
        if (channel->WaitForStateChange(state, std::chrono::system_clock::now() + std::chrono::milliseconds(2)))
            state = channel->GetState(true);
        return state != GRPC_CHANNEL_TRANSIENT_FAILURE && state != GRPC_CHANNEL_SHUTDOWN;
    }

private:
    // The reader, writer and asynchronous entries of every call, forwarded unchanged (the
    // asynchronous StartStimuliOld included: only its blocking form takes the other path).
#define KELO_SKSTUB_ASYNC_UNARY(Name, Req, Resp)                                                                       \
    grpc::ClientAsyncResponseReaderInterface<kelo::endpoint::Resp>* Async##Name##Raw(                                  \
        grpc::ClientContext* context, const kelo::endpoint::Req& request, grpc::CompletionQueue* cq) override          \
    {                                                                                                                  \
        return stub.Async##Name(context, request, cq).release();                                                       \
    }                                                                                                                  \
    grpc::ClientAsyncResponseReaderInterface<kelo::endpoint::Resp>* PrepareAsync##Name##Raw(                           \
        grpc::ClientContext* context, const kelo::endpoint::Req& request, grpc::CompletionQueue* cq) override          \
    {                                                                                                                  \
        return stub.PrepareAsync##Name(context, request, cq).release();                                                \
    }
    KELO_ENDPOINT_UNARY_RPCS(KELO_SKSTUB_ASYNC_UNARY, KELO_SKSTUB_ASYNC_UNARY)
#undef KELO_SKSTUB_ASYNC_UNARY
#undef KELO_SKSTUB_SKIP

#define KELO_SKSTUB_SERVER_STREAMING(Name, Req, Resp)                                                                  \
    grpc::ClientReaderInterface<kelo::endpoint::Resp>* Name##Raw(                                                      \
        grpc::ClientContext* context, const kelo::endpoint::Req& request) override                                     \
    {                                                                                                                  \
        return stub.Name(context, request).release();                                                                  \
    }                                                                                                                  \
    grpc::ClientAsyncReaderInterface<kelo::endpoint::Resp>* Async##Name##Raw(grpc::ClientContext* context,             \
        const kelo::endpoint::Req& request, grpc::CompletionQueue* cq, void* tag) override                             \
    {                                                                                                                  \
        return stub.Async##Name(context, request, cq, tag).release();                                                  \
    }                                                                                                                  \
    grpc::ClientAsyncReaderInterface<kelo::endpoint::Resp>* PrepareAsync##Name##Raw(                                   \
        grpc::ClientContext* context, const kelo::endpoint::Req& request, grpc::CompletionQueue* cq) override          \
    {                                                                                                                  \
        return stub.PrepareAsync##Name(context, request, cq).release();                                                \
    }
    KELO_ENDPOINT_SERVER_STREAMING_RPCS(KELO_SKSTUB_SERVER_STREAMING)
#undef KELO_SKSTUB_SERVER_STREAMING

#define KELO_SKSTUB_BIDI_STREAMING(Name, Req, Resp)                                                                    \
    grpc::ClientReaderWriterInterface<kelo::endpoint::Req, kelo::endpoint::Resp>* Name##Raw(                           \
        grpc::ClientContext* context) override                                                                         \
    {                                                                                                                  \
        return stub.Name(context).release();                                                                           \
    }                                                                                                                  \
    grpc::ClientAsyncReaderWriterInterface<kelo::endpoint::Req, kelo::endpoint::Resp>* Async##Name##Raw(               \
        grpc::ClientContext* context, grpc::CompletionQueue* cq, void* tag) override                                   \
    {                                                                                                                  \
        return stub.Async##Name(context, cq, tag).release();                                                           \
    }                                                                                                                  \
    grpc::ClientAsyncReaderWriterInterface<kelo::endpoint::Req, kelo::endpoint::Resp>* PrepareAsync##Name##Raw(        \
        grpc::ClientContext* context, grpc::CompletionQueue* cq) override                                              \
    {                                                                                                                  \
        return stub.PrepareAsync##Name(context, cq).release();                                                         \
    }
    KELO_ENDPOINT_BIDI_STREAMING_RPCS(KELO_SKSTUB_BIDI_STREAMING)
#undef KELO_SKSTUB_BIDI_STREAMING

    kelo::endpoint::EndpointDevice::Stub stub;
    // A second reference to the channel: the override calls on it directly.
    std::shared_ptr<grpc::ChannelInterface> channel;
    // The StartStimuli path as a one-request, one-reply method, registered with the channel.
    const grpc::internal::RpcMethod startStimuliMethod;
};

} // namespace kelo::client
