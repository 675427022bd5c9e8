#include "model/TargetComparison.h"

#include <cmath>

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
        if (!within(p.freq, q.freq, 0.01f) || !within(p.gain, q.gain, 0.001f))
            return false;
    }
    return true;
}
