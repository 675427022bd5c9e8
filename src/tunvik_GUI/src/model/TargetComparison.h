#pragma once
// Whether an edited target differs enough from the one the filters were designed for.

#include "dsptoolbox/design/target.h"

/**
 * True when `candidate` equals `reference` within the tolerances that make filters stale:
 * correction limits within 0.5 Hz, the same tilt (exactly; NaN differs), modes and filter
 * types, the same number of breakpoints, each within 0.01 Hz (or 1e-5 of its frequency, when
 * that is more: a chart's redraw moves a breakpoint by that much) and 0.001 dB. The slopes, corner
 * frequencies, orders and the auxiliary breakpoint list are not compared. Pure; any thread.
 */
bool isSameTarget(const halvotoolbox::targetParamS& reference, const halvotoolbox::targetParamS& candidate);
