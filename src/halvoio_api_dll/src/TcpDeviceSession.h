#pragma once
// The factory of the plug-in's device for processors of the TCP device protocol (the ones
// discovery reports with protocol version 1): it connects, runs the connection sequence
// (protocol information, unit, topologies, stimuli) and hands out the session that owns the
// dispatcher with its connection and the device.

#include "halvoio_api/DeviceSession.h"

#include "halvoioapi/TcpDeviceConnection.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace halvo::halvoio {

/** The process-wide connection registry (scanner type 0, magic 21 01 FF); created on first use, any thread. */
::halvoio::DeviceManagerRegistry& getDeviceManagerRegistry();

/**
 * Connects to the processor at host:port and queries it; the session owning the device, or
 * nothing when the connection fails, the processor does not answer the unit, topology or
 * stimulus query (within 2000 ms each while "Timeout" is on), or its unit lists no device.
 * scanName stands in for an empty device name. settings ("halvoio.settings", not owned, may
 * be null) must outlive the session. Blocks the caller for the whole sequence.
 */
std::unique_ptr<DeviceSession> createTcpDeviceSession(
    const std::string& host, std::uint32_t port, const std::string& scanName, juce::PropertySet* settings);

/**
 * createTcpDeviceSession whose connection and sequence also end by deadline (a scan's own
 * budget): a wait that would last past it is cut there, and a sequence that does not complete
 * gives no device and leaves no connection behind.
 */
std::unique_ptr<DeviceSession> createTcpDeviceSessionUntil(const std::string& host, std::uint32_t port,
    const std::string& scanName, juce::PropertySet* settings, std::chrono::steady_clock::time_point deadline);

} // namespace halvo::halvoio
