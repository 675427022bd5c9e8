#pragma once
// Routines around a channel's target curve: dividing a measured spectrum by the target
// (with its high-pass and low-pass slopes), finding a spectrum's usable range for the
// automatic target, and filling the breakpoints of the built-in preset curve.
// All are reentrant; each call works on one target.

#include "dsptoolbox/design/target.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * Replaces the power spectrum (bins values from 0 Hz to sampleRate/2) by spectrum/target.
 * The target includes the slopes: a Linkwitz–Riley power response of order HPorder
 * (LPorder) at f_HP (f_LP) when HPSlopeOn (LPSlopeOn). Where a slope is off, the ratio is
 * blended towards 1 over the quarter octave inside the correction limit, so the
 * correction fades in from the limit. Codes: those of targetParams2Spectrum (the spectrum
 * is then unchanged), among them TARGETPARAMS2SPECTRUM_INVALID_INDATA also for a slope
 * that is on with a corner that is NaN, infinite or not above 0 Hz; its
 * InterpolationException passes through.
 */
ERR_CODE applyTargetToSpectrum(
    float* spectrum, std::int32_t bins, const halvotoolbox::targetParamS* target, std::int32_t sampleRate);

/**
 * Sets lowLimitHz/f_HP and highLimitHz/f_LP from where the spectrum (bins values from 0 Hz
 * to sampleRate/2, powers or, with inDb, dB; levels are absolute, so the spectrum should
 * be normalised to about 0 dB in its strong part) falls 12 dB below 0 dB at both ends of
 * the range around its -6 dB points, searching from minHz (at least 12 Hz) or from a deep
 * dip below the main peak. Orders become 4; slope flags and breakpoints stay. The limits
 * are kept within 12 … 19900 Hz and at least 20 Hz apart.
 * Codes: OK; FINDSPECTRUMENDPOINTS_INVALID_INDATA (null, bins < 10, minHz < 0 or above
 * sampleRate/2, rate not supported); FINDSPECTRUMENDPOINTS_MEM_ALLOC_ERR. The target is
 * changed only on success.
 */
ERR_CODE findSpectrumEndPoints(halvotoolbox::targetParamS* target, const float* spectrum, std::int32_t bins,
    float minHz, std::int32_t sampleRate, bool inDb);

/**
 * Appends the breakpoints of preset 1 to tgtBreakPoints: a tilt of -0.5 dB per octave
 * through 0 dB at 632 Hz, starting a little above where it meets the high-pass asymptote
 * (HPorder, f_HP) or above lowLimitHz, up to 0.8 * highLimitHz; three points, or one at the
 * geometric mean of the limits when the band is too narrow.
 * Codes: OK; CREATEBREAKPOINTS_INVALID_INDATA (preset < 1, null, HPorder < 1, f_HP < 0,
 * highLimitHz < 0); CREATEBREAKPOINTS_UNKNOWN_PRESET (the list is emptied);
 * CREATEBREAKPOINTS_MEM_ALLOC_ERR.
 */
ERR_CODE createBreakpoints(std::int32_t preset, halvotoolbox::targetParamS* target);

} // namespace halvotoolbox
