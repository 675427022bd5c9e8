#pragma once
// Microphone calibration: acceptance of a calibration curve (frequency in Hz, deviation
// of the microphone from flat in dB) and the minimum-phase FIR that undoes the deviation.

#include "dsptoolbox/design/target.h"
#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>
#include <vector>

namespace halvotoolbox {

/**
 * True when the curve has at least 8 points with finite values, strictly rising
 * frequencies, the first in 0 … 5000 Hz and the last in 10000 … 192000 Hz, the largest
 * gain in -100 … 100 dB and the smallest in -200 … 100 dB (bounds included). Pure.
 */
bool validateMicCalCurve(std::vector<halvotoolbox::targetBreakPointS> points);

/**
 * Minimum-phase correction FIR of `length` taps for a microphone with this calibration
 * curve at sampleRate: the inverse of the curve (levelled to 0 dB on average between
 * 100 Hz and 8 kHz, held flat from the end points to 0 Hz and to Nyquist), boosts above
 * 15 dB bent towards at most 18 dB, smoothed over 1/6 octave, the last tenth faded out.
 * When *out is null a block of length floats is allocated with htb_alloc (the caller
 * owns it, also on a later failure); otherwise *out must hold length floats.
 * Codes: OK; DESIGNMICCALFILTER_INVALID_INPUT (length < 10, fewer than 2 points below
 * Nyquist, rate not supported, curve rejected by validateMicCalCurve);
 * DESIGNMICCALFILTER_MEM_ALLOC_ERROR; the codes of octMagnSmooth, magn2MinPhase and
 * applyHalfWindow (APPLYHALFWINDOW_INVALID_INPUT for length 10 … 19). Reentrant.
 */
ERR_CODE designMicCalFilter(
    float** out, std::int32_t length, std::vector<halvotoolbox::targetBreakPointS> points, std::int32_t sampleRate);

} // namespace halvotoolbox
