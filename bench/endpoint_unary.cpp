// One unary endpoint call through the call handle (fresh context, deadline, fail-fast,
// request filler, reply copy, exception check) beside the same call made on a bare generated
// stub, both against one in-process C++ server on loopback. Time per iteration = one round trip.

#include "endpoint/client/StubHandle.h"

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/server_builder.h>

namespace {

namespace ep = kelo::endpoint;

class GainService final : public ep::EndpointDevice::Service {
    grpc::Status GetSpeakerGain(grpc::ServerContext*, const ep::Void*, ep::Gain* reply) override
    {
        reply->set_gain(-12.0);
        return grpc::Status::OK;
    }
};

struct Server {
    GainService service;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
    Server()
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&service);
        server = builder.BuildAndStart();
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
};

Server& server()
{
    static Server s;
    return s;
}

void BM_HandleUnary(benchmark::State& state)
{
    const auto handle = kelo::client::make_stub(server().target(), 2000);
    for (auto _ : state)
        benchmark::DoNotOptimize(handle.getSpeakerGain().gain());
}
BENCHMARK(BM_HandleUnary)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareStubUnary(benchmark::State& state)
{
    const auto stub
        = ep::EndpointDevice::NewStub(grpc::CreateChannel(server().target(), grpc::InsecureChannelCredentials()));
    for (auto _ : state) {
        grpc::ClientContext context;
        ep::Gain reply;
        if (!stub->GetSpeakerGain(&context, ep::Void(), &reply).ok())
            state.SkipWithError("call failed");
        benchmark::DoNotOptimize(reply.gain());
    }
}
BENCHMARK(BM_BareStubUnary)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
