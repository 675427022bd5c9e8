#include "ChartTestSupport.h"
#include "GuiTestSupport.h"
#include "chart/CartesianChart.h"
#include "chart/ChartControls.h"

#include <gtest/gtest.h>

#include <vector>

using halvo::guitest::TestWindow;

namespace {

/** Records the zoom hooks and whether the zoom state was visible inside them. */
class RecordingChart : public CartesianChart {
public:
    RecordingChart() : CartesianChart("Spectrum") { }

    struct Hook {
        chart::SSystemRange range;
        chart::Action action;
        bool silent;
        bool zoomingIn, zoomingBack;
    };
    std::vector<Hook> hooks;

    using CartesianChart::zoomTo;
    void zoomTo(chart::SSystemRange range, chart::Action action, bool) override
    {
        hooks.push_back({range, action, false, isZoomingIn(), isZoomingBack()});
    }
    void pushZoomHistory(chart::SSystemRange range, chart::Action action, bool) override
    {
        hooks.push_back({range, action, true, isZoomingIn(), isZoomingBack()});
    }
    juce::String zoomText() const { return getControls()->getZoomControls()->getZoomText(); }
};

class ZoomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chart.setSize(770, 390);
        chart.setSystemRange(full);
    }

    /** Press at from, drag to to, release there. */
    void dragOut(TestWindow& window, juce::Point<int> from, juce::Point<int> to)
    {
        window.press(chart, from);
        window.press(chart, to); // moving with the button down is a drag
        window.release(chart, to);
    }

    /** A double click as the framework delivers it, straight to the chart. */
    void doubleClick()
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at(300.0f, 200.0f);
        const auto now = juce::Time::getCurrentTime();
        chart.mouseDoubleClick(
            juce::MouseEvent(source, at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &chart, &chart, now, at, now, 2, false));
    }

    const chart::SSystemRange full {0.0f, 0.0f, 100.0f, 100.0f};
    RecordingChart chart;
};

TEST_F(ZoomTest, FactorTextHistoryAndMaximum)
{
    EXPECT_EQ(chart.zoomText(), "1x");
    chart.zoomTo({0, 0, 50, 50}, false);
    EXPECT_EQ(chart.zoomText(), "4x");
    EXPECT_TRUE(chart.getControls()->getZoomControls()->isZoomed());
    EXPECT_EQ(chart.getZoomHistory().size(), 1u);
    chart.zoomTo({0, 0, 25, 25}, false);
    EXPECT_EQ(chart.zoomText(), "20x"); // 16 rounded up to one digit
    chart.zoomTo({0, 0, 2.5f, 2.5f}, false); // 1/40 of each axis: factor 1600
    EXPECT_EQ(chart.zoomText(), "MAX ");
    EXPECT_TRUE(chart.isMaxZoom());
    EXPECT_EQ(chart.getSystemRange(), (chart::SSystemRange {0, 0, 2.5f, 2.5f}));

    doubleClick();
    EXPECT_EQ(chart.zoomText(), "20x");
    EXPECT_FALSE(chart.isMaxZoom());
    EXPECT_EQ(chart.getSystemRange(), (chart::SSystemRange {0, 0, 25, 25}));
    doubleClick();
    doubleClick();
    EXPECT_EQ(chart.zoomText(), "1x");
    EXPECT_FALSE(chart.getControls()->getZoomControls()->isZoomed());
    EXPECT_EQ(chart.getSystemRange(), full);
    const auto hooksBefore = chart.hooks.size();
    doubleClick(); // never zoomed now: nothing
    chart.zoomOutRequested(false, false);
    EXPECT_EQ(chart.hooks.size(), hooksBefore);
}

TEST_F(ZoomTest, FactorRounding)
{
    chart.pushZoomRange(full);
    struct Case {
        chart::SSystemRange range;
        const char* text;
    };
    for (const auto& c : {Case {{0, 0, 40, 100}, "2"}, Case {{0, 0, 100.0f / 27.0f, 100}, "30"},
             Case {{0, 0, 10, 1}, "1000"}, Case {{0, 0, 10, 0.9f}, "MAX "}, Case {{5, 0, 5, 100}, "MAX "}})
        EXPECT_EQ(chart.zoomTextFor(c.range), c.text);

    CartesianChart logChart("log");
    logChart.setLogarithmicX();
    logChart.setSize(770, 390);
    logChart.setSystemRange({10, 0, 10000, 100});
    logChart.zoomTo({100, 0, 1000, 100}, false); // three decades to one
    EXPECT_EQ(logChart.getControls()->getZoomControls()->getZoomText(), "3x");
}

TEST_F(ZoomTest, HooksSeeTheActionWhileTheyRun)
{
    chart.zoomTo({0, 0, 50, 50}, false);
    chart.zoomTo({0, 0, 20, 20}, true);
    chart.zoomBack(true);
    chart.zoomOutRequested(true, false); // never steps back
    chart.zoomOutRequested(false, false);
    ASSERT_EQ(chart.hooks.size(), 4u);
    EXPECT_EQ(chart.hooks[0].action, chart::ZOOM_IN);
    EXPECT_FALSE(chart.hooks[0].silent);
    EXPECT_TRUE(chart.hooks[0].zoomingIn);
    EXPECT_TRUE(chart.hooks[1].silent);
    EXPECT_EQ(chart.hooks[2].action, chart::ZOOM_BACK);
    EXPECT_EQ(chart.hooks[2].range, (chart::SSystemRange {0, 0, 50, 50}));
    EXPECT_TRUE(chart.hooks[2].zoomingBack);
    EXPECT_EQ(chart.hooks[3].range, full);
    EXPECT_FALSE(chart.isZoomingIn() || chart.isZoomingBack());
    chart.zoomBack(false); // empty history: no hook
    EXPECT_EQ(chart.hooks.size(), 4u);
}

TEST_F(ZoomTest, MouseRectangleZooms)
{
    TestWindow window(chart);
    // Plot (60, 50, 700, 300): 7 px per unit across, 3 px per unit down.
    dragOut(window, {200, 100}, {210, 150}); // 10 x 50: too narrow
    EXPECT_FALSE(chart.hasZoomHistory());
    EXPECT_FALSE(chart.getZoomRectangle()->isVisible());

    dragOut(window, {200, 100}, {211, 111}); // 11 x 11
    ASSERT_EQ(chart.getZoomHistory().size(), 1u);
    EXPECT_EQ(chart.getZoomRectangle()->getWidth(), 0);
    chart.zoomBack(false);

    // Dragged up and to the left of the plot: the range starts at exactly 0, keeping its width.
    dragOut(window, {200, 200}, {30, 80});
    ASSERT_EQ(chart.getZoomHistory().size(), 1u);
    auto r = chart.getSystemRange();
    EXPECT_EQ(r.minX, 0.0f);
    EXPECT_NEAR(r.maxX, 170.0f / 7.0f, 1e-3f);
    EXPECT_NEAR(r.maxY, 100.0f - 30.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(r.minY, 100.0f - 150.0f / 3.0f, 1e-3f);
    chart.zoomBack(false);

    // Beyond the right edge: clipped to the chart's width.
    dragOut(window, {700, 100}, {900, 200});
    r = chart.getSystemRange();
    EXPECT_NEAR(r.maxX, 710.0f / 7.0f, 1e-3f);
    chart.zoomBack(false);

    // Presses on the controls band or left of the plot start nothing.
    window.press(chart, {300, 20});
    EXPECT_FALSE(chart.isDragging());
    window.release(chart, {400, 200});
    window.press(chart, {40, 200});
    EXPECT_FALSE(chart.isDragging());
    window.release(chart, {400, 300});
    EXPECT_FALSE(chart.hasZoomHistory());

    // At the maximum no drag starts.
    chart.zoomTo({0, 0, 2, 2}, false);
    ASSERT_TRUE(chart.isMaxZoom());
    window.press(chart, {200, 100});
    EXPECT_FALSE(chart.isDragging());
    window.release(chart, {400, 300});
    EXPECT_EQ(chart.getZoomHistory().size(), 1u);
}

TEST_F(ZoomTest, ZoomOutButtonStepsBack)
{
    TestWindow window(chart);
    auto zoom = chart.getControls()->getZoomControls();
    auto& button = zoom->getButton();
    EXPECT_EQ(button.getWidth(), 0); // no button before a zoom
    chart.zoomTo({0, 0, 50, 50}, false);
    EXPECT_EQ(button.getX(), 10);
    EXPECT_GT(button.getWidth(), 0);
    window.click(button);
    EXPECT_FALSE(chart.hasZoomHistory());
    EXPECT_EQ(zoom->getZoomText(), "1x");
    EXPECT_EQ(button.getWidth(), 0);

    zoom->setZoomText("Max zoom");
    EXPECT_EQ(zoom->getZoomText(), "Max zoom");
}

} // namespace
