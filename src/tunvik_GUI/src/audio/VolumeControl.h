#pragma once
// The master volume behind an audio device, set by the tool instead of a software gain when
// the device has one. The sound server's endpoint of that name comes first; the ALSA simple
// mixer of the card whose name the device's name starts with stands in when no sound
// server has it (none runs, or the device is a card that the server does not describe by
// that name). Both answer the virtual audio device library's volume interface.

#include "vadlib/EndpointVolume.h"

#include <memory>
#include <string>

namespace halvo::audio {

/**
 * The ALSA mixer control of the card whose name begins deviceName (the name a sound-card
 * device shows, such as "HDA Intel PCH, ALC3246 Analog"), on the capture side (true) or the
 * playback side (false): the first of "Master", "PCM", "Speaker", "Headphone" (playback) or
 * "Capture", "Mic" (capture), else the first element with a volume on that side. Invalid
 * when nothing matched. The level is a position 0..1 of the element's range; mute is its
 * switch off. The mixer is read when asked, so its callback is kept but never called.
 * Threading: one owner thread at a time (the mixer handle is not shared).
 */
std::unique_ptr<VolumeControl> createMixerVolumeControl(const std::string& deviceName, bool captureSide);

/**
 * The volume control of deviceName: the sound server's sink (playback) or source (capture)
 * whose description contains the name, when it has one; otherwise the card's mixer. Invalid
 * when neither matched; null only when out of memory.
 */
std::unique_ptr<VolumeControl> createVolumeControl(const std::string& deviceName, bool captureSide);

} // namespace halvo::audio
