/*
 * Checks the toggles above a chart, the zoom controls beside them and the tooltip. The fixture
 * adds curves with data to a chart, which creates a toggle for each, and the tests then read the
 * resulting bounds or send clicks through a TestWindow. Layout follows from the curves' channels
 * and control ids together with the available width. The tooltip tests use no fixture, but one of
 * them changes the channel name source shared through ChartBase.
 */
#include "ChartTestSupport.h"
#include "GuiTestSupport.h"
#include "chart/CartesianChart.h"
#include "chart/ChartControl.h"
#include "chart/ChartControls.h"
#include "chart/ToolTip.h"
#include "utils/ResourceManager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <map>
#include <vector>

using halvo::charttest::TestLineSeries;
using halvo::charttest::VectorProvider;
using halvo::guitest::TestWindow;

namespace {

// The channel decides which group a toggle joins, and the control id its place within the group.
struct Curve {
    const char* name;
    int controlId;
    unsigned channel;
};

/** A chart whose series are the given curves, each with data. */
class ControlsTest : public ::testing::Test {
protected:
    void add(const std::vector<Curve>& curves)
    {
        for (const auto& c : curves) {
            auto s = boost::make_shared<TestLineSeries>(c.name, c.controlId);
            s->setControlId(c.controlId);
            s->setDataProvider(&points);
            chart.addSeries(s, c.channel, 1);
            series.push_back(s);
        }
    }

    /** Control id -> bounds of its toggle. */
    std::map<int, juce::Rectangle<int>> toggles() const
    {
        // Keyed by control id alone: curves of two channels that share an id would overwrite each
        // other, so the test with two groups reads its toggles by index instead.
        std::map<int, juce::Rectangle<int>> result;
        auto controls = chart.getControls();
        for (int i = 0; i < controls->getNumControls(); ++i) {
            auto c = controls->getControl(i);
            result[c->getSource()->getControlId()] = c->getBounds();
        }
        return result;
    }

    // Declared first so that it is destroyed last: the series hold its address.
    VectorProvider points {{{10, 0}, {20000, 0}}};
    CartesianChart chart {"Spectrum"};
    std::vector<boost::shared_ptr<TestLineSeries>> series;
};

TEST_F(ControlsTest, ArchiveHoldsTheControlPictures)
{
    EXPECT_EQ(ResourceManager::getInstance()->getEntryName(52), "assets/img/checkbox-false-disabled.png");
    EXPECT_EQ(ResourceManager::getInstance()->getEntryName(53), "assets/img/checkbox-false.png");
    EXPECT_EQ(ResourceManager::getInstance()->getEntryName(54), "assets/img/checkbox-true-disabled.png");
    EXPECT_EQ(ResourceManager::getInstance()->getEntryName(55), "assets/img/checkbox-true.png");
    EXPECT_EQ(ResourceManager::getInstance()->getEntryName(120), "assets/img/zoom_minus_blue.png");
}

TEST_F(ControlsTest, SixTogglesInTwoRows)
{
    std::vector<int> heights;
    chart.getControls()->heightChanged.connect([&](int h) { heights.push_back(h); });
    chart.setSize(1200, 500);
    EXPECT_TRUE(heights.empty()); // no toggles: height 0, nothing emitted
    add({{"Avg. Spectrum (before)", 10, 0}, {"Target", 9, 0}, {"All (before)", 8, 0}, {"Avg. Spectrum (after)", 5, 0},
        {"Filter", 4, 0}, {"All (after)", 3, 0}});
    const auto t = toggles();
    // Two rows of 25 px each. Ids 10, 9 and 8 fill the upper row and 5, 4 and 3 the lower.
    EXPECT_EQ(chart.getControlsHeight(), 50);
    EXPECT_EQ(heights.back(), 50);
    for (int id : {10, 9, 8})
        EXPECT_EQ(t.at(id).getY(), 0) << id;
    for (int id : {5, 4, 3})
        EXPECT_EQ(t.at(id).getY(), 25) << id;
    EXPECT_EQ(t.at(10).getX(), 0);
    EXPECT_EQ(t.at(9).getX(), t.at(10).getRight());
    EXPECT_EQ(t.at(8).getX(), t.at(9).getRight());
    EXPECT_EQ(t.at(4).getX(), t.at(5).getRight());
    EXPECT_EQ(t.at(10).getHeight(), 25);
}

TEST_F(ControlsTest, TwoGroupsOfThree)
{
    chart.setSize(1200, 500);
    add({{"a", 3, 0}, {"b", 2, 0}, {"c", 1, 0}, {"longer name d", 3, 1}, {"e", 2, 1}, {"f", 1, 1}});
    const auto controls = chart.getControls();
    // Two channels with two rows of 25 px each make 100, and the plot area begins right below
    // them.
    EXPECT_EQ(chart.getControlsHeight(), 100);
    EXPECT_EQ(chart.getPlotArea().getY(), 100);
    std::vector<juce::Rectangle<int>> b;
    for (int i = 0; i < controls->getNumControls(); ++i)
        b.push_back(controls->getControl(i)->getBounds());
    // Group 0: "a" alone above, "b" "c" below; group 1 the same 50 px lower; columns line up.
    EXPECT_EQ(b[0].getPosition(), juce::Point<int>(0, 0));
    EXPECT_EQ(b[1].getPosition(), juce::Point<int>(0, 25));
    EXPECT_EQ(b[3].getPosition(), juce::Point<int>(0, 50));
    EXPECT_EQ(b[4].getY(), 75);
    // "a" gets the width that "longer name d" needs, since a column is shared by both groups.
    EXPECT_EQ(b[0].getWidth(), b[3].getWidth());
    EXPECT_EQ(b[2].getX(), b[5].getX());
}

TEST_F(ControlsTest, ZoomControlsHideWhenTheyDoNotFit)
{
    add({{"a very long curve name for the test", 3, 0}, {"another long curve name here", 2, 0}});
    auto controls = chart.getControls();
    auto zoom = controls->getZoomControls();
    const int widest = controls->getControl(1)->getRight(); // lower row holds the second toggle alone
    const int z = zoom->getPreferredWidth();
    // The zoom controls need a gap of 5 px plus their own width z. One pixel less hides them, and
    // the exact width brings them back, so hiding is not final.
    controls->setSize(widest + 5 + z - 1, 50);
    EXPECT_FALSE(zoom->isVisible());
    controls->setSize(widest + 5 + z, 50);
    EXPECT_TRUE(zoom->isVisible());
    EXPECT_EQ(zoom->getBounds(), juce::Rectangle<int>(widest + 5, 10, z, 25));
}

TEST_F(ControlsTest, ClickingAToggleShowsAndHides)
{
    chart.setSize(770, 390);
    add({{"curve", 3, 0}});
    auto toggle = chart.getControls()->getControl(0);
    TestWindow window(chart);
    ASSERT_EQ(series[0]->getState(), chart::SHOWN);
    window.click(*toggle);
    EXPECT_EQ(series[0]->getState(), chart::HIDDEN);
    EXPECT_TRUE(series[0]->getPresentation());
    window.click(*toggle);
    EXPECT_EQ(series[0]->getState(), chart::SHOWN);

    // A toggle without data (state 3) or in state 2 takes no hover and no click.
    window.moveTo(chart, {700, 300});
    for (auto state : {chart::NO_DATA, chart::UNCHANGED}) {
        series[0]->setState(state, false);
        window.click(*toggle);
        EXPECT_EQ(series[0]->getState(), state);
        EXPECT_FALSE(dynamic_cast<ChartControl&>(*toggle).isHovered());
        window.moveTo(chart, {700, 300});
    }
}

TEST_F(ControlsTest, LockedToggleTakesSpaceButPaintsNothing)
{
    chart.setSize(770, 390);
    add({{"locked", 3, 0}, {"open", 2, 0}});
    series[0]->lock();
    auto toggle = chart.getControls()->getControl(0);
    EXPECT_GT(toggle->getWidth(), 0);
    toggle->setSize(200, 25);
    const auto image = halvo::charttest::paintComponent(*toggle);
    // The image starts fully transparent, so a single pixel with alpha above 0 proves that the
    // toggle painted something.
    bool empty = true;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            empty = empty && image.getPixelAt(x, y).getAlpha() == 0;
    EXPECT_TRUE(empty);
}

TEST(ToolTipTest, ThreeLines)
{
    ToolTip tip;
    tip.setChannelLabel("Left");
    tip.setTopLeftPosition(100, 100);
    const auto bounds = tip.showText("Target", "X: 100 Hz", "Y: -3 dB", "", "");
    EXPECT_EQ(tip.getText(), "Target (Left)\nX: 100 Hz\nY: -3 dB");
    EXPECT_TRUE(tip.isVisible());
    // The returned bounds cover the text alone; the component is 8 px larger in both directions.
    EXPECT_EQ(tip.getWidth(), bounds.getWidth() + 8);
    EXPECT_EQ(tip.getHeight(), bounds.getHeight() + 8);
    EXPECT_GT(bounds.getHeight(), 2 * 13); // three lines of a 13-point font
    EXPECT_EQ(tip.getPosition(), juce::Point<int>(100, 100));
    // A curve of no channel is named alone, never "Target ()".
    tip.setChannelLabel({});
    tip.showText("Target", "X: 100 Hz", "Y: -3 dB", "", "");
    EXPECT_EQ(tip.getText(), "Target\nX: 100 Hz\nY: -3 dB");
}

TEST(ToolTipTest, ChartShowsTheValuesUnderThePointer)
{
    // Any channel but 7 yields "?", so "Left" in the text proves that the series' own channel was
    // looked up.
    ChartBase::setChannelNameSource([](unsigned channel) { return channel == 7 ? "Left" : "?"; });
    CartesianChart chart("Spectrum");
    chart.setSize(770, 390);
    chart.setSystemRange({0, 0, 100, 100});
    auto s = boost::make_shared<TestLineSeries>("Target", 9);
    const unsigned id = chart.addSeries(s, 7, 1);
    // The position counts from the corner of the plot area, which is 700 x 300 here: 350 of 700
    // and 150 of 300 are both the middle, hence 50 on axes from 0 to 100. The series has no
    // provider, so the values come from the pointer and not from a data point.
    chart.showTooltip(id, {350, 150}, 0);
    auto* tip = chart.getControls()->getToolTip();
    EXPECT_TRUE(chart.isTooltipShownFor(id));
    EXPECT_EQ(tip->getText(), "Target (Left)\nX: 50\nY: 50");
    // Hiding is tied to the series that owns the tooltip, so a late call for another curve cannot
    // remove it.
    chart.hideTooltip(id + 1); // another series: stays
    EXPECT_TRUE(tip->isVisible());
    chart.hideTooltip(id);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_FALSE(chart.isTooltipShown());
    // The source is static and would outlive this chart, so it is reset to keep "Left" and "?" out
    // of other tests.
    ChartBase::setChannelNameSource({});
}

} // namespace
