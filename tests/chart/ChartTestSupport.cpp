/*
 * Gives the chart tests a point source, a simple curve and ways to look at a painted result. A
 * TestLineSeries reads its provider in recalculate() and keeps the screen points, which draw()
 * later strokes without touching the provider. The image helpers stand apart: one paints a
 * component off screen, the other stores an image as a PNG.
 */
#include "ChartTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvo::charttest {

// Finds the last point strictly left of x: with 10, 20 and 30, x = 25 gives 1 but x = 20 gives 0.
// Values at or before the first point give 0, as does an empty provider, where 0 is no valid
// index.
std::int32_t VectorProvider::getIndexForX(float x) const
{
    const auto it = std::lower_bound(
        points.begin(), points.end(), x, [](const std::pair<float, float>& p, float v) { return p.first < v; });
    const auto index = static_cast<std::int32_t>(it - points.begin());
    return std::clamp(index - 1, 0, std::max(0, getNumPoints() - 1));
}

float VectorProvider::getMinX() const
{
    return points.empty() ? 0.0f : points.front().first;
}
float VectorProvider::getMaxX() const
{
    return points.empty() ? 0.0f : points.back().first;
}

float VectorProvider::getMinY() const
{
    // Starts from a real point, since starting from 0 would be wrong when all values are positive.
    float m = points.empty() ? 0.0f : points.front().second;
    for (const auto& p : points)
        m = std::min(m, p.second);
    return m;
}

float VectorProvider::getMaxY() const
{
    float m = points.empty() ? 0.0f : points.front().second;
    for (const auto& p : points)
        m = std::max(m, p.second);
    return m;
}

void TestLineSeries::recalculate()
{
    ++recalculations;
    mainPath.clear();
    mainScreenPoints.clear();
    auto* provider = getDataProvider();
    if (provider == nullptr)
        return;
    std::vector<int> indices;
    if (decimateToColumns) {
        const auto left = mapToValue({0.0f, 0.0f});
        const auto right = mapToValue({static_cast<float>(getWidth()), 0.0f});
        // Only the overlap of the visible pixels and the visible points is sampled, so neither end
        // leaves the data.
        indices = scale.selectIndices(std::max(left.x, provider->getX(firstVisibleIndex)),
            std::min(right.x, provider->getX(lastVisibleIndex)), static_cast<unsigned>(getWidth()), provider);
    } else {
        for (int i = firstVisibleIndex; i <= lastVisibleIndex; ++i)
            indices.push_back(i);
    }
    for (int i : indices) {
        const auto p = mapToScreen({provider->getX(i), provider->getY(i)});
        // Still empty for the first point only, because the point is stored after this test.
        if (mainScreenPoints.empty())
            mainPath.startNewSubPath(p);
        else
            mainPath.lineTo(p);
        mainScreenPoints.push_back(p);
    }
}

void TestLineSeries::draw(juce::Graphics& g)
{
    BufferedPaintContext context;
    beginBufferedPaint(context, g);
    auto& canvas = context.canvas;
    canvas.resetPath();
    for (std::size_t i = 0; i < mainScreenPoints.size(); ++i) {
        if (i == 0)
            canvas.moveTo(mainScreenPoints[i].x, mainScreenPoints[i].y);
        else
            canvas.lineTo(mainScreenPoints[i].x, mainScreenPoints[i].y);
    }
    canvas.setLineColour(colour);
    canvas.setLineWidth(lineWidth);
    canvas.drawPath();
    endBufferedPaint(context);
}

juce::File savePng(const juce::Image& image, const std::string& name)
{
    const juce::File folder(CHART_TEST_OUTPUT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile(juce::String(name) + ".png");
    // juce::FileOutputStream appends to an existing file, so an older picture has to go first.
    file.deleteFile();
    // On a dark background, as the program shows charts: the grid and labels are white.
    juce::Image onDark(juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    {
        juce::Graphics g(onDark);
        g.fillAll(juce::Colour(40, 44, 52));
        g.drawImageAt(image, 0, 0);
    }
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    EXPECT_TRUE(out.openedOk() && png.writeImageToStream(onDark, out)) << name;
    return file;
}

juce::Image paintComponent(juce::Component& component, juce::Rectangle<int> clip)
{
    if (clip.isEmpty())
        clip = component.getLocalBounds();
    // Always the component's full size; a clip only limits what is painted, and the rest stays
    // transparent.
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.reduceClipRegion(clip);
    component.paintEntireComponent(g, true);
    return image;
}

} // namespace halvo::charttest
