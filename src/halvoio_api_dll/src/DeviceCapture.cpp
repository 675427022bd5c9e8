// DeviceImpl: measurement mode, the processor's own stimuli and the capture it streams.

#include "halvoio_api/DeviceImpl.h"

#include "halvoioapi/HalvoIOReports.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace halvo::halvoio {

namespace {

constexpr std::uint32_t startLimitMs = 5000;
constexpr std::uint32_t stimulusInfoLimitMs = 2000;
constexpr std::uint32_t stopLimitMs = 1000;
constexpr std::uint32_t startStimulusLimitMs = 2000;
constexpr std::uint32_t stopStimulusLimitMs = 2000;
constexpr std::uint32_t stimulusStateLimitMs = 500;
constexpr std::int64_t captureLogIntervalMs = 1000;

bool isKnownStimulus(std::int32_t kind)
{
    return kind >= tunvik_io::Stimulus_kSineLogSweep && kind <= tunvik_io::Stimulus_kSubwooferLevelCal;
}

} // namespace

void DeviceImpl::noteCommandFailure(const Outcome& outcome)
{
    if (!outcome.sent) {
        // A message that never left leaves the last error as it was, unless the processor was
        // out of step: that is news to the caller.
        if (outcome.sendResult == ::halvoio::kSendNotInStep)
            setLastError(notSentReason(outcome.sendResult));
        return;
    }
    if (outcome.state == ::halvoio::State_kRejected)
        setLastError(outcome.errorMessage);
    else if (outcome.state == ::halvoio::State_kPending)
        setLastError("Timeout");
}

tunvik_io::EResult DeviceImpl::start(
    std::int32_t rate, const std::int32_t* channels, std::uint32_t count, tunvik_io::ICaptureCallback* capture)
{
    if (std::find(sampleRates.begin(), sampleRates.end(), rate) == sampleRates.end())
        return tunvik_io::Result_kSamplerateNotSupported;
    if (count > getNumOutputChannels())
        return tunvik_io::Result_kNoOfChannelsNotSupported;
    if (channels == nullptr && count > 0)
        return tunvik_io::Result_kParameterNull;
    std::vector<std::uint32_t> outputs;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (channels[i] < 0)
            return tunvik_io::Result_kFailed;
        outputs.push_back(static_cast<std::uint32_t>(channels[i]));
    }
    sampleRate = rate;
    if (::halvoio::isCaptureDevice(unit)) {
        // Installed before the command leaves: the first packet may follow its Acknowledge at once.
        capturedPackets.store(0);
        missingPackets.store(0);
        missingLogged.store(0);
        nextCaptureLogTime.store(juce::Time::currentTimeMillis());
        captureCallback.store(capture, std::memory_order_release);
    }

    ::halvoio::OperationModeInfo mode;
    mode.set_mode(::halvoio::OperationMode_kMeasurement);
    mode.set_samplerate(static_cast<std::uint32_t>(rate));
    const Outcome outcome = command(mode, startLimitMs);
    if (!outcome.acknowledged()) {
        noteCommandFailure(outcome);
        return tunvik_io::Result_kFailed;
    }
    measuring = true;
    startedOutputs = std::move(outputs);

    if (queryStimulus(tunvik_io::Stimulus_kSineLogSweep, static_cast<std::uint32_t>(rate), nullptr, 0)
        != tunvik_io::Result_kSamplerateNotSupported)
        return tunvik_io::Result_kOk;
    // The processor may describe its sweep at the new rate only once it measures at that rate.
    ::halvoio::StimulusInfo renewed;
    std::string errorMessage;
    if (!query(
            ::halvoio::Request::RequestType_kGetStimulusInfo, renewed, stimulusInfoLimitMs, nullptr, &errorMessage)) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Error retrieveing Stimulus information");
        setLastError(errorMessage);
        return tunvik_io::Result_kFailed;
    }
    LOG4CPLUS_DEBUG(log4cplus::Logger::getRoot(), "Got device stimulus info:\n" << renewed.DebugString());
    stimulusInfo.Swap(&renewed);
    return tunvik_io::Result_kOk;
}

bool DeviceImpl::stop()
{
    // Cleared first, so nothing reaches the host after this call even when the processor never answers.
    // The command's handler registers under the connection's lock, which a delivery in progress
    // holds: when the exchange begins, the last packet handed to the old callback is complete.
    captureCallback.store(nullptr, std::memory_order_release);
    measuring = false;
    ::halvoio::OperationModeInfo mode;
    mode.set_mode(::halvoio::OperationMode_kAudition);
    const Outcome outcome = command(mode, stopLimitMs);
    if (outcome.acknowledged())
        return true;
    noteCommandFailure(outcome);
    return false;
}

tunvik_io::EResult DeviceImpl::playStimulus(
    std::int32_t kind, const std::int32_t* channels, std::uint32_t count, tunvik_io::IStimulusCallback*)
{
    if (!isKnownStimulus(kind)) {
        setLastError("Stimulus (" + std::to_string(kind) + ") not supported");
        return tunvik_io::Result_kFailed;
    }
    if (channels == nullptr && count > 0)
        return tunvik_io::Result_kParameterNull;
    if (!measuring) {
        // Without an acknowledged start there is no measurement rate to send with the stimulus.
        setLastError("Stimulus refused: the device is not in measurement mode");
        return tunvik_io::Result_kFailed;
    }
    ::halvoio::StartStimulus message;
    message.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
    message.set_stimulustype(static_cast<::halvoio::Stimulus>(kind));
    message.set_samplerate(static_cast<std::uint32_t>(sampleRate));
    const std::uint32_t sent = std::min<std::uint64_t>(count, 2ull * getNumOutputChannels());
    for (std::uint32_t i = 0; i < sent; ++i) {
        // One numbering towards the processor: the sweep for a channel goes to the output its
        // filter is later downloaded to.
        const std::int32_t position = channels[i];
        if (position < 0 || static_cast<std::size_t>(position) >= startedOutputs.size()) {
            setLastError("Stimulus channel " + std::to_string(position) + " is not in the channel list of "
                + std::to_string(startedOutputs.size()) + " channels");
            return tunvik_io::Result_kFailed;
        }
        message.add_channels(startedOutputs[static_cast<std::size_t>(position)]);
    }
    const Outcome outcome = command(message, startStimulusLimitMs);
    if (outcome.acknowledged())
        return tunvik_io::Result_kOk;
    noteCommandFailure(outcome);
    return tunvik_io::Result_kFailed;
}

void DeviceImpl::stopStimulus()
{
    ::halvoio::StopStimulus message;
    message.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
    command(message, stopStimulusLimitMs);
}

bool DeviceImpl::isStimulusPlaying()
{
    ::halvoio::StimulusState state;
    return query(::halvoio::Request::RequestType_kGetStimulusState, state, stimulusStateLimitMs) && state.isplaying();
}

tunvik_io::EResult DeviceImpl::queryStimulus(std::int32_t kind, std::uint32_t rate, char* buf, std::uint32_t len)
{
    const ::halvoio::Lookup lookup = ::halvoio::stimulusInformation(stimulusInfo, kind, rate);
    switch (lookup.status) {
    case ::halvoio::LookupStatus::ok:
        break;
    case ::halvoio::LookupStatus::samplerateNotSupported:
        return tunvik_io::Result_kSamplerateNotSupported;
    default:
        return tunvik_io::Result_kFailed;
    }
    if (buf != nullptr) {
        // The entry's bytes as the processor sent them, not a re-encoding of them.
        for (const auto& entry : stimulusInfo.stimulusinformation())
            if (static_cast<std::int32_t>(entry.stimulus()) == kind && entry.samplerate() == rate) {
                copyTextToBuffer(entry.information(), buf, len);
                break;
            }
    }
    return tunvik_io::Result_kOk;
}

double DeviceImpl::getLatency()
{
    return static_cast<double>(stimulusInfo.stimuluslatencymilliseconds());
}

void DeviceImpl::handleEvent(const ::halvoio::AudioData& packet)
{
    tunvik_io::ICaptureCallback* callback = captureCallback.load(std::memory_order_acquire);
    if (callback == nullptr)
        return;
    const auto count = static_cast<std::uint32_t>(packet.data_size());
    // An empty packet carries nothing and must not announce a block size of 0.
    if (count == 0)
        return;
    const std::uint64_t delivered = capturedPackets.load(std::memory_order_relaxed);
    if (delivered == 0) {
        callback->onCaptureStarted(count);
    } else if (packet.packetnumber() > nextPacketNumber) {
        // Audio went missing: what follows no longer lines up with what came before. The
        // stream is announced afresh, so that a recording that spans the gap is known to be
        // incomplete instead of being shorter (and shifted) without a word.
        missingPackets.fetch_add(packet.packetnumber() - nextPacketNumber, std::memory_order_relaxed);
        callback->onCaptureStarted(count);
    }
    nextPacketNumber = packet.packetnumber() + 1;
    callback->onCapturedAudio(packet.data().data(), count);
    capturedPackets.store(delivered + 1, std::memory_order_relaxed);

    const std::int64_t now = juce::Time::currentTimeMillis();
    if (now < nextCaptureLogTime.load(std::memory_order_relaxed))
        return;
    nextCaptureLogTime.store(now + captureLogIntervalMs, std::memory_order_relaxed);
    auto root = log4cplus::Logger::getRoot();
    LOG4CPLUS_TRACE(root, "Captured " << (delivered + 1) << " packets");
    const std::uint64_t missing = missingPackets.load(std::memory_order_relaxed);
    if (missing != missingLogged.load(std::memory_order_relaxed)) {
        LOG4CPLUS_WARN(root, "Capture: " << missing << " packets missing (gaps in the packet numbers)");
        missingLogged.store(missing, std::memory_order_relaxed);
    }
}

} // namespace halvo::halvoio
