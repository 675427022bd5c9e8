#pragma once
// The master volume of the sound card behind an audio device, set by the tool instead of a
// software gain when the card has a mixer control for it. On Linux this is the ALSA simple
// mixer of the card whose name the device's name starts with.

#include <cstdint>
#include <memory>
#include <string>

namespace halvo::audio {

/**
 * One mixer volume control (playback or capture side), opened at construction. A control
 * whose card or mixer element was not found is invalid: owners then use their own software
 * gain and delete it.
 *
 * Threading: one owner thread at a time (the mixer handle is not shared).
 */
class VolumeControl {
public:
    ~VolumeControl();
    VolumeControl(const VolumeControl&) = delete;
    VolumeControl& operator=(const VolumeControl&) = delete;

    /** True when the card was found and a volume element opened. */
    bool isValid() const;
    /** The element's volume as a position 0..1 of its range; 0 for an invalid control. text is not written. */
    float getVolume(char* text, std::uint32_t len) const;
    /** Sets every channel of the element to level (clamped to 0..1 of its range), then its switch to !mute. */
    void setVolume(float level, bool mute);

private:
    friend std::unique_ptr<VolumeControl> createVolumeControl(const std::string&, bool);
    VolumeControl(const std::string& deviceName, bool captureSide);

    struct Impl;
    std::unique_ptr<Impl> impl;
};

/**
 * The volume control of the card whose name begins deviceName (the name a sound-card device
 * shows, such as "HDA Intel PCH, ALC3246 Analog"), on the capture side (true) or the
 * playback side (false): the first of "Master", "PCM", "Speaker", "Headphone" (playback) or
 * "Capture", "Mic" (capture), else the first element with a volume on that side. Invalid
 * when nothing matched; null only when out of memory.
 */
std::unique_ptr<VolumeControl> createVolumeControl(const std::string& deviceName, bool captureSide);

} // namespace halvo::audio
