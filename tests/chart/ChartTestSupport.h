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
    bool drawsOnCanvasOnly() const override { return true; }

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

/**
 * Passes every call to another context. Code that recognises the framework's software
 * renderer to write into its image directly does not recognise this one, so drawing through
 * it takes the framework's own route into the same kind of image: a reference picture.
 */
class ForwardingContext : public juce::LowLevelGraphicsContext {
public:
    explicit ForwardingContext(juce::LowLevelGraphicsContext& inner) : c(inner) { }

    bool isVectorDevice() const override { return c.isVectorDevice(); }
    void setOrigin(juce::Point<int> o) override { c.setOrigin(o); }
    void addTransform(const juce::AffineTransform& t) override { c.addTransform(t); }
    float getPhysicalPixelScaleFactor() override { return c.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle(const juce::Rectangle<int>& r) override { return c.clipToRectangle(r); }
    bool clipToRectangleList(const juce::RectangleList<int>& r) override { return c.clipToRectangleList(r); }
    void excludeClipRectangle(const juce::Rectangle<int>& r) override { c.excludeClipRectangle(r); }
    void clipToPath(const juce::Path& p, const juce::AffineTransform& t) override { c.clipToPath(p, t); }
    void clipToImageAlpha(const juce::Image& i, const juce::AffineTransform& t) override { c.clipToImageAlpha(i, t); }
    bool clipRegionIntersects(const juce::Rectangle<int>& r) override { return c.clipRegionIntersects(r); }
    juce::Rectangle<int> getClipBounds() const override { return c.getClipBounds(); }
    bool isClipEmpty() const override { return c.isClipEmpty(); }
    void saveState() override { c.saveState(); }
    void restoreState() override { c.restoreState(); }
    void beginTransparencyLayer(float opacity) override { c.beginTransparencyLayer(opacity); }
    void endTransparencyLayer() override { c.endTransparencyLayer(); }
    void setFill(const juce::FillType& f) override { c.setFill(f); }
    void setOpacity(float o) override { c.setOpacity(o); }
    void setInterpolationQuality(juce::Graphics::ResamplingQuality q) override { c.setInterpolationQuality(q); }
    void fillAll() override { c.fillAll(); }
    void fillRect(const juce::Rectangle<int>& r, bool replace) override { c.fillRect(r, replace); }
    void fillRect(const juce::Rectangle<float>& r) override { c.fillRect(r); }
    void fillRectList(const juce::RectangleList<float>& r) override { c.fillRectList(r); }
    void fillPath(const juce::Path& p, const juce::AffineTransform& t) override { c.fillPath(p, t); }
    void drawImage(const juce::Image& i, const juce::AffineTransform& t) override { c.drawImage(i, t); }
    void drawLine(const juce::Line<float>& l) override { c.drawLine(l); }
    void setFont(const juce::Font& f) override { c.setFont(f); }
    const juce::Font& getFont() override { return c.getFont(); }
    void drawGlyph(int glyph, const juce::AffineTransform& t) override { c.drawGlyph(glyph, t); }
    bool drawTextLayout(const juce::AttributedString& s, const juce::Rectangle<float>& r) override
    {
        return c.drawTextLayout(s, r);
    }

private:
    juce::LowLevelGraphicsContext& c;
};

/** Writes image over a dark background as <test output folder>/<name>.png; returns the file. */
juce::File savePng(const juce::Image& image, const std::string& name);

/** Paints component (not on the desktop) into an image of its size, or of clip when given. */
juce::Image paintComponent(juce::Component& component, juce::Rectangle<int> clip = {});

} // namespace halvo::charttest
