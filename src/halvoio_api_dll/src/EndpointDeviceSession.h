#pragma once
// The factory of the plug-in's device for processors of the gRPC endpoint protocol (the ones
// discovery reports with protocol version 2).

#include "halvoio_api/DeviceSession.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

namespace halvo::halvoio {

/** Setting: milliseconds each one-request call to an endpoint processor may take (default 2000). */
inline constexpr const char* kEndpointTimeoutKey = "Timeout";
/** Setting: a folder that receives "filter.xml", the text of the last filter download. */
inline constexpr const char* kEndpointDumpPathKey = "DumpPath";

/**
 * Connects to the processor at host:port, asks it for everything the device keeps (device
 * information, speakers, gain ranges, stimuli and their rates, capture stream) and returns the
 * session that owns the device; nothing when a required call fails or the processor reports a
 * count outside the device's bounds (the reason goes to the log). deviceName is not used: the
 * processor names itself. settings ("halvoio.settings", not owned, may be null) must outlive
 * the session. Blocks the calling thread for the calls (each within "Timeout").
 */
std::unique_ptr<DeviceSession> createEndpointDeviceSession(
    const std::string& host, std::uint16_t port, const std::string& deviceName, juce::PropertySet* settings);

} // namespace halvo::halvoio
