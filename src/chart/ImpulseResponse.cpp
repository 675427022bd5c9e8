/*
 * Turns a provider's samples into pixels on every draw, choosing between a filled band and a
 * polyline by the number of samples per pixel column. Each point goes both to the canvas and to
 * mainPath, so the path used for hit tests matches what was painted. The tooltip texts are
 * formatted separately, and the spline fitted by refreshSplines plays no part in draw.
 */
#include "chart/ImpulseResponse.h"

#include "chart/ChartBase.h"
#include "chart/FrequencyResponse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

ImpulseResponse::ImpulseResponse(const juce::String& name, int controlId, float width)
    : LineChartSeries(name, controlId)
{
    setColour(juce::Colour(0, 255, 255));
    lineWidth = width;
}

ImpulseResponse::~ImpulseResponse() = default;

juce::String ImpulseResponse::formatXValue(std::string text)
{
    // Text that is not a number parses as 0. Nine significant digits are enough to identify any
    // float, so precision is lost only in the cut that follows: "0.0125" becomes about 12.5 before
    // it.
    const float ms = juce::String(text).getFloatValue() * 1000.0f;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", 9, static_cast<double>(ms));
    return "X: " + chart::cutNumberText(buffer, 2) + " ms";
}

juce::String ImpulseResponse::formatYValue(std::string text)
{
    return "Y: " + chart::cutNumberText(text, 4);
}

void ImpulseResponse::refreshSplines()
{
    std::vector<std::pair<float, float>> points;
    points.reserve(splinePoints.size());
    for (const auto& t : splinePoints)
        points.emplace_back(t[0], t[1]);
    fitSpline(*this, points);
}

void ImpulseResponse::draw(juce::Graphics& g)
{
    auto* provider = dataProvider;
    if (provider == nullptr || provider->getNumPoints() < 2 || chart == nullptr)
        return;
    // The span is a divisor below. The negated comparison also turns away NaN.
    const float span = provider->getMaxX() - provider->getMinX();
    if (!(span > 0.0f))
        return;
    const auto range = chart->getSystemRange();
    // Keeps huge values out of the pixel arithmetic; a NaN limit fails the comparison and ends the
    // drawing too. As a float the constant is rounded to 1073741824.
    constexpr float bound = 1073741823.0f;
    for (float v : {range.minX, range.minY, range.maxX, range.maxY})
        if (!(std::trunc(v) >= -bound && std::trunc(v) <= bound))
            return;
    const int n = provider->getNumPoints();
    const float W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const float xr = range.maxX - range.minX, yr = range.maxY - range.minY;
    if (!(W > 0.0f) || !(xr > 0.0f) || !(yr > 0.0f))
        return;

    // The early returns all lie above this point. Once painting has begun, endBufferedPaint must
    // be reached, so put any new exit before this line.
    BufferedPaintContext context;
    beginBufferedPaint(context, g);
    auto& canvas = context.canvas;
    canvas.resetPath();
    mainPath.clear();
    band.clear();
    // Pixel y grows downwards: maxY maps to 0 and minY to H.
    const auto pixelY = [&](float y) { return H - (y - range.minY) * H / yr; };
    bool started = false;
    const auto addPoint = [&](float px, float py) {
        if (!started) {
            started = true;
            canvas.moveTo(px, py);
            mainPath.startNewSubPath(px, py);
        } else {
            canvas.lineTo(px, py);
            mainPath.lineTo(px, py);
        }
    };
    // f is the sample index at the left edge and s the number of samples per pixel column. With
    // 1000 samples from 0 to 0.1 s, a range of 0.01 to 0.05 s and 200 pixels, f is about 100 and s
    // about 2, which selects the band; at 800 pixels s is about 0.5 and the polyline is used.
    const int f = static_cast<int>((range.minX - provider->getMinX()) * static_cast<float>(n) / span);
    const float s = static_cast<float>(n) * (xr / W) / span;
    const auto colour = chart::linearToSrgb(this->colour);
    if (s > 1.0f) {
        for (int i = 0; i < getWidth(); ++i) {
            const int a = static_cast<int>(static_cast<float>(i) * s + static_cast<float>(f));
            if (a >= n)
                break;
            if (a < 0)
                continue;
            // The last sample taken is also the first of the next column, so neighbouring columns
            // join without a gap: with s = 2, column start 100 covers 100 to 102 and the next
            // starts at 102. The minimum keeps the index inside the data.
            const int b = std::min(static_cast<int>(static_cast<float>(a) + s), n - 1);
            float lo = provider->getY(a), hi = lo;
            for (int k = a + 1; k <= b; ++k) {
                const float y = provider->getY(k);
                lo = std::min(lo, y);
                hi = std::max(hi, y);
            }
            band.push_back({static_cast<float>(i), lo, hi});
            addPoint(static_cast<float>(i), pixelY(lo));
        }
        // The outline ran left to right along the minima and now returns right to left along the
        // maxima, so closing it encloses the band.
        for (auto it = band.rbegin(); it != band.rend(); ++it)
            addPoint((*it)[0], pixelY((*it)[2]));
        canvas.closePolygon();
        mainPath.closeSubPath();
        canvas.setFillColour(colour);
        canvas.setLineColour(colour);
        canvas.setLineWidth(1.0);
        canvas.drawPath(true);
    } else {
        for (int k = std::max(f, 0); k < n; ++k) {
            const float px = (provider->getX(k) - range.minX) * W / xr;
            addPoint(px, pixelY(provider->getY(k)));
            // Tested after the point is added, so the line continues to or past the right edge
            // instead of stopping one sample short.
            if (px >= W)
                break;
        }
        canvas.setLineColour(colour);
        canvas.setLineWidth(lineWidth);
        canvas.drawPath();
    }
    endBufferedPaint(context);
}
