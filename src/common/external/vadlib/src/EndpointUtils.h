#pragma once
// Small endpoint helpers: text properties of the sound server's endpoints, loudspeaker
// names to channel positions, and the system version and legacy default-device queries,
// which on this platform answer as a current system.

#include <cstdint>
#include <string>

namespace halvo::vad {

/**
 * An endpoint of the sound server: a sink (capture false) or a source (capture true), by
 * its name. The server keeps sinks and sources in one namespace, so a name alone is also
 * an endpoint id.
 */
struct EndpointDevice {
    std::string name;
    bool capture = false;
};

/** Result codes of getDeviceProperty: 0, or the negative error of the read. */
inline constexpr int kPropertyOk = 0;
inline constexpr int kPropertyNoServer = -1; // no sound server answered in time
inline constexpr int kPropertyNoEndpoint = -2; // no endpoint of that name
inline constexpr int kPropertyNoValue = -3; // the endpoint has no such property

/**
 * The text property `key` (a property-list key such as "device.description") of the sink
 * or source named `endpointId`; empty on any failure or when the property is empty.
 */
std::wstring getEndpointStringProperty(const std::wstring& key, const std::wstring& endpointId);

/**
 * Writes the text property `key` of the endpoint `endpointId`; true when the endpoint now
 * holds `value`. The sound server lets clients write only an endpoint's description
 * ("device.description"), and only through its device manager module; any other key, a
 * server without that module, an unknown endpoint or an empty value gives false.
 */
bool setEndpointStringProperty(const std::wstring& key, const std::wstring& endpointId, const std::wstring& value);

/** Reads the text property `key` of `device` into `value`; kPropertyOk or a negative code. */
int getDeviceProperty(const EndpointDevice& device, const std::wstring& key, std::wstring& value);

/**
 * Channel positions that the loudspeaker `name` (letter case ignored) occupies in a stream
 * of `channels` channels. A name stands for its whole group ("Left" gives 0x3 in stereo);
 * positions are counted in the stream's layout (2: 0x3, 4: 0x33, 6: 0x3F, 8: 0xFF), so a
 * group outside the layout, an unknown name or a channel count without a layout (0, 1, 3,
 * 5, 7 and anything above 8) gives 0.
 */
std::uint32_t speakerNameToChannelMask(const std::wstring& name, std::uint32_t channels);

/**
 * Version test by kind: 0 at least 5.1, 1 major above 5, 2 at least 6.1; any other kind
 * false. This platform reports itself as version 10.0, so kinds 0 to 2 hold.
 */
bool isWindowsVersionAtLeast(int kind);

/** The legacy default playback device exists only before version 6.0: always false here. */
bool isDefaultPlaybackDevice(const std::wstring& name);

/** As isDefaultPlaybackDevice: always false, nothing is written. */
bool setDefaultPlaybackDevice(const std::wstring& name);

} // namespace halvo::vad
