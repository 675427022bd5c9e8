#include "halvoio_api/TcpDeviceSession.h"

#include "halvoio_api/DeviceImpl.h"
#include "halvoio_api/NetworkTarget.h"

#include "halvoioapi/HalvoIOReports.h"
#include "utils/Utf8Text.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>

namespace halvo::halvoio {

namespace {

constexpr std::uint32_t protocolInfoLimitMs = 1000;
constexpr std::uint32_t reportLimitMs = 2000;
constexpr const char* envelopeMagicHex = "2101FF";

/** Owns the dispatcher (and through it the connection) and the device; the device goes first. */
class LocalDeviceSession : public DeviceSession {
public:
    LocalDeviceSession(std::unique_ptr<::halvoio::DeviceDispatcher> dispatcher_, std::unique_ptr<DeviceImpl> device_)
        : dispatcher(std::move(dispatcher_)), device(std::move(device_))
    {
    }
    ~LocalDeviceSession() override
    {
        // The device's handler must leave the connection before the connection is torn down.
        device.reset();
        dispatcher.reset();
    }
    tunvik_io::Device* getDevice() override { return device.get(); }

private:
    std::unique_ptr<::halvoio::DeviceDispatcher> dispatcher;
    std::unique_ptr<DeviceImpl> device;
};

} // namespace

::halvoio::DeviceManagerRegistry& getDeviceManagerRegistry()
{
    return ::halvoio::DeviceManagerRegistry::instance();
}

std::unique_ptr<DeviceSession> createTcpDeviceSession(
    const std::string& host, std::uint32_t port, const std::string& scanName, juce::PropertySet* settings)
{
    return createTcpDeviceSessionUntil(host, port, scanName, settings, std::chrono::steady_clock::time_point::max());
}

std::unique_ptr<DeviceSession> createTcpDeviceSessionUntil(const std::string& host, std::uint32_t port,
    const std::string& scanName, juce::PropertySet* settings, std::chrono::steady_clock::time_point deadline)
{
    auto root = log4cplus::Logger::getRoot();
    const std::string address = formatTarget(host, port);
    LOG4CPLUS_DEBUG(root, "Connecting to device @ '" << address << "'...");
    const auto left = deadline - std::chrono::steady_clock::now();
    const int connectMs
        = static_cast<int>(std::clamp<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(),
            0, ::halvoio::TcpDeviceConnectionManager::connectTimeoutMs));
    halvo::ipc::Connection* connection
        = getDeviceManagerRegistry().connect(halvo::lenientUtf8ToString("TCP:" + address), connectMs);
    if (connection == nullptr) {
        LOG4CPLUS_ERROR(root, "Connection to device @ '" << halvo::logText(address) << "' failed");
        return nullptr;
    }
    LOG4CPLUS_DEBUG(root, "Connected! Querying ProtocolInfo...");
    const bool timeouts = settings == nullptr || settings->getIntValue(kTcpTimeoutKey, 1) != 0;
    // The connection sequence always waits within its limits: with "Timeout" off a processor
    // that connects and never answers would otherwise hold the device scan for good. The
    // setting governs the device's own operations once it exists.
    auto dispatcher = std::make_unique<::halvoio::DeviceDispatcher>(connection, envelopeMagicHex, true);
    if (deadline != std::chrono::steady_clock::time_point::max())
        dispatcher->limitWaitsUntil(deadline);

    dispatcher->setMessageLimit(::halvoio::defaultMessageLimit);
    ::halvoio::ProtocolInfo protocolInfo;
    if (::halvoio::runQuery(
            *dispatcher, ::halvoio::Request::RequestType_kGetProtocolInfo, 0, protocolInfo, protocolInfoLimitMs)) {
        if (protocolInfo.has_messagelimit())
            dispatcher->setMessageLimit(::halvoio::messageLimitFrom(protocolInfo));
        LOG4CPLUS_DEBUG(root, "Got device protocol info:\n" << protocolInfo.DebugString());
    } else {
        LOG4CPLUS_WARN(root, "Error retrieveing Protocol information");
    }

    LOG4CPLUS_DEBUG(root, "Querying Unit...");
    // A processor with many outputs may describe itself in more than one envelope can hold: the
    // parser drops it, and without its size the failure would read as a processor that is silent.
    auto* envelopes = dynamic_cast<::halvoio::TcpDeviceConnection*>(connection);
    if (envelopes != nullptr)
        (void)envelopes->takeRefusedEnvelopeBytes();
    ::halvoio::Unit unit;
    if (!::halvoio::runQuery(*dispatcher, ::halvoio::Request::RequestType_kGetUnit, 0, unit, reportLimitMs)) {
        const std::int64_t refused = envelopes != nullptr ? envelopes->takeRefusedEnvelopeBytes() : 0;
        if (refused > 0)
            LOG4CPLUS_ERROR(root,
                "Error retrieving Unit information: the processor's Unit information is larger than one message ("
                    << refused << " bytes, at most " << ::halvoio::maxEnvelopeBytes << ")");
        else
            LOG4CPLUS_ERROR(root, "Error retrieving Unit information");
        return nullptr;
    }
    LOG4CPLUS_DEBUG(root, "Got device unit info:\n" << unit.DebugString());
    if (unit.devices_size() == 0) {
        // The device object drives entry 0 of the unit's devices; there is nothing to drive.
        LOG4CPLUS_ERROR(root, "Device @ '" << address << "' reports a unit without devices");
        return nullptr;
    }

    ::halvoio::TopologyInfo topologyInfo;
    if (!::halvoio::runQuery(
            *dispatcher, ::halvoio::Request::RequestType_kGetTopologyInfo, 0, topologyInfo, reportLimitMs)) {
        LOG4CPLUS_ERROR(root, "Error retrieveing Topology information");
        return nullptr;
    }
    LOG4CPLUS_DEBUG(root, "Got device topology info:\n" << topologyInfo.DebugString());

    ::halvoio::StimulusInfo stimulusInfo;
    if (!::halvoio::runQuery(
            *dispatcher, ::halvoio::Request::RequestType_kGetStimulusInfo, 0, stimulusInfo, reportLimitMs)) {
        LOG4CPLUS_ERROR(root, "Error retrieveing Stimulus information");
        return nullptr;
    }
    LOG4CPLUS_DEBUG(root, "Got device stimulus info:\n" << stimulusInfo.DebugString());

    dispatcher->limitWaitsUntil(std::nullopt);
    dispatcher->setTimeoutsEnabled(timeouts);
    auto device
        = std::make_unique<DeviceImpl>(dispatcher.get(), unit, topologyInfo, stimulusInfo, settings, 0, scanName);
    return std::make_unique<LocalDeviceSession>(std::move(dispatcher), std::move(device));
}

} // namespace halvo::halvoio
