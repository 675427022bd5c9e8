#pragma once
// Automatic target: proposes one target curve per channel of a channel group from the
// channels' averaged spectra, with one correction band common to the whole group.

#include "dsptoolbox/design/target.h"
#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <map>

namespace halvotoolbox {

/**
 * For every channel of `spectra` (averaged spectra from 0 Hz to rate/2, in dB when
 * spectraInDb; normalised to about 0 dB in their strong part) makes a new target (new;
 * the caller owns and deletes it) whose limits are the group's common band: the lowest
 * lower limit (at most 19000 Hz) and the highest upper limit (at least 1 Hz) of the end
 * point search of each channel, with the preset breakpoints. For groups of one or two
 * channels a maxUpperHz > 0 below the common upper limit moves the upper limit to the
 * quietest bin (for two channels: where they also differ least) between maxUpperHz/2 and
 * maxUpperHz; -1 switches this off.
 * targets must have as many entries as spectra (callers key it with null values).
 * Codes: OK; CREATEAUTOTARGET_INVALID_INPUT (empty or null spectra, size mismatch, rate
 * not supported); CREATEAUTOTARGET_MEM_ALLOC_ERR; CREATEAUTOTARGET_FAILED_TO_FIND_COMMON_LIMITS;
 * the codes of findSpectrumEndPoints and createBreakpoints. On failure the targets map is
 * emptied and the targets made by the call are deleted. Reentrant.
 */
ERR_CODE createAutoTarget(std::map<std::uint32_t, halvotoolbox::targetParamS*>& targets,
    std::map<std::uint32_t, const halvotoolbox::Vector<float>*> spectra, std::int32_t rate, bool spectraInDb,
    float maxUpperHz);

} // namespace halvotoolbox
