#pragma once
// The component that fills a chart below its controls band: maps values to plot pixels,
// decides the plot rectangle and draws the cached background (grid, tick labels, titles,
// frame).

#include "chart/BaseCoordinateSystem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class ChartBase;

/**
 * The plot lies at (60, 0, width - 70, height - 40) of the component. The background is
 * redrawn only by update (new range or size) and reused while the size stays. Ignores the
 * mouse so that clicks reach the series and the chart. Message thread only.
 */
class CartesianCoordinateSystem : public juce::Component, public BaseCoordinateSystem {
public:
    enum Axis { xAxis = 0, yAxis = 1 };

    /** Linear axes, range x 0 .. 25000, y -35 .. 20; log mantissas 1, 2, 3, 5, 7. */
    CartesianCoordinateSystem();
    ~CartesianCoordinateSystem() override;

    /** The owning chart, read for its kind and its zoom state; may be null. */
    void setChart(ChartBase* owner) { chart = owner; }

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    void valueToScreen(float& x, float& y, int xScale, int yScale) override;
    void screenToValue(float& x, float& y, int xScale, int yScale) override;
    unsigned getPlotWidth() override;
    unsigned getPlotHeight() override;
    void computeScales() override;
    void renderBackground() override;

    /**
     * Tick values of an axis between min and max from the axis' current step. At most
     * maxTicks values; empty for a step that is not finite and positive. A log x axis with
     * fewer than three decade multiples in range falls back to four even ticks.
     */
    std::vector<float> generateTicks(Axis axis, float min, float max);
    /** Shortest text length, from 4 up (at most maxLabelLength), at which neighbouring tick texts differ. */
    int labelLength(Axis axis, int startLength = 4);
    /** The label text of a tick value; the x axis shows "K" for thousands and milliseconds below maxX 1. */
    juce::String formatLabel(Axis axis, float value, int length);
    /**
     * Largest label font height, from startHeight (0 means 15) down by 0.2, at which the
     * labels fit; never below minLabelFontHeight.
     */
    float fitLabelFontHeight(Axis axis, float startHeight = 0.0f);
    /** The axis' visible labels fit at a font of height: x labels apart from their neighbours, y labels in their
     * column. */
    bool labelsFit(Axis axis, float height);
    /** The font height of the axis' labels in the background drawn last; 0 before the first. */
    float getLabelFontHeight(Axis axis) const { return axis == xAxis ? xLabelFontHeight : yLabelFontHeight; }

    /** One y-axis label as the background draws it: its text, its glyphs' bounds in this component and its tick's y. */
    struct PlacedLabel {
        juce::String text;
        juce::Rectangle<float> bounds;
        float tickY;
    };
    /**
     * The y-axis labels of the ticks inside the plot, placed beside their tick and moved down
     * (or up) just as far as keeps each inside the component, so the top one is not cut off.
     */
    std::vector<PlacedLabel> placeYLabels();

    const juce::Image& getBackground() const { return background; }
    bool isLogarithmicFallback() const { return logarithmicFallback; }

    static constexpr int maxTicks = 1000;
    static constexpr int maxLabelLength = 16;
    /** The smallest label font that stays legible; labels that do not fit at it are thinned out. */
    static constexpr float minLabelFontHeight = 11.0f;

private:
    void computeLabels();
    /**
     * Hides x labels until the rest fit at height: the multiples 7 and 3, then 2, then 5 (the
     * decades stay), then every other label, the first one kept.
     */
    void thinXLabels(float height);
    float xPixel(float value);
    float yPixel(float value);
    void drawXLabels(juce::Graphics& g);
    void drawYLabels(juce::Graphics& g);
    void drawTitles(juce::Graphics& g);

    juce::Image background;
    juce::RectangleList<int> backgroundRegion; // the background's visible tiles
    juce::Colour titleColour {juce::Colours::white};
    juce::Colour gridColour {juce::Colours::white};
    juce::Colour labelColour {juce::Colours::white};
    float lineThickness = 0.25f;
    float labelGap = 5.0f;
    float labelFontHeight = 15.0f;
    float xLabelFontHeight = 0.0f;
    float yLabelFontHeight = 0.0f;
    juce::String previousLabel;
    bool logarithmicFallback = false;
    ChartBase* chart = nullptr;
};
