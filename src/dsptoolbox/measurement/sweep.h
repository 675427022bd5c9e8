#pragma once
// The measurement stimulus: an exponential (logarithmic) sine sweep, optionally faded out
// over its top band and shaped by a linear gain ramp, followed by silence and repeated.

#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * Fills `out` with periods·(sweepLength + silence) samples: every period is the sweep
 * followed by `silence` zeros, an exact copy of the first. Peak amplitude 1 before the
 * gain shaping. The sweep runs from startHz to endHz over sweepLength samples at
 * sampleRate (44100, 48000, 88200 or 96000); fadeOutHz > 1 fades it out with a half Hann
 * window over the top fadeOutHz below endHz; endGain != 1 ramps the gain linearly from 1
 * at rampStartHz to endGain at rampEndHz (negative: startHz / endHz) and holds it after.
 *
 * Codes: OK; GENERATELOGSWEEP_INVALID_INPUT for an unsupported rate, startHz < 0.1,
 * startHz >= endHz, endHz > sampleRate/2, sweepLength outside 8..20·sampleRate,
 * silence < 0, periods < 1, fadeOutHz > sampleRate/2, a fade band reaching down to
 * startHz, ramp frequencies outside startHz..endHz, or a total length beyond the int32
 * range; GENERATELOGSWEEP_MEM_ALLOC_ERR; APPLYHALFWINDOW_INVALID_INPUT when the fade
 * band is narrower than two samples. `out` changes only on success. Reentrant.
 */
ERR_CODE generateLogSweep(halvotoolbox::Vector<float>& out, std::int32_t sweepLength, double startHz, double endHz,
    std::int32_t silence, std::int32_t periods, std::int32_t sampleRate, double fadeOutHz, double endGain,
    double rampStartHz, double rampEndHz);

namespace detail {
/**
 * The sweep's phase in double precision, phase[i] = K·(exp(i·R/(L-1)) - 1) with
 * R = ln(endHz/startHz) and K = L·2π·startHz/(sampleRate·R), i = 0..L-1 (L >= 2).
 */
void logSweepPhase(double* phase, std::int32_t sweepLength, double startHz, double endHz, std::int32_t sampleRate);
} // namespace detail

} // namespace halvotoolbox
