/*
 * Checks how chart series behave alone and inside a CartesianChart. Tests build series through
 * makeSeries() and, where data matters, hand over the address of a VectorProvider, which has to
 * outlive its use. Data, state and visibility hang together: the arrival of a provider picks a
 * state, and getPresentation() turns true when the series is hidden. Painting is driven by hand
 * into a small image, because it is the step that clears the dirty flag and may trigger
 * recalculate().
 */
#include "ChartTestSupport.h"
#include "chart/CartesianChart.h"
#include "chart/ChartControls.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <vector>

using halvo::charttest::TestLineSeries;
using halvo::charttest::VectorProvider;

namespace {

boost::shared_ptr<TestLineSeries> makeSeries(const char* name = "curve", int controlId = 1)
{
    return boost::make_shared<TestLineSeries>(name, controlId);
}

/** Indices of the chart's series children, front first. */
std::vector<unsigned> seriesFrontToBack(CartesianChart& chart)
{
    std::vector<unsigned> layers;
    const auto& children = chart.getChildren();
    // JUCE keeps children back to front, so walking from the end yields the front one first.
    for (int i = children.size(); --i >= 0;)
        if (auto* s = dynamic_cast<ChartSeries*>(children[i]))
            layers.push_back(s->getLayer());
    return layers;
}

TEST(ChartSeriesTest, IdsAreNeverReused)
{
    CartesianChart chart("Spectrum");
    auto a = makeSeries(), b = makeSeries(), c = makeSeries(), d = makeSeries();
    EXPECT_EQ(chart.addSeries(a, 0, 10), 1u);
    EXPECT_EQ(chart.addSeries(b, 0, 10), 2u);
    EXPECT_EQ(chart.addSeries(c, 0, 10), 3u);
    // Frees 2 among 1, 2 and 3. The next series must still get 4, or an old id could reach a
    // different curve.
    chart.removeSeriesById(2);
    EXPECT_FALSE(chart.hasSeries(2));
    EXPECT_EQ(chart.getSeries(2), nullptr);
    EXPECT_EQ(chart.addSeries(d, 0, 10), 4u);
    // Unregistered ids and series change nothing.
    chart.removeSeriesById(99);
    chart.removeSeries(b);
    EXPECT_EQ(chart.getAllSeries().size(), 3u);
}

TEST(ChartSeriesTest, SmallerLayerIsInFront)
{
    CartesianChart chart("Spectrum");
    chart.viewShown(0, 0, false); // series become children at once
    for (unsigned layer : {400u, 300u, 200u, 100u})
        chart.addSeries(makeSeries(), 0, layer);
    EXPECT_EQ(seriesFrontToBack(chart), (std::vector<unsigned> {100, 200, 300, 400}));
}

TEST(ChartSeriesTest, SeriesFollowThePlotArea)
{
    CartesianChart chart("Spectrum");
    auto early = makeSeries();
    early->setBounds(1, 2, 3, 4);
    chart.addSeries(early, 0, 1); // plot width 0: keeps its bounds
    EXPECT_EQ(early->getBounds(), juce::Rectangle<int>(1, 2, 3, 4));
    chart.setSize(770, 390);
    // 770 x 390 less 60 px left, 50 above, 10 right and 40 below leaves 700 x 300.
    EXPECT_EQ(chart.getPlotArea(), juce::Rectangle<int>(60, 50, 700, 300));
    EXPECT_EQ(early->getBounds(), chart.getPlotArea());
}

TEST(ChartSeriesTest, ProviderDecidesStateAndVisibility)
{
    auto s = makeSeries();
    EXPECT_EQ(s->getState(), chart::NO_DATA);
    EXPECT_FALSE(s->hasData());

    VectorProvider points({{1, 1}, {2, 2}});
    VectorProvider empty;
    s->setDataProvider(&points);
    EXPECT_EQ(s->getState(), chart::SHOWN);
    EXPECT_FALSE(s->getPresentation());
    EXPECT_TRUE(s->isDirty());

    auto hiddenByDefault = makeSeries();
    // Has to come before the provider: the arrival of data replaces NO_DATA with the default
    // state, here HIDDEN instead of SHOWN.
    hiddenByDefault->setDefaultState(chart::HIDDEN);
    hiddenByDefault->setDataProvider(&points);
    EXPECT_EQ(hiddenByDefault->getState(), chart::HIDDEN);
    EXPECT_TRUE(hiddenByDefault->getPresentation());

    juce::Image image(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(image);
    s->paint(g);
    EXPECT_FALSE(s->isDirty());
    s->setDataProvider(&points); // the same provider: nothing recomputed
    EXPECT_FALSE(s->isDirty());

    s->setDataProvider(&empty);
    EXPECT_EQ(s->getState(), chart::NO_DATA);
    EXPECT_TRUE(s->getPresentation());
    EXPECT_FALSE(s->hasData());

    s->setDataProvider(&points);
    s->setState(chart::UNCHANGED, false); // leaves the presentation as it was
    EXPECT_FALSE(s->getPresentation());
}

TEST(ChartSeriesTest, LogarithmicSeriesSkipsPointsBelowNineHertz)
{
    struct Case {
        std::vector<std::pair<float, float>> points;
        bool logarithmic;
        int first;
    };
    // With x at 0, 5, 10 and 20 the first value not below 9 has index 2. With 0, 5 and 8 none
    // qualifies, and the result stops at the last index, also 2. A linear series starts at 0.
    for (const auto& c : {Case {{{0, 0}, {5, 0}, {10, 0}, {20, 0}}, true, 2}, Case {{{0, 0}, {5, 0}, {8, 0}}, true, 2},
             Case {{{0, 0}, {5, 0}, {10, 0}, {20, 0}}, false, 0}}) {
        VectorProvider provider(c.points);
        auto s = makeSeries();
        s->logarithmic = c.logarithmic;
        s->setDataProvider(&provider);
        EXPECT_EQ(s->getFirstVisibleIndex(), c.first);
        EXPECT_EQ(s->getLastVisibleIndex(), provider.getNumPoints() - 1);
    }
}

TEST(ChartSeriesTest, MasterPassesItsStateToBoundSeries)
{
    CartesianChart chart("Spectrum");
    VectorProvider points({{1, 1}, {2, 2}});
    auto master = makeSeries("master");
    master->isMaster = true;
    const unsigned masterId = chart.addSeries(master, 0, 1);
    master->bindingId = masterId;
    master->setDataProvider(&points);
    master->setState(chart::HIDDEN, false);

    auto bound = makeSeries("bound");
    bound->isBound = true;
    bound->masterId = masterId;
    // isBound and masterId are set beforehand because the state is taken over during this call.
    // bound has no provider, so HIDDEN can only come from the master.
    chart.addSeries(bound, 0, 2);
    EXPECT_EQ(bound->getState(), chart::HIDDEN); // takes the master's state, gets no toggle
    EXPECT_FALSE(chart.getControls()->hasControlForSource(bound.get()));
    EXPECT_TRUE(chart.getControls()->hasControlForSource(master.get()));

    std::vector<std::pair<unsigned, chart::State>> emitted;
    master->stateChangedSignal.connect([&](unsigned id, chart::State s) { emitted.emplace_back(id, s); });
    bound->stateChangedSignal.connect([&](unsigned id, chart::State s) { emitted.emplace_back(id, s); });
    // The second argument asks for the signal. Only the master emits, once and under its own id;
    // the bound series follows silently.
    master->setState(chart::SHOWN, true);
    EXPECT_EQ(bound->getState(), chart::SHOWN);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], std::make_pair(masterId, chart::SHOWN));

    // A locked master hides itself and passes state 0 on; its stored state stays.
    master->lock();
    master->setState(chart::SHOWN, false);
    master->setState(chart::HIDDEN, false);
    EXPECT_EQ(master->getState(), chart::SHOWN);
    EXPECT_TRUE(master->getPresentation());
    EXPECT_EQ(bound->getState(), chart::HIDDEN);
}

TEST(ChartSeriesTest, LockedSeriesStaysHidden)
{
    VectorProvider points({{1, 1}, {2, 2}});
    auto s = makeSeries();
    s->setDataProvider(&points);
    s->setState(chart::HIDDEN, false);
    s->lock();
    s->setState(chart::SHOWN, true);
    EXPECT_EQ(s->getState(), chart::HIDDEN);
    EXPECT_TRUE(s->getPresentation());
}

TEST(ChartSeriesTest, HitTestProbeReachesSevenPixels)
{
    VectorProvider points({{1, 1}, {2, 2}});
    auto s = makeSeries();
    s->setDataProvider(&points);
    s->setSize(300, 200);
    juce::Path line;
    line.startNewSubPath(0, 100);
    line.lineTo(300, 100);
    // Sets the curve directly, past the provider. recalculate() would clear it and rebuild it from
    // the points, so nothing may trigger that before the hit tests.
    s->setMainPath(line);
    EXPECT_TRUE(s->hitTest(150, 95)); // curve 5 px below the pointer
    EXPECT_EQ(s->getHitPart(), 0);
    EXPECT_FALSE(s->hitTest(150, 91)); // 9 px below
    EXPECT_FALSE(s->hitTest(150, 109));

    juce::Path keyed;
    keyed.startNewSubPath(0, 50);
    keyed.lineTo(300, 50);
    s->setKeyedPath(3, keyed);
    // 2 px from the main curve at y = 100 but 52 px from the keyed one at y = 50, so only the main
    // curve is in reach. Its part number changes from 0 to 1 once a keyed curve exists.
    EXPECT_TRUE(s->hitTest(150, 102));
    EXPECT_EQ(s->getHitPart(), 1); // main curve with keyed curves present
    EXPECT_TRUE(s->hitTest(150, 52));
    EXPECT_EQ(s->getHitPart(), 4); // key 3

    s->setHitTestDisabled(true);
    EXPECT_FALSE(s->hitTest(150, 100));
    s->setHitTestDisabled(false);
    s->setState(chart::HIDDEN, false);
    EXPECT_FALSE(s->hitTest(150, 100));
}

TEST(ChartSeriesTest, HiddenSeriesRecalculatesOnlyWhenLinked)
{
    CartesianChart chart("Spectrum");
    chart.setSize(770, 390);
    VectorProvider points({{1, 1}, {2, 2}});
    auto source = makeSeries("source");
    const unsigned sourceId = chart.addSeries(source, 0, 1);
    source->setDataProvider(&points);
    source->setState(chart::HIDDEN, false);
    juce::Image image(juce::Image::ARGB, 10, 10, true);
    juce::Graphics g(image);
    source->invalidate();
    source->paint(g);
    // Hidden and read by no other series, the source skips the recalculation although it was just
    // invalidated.
    EXPECT_EQ(source->recalculations, 0);

    auto reader = makeSeries("reader");
    reader->linkedId = sourceId;
    // linkedId is already set, so adding the reader makes the source linked, and its next paint
    // recalculates it while still hidden.
    chart.addSeries(reader, 0, 2);
    EXPECT_TRUE(source->isLinked());
    source->paint(g);
    EXPECT_EQ(source->recalculations, 1);
}

TEST(ChartSeriesTest, TooltipTextsAndNearestPoint)
{
    auto s = makeSeries();
    EXPECT_EQ(s->formatXValue("1234.5678901"), "X: 1234.56789");
    EXPECT_EQ(s->formatYValue("-3.5"), "Y: -3.5");

    VectorProvider points({{10, 0}, {20, 0}, {30, 0}});
    juce::Point<float> p(25.0f, 0.0f); // no chart: pixels are values
    EXPECT_EQ(s->findNearestPointIndex(p), 0u);
    s->setDataProvider(&points);
    // 25 lies halfway between 20 and 30; the tie goes to the lower index, 1.
    EXPECT_EQ(s->findNearestPointIndex(p), 1u);
}

TEST(ChartSeriesTest, DataBoundsUnionOfSeriesWithData)
{
    CartesianChart chart("Spectrum");
    const auto none = chart.getDataBounds();
    // Minimum at the largest float and maximum at its negative: the first real point replaces
    // both. Callers get this inverted range when no series has data.
    EXPECT_EQ(none, (chart::SSystemRange {3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f}));
    VectorProvider a({{10, -5}, {100, 3}}), b({{1, 0}, {50, 9}});
    auto sa = makeSeries(), sb = makeSeries();
    sa->setDataProvider(&a);
    sb->setDataProvider(&b);
    chart.addSeries(sa, 0, 1);
    chart.addSeries(sb, 0, 1);
    // Each side comes from the series reaching further: x from 1 (b) to 100 (a), y from -5 (a) to
    // 9 (b).
    EXPECT_EQ(chart.getDataBounds(), (chart::SSystemRange {1, -5, 100, 9}));
}

} // namespace
