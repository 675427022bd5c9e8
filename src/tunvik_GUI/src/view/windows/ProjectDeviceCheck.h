#pragma once
// The check of a freshly loaded project against the audio devices present: whether the
// project must be rejected, which playback device and capture input it will use, and what the
// user must be told. For a project it takes, it selects devices and opens inputs, and may
// adapt the loaded document's device names to the devices it adopts.
//
// Threading: message thread only.

#include "audio/AudioDeviceInfo.h"
#include "model/HalvoDocument.h"

#include <juce_core/juce_core.h>

#include <cstdint>

struct ProjectDeviceCheck {
    juce::StringArray messages; // one finding per line, in the order found
    bool fail = false; // the project must not replace the current one
    halvo::audio::AudioDeviceInfo chosenDevice; // the playback device the project will use; empty for none
    std::int32_t recordIndex = -1; // the capture input found for the project's record device
};

/** Feature keys the check reads. */
inline constexpr const char* layoutCheckFeature = "868fa757536473e1"; // default on
inline constexpr const char* keepDeviceAttenuationsFeature = "da7e66650187fe7b"; // default off

/**
 * Checks document (a loaded project, not yet current) against the audio manager's devices
 * and the capture manager's inputs. Whether the project is refused is decided before any
 * device is selected or input opened: a refused project changes nothing, and its messages
 * are the reasons (and what else is missing), none about devices it would have used. Stored channel attenuations reach
 * the chosen device only for outputs the device has and only as numbers within its range (0 .. its maximum); anything
 * else is skipped or clamped with a finding of its own.
 */
ProjectDeviceCheck checkProjectDevices(halvo::HalvoDocument& document);

/** "<full-range channels>.<subwoofers>" of a layout of channels channels of which subwoofers are subwoofers. */
juce::String layoutText(std::uint32_t channels, std::uint32_t subwoofers);
