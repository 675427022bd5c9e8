#pragma once
// Data and algorithms of a chart's coordinate system that do not depend on the component:
// the view range, the scale factors, the grid steps and the fixed margins around the plot.

#include "chart/ChartControlsConfig.h"
#include "viewbase/VisuallyBlockable.h"

#include <boost/signals2/signal.hpp>

#include <juce_graphics/juce_graphics.h>

#include <vector>

/**
 * The x axis is linear or logarithmic; the y axis stays linear (the mappings can be forced
 * to logarithmic for y by their scale arguments). Pixel coordinates are relative to the
 * plot rectangle's top-left corner, y growing downwards. Message thread only.
 */
class BaseCoordinateSystem : public VisuallyBlockable {
public:
    /** Scale arguments of the mappings. */
    static constexpr int linearScale = 0;
    static constexpr int logarithmicScale = 1;
    static constexpr int axisScale = 2; ///< the axis' own scale type

    /** Tick values flagged with this are drawn as grid lines without a label. */
    static constexpr float hiddenLabel = 1.17549435e-38f;

    static constexpr int leftMargin = 20;
    static constexpr int yLabelWidth = 40;
    static constexpr int rightMargin = 10;
    static constexpr int topMargin = 20;
    static constexpr int bottomMargin = 20;
    /** The plot starts this many pixels right of the coordinate system's left edge. */
    static constexpr int leftOffset = leftMargin + yLabelWidth;

    virtual ~BaseCoordinateSystem() = default;

    /** Reports the plot rectangle (in the coordinate system's coordinates) after each update. */
    boost::signals2::signal<void(juce::Rectangle<int>)> plotAreaChanged;

    /** Value point to plot pixels, in place. A log x of 0 or below is first replaced by minX (left edge). */
    virtual void valueToScreen(float& x, float& y, int xScale, int yScale) = 0;
    /** Plot pixels to value point, in place, by the axes' own scale types (the scale arguments are not used). */
    virtual void screenToValue(float& x, float& y, int xScale, int yScale) = 0;
    /**
     * Recomputes steps, scale factors and background and reports the plot rectangle. Nothing
     * when the plot has no area. A range that is not finite, or whose extent is not positive
     * (on a log axis: minX not positive), keeps the previous steps, scales and background;
     * the plot rectangle is still reported.
     */
    virtual void update();
    virtual unsigned getPlotWidth() = 0;
    virtual unsigned getPlotHeight() = 0;
    virtual void computeScales() = 0;
    virtual void renderBackground() = 0;

    /** Ignored when any value is NaN; otherwise setXRange, minY, maxY, then update. */
    void setRange(const chart::SSystemRange& range);
    /** Log axis: maxX = max(previous minX, max), minX = max(1.00001, min). Linear: as given. No redraw. */
    void setXRange(float min, float max);
    /** No redraw. */
    void setYRange(float min, float max);
    /** Switches x to logarithmic; a minX of 0 becomes 1.00001. No redraw. */
    void setLogarithmicX();
    bool isLogarithmicX() const { return xScaleType == logarithmicScale; }
    chart::SSystemRange getRange() const { return range; }
    bool isRangeSet() const { return rangeSet; }

    void setXTitle(const juce::String& title) { xTitle = title; }
    void setYTitle(const juce::String& title) { yTitle = title; }
    juce::String getXTitle() const { return xTitle; }
    juce::String getYTitle() const { return yTitle; }

    /** Copies mapped with valueToScreen / screenToValue at the axes' own scales: the slots of the series' signals. */
    juce::Point<float> valueToScreenPoint(juce::Point<float> value);
    juce::Point<float> screenToValuePoint(juce::Point<float> pixel);

    float getXStep() const { return xStep; }
    float getYStep() const { return yStep; }
    int getXDivisions() const { return xDivisions; }
    int getYDivisions() const { return yDivisions; }
    const std::vector<float>& getXTicks() const { return xTicks; }
    const std::vector<float>& getYTicks() const { return yTicks; }
    const std::vector<float>& getXLabels() const { return xLabels; }
    const std::vector<float>& getYLabels() const { return yLabels; }

protected:
    /** True when the current range can be drawn (see update). */
    bool hasDrawableRange() const;

    chart::SSystemRange range;
    std::vector<float> xTicks, yTicks;
    std::vector<float> xLabels, yLabels;
    std::vector<float> logMantissas;
    int xScaleType = linearScale;
    int yScaleType = linearScale;
    float xPixelsPerDecade = 100.0f, yPixelsPerDecade = 100.0f;
    float xPixelsPerUnit = 1.0f, yPixelsPerUnit = 1.0f;
    int xDivisions = 0, yDivisions = 0;
    float yGridSpacing = 50.0f;
    float xGridSpacing = 50.0f;
    float xStep = 10.0f, yStep = 0.5f;
    float logarithmicFloor = 1.00001f;
    float linearFloor = 0.0f;
    int xLogBase = 10, yLogBase = 10;
    bool rangeSet = false;
    juce::String xTitle, yTitle;
};
