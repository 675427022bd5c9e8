#pragma once
// The master volume and mute of one sound-server endpoint (a sink for playback, a source
// for capture), chosen by its description, and the changes others make to it.

#include <functional>
#include <memory>
#include <string>

namespace halvo::audio {

/**
 * One endpoint's volume (this library's controls of the sound server's endpoints; the
 * sound-card device's mixer fallback answers the same interface). Here the level is the
 * endpoint's volume as a linear fraction of its nominal (100 %) volume: 0.5 shows as 50 %.
 * Changes made through any control of this process never reach a callback; changes made by
 * others reach it once each.
 *
 * Threading: the owner's thread calls everything but the callback, which runs on the
 * control's event thread. setCallback and the delivery never overlap, and the destructor
 * stops the delivery before the callback is freed.
 */
class VolumeControl {
public:
    virtual ~VolumeControl() = default;
    /** An endpoint was found and its change notification is registered. */
    virtual bool isValid() const = 0;
    /** Sets the volume (0..1, clamped) and the mute state, as this process's own change. */
    virtual void setVolume(float level, bool mute) = 0;
    /** The volume 0..1; 0 when the query fails. */
    virtual float getVolume() const = 0;
    /** The mute state; false when the query fails. */
    virtual bool isMuted() const = 0;
    /** Replaces the callback of changes made by others. */
    virtual void setCallback(std::function<void(float level, bool mute)> callback) = 0;
};

} // namespace halvo::audio

namespace halvo::vad {

using audio::VolumeControl;

/**
 * A control of the first sink (capture false) or source (capture true) whose description
 * contains `name`, letter case ignored; an empty name chooses the first. Never null: a
 * control without sound server or matching endpoint is invalid.
 */
std::unique_ptr<VolumeControl> createVolumeControl(const std::string& name, bool capture);

/**
 * The description of the default sink (capture false) or source (capture true); false when
 * there is no sound server, no default or no answer within a few seconds.
 */
bool defaultEndpointDescription(bool capture, std::string& description);

} // namespace halvo::vad
