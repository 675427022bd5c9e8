// Breakpoint target curves in a filter editor: the rebuild from target parameters against
// the measured curve, the drawn columns, removal limits, and mouse editing with synthesised
// events on a running message loop, with the held channels' passive targets following.

#include "ChartTestSupport.h"
#include "GuiTestSupport.h"
#include "chart/FilterEditor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <vector>

using halvo::charttest::VectorProvider;

namespace {

float measured(float hz)
{
    return -8.0f + 6.0f * std::sin(2.0f * std::log10(hz + 1.0f));
}

/** Plot (60, 50, 700, 300), log x 10..24000, y -35..20: closed-form pixel of a value in the plot. */
juce::Point<float> plotPixel(float hz, float db)
{
    return {static_cast<float>(std::log10(hz / 10.0) / std::log10(2400.0) * 700.0),
        static_cast<float>(300.0 - (db + 35.0) * 300.0 / 55.0)};
}

VectorProvider binsOf(float offsetDb)
{
    VectorProvider p;
    for (int i = 0; i < 32769; ++i) {
        const float hz = static_cast<float>(i) * 24000.0f / 32768.0f;
        p.points.emplace_back(hz, measured(hz) + offsetDb);
    }
    return p;
}

/** A breakpoint series that counts the change reports of its edits. */
class CountingBreakpoints : public BreakpointSeries {
public:
    CountingBreakpoints() : BreakpointSeries("Target", 9) { }
    void filterParametersChanged() override { ++changes; }
    void setPoints(std::vector<TargetDataContainer::Point> points)
    {
        container = std::make_unique<TargetDataContainer>(std::move(points));
        targetValid = true;
    }
    int changes = 0;
};

class TargetCurveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parameters.tgtBreakPoints = {{100.0f, -5.0f}, {1000.0f, 3.0f}};
        parameters.lowLimitHz = 20.0f;
        parameters.highLimitHz = 20000.0f;
        editor.setChannelId(0);
        editor.setSize(770, 390);
        editor.initialiseSeries();
        editor.setSystemRange({10.0f, -35.0f, 24000.0f, 20.0f});
        editor.viewShown(0, 0, false);
        editor.getAvgSpectrumBefore()->setDataProvider(&spectrum);
        target = editor.getTargetSeries();
        target->setTargetSink([this](unsigned channel, halvotoolbox::targetParamS& t) {
            sunk.push_back(channel);
            EXPECT_EQ(&t, &parameters);
        });
        target->setParameters(&parameters, true);
        // The measured curve updates; the target rebuilds from it and writes itself back once.
        editor.getAvgSpectrumBefore()->refreshIfNeeded();
        target->refreshIfNeeded();
        sunk.clear();
    }

    juce::Point<float> point(int i) const
    {
        const auto* c = target->getContainer();
        return {c->getX(i), c->getY(i)};
    }

    VectorProvider spectrum = binsOf(0.0f);
    halvotoolbox::targetParamS parameters;
    FilterEditor editor {"Spectrum", false};
    boost::shared_ptr<TargetCurve> target;
    std::vector<unsigned> sunk;
};

TEST_F(TargetCurveTest, RebuildPlacesEndsOnTheMeasuredCurveAndBreakpointsFromParameters)
{
    ASSERT_TRUE(target->isTargetValid());
    ASSERT_EQ(target->getContainer()->getNumPoints(), 4);
    const float expected[4][2]
        = {{20.0f, measured(20.0f)}, {100.0f, -5.0f}, {1000.0f, 3.0f}, {20000.0f, measured(20000.0f)}};
    for (int i = 0; i < 4; ++i) {
        const auto want = plotPixel(expected[i][0], expected[i][1]);
        EXPECT_NEAR(point(i).x, want.x, 0.01f) << i;
        EXPECT_NEAR(point(i).y, want.y, 0.05f) << i;
    }
    // Handles sit at the ends: the low one spans to the first point + 5 px.
    EXPECT_EQ(target->getLowHandle()->getWidth(), static_cast<int>(point(0).x) + 5);
    EXPECT_EQ(target->getHighHandle()->getX(), static_cast<int>(point(3).x) - 5);
}

TEST_F(TargetCurveTest, EndPointsResetInsideTheViewAndStayBeyondIt)
{
    auto* linked = editor.getAvgSpectrumBefore().get();
    // A 10 Hz low end in a view from 10 Hz stays; after zooming to 5 Hz it moves to the limit.
    target->setLowEndPoint({10.0f, -3.0f});
    target->rebuildTargetData(linked);
    EXPECT_EQ(target->getLowEndPoint(), juce::Point<float>(10.0f, -3.0f));
    editor.setSystemRange({5.0f, -35.0f, 24000.0f, 20.0f});
    target->rebuildTargetData(linked);
    EXPECT_NEAR(target->getLowEndPoint().x, 20.0f, 1e-3f);
    // A 0 Hz end is always reset, even where the view starts above it.
    editor.setSystemRange({30.0f, -35.0f, 24000.0f, 20.0f});
    target->setLowEndPoint({0.0f, 0.0f});
    target->rebuildTargetData(linked);
    EXPECT_NEAR(target->getLowEndPoint().x, 20.0f, 1e-3f);
}

TEST_F(TargetCurveTest, WithoutALinkedSeriesARebuildChangesNothing)
{
    const auto before = point(1);
    parameters.tgtBreakPoints[0].freq = 200.0f;
    target->rebuildTargetData(nullptr);
    target->setLinkedSeriesId(9999);
    target->rebuildTargetData(target->getLinkedSeries());
    EXPECT_EQ(point(1), before);
}

TEST(BreakpointColumns, OneColumnApartBelow6000PixelsOfSpanThenTwo)
{
    for (const auto& [span, drawn] : {std::pair {5999, 5999}, std::pair {6000, 3000}, std::pair {8999, 4500}}) {
        CountingBreakpoints s;
        s.setPoints({{0.0f, 0.0f}, {static_cast<float>(span) / 2.0f, 10.0f}, {static_cast<float>(span), 0.0f}});
        s.refreshSplines();
        s.buildScreenPoints();
        EXPECT_EQ(s.getMainScreenPoints().size(), static_cast<std::size_t>(drawn)) << span;
    }
}

TEST(BreakpointRemoval, OnlyInnerPointsAboveThreeGoAndEveryAttemptReports)
{
    CountingBreakpoints s;
    s.setPoints({{0.0f, 0.0f}, {50.0f, 1.0f}, {100.0f, 2.0f}});
    s.setSelectedBreakpoint(1);
    s.removeSelectedBreakpoint(false);
    EXPECT_EQ(s.getContainer()->getNumPoints(), 3);
    s.setPoints({{0.0f, 0.0f}, {50.0f, 1.0f}, {70.0f, 1.0f}, {100.0f, 2.0f}});
    for (int selected : {-1, 0, 3, 7}) {
        s.setSelectedBreakpoint(selected);
        s.removeSelectedBreakpoint(false);
        EXPECT_EQ(s.getContainer()->getNumPoints(), 4) << selected;
    }
    s.setSelectedBreakpoint(2);
    s.removeSelectedBreakpoint(false);
    EXPECT_EQ(s.getContainer()->getNumPoints(), 3);
    EXPECT_EQ(s.getContainer()->getX(2), 100.0f);
    EXPECT_EQ(s.changes, 6);
    EXPECT_TRUE(s.hasOrderedPoints());
    s.setPoints({{0.0f, 0.0f}, {50.0f, 1.0f}, {50.0f, 2.0f}});
    EXPECT_TRUE(s.hasUnorderedPoints());
    EXPECT_TRUE(s.isEndPoint(0));
    EXPECT_TRUE(s.isEndPoint(2));
    EXPECT_FALSE(s.isEndPoint(1));
}

TEST(BreakpointText, TooltipKeepsOneDecimal)
{
    CountingBreakpoints s;
    EXPECT_EQ(s.formatXValue("1234.5678"), "X: 1234.5 Hz");
    EXPECT_EQ(s.formatXValue("1000"), "X: 1000 Hz");
    EXPECT_EQ(s.formatYValue("-2.25"), "Y: -2.2 dB");
}

TEST_F(TargetCurveTest, DraggingAnInnerBreakpointWritesTheTargetTwice)
{
    halvo::guitest::TestWindow window(editor);
    const auto from = point(1).roundToInt();
    window.moveTo(*target, from);
    window.press(*target, from);
    // Closer than 12 px to the next breakpoint: the point stays.
    const int tooClose = static_cast<int>(point(2).x) - 10;
    window.dragTo(*target, {tooClose, from.y});
    EXPECT_EQ(point(1).roundToInt(), from);
    // Well inside: the point follows.
    const juce::Point<int> to {from.x + 60, from.y + 20};
    window.dragTo(*target, to);
    EXPECT_EQ(point(1), to.toFloat());
    EXPECT_TRUE(sunk.empty());
    window.release(*target, to);
    EXPECT_EQ(sunk, (std::vector<unsigned> {0, 0}));

    const auto value = target->mapToValue(to.toFloat());
    ASSERT_EQ(parameters.tgtBreakPoints.size(), 2u);
    EXPECT_NEAR(parameters.tgtBreakPoints[0].freq, value.x, value.x * 1e-4f);
    EXPECT_NEAR(parameters.tgtBreakPoints[0].gain, value.y, 1e-3f);
    EXPECT_NEAR(parameters.lowLimitHz, 20.0f, 0.02f);
    EXPECT_NEAR(parameters.highLimitHz, 20000.0f, 2.0f);
    EXPECT_EQ(parameters.auxBreakPoints.size(), 4u);
}

TEST_F(TargetCurveTest, DoubleClicksRemoveInnerPointsAboveThreeAndAddOnTheCurve)
{
    halvo::guitest::TestWindow window(editor);
    window.doubleClick(*target, point(2).roundToInt());
    ASSERT_EQ(target->getContainer()->getNumPoints(), 3);
    EXPECT_EQ(parameters.tgtBreakPoints.size(), 1u);
    EXPECT_EQ(sunk.size(), 1u);

    // The last inner point stays.
    window.doubleClick(*target, point(1).roundToInt());
    EXPECT_EQ(target->getContainer()->getNumPoints(), 3);

    // On the curve, between the breakpoint and the high end: a new point before the high end.
    target->refreshIfNeeded();
    const int x = static_cast<int>((point(1).x + point(2).x) / 2.0f);
    const int y = juce::roundToInt(target->valueAt(static_cast<float>(x)));
    window.doubleClick(*target, {x, y});
    ASSERT_EQ(target->getContainer()->getNumPoints(), 4);
    EXPECT_EQ(point(2), juce::Point<float>(static_cast<float>(x), static_cast<float>(y)));
    EXPECT_EQ(parameters.tgtBreakPoints.size(), 2u);
}

TEST_F(TargetCurveTest, HandlesMoveTheEndsAlongTheMeasuredCurveAndPassiveTargetsFollow)
{
    // A held channel 1 with its own measured curve, 8 dB lower, and its own target.
    VectorProvider heldSpectrum = binsOf(-8.0f);
    auto heldBefore = boost::make_shared<FrequencyResponse>("Avg. Spectrum (before)", 10, 2.0f);
    editor.addChannelSpectrumBefore(heldBefore, 1);
    heldBefore->setDataProvider(&heldSpectrum);
    heldBefore->setState(chart::SHOWN, false);
    heldBefore->refreshIfNeeded();
    halvotoolbox::targetParamS heldParameters = parameters;
    auto held = boost::make_shared<PassiveTargetCurve>("Target", 4);
    editor.addChannelTarget(held, 1);
    std::vector<unsigned> heldSunk;
    held->setTargetSink([&heldSunk](unsigned channel, halvotoolbox::targetParamS&) { heldSunk.push_back(channel); });
    held->setParameters(&heldParameters, true);
    held->rebuildTargetData(held->getLinkedSeries());
    held->setState(chart::SHOWN, false);

    halvo::guitest::TestWindow window(editor);
    auto& knob = *target->getLowHandle()->getCoasterComponent();
    const auto grip = knob.getLocalBounds().getCentre();
    const int edgeBefore = target->getLowHandle()->getWidth();
    window.moveTo(knob, grip);
    window.press(knob, grip);
    const auto end = editor.getLocalPoint(&knob, grip + juce::Point<int>(40, 0));
    window.dragTo(editor, end);
    window.release(editor, end);

    const int edge = edgeBefore + 40;
    EXPECT_EQ(target->getLowHandle()->getWidth(), edge);
    // The first point sits on the measured curve at the data point nearest the pixel x edge - 5
    // (bins lie about 2 px apart there).
    const float hz = target->mapToValue(point(0)).x;
    EXPECT_NEAR(point(0).x, static_cast<float>(edge - 5), 1.2f);
    EXPECT_NEAR(target->mapToValue(point(0)).y, measured(hz), 0.05f);
    EXPECT_NEAR(parameters.lowLimitHz, hz, hz * 1e-3f);
    EXPECT_FALSE(sunk.empty());
    // The held target now shares the leader's parameters, and its low end moved onto its own curve.
    EXPECT_EQ(held->getParameters(), &parameters);
    const auto* heldPoints = held->getContainer();
    const juce::Point<float> heldFirst {heldPoints->getX(0), heldPoints->getY(0)};
    const auto heldValue = held->mapToValue(heldFirst);
    EXPECT_NEAR(heldFirst.x, point(0).x, 1.2f);
    EXPECT_NEAR(heldValue.y, measured(heldValue.x) - 8.0f, 0.05f);
    EXPECT_FALSE(heldSunk.empty());
    EXPECT_EQ(heldSunk.back(), 1u);

    // Its end bars: 5 x 10 px in (226, 83, 14) around each end point.
    const auto image = halvo::charttest::paintComponent(editor);
    const auto plot = editor.getPlotArea().getPosition();
    const auto bar
        = juce::Point<int>(static_cast<int>(heldFirst.x - 2.0f), static_cast<int>(heldFirst.y - 5.0f)) + plot;
    for (int dx = 0; dx < 5; ++dx)
        for (int dy = 0; dy < 10; ++dy)
            ASSERT_EQ(image.getPixelAt(bar.x + dx, bar.y + dy), juce::Colour(226, 83, 14)) << dx << "," << dy;
    EXPECT_NE(image.getPixelAt(bar.x + 5, bar.y + 4), juce::Colour(226, 83, 14));

    // A move past the first breakpoint is refused and keeps the handle.
    EXPECT_FALSE(target->lowHandleMoved(static_cast<unsigned>(point(1).x)));
    EXPECT_EQ(target->getLowHandle()->getWidth(), edge);
}

TEST_F(TargetCurveTest, NotEditableItTakesNoEditNorHandleDragButShowsItsTooltip)
{
    target->setEditable(false);
    halvo::guitest::TestWindow window(editor);
    const auto before = point(1);
    const int points = target->getContainer()->getNumPoints();
    const auto at = before.roundToInt();
    window.moveTo(*target, at);
    EXPECT_TRUE(editor.isTooltipShownFor(target->getId())) << "still a curve under the pointer";
    window.press(*target, at);
    window.dragTo(*target, at + juce::Point<int>(20, 20));
    window.release(*target, at + juce::Point<int>(20, 20));
    window.doubleClick(*target, point(2).roundToInt());
    EXPECT_EQ(point(1), before);
    EXPECT_EQ(target->getContainer()->getNumPoints(), points);

    auto& knob = *target->getLowHandle()->getCoasterComponent();
    const int width = target->getLowHandle()->getWidth();
    const auto grip = editor.getLocalPoint(&knob, knob.getLocalBounds().getCentre());
    window.press(editor, grip);
    window.dragTo(editor, grip + juce::Point<int>(40, 0));
    window.release(editor, grip + juce::Point<int>(40, 0));
    EXPECT_EQ(target->getLowHandle()->getWidth(), width);
    EXPECT_TRUE(sunk.empty());

    // Editable again, the same drag moves the breakpoint.
    target->setEditable(true);
    window.press(*target, at);
    window.dragTo(*target, at + juce::Point<int>(20, 20));
    window.release(*target, at + juce::Point<int>(20, 20));
    EXPECT_NEAR(point(1).x, static_cast<float>(at.x + 20), 0.01f);
    EXPECT_NEAR(point(1).y, static_cast<float>(at.y + 20), 0.01f);
}

TEST_F(TargetCurveTest, HighHandleRefusesPastTheLimitAndAcceptsInside)
{
    const int count = target->getContainer()->getNumPoints();
    const int highX = static_cast<int>(point(count - 1).x);
    EXPECT_TRUE(target->highHandleMoved(static_cast<unsigned>(highX - 5 - 40)));
    EXPECT_NEAR(point(count - 1).x, static_cast<float>(highX - 40), 0.5f);
    // Beyond the high drag limit (10 px from the right edge).
    EXPECT_FALSE(target->highHandleMoved(static_cast<unsigned>(target->getWidth() - 8)));
    // Onto the last breakpoint.
    EXPECT_FALSE(target->highHandleMoved(static_cast<unsigned>(point(count - 2).x)));
}

TEST_F(TargetCurveTest, HighEndStaysShortOfTheLastHundredMeasuredPoints)
{
    // 150 measured points from 10 Hz to 20 kHz: the last 100 start at the 50th, about 128 Hz.
    VectorProvider sparse;
    for (int i = 0; i < 150; ++i) {
        const float hz = 10.0f * std::pow(2000.0f, static_cast<float>(i) / 149.0f);
        sparse.points.emplace_back(hz, measured(hz));
    }
    editor.getAvgSpectrumBefore()->setDataProvider(&sparse);
    editor.getAvgSpectrumBefore()->refreshIfNeeded();
    parameters.tgtBreakPoints = {{30.0f, -5.0f}, {60.0f, 3.0f}};
    target->rebuildTargetData(target->getLinkedSeries());
    const float reserve = target->mapToScreen({sparse.getX(50), 0.0f}).x;
    const int count = target->getContainer()->getNumPoints();
    ASSERT_EQ(count, 4);
    // Past the reserve: refused, although inside the drag limit; short of it: taken.
    EXPECT_FALSE(target->highHandleMoved(static_cast<unsigned>(reserve + 20.0f - 5.0f)));
    EXPECT_TRUE(target->highHandleMoved(static_cast<unsigned>(reserve - 20.0f - 5.0f)));
    EXPECT_LT(point(count - 1).x, reserve);
}

TEST_F(TargetCurveTest, DoubleClickAwayFromTheCurveAddsNothingButReports)
{
    halvo::guitest::TestWindow window(editor);
    target->refreshIfNeeded();
    const int x = static_cast<int>((point(1).x + point(2).x) / 2.0f);
    // Close enough to reach the curve (its hit square), too far (6 px) to be on it.
    const int y = juce::roundToInt(target->valueAt(static_cast<float>(x))) - 6;
    window.doubleClick(*target, {x, y});
    EXPECT_EQ(target->getContainer()->getNumPoints(), 4);
    EXPECT_EQ(sunk.size(), 1u);
}

TEST_F(TargetCurveTest, HidingTheTargetHidesItsHandles)
{
    auto* knob = target->getLowHandle()->getCoasterComponent();
    const auto grip = target->getLocalArea(knob, knob->getLocalBounds()).getCentre();
    EXPECT_TRUE(target->hitTest(grip.x, grip.y));
    target->setPresentation(true);
    EXPECT_FALSE(target->hitTest(grip.x, grip.y));
    EXPECT_TRUE(target->getLowHandle()->getPresentation());
    EXPECT_TRUE(target->getHighHandle()->getCoasterComponent()->getPresentation());
}

} // namespace
