/*
 * Runs the checks that stand between a measurement request and a queued MeasurementJob, refusing
 * at the first one that fails. The order matters: rate and input are settled before the device is
 * asked for its stimulus, and filtering is switched off last, so a refusal by an earlier check
 * leaves the device's filtering as it was. Calls into the device's own code go through
 * callGuarded, and a NativeException from them ends in the single handler of
 * startMeasurementSequence. Starting and stopping share one lock, and the number of jobs in the
 * pool is the only busy state.
 */
#include "audio/capture/MeasurementManager.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "audio/capture/MeasurementJob.h"
#include "dsp/TunvikDspManager.h"
#include "model/HalvoFileManager.h"
#include "utils/KeyValuePairs.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/NativeException.h"
#include "utils/Settings.h"
#include "utils/UserMessages.h"
#include "utils/Utf8Text.h"

#include <array>

namespace halvo::audio {

namespace {

constexpr int stopTimeoutMs = 5000;

void warn(const juce::String& title, const juce::String& text)
{
    halvo::messageBoxes()->showMessage(halvo::MessageBoxService::Icon::Warning, title, text);
}

} // namespace

// The pool has two threads, yet startMeasurementSequence adds a job only when the pool is empty,
// so measurements do not overlap.
MeasurementManager::MeasurementManager() : juce::ThreadPool(2, 0, juce::Thread::Priority::high)
{
    // Chains started outside a measurement report here too.
    TunvikDspManager::getInstance()->setMeasurementListener(this);
}

MeasurementManager::~MeasurementManager()
{
    // Jobs hold a pointer to this manager, so they are removed before anything else is torn down.
    removeAllJobs(true, stopTimeoutMs);
    // The DSP manager would otherwise keep a pointer to a destroyed listener.
    TunvikDspManager::getInstance()->setMeasurementListener(nullptr);
}

bool MeasurementManager::startMeasurementSequence(std::uint32_t measurementId)
{
    const juce::ScopedLock sl(lock);
    ScopedSeTranslator translator;
    try {
        if (getNumJobs() > 0)
            return false;
        auto device = AudioManager::getInstance()->getCurrentDevice();
        if (device.isEmpty())
            return false;

        auto document = HalvoFileManager::getInstance()->getDocument();
        const std::int32_t streamRate = AudioManager::getInstance()->getSampleRate();
        // Only a project that already holds measurements fixes the rate: one at 48000 Hz refuses a
        // stream at 44100 Hz, while one without measurements takes either.
        if (document->hasMeasurements()
            && static_cast<std::int64_t>(document->getPlaybackSampleRate()) != static_cast<std::int64_t>(streamRate)) {
            const juce::String projectRate(document->getPlaybackSampleRate());
            HALVO_LOG(halvo::log::Error,
                "startMeasurementSequence: Project has rate " << projectRate << " but playback rate is " << streamRate);
            warn("Sample rate mismatch", "Project sample rate (" + projectRate + " Hz) cannot be changed.");
            return false;
        }

        const std::int32_t capabilities = callGuarded([&] { return device.getCapabilities(); });
        auto* capture = CaptureManager::getInstance();
        // An external input is needed only when the device cannot capture by itself; reopening is
        // tried once before the start is refused, here without a box.
        if (!capture->hasInputDevice() && (capabilities & tunvik_io::Capability_kAudioCapture) == 0)
            if (!capture->reopenInputDevice())
                return false;

        juce::StringPairArray parameters(false);
        // A device with a stimulus buffer skips this query, and its job receives an empty
        // parameter list.
        if ((capabilities & tunvik_io::Capability_kStimulusBuffer) == 0) {
            std::array<char, 512> buffer {};
            const auto result = callGuarded([&] {
                // The device is offered 511 of the 512 zeroed bytes, leaving the last one as a
                // terminator.
                return device.queryStimulus(tunvik_io::Stimulus_kSineLogSweep, static_cast<std::uint32_t>(streamRate),
                    buffer.data(), static_cast<std::uint32_t>(buffer.size() - 1));
            });
            if (result == tunvik_io::Result_kSamplerateNotSupported) {
                HALVO_LOG(
                    halvo::log::Error, "Device::queryStimulus - Device does not support samplerate " << streamRate);
                warn("Device Error",
                    userText::forDeviceFailure(tunvik_io::Result_kSamplerateNotSupported, {}, device.getModelName()));
                return false;
            }
            if (result != tunvik_io::Result_kOk) {
                const juce::String text = callGuarded([&] { return device.getLastErrorMessage(); });
                HALVO_LOG(halvo::log::Error,
                    "Device::queryStimulus - Device does not support operation!! res = " << static_cast<int>(result)
                                                                                         << " '" << text << "'");
                warn("Device Error", userText::forDeviceFailure(result, text, device.getModelName()));
                return false;
            }
            const juce::String description = halvo::lenientUtf8ToString(std::string_view(buffer.data(), buffer.size()));
            HALVO_LOG(halvo::log::Info, "Device::queryStimulus - Device reported '" << description << "'");
            parameters = parseKeyValuePairs(description);
            // At least five key/value pairs are required: a description that parses to four is
            // refused, five pass.
            if (parameters.size() <= 4) {
                HALVO_LOG(halvo::log::Error,
                    "Device::queryStimulus - wrong number of stimuli parameters parsed (" << parameters.size() << ")");
                warn("Device Error", juce::translate("UM_StimulusIncomplete").replace("{1}", device.getModelName()));
                return false;
            }
        }

        // Filtering is switched off without asking unless the user setting inhibits that.
        // Cancelling the question does not cancel the measurement; it goes ahead with filtering
        // unchanged.
        bool disableFiltering = true;
        if (SettingsManager::Props::getInstance()->getUserSettings()->getBoolValue("InhibitFilteringDisable", false))
            disableFiltering = halvo::messageBoxes()->askOkCancel(halvo::MessageBoxService::Icon::Info,
                "Filtering disable",
                "Automatic filtering disable is inhibited. Press OK to disable device filtering prior to measurement");
        if (disableFiltering)
            callGuarded([&] { device.setFilteringEnabled(false); });

        // Queued last, because a pool thread may start the job at once. The pool owns the job and
        // deletes it when it is done.
        addJob(new MeasurementJob(this, measurementId, parameters), true);
        return true;
    } catch (const NativeException& e) {
        HALVO_LOG(halvo::log::Error, "Native exception, code = " << e.what());
        // The device is fetched again because the local one went out of scope with the try block.
        warn("Device Error",
            userText::forDeviceFailure(
                tunvik_io::Result_kFailed, e.what(), AudioManager::getInstance()->getCurrentDevice().getModelName()));
        return false;
    }
}

void MeasurementManager::stopMeasurement()
{
    const juce::ScopedLock sl(lock);
    // Interrupts the job and waits at most stopTimeoutMs. A job that outlasts the wait still
    // counts in getNumJobs, so a new start is refused until it ends.
    if (getNumJobs() > 0)
        removeAllJobs(true, stopTimeoutMs);
}

} // namespace halvo::audio
