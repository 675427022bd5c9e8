#pragma once
// Signed gain and delay of an FIR filter around one reference frequency, for devices that
// stand in a plain gain and delay for a filter.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * Estimates the filter's signed linear gain (*gain) and its delay in samples (*delay)
 * around relFreq (fraction of Nyquist, 0..1). The gain magnitude is the mean FFT magnitude
 * within ±5 % of relFreq; the delay and sign are those of the pulse (±gain, at a tap within
 * ±10 of the largest tap) that adds most to the third-octave band around relFreq. Only the
 * first 65536 taps are used. ESTIMATEFILTERDELAYGAIN_INVALID_INPUT for null pointers,
 * n outside 5..2000000 or relFreq outside 0..1; ESTIMATEFILTERDELAYGAIN_MEM_ALLOC_ERR;
 * ESTIMATEFILTERDELAYGAIN_FFT_SETUP_ERR. Nothing is written on failure. Reentrant.
 */
ERR_CODE estimateFilterDelayGain(const float* fir, std::int32_t n, float relFreq, float* gain, std::uint32_t* delay);

} // namespace halvotoolbox
