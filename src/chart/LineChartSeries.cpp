/*
 * Samples the main and keyed curves at the pixel columns that fall inside the data's x range, and
 * strokes the samples as polylines. buildScreenPoints fills the point lists, rebuildPaths derives
 * the paths from them, and draw reads the lists, not the paths, so it shows whatever the last
 * build left. fitSpline and refreshIfNeeded share splineFailed: the first records a bad fit, the
 * second turns it into a dirty series.
 */
#include "chart/LineChartSeries.h"

#include "dsptoolbox/primitives/interpolation.h"

#include <algorithm>
#include <cmath>

namespace chart {

std::uint8_t linearToSrgb(std::uint8_t linear)
{
    // The power branch starts below 1/255, so only 0 takes the linear branch: 0 gives 0, 1 gives
    // 13, 128 gives 188 and 255 gives 255.
    const double v = linear / 255.0;
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
}

juce::Colour linearToSrgb(juce::Colour linear)
{
    return juce::Colour(linearToSrgb(linear.getRed()), linearToSrgb(linear.getGreen()), linearToSrgb(linear.getBlue()),
        linear.getAlpha());
}

} // namespace chart

LineChartSeries::LineChartSeries(const juce::String& name, const int& controlId)
    : ChartSeries(name, controlId), Spline(name)
{
}

LineChartSeries::~LineChartSeries() = default;

void LineChartSeries::updateSplines()
{
    // With the mode off the old fits stay in place, and buildScreenPoints still draws a keyed
    // curve whose spline is ready.
    if (splineMode)
        refreshSplines();
}

bool LineChartSeries::fitSpline(Spline& spline, const std::vector<std::pair<float, float>>& points)
{
    try {
        spline.setPoints(points, true);
        return true;
    } catch (const halvotoolbox::InterpolationException&) {
        // The exception ends here, so a caller can go on to fit its other splines; the flag
        // outlives the call for refreshIfNeeded to read.
        splineFailed = true;
        return false;
    }
}

void LineChartSeries::refreshIfNeeded()
{
    // Cleared first, or one old failure would mark the series dirty after every later refresh.
    splineFailed = false;
    try {
        ChartSeries::refreshIfNeeded();
    } catch (const halvotoolbox::InterpolationException&) {
        splineFailed = true;
    }
    if (splineFailed) {
        // Drawn again, with whatever the data is then, at the next refresh.
        dirty = true;
    }
}

void LineChartSeries::buildScreenPoints()
{
    mainScreenPoints.clear();
    keyedScreenPoints.clear();
    // Each keyed provider gets an empty list before the early returns, so its key exists even when
    // nothing can be drawn.
    for (const auto& [key, provider] : keyedProviders)
        keyedScreenPoints[key];
    auto* provider = dataProvider;
    if (!dataAvailable || provider == nullptr || provider->getNumPoints() <= 0)
        return;
    if (lastVisibleIndex >= provider->getNumPoints() || firstVisibleIndex < 0)
        return;
    const bool mainDrawn = !splineMode || isReady();
    const float firstX = provider->getX(firstVisibleIndex);
    const float lastX = provider->getX(lastVisibleIndex);
    // The columns inside the data, then every spline evaluated over them in one sweep.
    std::vector<double> columns;
    columns.reserve(static_cast<std::size_t>(std::max(0, getWidth())));
    for (int i = 0; i < getWidth(); ++i) {
        const float x = mapToValue({static_cast<float>(i), 1.0f}).x;
        // Both ends are excluded: with data from 20 to 20000, a column at exactly 20 gets no
        // point.
        if (x > firstX && x < lastX)
            columns.push_back(x);
    }
    std::vector<float> mainY;
    if (splineMode) {
        evaluate(columns, mainY);
    } else {
        for (double x : columns)
            mainY.push_back(provider->getYAtX(static_cast<float>(x)));
    }
    std::vector<std::pair<std::vector<juce::Point<float>>*, std::vector<float>>> keyed;
    for (const auto& [key, spline] : keyedSplines) {
        if (!spline->isReady() || keyedProviders.count(key) == 0)
            continue;
        // A pointer to a std::map value stays valid while entries are added, and it is unaffected
        // when keyed itself grows.
        keyed.emplace_back(&keyedScreenPoints[key], std::vector<float>());
        spline->evaluate(columns, keyed.back().second);
    }
    float last = -1000.0f;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const float x = static_cast<float>(columns[c]);
        for (auto& [points, values] : keyed) {
            const auto p = mapToScreen({x, values[c]});
            if (p.x > last)
                points->push_back(p);
        }
        const auto p = mapToScreen({x, mainY[c]});
        if (p.x > last) {
            if (mainDrawn)
                mainScreenPoints.push_back(p);
            // Moves only after the keyed curves have tested this column, and even when the main
            // curve is not drawn, since they rely on it to skip columns that do not advance.
            last = p.x;
        }
    }
}

void LineChartSeries::rebuildPaths()
{
    buildScreenPoints();
    const auto toPath = [](const std::vector<juce::Point<float>>& points, juce::Path& path) {
        path.clear();
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (i == 0)
                path.startNewSubPath(points[i]);
            else
                path.lineTo(points[i]);
        }
    };
    toPath(mainScreenPoints, mainPath);
    // Emptied so that a key whose provider is gone keeps no path.
    keyedPaths.clear();
    for (const auto& [key, points] : keyedScreenPoints)
        toPath(points, keyedPaths[key]);
}

void LineChartSeries::addPolyline(BufferedPaintContext& context, const std::vector<juce::Point<float>>& points)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0)
            context.canvas.moveTo(points[i].x, points[i].y);
        else
            context.canvas.lineTo(points[i].x, points[i].y);
    }
}

void LineChartSeries::draw(juce::Graphics& g)
{
    BufferedPaintContext context;
    beginBufferedPaint(context, g);
    context.canvas.resetPath();
    addPolyline(context, mainScreenPoints);
    for (const auto& [key, points] : keyedScreenPoints)
        addPolyline(context, points);
    context.canvas.setLineColour(chart::linearToSrgb(colour));
    context.canvas.setLineWidth(lineWidth);
    // One stroke covers all the curves; each begins with moveTo, so none is joined to the next.
    context.canvas.drawPath();
    endBufferedPaint(context);
}

double LineChartSeries::valueAt(float x) const
{
    return evaluate(x);
}

double LineChartSeries::valueAtKey(float x, unsigned key) const
{
    const auto it = keyedSplines.find(key);
    return it == keyedSplines.end() ? 0.0 : it->second->evaluate(x);
}
