#pragma once
// Choosing the playback and capture sample rates from what the playback device and the
// capture input offer, what the project's filters are designed for and what its
// measurements were made at; reporting a conflict; opening the chosen capture input and
// recording the choice in the project.

#include "audio/AudioDeviceInfo.h"
#include "model/HalvoDocument.h"

#include <cstdint>

namespace halvo::audio {

enum AudioSetupResult : std::int32_t {
    Ok = 0,
    NotApplicable = 1, // nothing to choose (no document, device or capture input); no message
    PlaybackRateConflict = 2, // the device cannot play at the rate of the project's measurements
    NoCaptureRate = 3, // the capture input supports none of the standard rates
    CaptureOpenFailed = 4,
};

/**
 * The rates for captureIndex (-1 none, -2 the playback device records, else an input of the
 * capture manager) with playbackDevice; the outputs (may be null) are written only for Ok.
 * preferredMaxRate is the highest rate to prefer. May ask an OK/Cancel question (the setting
 * "CaptureSampleRate"). Message thread.
 */
AudioSetupResult querySampleRates(const halvo::HalvoDocument* document, std::int32_t captureIndex,
    const AudioDeviceInfo& playbackDevice, std::uint32_t* captureRateOut, std::uint32_t* playbackRateOut,
    std::uint32_t preferredMaxRate);

/** The message box of results 2, 3 and 4; nothing for the others. Any thread. */
void showAudioSetupError(AudioSetupResult result);

/** querySampleRates with the current device, its box shown; true for Ok. Message thread. */
bool validateCaptureDevice(const halvo::HalvoDocument* document, std::int32_t captureIndex);

/**
 * Chooses the rates, sets the project's and the stream's playback rate, opens the capture
 * input with all its channels, selects channelSelection and records the choice in the
 * project; shows the box of a failure. True for Ok. Message thread.
 */
bool selectCaptureDevice(halvo::HalvoDocument* document, std::int32_t captureIndex, std::uint32_t channelSelection);

} // namespace halvo::audio
