#include "ChartTestSupport.h"
#include "ThreadHelpers.h"
#include "chart/BufferedPaintContext.h"
#include "chart/CartesianChart.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using halvo::charttest::TestLineSeries;
using halvo::charttest::VectorProvider;

namespace {

float curve(float hz)
{
    return -10.0f + 12.0f * std::sin(2.0f * std::log10(hz));
}

/** Closed-form pixel of a value on this chart: plot (60, 50, 700, 300), log x 10..22050, y -35..20. */
juce::Point<float> expectedPixel(float hz, float db)
{
    return {60.0f + static_cast<float>(std::log10(hz / 10.0) / std::log10(2205.0) * 700.0),
        50.0f + 300.0f - (db + 35.0f) * 300.0f / 55.0f};
}

bool isCurveColour(juce::Colour c)
{
    return c.getRed() > 150 && c.getGreen() < 110 && c.getBlue() < 110 && c.getAlpha() > 100;
}

class ChartPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2000; ++i) {
            const float hz = 10.0f * std::pow(2205.0f, static_cast<float>(i) / 1999.0f);
            provider.points.emplace_back(hz, curve(hz));
        }
        chart.setLogarithmicX();
        chart.setSize(770, 390);
        chart.setSystemRange({10.0f, -35.0f, 22050.0f, 20.0f});
        series = boost::make_shared<TestLineSeries>("Response", 5);
        series->setColour(juce::Colour(255, 0, 0));
        series->lineWidth = 2.0f;
        series->logarithmic = true;
        chart.addSeries(series, 0, 1);
        chart.viewShown(0, 0, false);
        series->setDataProvider(&provider);
    }

    VectorProvider provider;
    CartesianChart chart {"Spectrum"};
    boost::shared_ptr<TestLineSeries> series;
    juce::Component cover;
};

TEST_F(ChartPictureTest, CurveAndGridWhereTheMappingPutsThem)
{
    ASSERT_EQ(chart.getPlotArea(), juce::Rectangle<int>(60, 50, 700, 300));
    const auto image = halvo::charttest::paintComponent(chart);
    halvo::charttest::savePng(image, "log_frequency_chart");

    for (int k = 0; k < 20; ++k) {
        const float hz = 12.0f * std::pow(1500.0f, static_cast<float>(k) / 19.0f);
        const auto p = expectedPixel(hz, curve(hz));
        const int x = juce::roundToInt(p.x);
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            found = isCurveColour(image.getPixelAt(x, juce::roundToInt(p.y) + dy));
        EXPECT_TRUE(found) << hz << " Hz at (" << p.x << ", " << p.y << ")";
    }

    // Vertical grid lines at 100 Hz and 1 kHz, none half-way between ticks; row 70 lies
    // between the horizontal grid lines at 20 and 10 dB, away from the curve.
    for (float tick : {100.0f, 1000.0f}) {
        const float x = expectedPixel(tick, 0.0f).x;
        const int alpha = std::max(image.getPixelAt(static_cast<int>(x), 70).getAlpha(),
            image.getPixelAt(static_cast<int>(x) + 1, 70).getAlpha());
        EXPECT_GT(alpha, 0) << tick;
    }
    EXPECT_EQ(image.getPixelAt(juce::roundToInt(expectedPixel(1400.0f, 0.0f).x), 70).getAlpha(), 0);
    // Horizontal grid line at 0 dB.
    const float zeroDb = expectedPixel(10.0f, 0.0f).y;
    EXPECT_GT(std::max(image.getPixelAt(700, static_cast<int>(zeroDb)).getAlpha(),
                  image.getPixelAt(700, static_cast<int>(zeroDb) + 1).getAlpha()),
        0);
}

// Partial repaints draw the same pixels as a full repaint where they overlap.
TEST_F(ChartPictureTest, PartialRepaintEqualsFullRepaint)
{
    const auto full = halvo::charttest::paintComponent(chart);
    for (const auto clip : {juce::Rectangle<int>(300, 120, 150, 100), juce::Rectangle<int>(61, 51, 40, 250),
             juce::Rectangle<int>(700, 200, 70, 100)}) {
        series->invalidate();
        const auto part = halvo::charttest::paintComponent(chart, clip);
        int differing = 0;
        for (int y = clip.getY(); y < clip.getBottom(); ++y)
            for (int x = clip.getX(); x < clip.getRight(); ++x)
                differing += part.getPixelAt(x, y) != full.getPixelAt(x, y);
        EXPECT_EQ(differing, 0) << clip.toString();
        if (clip.getX() == 300)
            halvo::charttest::savePng(part, "partial_repaint");
    }
}

/**
 * component painted within clip over a backdrop of opaque and translucent colours: straight
 * into the image, or through a context the chart does not write into directly (the
 * framework then composites every curve's off-screen picture itself).
 */
juce::Image paintOverBackdrop(juce::Component& component, const juce::RectangleList<int>& clip, bool throughFramework)
{
    const int w = component.getWidth(), h = component.getHeight();
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.setGradientFill(juce::ColourGradient(
            juce::Colour(0x60204080), 0.0f, 0.0f, juce::Colour(0xff806020), static_cast<float>(w), 0.0f, false));
        g.fillRect(0, 0, w, h / 2);
        g.setColour(juce::Colour(0xc0103050));
        g.fillRect(0, h / 2, w, h - h / 2);
    }
    juce::LowLevelGraphicsSoftwareRenderer renderer(image);
    halvo::charttest::ForwardingContext forwarding(renderer);
    juce::Graphics g(throughFramework ? static_cast<juce::LowLevelGraphicsContext&>(forwarding) : renderer);
    g.reduceClipRegion(clip);
    component.paintEntireComponent(g, true);
    return image;
}

// Curves are composited into the window's image as the framework composites their pictures:
// overlapping curves of several widths and opacities over translucent pixels, painted afresh,
// from kept pictures, with one curve changed, zoomed, within a clip of several rectangles and
// partly under an opaque sibling. Alone, and with threads to lend: the chart then rasterises
// the strokes drawn anew on them ahead of the curves' paints.
class CurvesCompositedTest : public ChartPictureTest, public ::testing::WithParamInterface<int> { };

TEST_P(CurvesCompositedTest, AsTheFrameworkCompositesThem)
{
    const int lentThreads = GetParam();
    std::optional<halvo::test::ScopedThreadHelpers> helpers;
    if (lentThreads > 0)
        helpers.emplace(lentThreads);
    struct Wiggle {
        float db, depth, width;
        juce::Colour colour;
    };
    const std::vector<Wiggle> wiggles {{-12.0f, 6.0f, 1.5f, juce::Colour(0xff40e0a0)},
        {-9.0f, 6.0f, 1.5f, juce::Colour(0x9955aaff)}, {-6.0f, 3.0f, 3.0f, juce::Colour(0xffffd040)},
        {-10.0f, 8.0f, 1.0f, juce::Colour(0x66ffffff)}};
    std::vector<std::unique_ptr<VectorProvider>> providers;
    std::vector<boost::shared_ptr<TestLineSeries>> curves;
    for (const auto& wiggle : wiggles) {
        // 1 Hz apart: at the top of the axis each pixel column crosses many swings. Lifted a
        // little per instance: the pictures the thread keeps would otherwise serve the second.
        auto provider = std::make_unique<VectorProvider>();
        const float lift = 0.01f * static_cast<float>(lentThreads);
        for (int i = 10; i <= 22050; ++i)
            provider->points.emplace_back(static_cast<float>(i),
                lift + wiggle.db + wiggle.depth * std::sin(0.013f * static_cast<float>(i) + wiggle.db));
        auto curve = boost::make_shared<TestLineSeries>("Curve", 6, true);
        curve->setColour(wiggle.colour);
        curve->lineWidth = wiggle.width;
        curve->logarithmic = true;
        chart.addSeries(curve, 0, 2);
        curve->setDataProvider(provider.get());
        providers.push_back(std::move(provider));
        curves.push_back(curve);
    }
    const juce::RectangleList<int> whole(chart.getLocalBounds());
    juce::RectangleList<int> pieces(juce::Rectangle<int>(70, 60, 500, 250));
    pieces.subtract(juce::Rectangle<int>(200, 100, 120, 90));
    pieces.add(juce::Rectangle<int>(600, 80, 90, 200));
    struct Step {
        const char* name;
        std::function<void()> change;
        juce::RectangleList<int> clip;
    };
    const std::vector<Step> steps {{"first paint", [] {}, whole},
        {"unchanged repaint", [&] { chart.invalidateAllSeries(); }, whole},
        {"one curve changed",
            [&] {
                for (auto& p : providers[1]->points)
                    p.second += 0.37f;
                curves[1]->invalidate();
            },
            whole},
        {"zoomed",
            [&] {
                chart.zoomTo({100.0f, -25.0f, 8000.0f, 5.0f}, false);
            },
            whole},
        {"clip of several rectangles", [&] { chart.invalidateAllSeries(); }, pieces},
        {"under an opaque sibling",
            [&] {
                chart.zoomTo({20.0f, -30.0f, 16000.0f, 10.0f}, false);
                chart.addAndMakeVisible(cover);
                cover.setOpaque(true);
                cover.setBounds(500, 0, 270, 390); // over the right end of every curve
            },
            whole}};
    const auto backdrop = paintOverBackdrop(chart, juce::RectangleList<int>(), false); // clipped away: nothing painted
    for (const auto& step : steps) {
        step.change();
        const int lentBefore = helpers ? helpers->get().helpersStarted() : 0;
        const auto straight = paintOverBackdrop(chart, step.clip, false);
        EXPECT_EQ(prepared::pending(), 0u) << step.name; // every prepared drawing used or dropped
        // Several curves drawn anew are rasterised on the lent threads.
        if (helpers && std::string(step.name) != "unchanged repaint" && std::string(step.name) != "one curve changed") {
            EXPECT_GT(helpers->get().helpersStarted(), lentBefore) << step.name;
        }
        chart.invalidateAllSeries();
        const auto reference = paintOverBackdrop(chart, step.clip, true);
        int differing = 0, painted = 0;
        for (int y = 0; y < chart.getHeight(); ++y)
            for (int x = 0; x < chart.getWidth(); ++x) {
                differing += straight.getPixelAt(x, y) != reference.getPixelAt(x, y);
                painted += straight.getPixelAt(x, y) != backdrop.getPixelAt(x, y);
            }
        EXPECT_EQ(differing, 0) << step.name;
        EXPECT_GT(painted, 20000) << step.name;
        if (step.clip.getNumRectangles() > 1 && lentThreads == 0)
            halvo::charttest::savePng(straight, "curves_composited_within_a_clip");
    }
}

INSTANTIATE_TEST_SUITE_P(LentThreads, CurvesCompositedTest, ::testing::Values(0, 3));

TEST(ChartTest, FilterEditorGridStepFollowsHeightUntilZoomed)
{
    for (const auto& [height, step] : {std::pair {390, 10.0f}, std::pair {700, 5.0f}}) {
        CartesianChart chart("Spectrum");
        chart.setChartKind(3221);
        chart.setSize(770, height);
        chart.setSystemRange({0, -35, 25000, 20});
        const auto ticks = chart.getCoordinateSystem()->getYTicks();
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_FLOAT_EQ(ticks[1] - ticks[0], step) << height;
    }
    CartesianChart zoomed("Spectrum");
    zoomed.setChartKind(3221);
    zoomed.setSize(770, 390);
    zoomed.setSystemRange({0, -35, 25000, 20});
    zoomed.zoomTo({0, -10, 10000, 5}, false); // zoomed: the step follows the range again
    const auto ticks = zoomed.getCoordinateSystem()->getYTicks();
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_FLOAT_EQ(ticks[1] - ticks[0], 2.0f); // 15 dB over 6 divisions, one digit
}

} // namespace
