/*
 * Decides whether a loaded project can be used with the audio devices present and, if so, puts
 * devices to use for it. The early return on check.fail splits the work: before it, devices are
 * only looked up and layouts compared; after it, devices are selected, attenuations are sent and
 * the document's device names may be rewritten. Devices found by name are narrowed to those that
 * fit, and the first of them is chosen. Messages gather throughout, so an accepted project can
 * carry some too.
 */
#include "view/windows/ProjectDeviceCheck.h"

#include "audio/AudioManager.h"
#include "audio/capture/AudioSetup.h"
#include "audio/capture/CaptureManager.h"
#include "model/StringFormatter.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"

#include <cmath>
#include <vector>

using halvo::audio::AudioDeviceInfo;

namespace {

StringFormatter translated(const char* id)
{
    return StringFormatter(juce::translate(id));
}

std::uint32_t countDeviceSubwoofers(const AudioDeviceInfo& device, bool customSystem)
{
    const auto outputs = device.getNumOutputChannels();
    std::uint32_t subwoofers = 0;
    for (std::uint32_t o = 0; o < outputs; ++o)
        if (device.getOutputChannelInfo(customSystem, o, static_cast<std::int32_t>(outputs)).subwoofer)
            ++subwoofers;
    return subwoofers;
}

/**
 * Sends the project's channel attenuations to the device. A stored output the device does
 * not have, or an attenuation that is not a number, would reach the device as an invalid
 * request; such channels are skipped, and values outside the device's range are clamped.
 */
void applyChannelAttenuations(
    halvo::HalvoDocument& document, const AudioDeviceInfo& device, juce::StringArray& messages)
{
    const auto outputs = static_cast<std::int64_t>(device.getNumOutputChannels());
    // A negative maximum would put jlimit's upper limit below its lower one; raising it to 0 keeps
    // the range valid.
    const float maxDb = std::max(0.0f, device.getMaxChannelAttenuation());
    for (std::uint32_t i = 0; i < document.getNumChannels(); ++i) {
        const std::int32_t output = document.getChannelOutput(i);
        if (output < 0)
            continue; // no channel information: nothing was stored
        // Messages count channels from 1 but outputs from 0: with 8 outputs, the first channel
        // stored on output 8 is reported as channel 1, output 8, outputs 0 to 7.
        const auto channel = static_cast<std::int32_t>(i + 1);
        if (output >= outputs) {
            messages.add(
                StringFormatter(juce::translate("- Channel {1}: output {2} does not exist on the playback device "
                                                "(outputs 0 to {3}), its attenuation was not set"))
                    .arg(channel)
                    .arg(output)
                    .arg(static_cast<std::int32_t>(outputs - 1)));
            continue;
        }
        const float attenuation = document.getChannelAttenuation(i);
        // Tested before the clamp because NaN compares false with both limits, so jlimit would let
        // it through.
        if (std::isnan(attenuation)) {
            messages.add(StringFormatter(juce::translate("- Channel {1}: attenuation is not a number, it was not set"))
                             .arg(channel));
            continue;
        }
        // With a maximum of 20 dB, a stored 25.5 becomes 20 and a stored -3 becomes 0, each with a
        // message.
        const float clamped = juce::jlimit(0.0f, maxDb, attenuation);
        if (clamped != attenuation)
            messages.add(
                StringFormatter(juce::translate("- Channel {1}: attenuation {2} dB lies outside the device's range "
                                                "0 to {3} dB, {4} dB was set"))
                    .arg(channel)
                    .arg(juce::String(attenuation, 1))
                    .arg(juce::String(maxDb, 1))
                    .arg(juce::String(clamped, 1)));
        device.setChannelAttenuation(static_cast<std::uint32_t>(output), clamped);
    }
}

} // namespace

// subwoofers must not exceed channels, or the unsigned subtraction wraps to a huge number. 16
// channels with 4 subwoofers give "12.4". Two texts are equal only when both counts are equal,
// which the layout comparison below relies on.
juce::String layoutText(std::uint32_t channels, std::uint32_t subwoofers)
{
    return juce::String(channels - subwoofers) + "." + juce::String(subwoofers);
}

ProjectDeviceCheck checkProjectDevices(halvo::HalvoDocument& document)
{
    ProjectDeviceCheck check;
    auto* audio = halvo::audio::AudioManager::getInstance();
    auto* capture = halvo::audio::CaptureManager::getInstance();
    const bool layoutCheck = static_cast<bool>(FeatureHolder::getFeature(layoutCheckFeature, true));
    const bool customSystem = document.isCustomSystem();
    const std::uint32_t channels = document.getNumChannels();

    // Device names in the project are keys "manufacturer:model"; the user knows the model. A
    // name without a model part (no ':', or nothing after it) is shown whole: an empty name in
    // a message tells the user nothing.
    const auto playbackName = document.getPlaybackDeviceName();
    // Only the first colon separates the parts: "maker:box:2" gives "box:2". The short name is for
    // messages; the device search uses the full key.
    auto model
        = playbackName.containsChar(':') ? playbackName.fromFirstOccurrenceOf(":", false, false) : juce::String();
    if (model.isEmpty())
        model = playbackName;
    // Stays empty for a project without a playback name and for a name no device matches. Only the
    // second case can get past the return below, and only with the layout check off.
    std::vector<AudioDeviceInfo> candidates;
    if (playbackName.isEmpty()) {
        check.messages.add("- No playback device defined in project");
        check.fail = true;
    } else {
        candidates = audio->findDevicesByKey(playbackName);
        if (candidates.empty()) {
            check.messages.add(translated("PlaybackDeviceNotAvailable").arg(model));
            check.fail = check.fail || layoutCheck;
        }
    }

    const auto recordName = document.getRecordDeviceName();
    if (recordName.isEmpty()) {
        check.messages.add(translated("NoRecDeviceInProject"));
        check.fail = true;
    } else {
        // A record device that is named but absent adds a message without refusing the project,
        // unlike an empty name. The index is then -1, and the end of the function tries the
        // current input instead.
        check.recordIndex = capture->indexOfInputDevice(recordName);
        if (check.recordIndex == -1)
            check.messages.add(translated("RecDeviceNotAvailable").arg(recordName));
    }

    // What decides whether the project is taken is found without touching a device: a refused
    // project leaves the devices and inputs as they were.
    std::vector<AudioDeviceInfo> remaining;
    if (!candidates.empty()) {
        std::uint32_t projectSubwoofers = 0;
        for (std::uint32_t i = 0; i < channels; ++i)
            if (document.isSubwoofer(i))
                ++projectSubwoofers;
        const auto projectLayout = layoutText(channels, projectSubwoofers);
        for (const auto& candidate : candidates) {
            const auto outputs = candidate.getNumOutputChannels();
            // Too few outputs rule a device out even with the layout check off. With it off, a
            // 24-output device can take a 16-channel project; with it on, equal layout texts mean
            // equal totals, so it must have exactly 16 outputs.
            if (outputs < channels)
                continue;
            if (layoutCheck && layoutText(outputs, countDeviceSubwoofers(candidate, customSystem)) != projectLayout)
                continue;
            remaining.push_back(candidate);
        }
        if (remaining.empty()) {
            check.messages.add(translated("PlaybackDeviceConfigMismatch").arg(model).arg(projectLayout));
            check.fail = true;
        } else if (layoutCheck) {
            // Equal counts do not prove equal positions: in a "12.4" layout the subwoofers may be
            // channels 0 to 3 in the project and 12 to 15 on the device. The first remaining
            // device is compared because it is the one chosen below, and its output count equals
            // channels here.
            const auto& first = remaining.front();
            for (std::uint32_t i = 0; i < channels; ++i)
                if (document.isSubwoofer(i)
                    != first.getOutputChannelInfo(customSystem, i, static_cast<std::int32_t>(channels)).subwoofer) {
                    check.messages.add(translated("PlaybackDeviceConfigMismatch2"));
                    check.fail = true;
                    break;
                }
        }
    }
    if (check.fail)
        return check;

    // The project is taken: its devices are chosen, selected and set up.
    if (candidates.empty()) {
        // Reached when the named device is absent and the layout check is off. The current device
        // takes over if it has enough outputs and does not lack the project's playback rate; its
        // key then goes into the document so that name and device agree. Otherwise chosenDevice
        // stays empty.
        auto current = audio->getCurrentDevice();
        if (!current.isEmpty()) {
            if (current.getNumOutputChannels() >= channels
                && !current.lacksSampleRate(static_cast<std::int32_t>(document.getPlaybackSampleRate()))) {
                check.messages.add(translated("NewProjectPlaybackDevice").arg(current.getModelName()));
                document.setPlaybackDeviceName(current.getKey());
                check.chosenDevice = current;
            } else {
                audio->setCurrentDevice(0);
            }
        }
    } else {
        check.chosenDevice = remaining.front();
        const auto& chosen = check.chosenDevice;
        // A device whose stream already runs as the project wants it is selected, not refused.
        const bool selected = audio->selectDevice(chosen)
            || (audio->getCurrentDeviceIndex() == audio->indexOfDevice(chosen) && audio->isStreamRunning());
        if (!selected) {
            HALVO_LOG(halvo::log::Warning,
                "Load project: Couldn't find output device '" << chosen.getManufacturer() << ":"
                                                              << chosen.getModelName() << "'");
            check.messages.add(translated("PlaybackDeviceCannotBeOpened").arg(model));
            audio->setCurrentDevice(0);
        } else {
            if (channels > chosen.getNumOutputChannels())
                check.messages.add(translated("PlaybackDeviceChannelMismatch").arg(model));
            // Attenuations go out only once the device is selected. With this feature on, none are
            // sent, so there are no findings about skipped or clamped values either.
            if (!static_cast<bool>(FeatureHolder::getFeature(keepDeviceAttenuationsFeature, false)))
                applyChannelAttenuations(document, chosen, check.messages);
        }
        // Runs only for a record device that was found. A failed validation adds a message but
        // leaves fail and recordIndex alone, so the input is still made current below.
        if (check.recordIndex != -1 && !halvo::audio::validateCaptureDevice(&document, check.recordIndex))
            check.messages.add(translated("RecDeviceCannotBeOpened").arg(recordName));
    }

    if (check.recordIndex != -1) {
        capture->setInputDeviceIndex(check.recordIndex);
    } else if (capture->supportsSampleRate(capture->getInputDeviceIndex(), document.getCaptureSampleRate())) {
        // The current input replaces a missing record device if it supports the project's capture
        // rate. recordIndex stays -1, so the swap shows in the document's record name and the
        // message, not in the index.
        check.messages.add(translated("NewProjectRecDevice").arg(capture->getCurrentInputDeviceName(false)));
        document.setRecordDeviceName(capture->getCurrentInputDeviceName(true));
    } else {
        capture->openInputDevice(-1, 0.0, 0);
    }
    return check;
}
