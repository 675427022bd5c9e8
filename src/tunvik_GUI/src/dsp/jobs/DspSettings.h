#pragma once
// The DSP jobs' tuning values from the user settings (read by name with the job's default)
// and the sample counts derived from them.

#include "model/CoreServices.h"

#include <cstdint>

namespace halvo::dsp {

using halvo::model::settingDouble;
using halvo::model::settingInt;
/** The user setting as a boolean; the default when absent. Any thread. */
bool settingBool(const char* key, bool defaultValue);

/** trunc(ms / 1000 x rate + 0.5) in double precision, saturated to 32 bits (NaN: 0): a duration setting in samples. */
std::int32_t msToSamples(double ms, std::uint32_t sampleRate);

/** The spectrum length (bins, 0 Hz .. rate / 2) of a resolution of about resolutionHz: nextFftSize(rate / res) / 2 + 1.
 */
std::int32_t spectrumBins(std::uint32_t sampleRate, double resolutionHz);

/** trunc(ms x (rate / 1000) + 0.5) in single precision: the impulse-response length of "ImpulseResponseLenMs". */
std::int32_t impulseResponseLength(float ms, std::uint32_t sampleRate);

} // namespace halvo::dsp
