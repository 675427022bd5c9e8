// The one place where the client reaches below the generated code into grpc::internal: the
// override of StartStimuliOld needs its own method descriptor and a plain blocking call on it.
#include "endpoint/client/SKStub.h"

#include <grpcpp/impl/client_unary_call.h>

namespace kelo::client {

namespace {
const char* const startStimuliPath = "/kelo.endpoint.EndpointDevice/StartStimuli";
}

SKStub::SKStub(const std::shared_ptr<grpc::ChannelInterface>& channel_)
    : stub(channel_),
      channel(channel_),
      startStimuliMethod(startStimuliPath, grpc::internal::RpcMethod::NORMAL_RPC, channel_)
{
}

SKStub::~SKStub() = default;

grpc::Status SKStub::StartStimuliOld(
    grpc::ClientContext* context, const kelo::endpoint::StimuliStart& request, kelo::endpoint::Void* response)
{
    return grpc::internal::BlockingUnaryCall<kelo::endpoint::StimuliStart, kelo::endpoint::Void,
        grpc::protobuf::MessageLite, grpc::protobuf::MessageLite>(
        channel.get(), startStimuliMethod, context, request, response);
}

} // namespace kelo::client
