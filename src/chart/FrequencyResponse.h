#pragma once
// A magnitude response on a logarithmic frequency axis: at most one data point per pixel
// column, chosen on a logarithmic grid, drawn through PCHIP splines; the same grid serves
// every keyed curve.

#include "chart/LineChartSeries.h"
#include "chart/Scale.h"

#include <string>

/** Message thread only. */
class FrequencyResponse : public LineChartSeries, public LogarithmicScale {
public:
    /** Logarithmic, colour (228, 174, 48), the given line width. */
    FrequencyResponse(const juce::String& name, int controlId, float width);
    ~FrequencyResponse() override;

    /** "X: " + the text cut to 10 characters and one digit after its ".", + " Hz". */
    juce::String formatXValue(std::string text) override;
    /** "Y: " + the text cut as for x, + " dB". */
    juce::String formatYValue(std::string text) override;
    /** Indices for the view range and width (none at width 0), splines, points; then updateSignal. */
    void recalculate() override;
    /**
     * Main spline through the main provider at the selected indices; one spline per keyed
     * provider at the same indices, as far as that provider reaches.
     */
    void refreshSplines() override;
};

namespace chart {

/** text cut to its first 10 characters, then one character after its first "." (no "." keeps it whole). */
juce::String cutNumberText(const std::string& text, int decimals);

} // namespace chart
