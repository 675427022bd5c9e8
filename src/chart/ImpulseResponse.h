#pragma once
// An impulse response on a linear time axis, drawn straight from its provider: the band
// between the smallest and largest sample of each pixel column while a column holds more
// than one sample, otherwise a polyline through the samples.

#include "chart/LineChartSeries.h"
#include "chart/Scale.h"

#include <array>
#include <string>
#include <vector>

/**
 * Samples are taken as evenly spaced in x (seconds). Only the main provider is drawn.
 * Message thread only.
 */
class ImpulseResponse : public LineChartSeries, public LinearScale {
public:
    using Triple = std::array<float, 3>;

    /** Colour (0, 255, 255), the given line width. */
    ImpulseResponse(const juce::String& name, int controlId, float width);
    ~ImpulseResponse() override;

    /** The seconds text in milliseconds ("%.*g", 9), cut to 10 characters and 2 decimals: "X: ... ms". */
    juce::String formatXValue(std::string text) override;
    /** The text cut to 10 characters and 4 decimals: "Y: ...". */
    juce::String formatYValue(std::string text) override;
    /** Nothing: the hit path is built while drawing. */
    void recalculate() override { }
    /** Nothing: data changes never refresh the spline. */
    void updateSplines() override { }
    void draw(juce::Graphics& g) override;
    /** The main spline through the (x, y) of the spline points, computed at once. */
    void refreshSplines() override;

    /** Points (x, y, unused) that refreshSplines fits. */
    std::vector<Triple> splinePoints;
    /** The band of the last band-mode drawing: (column, smallest sample, largest sample) per column taken. */
    const std::vector<Triple>& getBand() const { return band; }

private:
    std::vector<Triple> band;
};
