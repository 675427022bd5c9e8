#pragma once
// Helpers of the chart tests: a data provider over a vector, a line series that draws its
// provider through the buffered AGG paint, and PNG artefacts of painted pictures.

#include "chart/BufferedPaintContext.h"
#include "chart/ChartSeries.h"
#include "chart/Scale.h"
#include "utils/IDataProvider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <utility>
#include <vector>

namespace halvo::charttest {

/** (x, y) points in ascending x. */
class VectorProvider : public halvo::IDataProvider<float> {
public:
    explicit VectorProvider(std::vector<std::pair<float, float>> points = {}) : points(std::move(points)) { }

    std::int32_t getIndexForX(float x) const override;
    float getMinX() const override;
    float getMinY() const override;
    float getMaxX() const override;
    float getMaxY() const override;
    std::pair<float, float> getPoint(std::int32_t i) const override { return points.at(static_cast<std::size_t>(i)); }
    float getX(std::int32_t i) const override { return getPoint(i).first; }
    float getY(std::int32_t i) const override { return getPoint(i).second; }
    std::int32_t getNumPoints() const override { return static_cast<std::int32_t>(points.size()); }

    std::vector<std::pair<float, float>> points;
};

/**
 * A series that maps its provider's points to the screen (all of them, or one per pixel
 * column through a logarithmic scale) and strokes them with the AGG canvas.
 */
class TestLineSeries : public ChartSeries {
public:
    TestLineSeries(const juce::String& name, int controlId, bool decimate = false)
        : ChartSeries(name, controlId), decimateToColumns(decimate)
    {
    }

    void recalculate() override;
    void updateSplines() override { }
    void draw(juce::Graphics& g) override;

    int recalculations = 0;
    float lineWidth = 1.0f;
    /** Another series' id this one reads from (see ChartSeries::isLinked). */
    unsigned linkedId = 0xFFFFFFFFu;
    unsigned getLinkedSeriesId() const override { return linkedId; }
    const juce::Path& getMainPath() const { return mainPath; }
    void setKeyedPath(unsigned key, const juce::Path& path) { keyedPaths[key] = path; }
    void setMainPath(const juce::Path& path) { mainPath = path; }

private:
    bool decimateToColumns;
    LogarithmicScale scale;
};

/** Writes image over a dark background as <test output folder>/<name>.png; returns the file. */
juce::File savePng(const juce::Image& image, const std::string& name);

/** Paints component (not on the desktop) into an image of its size, or of clip when given. */
juce::Image paintComponent(juce::Component& component, juce::Rectangle<int> clip = {});

} // namespace halvo::charttest
