/*
 * Scales one end of a sample block in place with a raised-cosine ramp after checking its
 * arguments. One loop serves both directions, since the fade-out is the same gain sequence applied
 * from the last sample backwards.
 */
#include "dsptoolbox/primitives/halfwindow.h"

#include <cmath>

namespace halvotoolbox {

ERR_CODE applyHalfWindow(float* x, std::int32_t n, std::int32_t length, bool fadeIn)
{
    // The limits also force n to be at least 2, so a zero or negative n is rejected here and every
    // index below stays within 0..n-1.
    if (x == nullptr || length < 2 || length > n)
        return APPLYHALFWINDOW_INVALID_INPUT;
    const float step = 3.1415927f / static_cast<float>(length);
    for (std::int32_t k = 1; k <= length; ++k) {
        // For length 4 the gains are about 0.146, 0.5, 0.854 and 1. Because k starts at 1, no
        // sample is multiplied by zero.
        const float gain = 0.5f * (1.0f - std::cos(static_cast<float>(k) * step));
        // With n = 10 and length = 4 a fade-in scales indices 0 to 3, while a fade-out starts at
        // index 9 and works back to 6.
        x[fadeIn ? k - 1 : n - k] *= gain;
    }
    return OK;
}

} // namespace halvotoolbox
