#pragma once
// The series that draws curves as anti-aliased polylines, one point per pixel column: the
// main curve from the series' provider and a further curve per keyed provider, each read
// through its own monotone spline.

#include "chart/BufferedPaintContext.h"
#include "chart/ChartSeries.h"
#include "utils/Spline.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace chart {

/** An 8-bit component taken as linear light, in the sRGB encoding (IEC 61966-2-1), rounded. */
std::uint8_t linearToSrgb(std::uint8_t linear);
/** Red, green and blue through linearToSrgb; alpha unchanged. */
juce::Colour linearToSrgb(juce::Colour linear);

} // namespace chart

/**
 * The Spline base is the main curve's spline. A subclass fills refreshSplines (which points
 * feed each spline) and recalculate. Spline failures (fewer than two points, x not
 * increasing) never leave paint: the curve concerned is not drawn, and the series stays
 * flagged for rebuilding, so a later refresh with mended data draws it. Message thread only.
 */
class LineChartSeries : public ChartSeries, public Spline {
public:
    LineChartSeries(const juce::String& name, const int& controlId);
    ~LineChartSeries() override;

    using ChartSeries::getName;

    /** Runs refreshSplines while spline mode is on. */
    void updateSplines() override;
    /** Strokes the main and keyed polylines in the series colour (linear to sRGB) and line width. */
    void draw(juce::Graphics& g) override;
    bool drawsOnCanvasOnly() const override { return true; }
    /** The base refresh; a spline failure leaves the series dirty and its failed curves undrawn. */
    void refreshIfNeeded() override;

    /** Fills the main and keyed screen points, one per pixel column, from the providers and splines. */
    virtual void buildScreenPoints();
    /** buildScreenPoints, then the hit paths from the screen points. */
    virtual void rebuildPaths();
    /** Rebuilds the main spline and one spline per keyed provider. */
    virtual void refreshSplines() = 0;

    /** The main spline at x; 0 while it is not computed. */
    double valueAt(float x) const;
    /** The spline of key at x; 0 when key has none. */
    double valueAtKey(float x, unsigned key) const;
    void setSplineMode(bool on) { splineMode = on; }
    bool getSplineMode() const { return splineMode; }
    void setLineWidth(float width) { lineWidth = width; }
    float getLineWidth() const { return lineWidth; }
    const std::vector<juce::Point<float>>& getMainScreenPoints() const { return mainScreenPoints; }
    const std::map<unsigned, std::vector<juce::Point<float>>>& getKeyedScreenPoints() const
    {
        return keyedScreenPoints;
    }
    const juce::Path& getMainPath() const { return mainPath; }
    const std::vector<int>& getSelectedIndices() const { return selectedIndices; }

protected:
    /**
     * Fits spline to points at once; false (and the series left dirty after this refresh)
     * when the points cannot carry a spline, which is then not ready.
     */
    bool fitSpline(Spline& spline, const std::vector<std::pair<float, float>>& points);
    /** Adds points as one polyline to the canvas of context. */
    static void addPolyline(BufferedPaintContext& context, const std::vector<juce::Point<float>>& points);

    float lineWidth = 1.0f;
    bool splineMode = true;
    std::map<unsigned, std::unique_ptr<Spline>> keyedSplines;
    bool splineFailed = false;
};
