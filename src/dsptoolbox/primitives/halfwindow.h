#pragma once
// Raised-cosine (Hann) half window: the toolbox's fade-in / fade-out of a block.

#include "dsptoolbox/primitives/htb_errors.h"

#include <cstdint>

namespace halvotoolbox {

/**
 * Fades `length` samples of the n-sample block x in place with half a Hann window,
 * g(k) = (1 - cos(k·π/length))/2 for k = 1..length: with fadeIn, x[k-1] *= g(k) (the first
 * sample gets the smallest gain, x[length-1] exactly 1); otherwise x[n-k] *= g(k) (the last
 * sample gets the smallest gain). APPLYHALFWINDOW_INVALID_INPUT, with nothing changed, for
 * null x, length < 2 or length > n.
 */
ERR_CODE applyHalfWindow(float* x, std::int32_t n, std::int32_t length, bool fadeIn);

} // namespace halvotoolbox
