#pragma once
// Checks shared by the filter-optimisation tests (projects: OptimisationProject.h).

#include "OptimisationProject.h"

#include <cstdint>
#include <vector>

namespace halvo::dsptest {

/**
 * The filters a successful magnitude design leaves in channel c of the two-channel synthetic
 * project (default topology, 500 ms FIRs, playback at 48 kHz, design rates 48 and 96 kHz):
 * the faded 96 kHz mixed-phase FIR, the 48 kHz FIIR's size, and quick-validation responses
 * equal to scipy's convolution of the measured response with the FIIR's response, moved
 * qvDelay samples later.
 */
void expectDesignedFilters(HalvoDocument& document, std::uint32_t c, int qvDelay = 0);

/**
 * The lag (0 .. maxLag) at which filtered best matches reference delayed, and the least-squares
 * gain at that lag: filtered[k + lag] ~ gain * reference[k].
 */
struct LagAndGain {
    int lag = -1;
    double gain = 0.0;
};
LagAndGain bestLagAndGain(
    const float* reference, int referenceLength, const float* filtered, int filteredLength, int maxLag);

} // namespace halvo::dsptest
