// libFuzzer target: a user settings file from outside, whose numbers size the measurement's
// recording and the DSP jobs' sample counts: read through the settings store, checked and
// clamped, then turned into frame and sample counts.

#include "FuzzSupport.h"
#include "audio/capture/MeasurementJob.h"
#include "dsp/jobs/DspSettings.h"
#include "model/CoreServices.h"
#include "utils/Settings.h"
#include "utils/Singleton.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return halvo::fuzz::usePrivateHome();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    utility::Singleton<SettingsManager::Props>::deleteInstance();
    const juce::File file = SettingsManager::Props::getUserSettingsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithData(data, size);

    halvo::MultiChannelMeasurement::SStimulusParameters stimulus;
    stimulus.length = 240000;
    stimulus.silence = 24000;
    (void)halvo::audio::MeasurementJob::settingsFrameCount(stimulus, 9, 192000, 44100, true, 50.0);
    for (const char* key : {"MaxInitialDelayMs", "MaxInterChannelDelayMs", "StartPointSafetyMarginMs"})
        (void)halvo::dsp::msToSamples(
            halvo::model::settingDouble(key, 100.0, halvo::model::durationSettingRangeMs), 192000);
    for (const char* key : {"ImpulseResponseLenMs", "AverageImpulseResponseLenMs"})
        (void)halvo::dsp::msToSamples(halvo::model::settingDouble(key, 100.0), 192000);
    return 0;
}
