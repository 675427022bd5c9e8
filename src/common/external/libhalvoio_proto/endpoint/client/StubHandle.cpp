#include "endpoint/client/StubHandle.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace kelo::client {

namespace ep = kelo::endpoint;
using Stub = ep::EndpointDevice::StubInterface;

float clampProgress(float progress)
{
    if (std::isnan(progress) || progress < 0.0f)
        return 0.0f;
    return std::min(progress, 1.0f);
}

// The contexts of the streams open at this moment. The mutex is held while a context is
// cancelled and while it is taken out, so a stream never frees its context under a cancel.
struct StubHandle::Streams {
    std::mutex mutex;
    std::vector<grpc::ClientContext*> open;
};

StubHandle::OpenStream::OpenStream(const StubHandle& handle, grpc::ClientContext& context_)
    : streams(handle.streams.get()), context(&context_)
{
    const std::lock_guard lock(streams->mutex);
    streams->open.push_back(context);
}

StubHandle::OpenStream::~OpenStream()
{
    const std::lock_guard lock(streams->mutex);
    std::erase(streams->open, context);
}

StubHandle::StubHandle(std::unique_ptr<SKStub> stub_, int32_t timeoutMs_)
    : stub(std::move(stub_)), timeoutMs(timeoutMs_), streams(std::make_unique<Streams>())
{
}

StubHandle::~StubHandle() = default;
StubHandle::StubHandle(StubHandle&&) noexcept = default;
StubHandle& StubHandle::operator=(StubHandle&&) noexcept = default;

void StubHandle::cancelStreams() const
{
    const std::lock_guard lock(streams->mutex);
    for (grpc::ClientContext* context : streams->open)
        context->TryCancel();
}

void StubHandle::prepareUnary(grpc::ClientContext& context) const
{
    if (timeoutMs > 0)
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs));
    context.set_wait_for_ready(false);
}

void StubHandle::prepareStream(grpc::ClientContext& context)
{
    context.set_wait_for_ready(false);
}

StubHandle::ReplyCallback StubHandle::progressAdapter(const ProgressCallback& onProgress)
{
    if (!onProgress)
        return {};
    return [&onProgress](const ep::Progress& reply) { return onProgress(reply.progress()); };
}

struct StubHandle::StreamingCall::State {
    grpc::ClientContext context;
    std::optional<OpenStream> registration;
    std::unique_ptr<grpc::ClientReaderWriterInterface<ep::AudioBuffers, ep::AudioBuffers>> stream;
    bool finished = false;
};

StubHandle::StreamingCall::StreamingCall(const StubHandle& handle) : state(std::make_unique<State>())
{
    prepareStream(state->context);
    state->registration.emplace(handle, state->context);
    state->stream = handle.stub->StartStreaming(&state->context);
}

StubHandle::StreamingCall::StreamingCall(StreamingCall&&) noexcept = default;

StubHandle::StreamingCall::~StreamingCall()
{
    if (state && !state->finished) {
        state->context.TryCancel();
        state->stream->Finish();
    }
}

bool StubHandle::StreamingCall::write(const ep::AudioBuffers& block)
{
    return state->stream->Write(block);
}

bool StubHandle::StreamingCall::read(ep::AudioBuffers* block)
{
    return state->stream->Read(block);
}

void StubHandle::StreamingCall::cancel()
{
    state->context.TryCancel();
}

grpc::Status StubHandle::StreamingCall::finish()
{
    state->finished = true;
    return state->stream->Finish();
}

StubHandle::StreamingCall StubHandle::openStreaming() const
{
    return StreamingCall(*this);
}

namespace {
template <class Request> StubHandle::RequestFiller<Request> fillIndex(int32_t i)
{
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
void StubHandle::startStimuli(const RequestFiller<ep::StimuliStart>& filler, const ProgressCallback& onProgress) const
{
    callWithProgress(&Stub::StartStimuli, filler, onProgress);
}
void StubHandle::startStimuliOld(const RequestFiller<ep::StimuliStart>& filler) const
{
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
void StubHandle::endFilterTransfer(const RequestFiller<ep::Index>& filler, const ProgressCallback& onProgress) const
{
    callWithProgress(&Stub::EndFilterTransfer, filler, onProgress);
}
void StubHandle::deleteSlot(const RequestFiller<ep::Index>& filler) const
{
    call(&Stub::DeleteSlot, filler);
}

std::string channelTarget(const std::string& target)
{
    // "host:port" with an IPv6 literal as host has more than one colon; gRPC reads a target
    // of that form only with the address in brackets.
    const auto lastColon = target.rfind(':');
    if (target.empty() || target.front() == '[' || lastColon == std::string::npos || target.find(':') == lastColon)
        return target;
    return "[" + target.substr(0, lastColon) + "]" + target.substr(lastColon);
}

StubHandle make_stub(const std::string& target, int32_t timeoutMs)
{
    auto channel = grpc::CreateChannel(channelTarget(target), grpc::InsecureChannelCredentials());
    return StubHandle(std::make_unique<SKStub>(channel), timeoutMs);
}

} // namespace kelo::client
