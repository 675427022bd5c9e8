#pragma once
// Magnitude-correction filters: minimum-phase FIRs that bring a channel's measured
// response, averaged over the measurement positions, to its target curve, one per
// wanted output sample rate.

#include "dsptoolbox/design/target.h"
#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <map>
#include <unordered_map>

namespace halvotoolbox {

/**
 * Designs one minimum-phase correction FIR per key (sample rate) of *filters from the
 * count impulse responses irs (n samples each, at rate): the power-averaged spectrum at
 * 0.5 Hz resolution, smoothed over 1/8 octave, divided by the target (with its slopes;
 * neutral outside its limits), inverted, with boosts above 7 dB bent towards at most
 * 10 dB (cuts are not limited), as a minimum-phase FIR of firLengthMs at each rate with
 * its last 25 ms faded out. On success each value of *filters is a new Vector owned by
 * the caller. allPassRecords (rate -> time-correction FIR) is accepted and not read.
 * Codes: OK; DESIGNMINPHASEFILTERS_INVALID_INPUT (count < 1, n < 16, rate not supported,
 * null irs/target/filters or response, no filter rate, firLengthMs < 1, a NaN or infinite
 * sample in a response or number of the target, and, as a last guard, taps that are
 * not finite);
 * DESIGNMINPHASEFILTERS_MEM_ALLOC_ERR; the codes of the steps (APPLYHALFWINDOW_INVALID_INPUT
 * when firLengthMs < 25). On failure every value of *filters is null and nothing is
 * left allocated. InterpolationException from the target passes through (same clean-up).
 * Reentrant: the channels of a design run in parallel.
 */
ERR_CODE designMinPhaseFilters(const float* const* irs, std::int32_t count, std::int32_t n, std::int32_t rate,
    const halvotoolbox::targetParamS* target, float firLengthMs,
    std::unordered_map<std::uint32_t, halvotoolbox::Vector<float>*>* filters,
    std::map<std::uint32_t, const halvotoolbox::Vector<float>*> allPassRecords);

} // namespace halvotoolbox
