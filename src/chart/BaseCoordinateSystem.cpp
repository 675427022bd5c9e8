/*
 * Turns a view range and a plot size into grid divisions and rounded steps, then has the derived
 * class compute its scales and render the background. setRange runs that whole chain through
 * update, while setXRange, setYRange and setLogarithmicX only store values, so update must follow
 * them before the change shows.
 */
#include "chart/BaseCoordinateSystem.h"

#include "utils/Utilities.h"

#include <algorithm>
#include <cmath>

namespace {

/** Steps are made only for this many divisions or fewer, even on a plot of a few pixels. */
int divisionsFor(unsigned pixels, float spacing)
{
    // A plot narrower than one grid spacing still gets one division, so the step is the
    // whole extent instead of a division by zero.
    return std::max(1, static_cast<int>(static_cast<float>(pixels) / spacing));
}

} // namespace

void BaseCoordinateSystem::update()
{
    const unsigned width = getPlotWidth();
    const unsigned height = getPlotHeight();
    if (width == 0 || height == 0)
        return;
    if (hasDrawableRange()) {
        // A width of 500 pixels at a spacing of 50 gives 10 divisions, so a range of 0 to 95 has a
        // raw step of 9.5 before rounding.
        xDivisions = divisionsFor(width, xGridSpacing);
        xStep = roundToOneSignificantDigit((range.maxX - range.minX) / static_cast<float>(xDivisions), true);
        yDivisions = divisionsFor(height, yGridSpacing);
        yStep = roundToOneSignificantDigit((range.maxY - range.minY) / static_cast<float>(yDivisions), true);
        computeScales();
        renderBackground();
    }
    plotAreaChanged(juce::Rectangle<int>(leftOffset, 0, static_cast<int>(width), static_cast<int>(height)));
}

bool BaseCoordinateSystem::hasDrawableRange() const
{
    const auto finite = [](float v) { return std::isfinite(v); };
    if (!finite(range.minX) || !finite(range.maxX) || !finite(range.minY) || !finite(range.maxY))
        return false;
    // Two finite ends can still overflow when subtracted, such as -3e38 and 3e38, hence the second
    // finiteness test on the extents.
    const float xExtent = range.maxX - range.minX;
    const float yExtent = range.maxY - range.minY;
    if (!(xExtent > 0.0f) || !(yExtent > 0.0f) || !std::isfinite(xExtent) || !std::isfinite(yExtent))
        return false;
    if (xScaleType == logarithmicScale && !(range.minX > 0.0f))
        return false;
    return true;
}

void BaseCoordinateSystem::setRange(const chart::SSystemRange& r)
{
    if (std::isnan(r.minX) || std::isnan(r.minY) || std::isnan(r.maxX) || std::isnan(r.maxY))
        return;
    setXRange(r.minX, r.maxX);
    range.minY = r.minY;
    range.maxY = r.maxY;
    // Set even when update finds the range undrawable, for instance with an infinite end.
    rangeSet = true;
    update();
}

void BaseCoordinateSystem::setXRange(float min, float max)
{
    if (xScaleType == logarithmicScale) {
        range.maxX = std::max(range.minX, max);
        // The floor keeps minX positive for the logarithm: a min of 0 is stored as 1.00001.
        range.minX = std::max(logarithmicFloor, min);
    } else {
        range.minX = min;
        range.maxX = max;
    }
}

void BaseCoordinateSystem::setYRange(float min, float max)
{
    range.minY = min;
    range.maxY = max;
}

void BaseCoordinateSystem::setLogarithmicX()
{
    xScaleType = logarithmicScale;
    // Only a minX exactly equal to the linear floor is replaced; a negative one stays and makes
    // hasDrawableRange fail until a new range is set.
    if (range.minX == linearFloor)
        range.minX = logarithmicFloor;
}

juce::Point<float> BaseCoordinateSystem::valueToScreenPoint(juce::Point<float> value)
{
    valueToScreen(value.x, value.y, axisScale, axisScale);
    return value;
}

juce::Point<float> BaseCoordinateSystem::screenToValuePoint(juce::Point<float> pixel)
{
    screenToValue(pixel.x, pixel.y, axisScale, axisScale);
    return pixel;
}
