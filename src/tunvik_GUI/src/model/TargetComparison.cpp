#include "model/TargetComparison.h"

#include <algorithm>
#include <cmath>

namespace {

// The target charts keep a curve's points in screen coordinates (single precision): a
// breakpoint that nobody moved comes back from a redraw up to about 1e-6 of its frequency
// away (0.012 Hz at 20 kHz). A change a user makes moves it by a pixel, a percent or more.
constexpr float breakpointRelativeTolerance = 1e-5f;

} // namespace

bool isSameTarget(const halvotoolbox::targetParamS& a, const halvotoolbox::targetParamS& b)
{
    // Differences in single precision, as the stored values are floats.
    const auto within = [](float x, float y, float tolerance) { return std::fabs(x - y) <= tolerance; };
    if (!within(a.lowLimitHz, b.lowLimitHz, 0.5f) || !within(a.highLimitHz, b.highLimitHz, 0.5f))
        return false;
    if (!(a.tilt_per_oct == b.tilt_per_oct))
        return false;
    if (a.specStartMode != b.specStartMode || a.specEndMode != b.specEndMode || a.type_LP != b.type_LP
        || a.type_HP != b.type_HP)
        return false;
    if (a.tgtBreakPoints.size() != b.tgtBreakPoints.size())
        return false;
    for (std::size_t i = 0; i < a.tgtBreakPoints.size(); ++i) {
        const auto& p = a.tgtBreakPoints[i];
        const auto& q = b.tgtBreakPoints[i];
        if (!within(p.freq, q.freq, std::max(0.01f, breakpointRelativeTolerance * std::fabs(p.freq)))
            || !within(p.gain, q.gain, 0.001f))
            return false;
    }
    return true;
}
