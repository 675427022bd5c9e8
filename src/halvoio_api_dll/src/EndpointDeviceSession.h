#pragma once
// The factory of the plug-in's device for processors of the gRPC endpoint protocol (the ones
// discovery reports with protocol version 2).

#include "halvoio_api/DeviceSession.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace halvo::halvoio {

/** Setting: milliseconds each one-request call to an endpoint processor may take (default 2000). */
inline constexpr const char* kEndpointTimeoutKey = "Timeout";
/** Setting: a folder that receives "filter.xml", the text of the last filter download. */
inline constexpr const char* kEndpointDumpPathKey = "DumpPath";

/**
 * The set-up of one endpoint device as a whole, however many calls the processor's counts ask
 * for (a processor with 256 speakers and 256 stimuli takes over 500): a set-up that has not
 * completed by then gives no device.
 */
inline constexpr auto kEndpointSetUpBudget = std::chrono::milliseconds(8000);

/**
 * Connects to the processor at host:port, asks it for everything the device keeps (device
 * information, speakers, gain ranges, stimuli and their rates, capture stream) and returns the
 * session that owns the device; nothing when a required call fails, the processor reports a
 * count outside the device's bounds, or the set-up does not complete within
 * kEndpointSetUpBudget (the reason goes to the log). Each call keeps its "Timeout" within that
 * budget ("Timeout" 0: no limit of its own). deviceName is not used: the processor names
 * itself. settings ("halvoio.settings", not owned, may be null) must outlive the session.
 * Blocks the calling thread for the set-up. Destroying the session ends the device within a
 * teardown budget of its own, whatever "Timeout" says.
 */
std::unique_ptr<DeviceSession> createEndpointDeviceSession(
    const std::string& host, std::uint16_t port, const std::string& deviceName, juce::PropertySet* settings);

/**
 * createEndpointDeviceSession whose set-up also ends by deadline (a scan's own budget), when
 * that comes before kEndpointSetUpBudget is over; nothing is left behind when it does not
 * complete.
 */
std::unique_ptr<DeviceSession> createEndpointDeviceSessionUntil(const std::string& host, std::uint16_t port,
    const std::string& deviceName, juce::PropertySet* settings, std::chrono::steady_clock::time_point deadline);

} // namespace halvo::halvoio
