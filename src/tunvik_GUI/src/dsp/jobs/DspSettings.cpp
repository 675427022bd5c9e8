/*
 * Reads a boolean user setting and turns durations and a frequency resolution into the sample and
 * bin counts that DSP jobs work with.
 */
#include "dsp/jobs/DspSettings.h"

#include "dsptoolbox/primitives/htb_primitives.h"
#include "utils/Settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvo::dsp {

bool settingBool(const char* key, bool defaultValue)
{
    return SettingsManager::Props::getInstance()->getUserSettings()->getBoolValue(key, defaultValue);
}

std::int32_t msToSamples(double ms, std::uint32_t sampleRate)
{
    // Saturates: a setting out of range must not make the conversion undefined.
    const double samples = std::trunc(ms / 1000.0 * static_cast<double>(sampleRate) + 0.5);
    // NaN has to be caught before the clamp, which would pass it through to an undefined integer
    // cast.
    if (std::isnan(samples))
        return 0;
    return static_cast<std::int32_t>(std::clamp<double>(
        samples, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int32_t spectrumBins(std::uint32_t sampleRate, double resolutionHz)
{
    // 48000 Hz at 10 Hz resolution asks for 4800 points; a real transform of N points has N / 2 +
    // 1 bins.
    const auto points = static_cast<std::int32_t>(std::trunc(static_cast<double>(sampleRate) / resolutionHz));
    return halvotoolbox::nextFftSize(points) / 2 + 1;
}

std::int32_t impulseResponseLength(float ms, std::uint32_t sampleRate)
{
    return static_cast<std::int32_t>(std::trunc(ms * (static_cast<float>(sampleRate) / 1000.0f) + 0.5f));
}

} // namespace halvo::dsp
