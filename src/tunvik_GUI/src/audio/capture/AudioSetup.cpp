/*
 * Picks a playback and a capture sample rate that suit the devices, the project's filters and its
 * existing measurements, then opens the chosen input with them. The choice works on ascending rate
 * lists that are narrowed step by step, first by measurements or a setting, then by what both
 * sides share, then by the filter designs. Checking a device runs the same choice but throws the
 * rates away, while selecting one goes on to change the project, the playback stream and the
 * capture manager. Failures travel as a result code that is turned into a message box at the end.
 */
#include "audio/capture/AudioSetup.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/StandardSampleRates.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/Settings.h"

#include <algorithm>
#include <set>

namespace halvo::audio {

namespace {

using Rates = std::vector<std::uint32_t>;

// Sorting and removing duplicates is what lets intersect work and lets front and back be read as
// the lowest and highest rate.
Rates ascending(Rates rates)
{
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

// Both lists must be ascending, as std::set_intersection requires; the result is ascending too and
// may be empty.
Rates intersect(const Rates& a, const Rates& b)
{
    Rates out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

/** The highest rate not above preferredMax, or the lowest when all are above it. Non-empty input. */
std::uint32_t chooseRate(const Rates& rates, std::uint32_t preferredMax)
{
    // With a limit of 48000, {44100, 48000, 96000} gives 48000 and {88200, 96000} gives 88200. The
    // loop stops at the first rate above the limit, so the list must be ascending.
    std::uint32_t chosen = rates.front();
    for (std::size_t i = 1; i < rates.size() && rates[i] <= preferredMax; ++i)
        chosen = rates[i];
    return chosen;
}

// A missing setting reads as 0, which both uses below take as "not forced".
int intSetting(const char* key)
{
    return SettingsManager::Props::getInstance()->getUserSettings()->getIntValue(key, 0);
}

} // namespace

AudioSetupResult querySampleRates(const halvo::HalvoDocument* document, std::int32_t captureIndex,
    const AudioDeviceInfo& playbackDevice, std::uint32_t* captureRateOut, std::uint32_t* playbackRateOut,
    std::uint32_t preferredMaxRate)
{
    if (document == nullptr || playbackDevice.isEmpty())
        return NotApplicable;
    Rates playbackRates;
    // Values of 0 or less are dropped before the cast, since -1 would turn into 4294967295 and
    // look like a very high rate.
    for (const std::int32_t rate : playbackDevice.getSampleRates())
        if (rate > 0)
            playbackRates.push_back(static_cast<std::uint32_t>(rate));
    // Devices may list their rates in any order; the intersections need ascending lists.
    playbackRates = ascending(playbackRates);
    const Rates designRates = ascending(document->getDesignSampleRates());
    if (captureIndex == -1 || playbackRates.empty())
        return NotApplicable;

    Rates captureRates;
    // The playback device records as well, so both sides start from one list and are sure to
    // overlap unless the list is narrowed below.
    if (captureIndex == -2) {
        captureRates = playbackRates;
    } else {
        auto* capture = CaptureManager::getInstance();
        // The standard rates are tried in ascending order, which leaves captureRates sorted for
        // intersect and for the front and back used later.
        for (const std::uint32_t rate : ascending(getStandardSampleRates()))
            if (capture->supportsSampleRate(captureIndex, static_cast<double>(rate)))
                captureRates.push_back(rate);
        if (captureRates.empty()) {
            HALVO_LOG(halvo::log::Error, "querySampleRates: Capture device supports NO system samplerate");
            return NoCaptureRate;
        }
    }

    // Existing measurements outrank the "PlaybackSampleRate" setting: the setting is read only in
    // the branch for a project without them.
    if (document->hasMeasurements()) {
        const std::uint32_t projectRate = document->getPlaybackSampleRate();
        if (std::find(playbackRates.begin(), playbackRates.end(), projectRate) == playbackRates.end()) {
            HALVO_LOG(halvo::log::Error,
                "querySampleRates: Playback device does not support current document playback rate!");
            return PlaybackRateConflict;
        }
        HALVO_LOG(halvo::log::Info,
            "querySampleRates: Document has measurements, limiting render rates to sample rate " << projectRate);
        playbackRates = {projectRate};
    } else if (const int forced = intSetting("PlaybackSampleRate"); forced > 0) {
        playbackRates = {static_cast<std::uint32_t>(forced)};
    }

    std::uint32_t captureRate = 0, playbackRate = 0;
    Rates common = intersect(captureRates, playbackRates);
    if (!common.empty()) {
        HALVO_LOG(halvo::log::Trace, "querySampleRates: Capture & render rates overlap");
        // Rates that the filters are designed for are preferred, not required; with none among the
        // common rates, the whole common list stays. For example, common {44100, 48000, 96000} and
        // designs {48000} leave 48000.
        if (auto designed = intersect(common, designRates); !designed.empty())
            common = designed;
        captureRate = playbackRate = chooseRate(common, preferredMaxRate);
        HALVO_LOG(halvo::log::Trace, "querySampleRates: Capture & render rate = " << captureRate << " Hz selected");
    } else {
        HALVO_LOG(halvo::log::Trace, "querySampleRates: No intersection between capture and playback rates");
        const std::uint32_t highestCapture = captureRates.back();
        // Read before the design rates narrow the list, so the comparison below uses the lowest
        // rate that playback still allowed at this point.
        const std::uint32_t lowestPlayback = playbackRates.front();
        if (auto designed = intersect(playbackRates, designRates); !designed.empty())
            playbackRates = designed;
        playbackRate = chooseRate(playbackRates, preferredMaxRate);
        // Capture {16000, 32000} against playback {44100} takes 32000, the nearest from below;
        // capture {88200, 96000} against {48000} takes 88200, the nearest from above.
        captureRate = highestCapture < lowestPlayback ? highestCapture : captureRates.front();
    }

    // The forced rate applies just to a separate input that supports it. An input of -2 shares the
    // playback device's stream and keeps the chosen rate. Cancel keeps it too.
    const int forcedCapture = intSetting("CaptureSampleRate");
    if (captureIndex != -2 && forcedCapture > 0
        && std::find(captureRates.begin(), captureRates.end(), static_cast<std::uint32_t>(forcedCapture))
            != captureRates.end()) {
        if (halvo::messageBoxes()->askOkCancel(halvo::MessageBoxService::Icon::Info, "Sample rate",
                "Overriding capture rate " + juce::String(captureRate) + " with " + juce::String(forcedCapture) + " ?"))
            captureRate = static_cast<std::uint32_t>(forcedCapture);
    }

    HALVO_LOG(halvo::log::Trace, "querySampleRates: Capture = " << captureRate << ", Playback = " << playbackRate);
    if (captureRateOut != nullptr)
        *captureRateOut = captureRate;
    if (playbackRateOut != nullptr)
        *playbackRateOut = playbackRate;
    return Ok;
}

void showAudioSetupError(AudioSetupResult result)
{
    using Icon = halvo::MessageBoxService::Icon;
    switch (result) {
    case PlaybackRateConflict:
        halvo::messageBoxes()->showMessage(
            Icon::Warning, "Tunvik", "Playback device doesn't support project sample rate!");
        break;
    case NoCaptureRate:
        halvo::messageBoxes()->showMessage(
            Icon::Warning, "Tunvik", "Recording device doesn't support any output device sample rate!");
        break;
    case CaptureOpenFailed:
        halvo::messageBoxes()->showMessage(Icon::Info, "Tunvik",
            "Could not open recording device. Make sure it is not in use by another application.");
        break;
    default:
        break;
    }
}

bool validateCaptureDevice(const halvo::HalvoDocument* document, std::int32_t captureIndex)
{
    // Null outputs make this a pure check: neither the project nor a stream is changed, though the
    // question about a forced capture rate can still appear.
    const auto result = querySampleRates(
        document, captureIndex, AudioManager::getInstance()->getCurrentDevice(), nullptr, nullptr, 48000);
    showAudioSetupError(result);
    return result == Ok;
}

bool selectCaptureDevice(halvo::HalvoDocument* document, std::int32_t captureIndex, std::uint32_t channelSelection)
{
    auto* audio = AudioManager::getInstance();
    const auto device = audio->getCurrentDevice();
    std::uint32_t captureRate = 0, playbackRate = 0;
    auto result = querySampleRates(document, captureIndex, device, &captureRate, &playbackRate, 48000);
    // Ok also proves that document is not null, because querySampleRates returns NotApplicable for
    // a null one.
    if (result == Ok) {
        if (document->hasMeasurements() && playbackRate != document->getPlaybackSampleRate()) {
            result = PlaybackRateConflict;
        } else {
            document->setPlaybackSampleRate(playbackRate);
            audio->setSampleRate(static_cast<std::int32_t>(playbackRate));
            auto* capture = CaptureManager::getInstance();
            if (captureIndex == -2) {
                capture->openInputDevice(-2, captureRate, static_cast<std::int32_t>(device.getNumInputChannels()));
            } else if (!capture->openInputDevice(captureIndex, captureRate, capture->getNumInputChannels(captureIndex))
                || !capture->hasInputDevice()) {
                result = CaptureOpenFailed;
            }
            if (result == Ok) {
                // The project's capture fields are written only once the input is open; after a
                // failed open they keep their former values.
                capture->setInputChannelMask(channelSelection);
                // For input -2 the key is stored instead of the model name, because
                // indexOfInputDevice compares with the key when it looks the name up again.
                document->setRecordDeviceName(capture->getCurrentInputDeviceName(true));
                document->setRecordChannel(channelSelection);
                document->setCaptureSampleRate(captureRate);
            }
        }
    }
    showAudioSetupError(result);
    return result == Ok;
}

} // namespace halvo::audio
