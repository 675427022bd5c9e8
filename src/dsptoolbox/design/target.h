#pragma once
// A channel's target curve: its parameters as the toolbox, the DSP jobs and the project
// document share them, and their conversion into a target power spectrum on the bins of
// a measured spectrum.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <vector>

namespace halvotoolbox {

/** One point of a target (or calibration) curve. */
struct targetBreakPointS {
    float freq = 0.0f; // Hz
    float gain = 0.0f; // dB
};

/**
 * The target curve of one channel. Copies are deep (both lists). The starting values are
 * those of a new automatic target; the corner frequencies, orders and limits are set by
 * whoever creates the record.
 */
struct targetParamS {
    std::vector<targetBreakPointS> tgtBreakPoints; // frequencies strictly rising
    std::vector<targetBreakPointS> auxBreakPoints; // first point, breakpoints, last point; not archived
    float tilt_per_oct = -0.5f; // dB per octave
    std::int32_t specStartMode = 0;
    std::int32_t specEndMode = 0;
    bool HPSlopeOn = false; // high-pass slope below f_HP
    bool LPSlopeOn = false; // low-pass slope above f_LP
    float f_HP = 0.0f; // Hz
    float f_LP = 0.0f; // Hz
    std::int32_t HPorder = 0;
    std::int32_t LPorder = 0;
    std::int32_t type_LP = 0;
    std::int32_t type_HP = 0;
    float lowLimitHz = 0.0f; // lower end of the correction band
    float highLimitHz = 0.0f; // upper end of the correction band
};

/**
 * The target as a linear power spectrum on the bins of `measured` (bins power values from
 * 0 Hz to rate/2). Inside lowLimitHz … highLimitHz the result follows the breakpoints,
 * anchored at the measured level at both limits; outside it equals the measured spectrum,
 * so that measured/target is 1 there. Slopes are not included. When *out is null it is
 * allocated with htb_alloc and belongs to the caller (also when a later step fails);
 * otherwise it must hold bins floats.
 * Codes: OK; TARGETPARAMS2SPECTRUM_INVALID_INDATA (null argument, bins < 2, rate not
 * supported, a limit or breakpoint outside 0 … rate/2, a gain or measured value that is
 * NaN or infinite); TARGETPARAMS2SPECTRUM_MEM_ALLOC_ERR.
 * Throws InterpolationException when two curve points fall on the same point of the
 * internal logarithmic grid (breakpoints too close, or at or outside a limit).
 */
ERR_CODE targetParams2Spectrum(
    float** out, const float* measured, std::int32_t bins, const halvotoolbox::targetParamS* target, std::int32_t rate);

/**
 * Packs f_LP, f_HP, lowLimitHz, highLimitHz, LPorder, HPorder, LPSlopeOn, HPSlopeOn (1/0)
 * and then freq, gain of every auxBreakPoints point into 8 + 2*points floats. When *out
 * is null the block is allocated with htb_alloc (caller frees); otherwise *length must
 * equal the packed length. *length receives the packed length. False on a length
 * mismatch, a null argument or when memory runs out.
 */
bool packTargetParams(float** out, std::int32_t* length, const halvotoolbox::targetParamS& target);
bool packTargetParams(float** out, std::int32_t* length, const halvotoolbox::targetParamS* target);

/**
 * The inverse of packTargetParams: count must be even and at least 12. Creates the target
 * with new when *target is null (caller deletes). auxBreakPoints receives the pairs and
 * tgtBreakPoints the same list without its first and last point. False for bad input
 * or when memory runs out (a target created here is then deleted again).
 */
bool unpackTargetParams(const float* packed, std::int32_t count, halvotoolbox::targetParamS** target);

} // namespace halvotoolbox
