#pragma once
// Small endpoint helpers: loudspeaker names to channel positions, and the system version
// and legacy default-device queries, which on this platform answer as a current system.

#include <cstdint>
#include <string>

namespace halvo::vad {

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
