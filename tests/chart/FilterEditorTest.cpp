// The filter editor and impulse charts: their fixed series, states, saved configurations,
// view ranges, All pairs, and a painted editor checked pixel by pixel.

#include "chart/FilterEditor.h"
#include "ChartTestSupport.h"
#include "chart/ImpulseChart.h"
#include "utils/Settings.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

using halvo::charttest::VectorProvider;

namespace {

// The returned set is shared by the whole test process, so a test that stores a value has to
// remove it again.
juce::PropertySet& settings()
{
    return *SettingsManager::Props::getInstance()->getUserSettings();
}

/** Flat at the level that maps to pixel row 150.5 of a 300 px plot over -35..20 dB. */
VectorProvider flatProvider()
{
    // Row 150.5 is the centre of pixel row 150, so even a 1.5 px line, reaching from 149.75 to
    // 151.25, covers that row fully and its colour can be read without blending. The level comes
    // to about -7.6 dB. The points run from 5 to 23993 Hz, past both ends of the 10..22050 Hz
    // view, so the line crosses the whole plot.
    const float db = -35.0f + (300.0f - 150.5f) * 55.0f / 300.0f;
    VectorProvider p;
    for (int i = 0; i < 2000; ++i)
        p.points.emplace_back(5.0f + static_cast<float>(i) * 12.0f, db);
    return p;
}

// Swings between -22 and 2 dB, well inside the view of -35..20 dB.
float curve(float hz)
{
    return -10.0f + 12.0f * std::sin(2.0f * std::log10(hz));
}

class FilterEditorTest : public ::testing::Test {
protected:
    // The range is set after initialiseSeries because that call takes a range from the user
    // settings; in the other order the stored values would win. At 770 x 390 the plot measures 700
    // x 300, the size that flatProvider is computed for.
    static std::unique_ptr<FilterEditor> makeEditor(bool noEq)
    {
        auto editor = std::make_unique<FilterEditor>("Spectrum", noEq);
        editor->setChannelId(0);
        editor->setSize(770, 390);
        editor->initialiseSeries();
        editor->setSystemRange({10.0f, -35.0f, 22050.0f, 20.0f});
        editor->viewShown(0, 0, false);
        return editor;
    }
};

struct FixedSeriesRow {
    const char* name;
    int controlId;
    float width;
    juce::Colour colour;
    unsigned layer;
};

TEST_F(FilterEditorTest, FixedSeriesFollowTheTable)
{
    auto editor = makeEditor(false);
    const std::vector<std::pair<boost::shared_ptr<LineChartSeries>, FixedSeriesRow>> rows {
        {editor->getAvgSpectrumBefore(), {"Avg. Spectrum (before)", 10, 2.0f, {166, 226, 255}, 400}},
        {editor->getAvgSpectrumAfter(), {"Avg. Spectrum (after)", 5, 2.0f, {148, 255, 108}, 300}},
        {editor->getFilterSeries(), {"Filter", 4, 1.5f, {30, 30, 30}, 200}},
        {editor->getTargetSeries(), {"Target", 9, 2.5f, {252, 104, 50}, 100}},
        {editor->getAllBefore(), {"All (before)", 8, 1.5f, {108, 159, 255}, 600}},
        {editor->getAllAfter(), {"All (after)", 3, 1.5f, {0, 204, 160}, 500}},
    };
    auto provider = flatProvider();
    for (const auto& [series, row] : rows) {
        ASSERT_NE(series, nullptr) << row.name;
        EXPECT_EQ(series->getName(), row.name);
        EXPECT_EQ(series->getControlId(), row.controlId) << row.name;
        EXPECT_EQ(series->getLineWidth(), row.width) << row.name;
        EXPECT_EQ(series->getSeriesColour(), row.colour) << row.name;
        EXPECT_EQ(series->getLayer(), row.layer) << row.name;
        EXPECT_TRUE(series->isMaster);
        EXPECT_EQ(series->bindingId, series->getId());
        if (row.controlId == 9)
            continue;
        // The painted line is the palette colour in sRGB encoding.
        series->setDataProvider(&provider);
        // A locked series is left as it is and must paint nothing. With the default curve locks
        // that applies to the filter, as the curve lock test further down shows.
        if (!series->isLocked())
            series->setState(chart::SHOWN, false);
        const auto image = halvo::charttest::paintComponent(*series);
        const auto want = chart::linearToSrgb(row.colour);
        const auto got = image.getPixelAt(350, 150);
        if (series->isLocked()) {
            EXPECT_EQ(got.getAlpha(), 0) << row.name;
            continue;
        }
        EXPECT_NEAR(got.getRed(), want.getRed(), 2) << row.name;
        EXPECT_NEAR(got.getGreen(), want.getGreen(), 2) << row.name;
        EXPECT_NEAR(got.getBlue(), want.getBlue(), 2) << row.name;
        EXPECT_GT(got.getAlpha(), 250) << row.name;
        // Ten rows above the line nothing may be painted, which rules out a filled area or a line
        // at the wrong height that happens to cover row 150.
        EXPECT_EQ(image.getPixelAt(350, 140).getAlpha(), 0) << row.name;
    }
    EXPECT_EQ(editor->getTargetSeries()->getLinkedSeriesId(), editor->getAvgSpectrumBefore()->getId());
}

TEST_F(FilterEditorTest, NoEqLocksAllButTheSpectrumBefore)
{
    auto editor = makeEditor(true);
    // Relies on the six kinds being consecutive enum values. SHOWN is requested for each of them,
    // so a series that stays off does so because of its lock and not for want of a request.
    for (int kind = chart::AVG_BEFORE_SERIES; kind <= chart::TARGET_SERIES; ++kind)
        editor->setSeriesState(static_cast<chart::BaseSeries>(kind), chart::SHOWN);
    // getPresentation returns true for a series that is held off and false for one that may show,
    // hence the negations in the next test.
    EXPECT_FALSE(editor->getAvgSpectrumBefore()->getPresentation());
    for (auto s : std::vector<boost::shared_ptr<ChartSeries>> {editor->getAvgSpectrumAfter(), editor->getFilterSeries(),
             editor->getTargetSeries(), editor->getAllBefore(), editor->getAllAfter()})
        EXPECT_TRUE(s->getPresentation()) << s->getName();
    editor->storeSeriesStates();
    const auto& c = editor->getConfig();
    EXPECT_EQ(c.AVG_BEFORE, chart::SHOWN);
    for (auto state : {c.AVG_AFTER, c.FILTER, c.TARGET, c.ALL_BEFORE, c.ALL_AFTER})
        EXPECT_EQ(state, chart::NO_DATA);
    // Kinds outside 0..5 change nothing.
    editor->setSeriesState(chart::OTHER_SERIES, chart::HIDDEN);
    EXPECT_EQ(editor->getConfig(), c);
}

TEST_F(FilterEditorTest, CurveLocksKeepTheFilterOrTheAllCurvesOffInBothCharts)
{
    struct Case {
        chart::CurveLocks locks;
        bool filterShown, allShown;
    };
    // Default-constructed locks hold the filter and leave the All curves free. In the two explicit
    // cases the first value is the filter lock and the second the lock of the All curves.
    for (const auto& c :
        {Case {{}, false, true}, Case {{false, false}, true, true}, Case {{true, true}, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "filter " << c.locks.filter << ", all " << c.locks.all);
        FilterEditor editor("Spectrum", false);
        editor.setChannelId(0);
        editor.setCurveLocks(c.locks);
        editor.initialiseSeries();
        // A filter added for another channel has to obey the same lock as the editor's own, even
        // when its state is set directly on the series instead of through the editor.
        auto linkedFilter = boost::make_shared<FrequencyResponse>("Filter", 4, 1.5f);
        editor.addChannelFilter(linkedFilter, 1);
        ImpulseChart impulse("Impulse Response", false);
        impulse.setChannelId(0);
        impulse.setCurveLocks(c.locks);
        impulse.initialiseSeries();

        for (auto kind : {chart::FILTER_SERIES, chart::ALL_BEFORE_SERIES, chart::ALL_AFTER_SERIES})
            editor.setSeriesState(kind, chart::SHOWN);
        for (auto kind : {chart::ALL_BEFORE_SERIES, chart::ALL_AFTER_SERIES})
            impulse.setSeriesState(kind, chart::SHOWN);
        linkedFilter->setState(chart::SHOWN, false);
        EXPECT_EQ(!editor.getFilterSeries()->getPresentation(), c.filterShown);
        EXPECT_EQ(!linkedFilter->getPresentation(), c.filterShown);
        for (const auto& all : {editor.getAllBefore(), editor.getAllAfter()})
            EXPECT_EQ(!all->getPresentation(), c.allShown) << all->getName();
        for (const auto& all : {impulse.getAllBefore(), impulse.getAllAfter()})
            EXPECT_EQ(!all->getPresentation(), c.allShown) << all->getName();
    }
}

TEST_F(FilterEditorTest, RangeComesFromTheStoredKeysWithTheirTrailingBlanks)
{
    // Two of the four keys end in a blank that belongs to the key. Trimming it would look up a
    // different setting, and a user's stored range would be lost without any error.
    settings().setValue("SpectrumDisplay_minX_FreqHz", 20.0);
    settings().setValue("SpectrumDisplay_maxX_FreqHz ", 20000.0);
    settings().setValue("SpectrumDisplay_minY_dB ", -40.0);
    settings().setValue("SpectrumDisplay_maxY_dB", 15.0);
    FilterEditor editor("Spectrum", false);
    editor.initialiseSeries();
    // Removed before the second editor is built, so that it finds no stored range and shows the
    // defaults; later tests depend on this too.
    for (const char* key : {"SpectrumDisplay_minX_FreqHz", "SpectrumDisplay_maxX_FreqHz ", "SpectrumDisplay_minY_dB ",
             "SpectrumDisplay_maxY_dB"})
        settings().removeValue(key);
    EXPECT_EQ(editor.getSystemRange(), (chart::SSystemRange {20.0f, -40.0f, 20000.0f, 15.0f}));
    FilterEditor defaults("Spectrum", false);
    defaults.initialiseSeries();
    EXPECT_EQ(defaults.getSystemRange(), (chart::SSystemRange {10.0f, -35.0f, 22050.0f, 20.0f}));
}

TEST_F(FilterEditorTest, StoredConfigReplaysOnAFreshChart)
{
    auto editor = makeEditor(false);
    VectorProvider provider = flatProvider();
    editor->getAvgSpectrumBefore()->setDataProvider(&provider);
    editor->getAllAfter()->setDataProvider(&provider);
    editor->setSeriesState(chart::ALL_AFTER_SERIES, chart::SHOWN);
    std::vector<chart::ChartControlsConfig> reported;
    editor->configChanged.connect([&reported](chart::ChartControlsConfig c) { reported.push_back(c); });
    // Each of these three calls emits configChanged once, which gives the three reports expected
    // below.
    editor->storeSeriesStates();
    editor->zoomTo({100.0f, -20.0f, 5000.0f, 10.0f}, false);
    editor->zoomTo({200.0f, -10.0f, 2000.0f, 5.0f}, false);
    const auto saved = editor->getConfig();
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported.back(), saved);
    // The full range and the two zooms, in that order. The last entry is the range now in view, so
    // a replay can restore the view as well as the steps back.
    ASSERT_EQ(saved.zoomHistory.size(), 3u);
    EXPECT_EQ(saved.AVG_BEFORE, chart::SHOWN);
    EXPECT_EQ(saved.ALL_AFTER, chart::SHOWN);

    // This editor is given no data providers, yet the states must still arrive as SHOWN: replaying
    // a configuration does not depend on data being loaded first.
    auto fresh = makeEditor(false);
    fresh->setConfig(saved, false);
    EXPECT_EQ(fresh->getSystemRange(), editor->getSystemRange());
    EXPECT_EQ(fresh->getZoomHistory().size(), editor->getZoomHistory().size());
    EXPECT_EQ(fresh->getConfig().zoomHistory, saved.zoomHistory);
    EXPECT_EQ(fresh->getConfig(), saved);
    EXPECT_EQ(fresh->kindOf(fresh->getAllAfter()->getId()), chart::ALL_AFTER_SERIES);
    EXPECT_EQ(fresh->kindOf(9999), chart::OTHER_SERIES);
    EXPECT_EQ(fresh->getAllAfter()->getState(), chart::SHOWN);
    EXPECT_EQ(fresh->getAvgSpectrumBefore()->getState(), chart::SHOWN);
}

TEST_F(FilterEditorTest, DegenerateSavedConfigLoadsMendedAndCapped)
{
    chart::ChartControlsConfig bad;
    bad.AVG_BEFORE = -1;
    bad.TARGET = 7;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One defect per entry: a NaN bound, an infinite bound, equal x bounds, reversed x bounds, and
    // a minimum of 0, which a logarithmic axis cannot show.
    bad.zoomHistory = {{nan, -35.0f, 22050.0f, 20.0f}, {10.0f, -35.0f, inf, 20.0f}, {100.0f, 0.0f, 100.0f, 10.0f},
        {2000.0f, -35.0f, 100.0f, 20.0f}, {0.0f, -35.0f, 1000.0f, 20.0f}};
    bad.zoomHistory.reserve(1000005);
    for (int i = 0; i < 1000000; ++i)
        bad.zoomHistory.push_back({10.0f + static_cast<float>(i % 100), -35.0f, 22050.0f, 20.0f});
    auto editor = makeEditor(false);
    editor->setConfig(bad, true);
    const auto& c = editor->getConfig();
    EXPECT_EQ(c.AVG_BEFORE, chart::NO_DATA);
    EXPECT_EQ(c.TARGET, chart::NO_DATA);
    EXPECT_EQ(c.zoomHistory.size(), ChartConfigHolder::maxZoomHistory);
    // One fewer than in the configuration, because the range in view is kept there but does not
    // count as a step back.
    EXPECT_EQ(editor->getZoomHistory().size(), ChartConfigHolder::maxZoomHistory - 1);
    // The oldest range kept starts at 10 Hz like the first valid entry, whereas the list handed in
    // began with NaN.
    EXPECT_EQ(editor->getZoomRangeAt(0).minX, 10.0f);
    const auto range = editor->getSystemRange();
    EXPECT_TRUE(std::isfinite(range.minX) && std::isfinite(range.maxX) && range.minX > 0.0f);
}

TEST_F(FilterEditorTest, GroupAllCurvesGetKeysApartFromMeasurementIds)
{
    std::set<std::uint32_t> keys;
    // 64 times 32 pairs must give 2048 different keys. The top bit is set in each, so none can
    // equal a measurement id below 0x80000000.
    for (std::uint32_t m = 0; m < 64; ++m)
        for (std::uint32_t c = 0; c < 32; ++c) {
            const auto key = chart::groupAllKey(m, c);
            EXPECT_GE(key, 0x80000000u);
            keys.insert(key);
        }
    EXPECT_EQ(keys.size(), 64u * 32u);
    // The pairs that the old product formula mixed up.
    EXPECT_NE(chart::groupAllKey(1, 3), chart::groupAllKey(3, 1));

    auto editor = makeEditor(false);
    VectorProvider provider = flatProvider();
    // Two group curves and one channel curve go to the All (before) series, selected by the 1, and
    // each has its own key. The series' own provider is not among the keyed curves, so the count
    // is 3.
    editor->setGroupAllData(1, 3, 1, &provider);
    editor->setGroupAllData(3, 1, 1, &provider);
    editor->setChannelAllData(5, 1, &provider);
    editor->getAllBefore()->setDataProvider(&provider);
    editor->getAllBefore()->setState(chart::SHOWN, false);
    editor->getAllBefore()->refreshIfNeeded();
    EXPECT_EQ(editor->getAllBefore()->getKeyedScreenPoints().size(), 3u);
    // A missing curve drops its key; which outside 1..2 does nothing.
    editor->setChannelAllData(5, 1, nullptr);
    editor->setChannelAllData(6, 3, &provider);
    // Marks the points as stale so that refreshIfNeeded rebuilds them. Removing channel 5 leaves
    // the two group curves, and the call with which = 3 has added nothing.
    editor->getAllBefore()->invalidate();
    editor->getAllBefore()->refreshIfNeeded();
    EXPECT_EQ(editor->getAllBefore()->getKeyedScreenPoints().size(), 2u);
}

TEST_F(FilterEditorTest, PaintedEditorPutsTheCurveWhereTheMappingSays)
{
    auto editor = makeEditor(false);
    VectorProvider provider;
    for (int i = 0; i < 8192; ++i) {
        const float hz = static_cast<float>(i) * 24000.0f / 8191.0f;
        provider.points.emplace_back(hz, curve(hz));
    }
    editor->getAvgSpectrumBefore()->setDataProvider(&provider);
    halvotoolbox::targetParamS target;
    target.tgtBreakPoints = {{150.0f, -6.0f}, {1500.0f, 0.0f}};
    target.lowLimitHz = 30.0f;
    target.highLimitHz = 15000.0f;
    auto curveTarget = editor->getTargetSeries();
    curveTarget->setParameters(&target, true);
    editor->getAvgSpectrumBefore()->refreshIfNeeded();
    const auto image = halvo::charttest::paintComponent(*editor);
    halvo::charttest::savePng(image, "filter_editor");

    ASSERT_EQ(editor->getPlotArea(), juce::Rectangle<int>(60, 50, 700, 300));
    const auto want = chart::linearToSrgb(juce::Colour(166, 226, 255));
    // Inside the target's limits, where the handles shade nothing.
    for (int k = 0; k < 20; ++k) {
        // Twenty frequencies from 40 to 12000 Hz, evenly spaced on the logarithmic axis. For k =
        // 0, 40 Hz lies log10(4) / log10(2205) = 0.18 of the way along 700 px, so x is about 186;
        // the curve gives -10.75 dB there, 24.25 dB above the lower edge, so y is about 218. The
        // 60 and 50 are the plot's offset within the editor.
        const double hz = 40.0 * std::pow(300.0, k / 19.0);
        const double x = 60.0 + std::log10(hz / 10.0) / std::log10(2205.0) * 700.0;
        const double y = 50.0 + 300.0 - (curve(static_cast<float>(hz)) + 35.0) * 300.0 / 55.0;
        bool found = false;
        // One row of slack absorbs the rounding of y. Line edges are blended with what lies
        // beneath, so the colour may be off by up to 39 per channel.
        for (int dy = -1; dy <= 1 && !found; ++dy) {
            const auto c = image.getPixelAt(juce::roundToInt(x), juce::roundToInt(y) + dy);
            found = std::abs(c.getRed() - want.getRed()) < 40 && std::abs(c.getGreen() - want.getGreen()) < 40
                && std::abs(c.getBlue() - want.getBlue()) < 40 && c.getAlpha() > 120;
        }
        EXPECT_TRUE(found) << hz << " Hz at (" << x << ", " << y << ")";
    }
    // The target's breakpoint dots are there too.
    const auto dot = curveTarget->mapToScreen({150.0f, -6.0f}) + editor->getPlotArea().getPosition().toFloat();
    EXPECT_EQ(image.getPixelAt(juce::roundToInt(dot.x), juce::roundToInt(dot.y)), juce::Colour(255, 157, 55));
}

class ImpulseChartTest : public ::testing::Test {
protected:
    // The subwoofer query and the id source are installed before initialiseSeries, which already
    // picks the time range from them. Only channel 2, the chart's own, can be reported as a
    // subwoofer.
    static std::unique_ptr<ImpulseChart> makeChart(bool subwoofer)
    {
        auto chart = std::make_unique<ImpulseChart>("Impulse Response", false);
        chart->setChannelId(2);
        chart->setSubwooferQuery([subwoofer](unsigned channel) { return subwoofer && channel == 2; });
        chart->setMeasurementIdsSource([] { return std::vector<unsigned> {}; });
        chart->setSize(870, 390);
        chart->initialiseSeries();
        return chart;
    }
};

TEST_F(ImpulseChartTest, TimeRangeForSubwoofersAndOthers)
{
    auto sub = makeChart(true);
    EXPECT_FLOAT_EQ(sub->getSystemRange().minX, 0.0f);
    EXPECT_FLOAT_EQ(sub->getSystemRange().maxX, 0.1f);
    auto other = makeChart(false);
    EXPECT_FLOAT_EQ(other->getSystemRange().maxX, 0.04f);
    // A listed channel that is no subwoofer gives the ordinary range.
    sub->updateTimeRange({3});
    EXPECT_FLOAT_EQ(sub->getSystemRange().maxX, 0.04f);
}

TEST_F(ImpulseChartTest, YRangeFromTheDataAndNeverFromSentinels)
{
    auto chart = makeChart(false);
    chart->dataUpdated();
    auto r = chart->getSystemRange();
    EXPECT_FLOAT_EQ(r.minY, -1.1f);
    EXPECT_FLOAT_EQ(r.maxY, 1.1f);
    EXPECT_FLOAT_EQ(r.maxX, 0.04f);

    // All samples are 0, so scaling by the peak alone would make minY equal to maxY and leave
    // nothing to divide by when mapping.
    VectorProvider zeros({{0.0f, 0.0f}, {0.01f, 0.0f}, {0.02f, 0.0f}});
    chart->getAvgImpulseBefore()->setDataProvider(&zeros);
    chart->dataUpdated();
    r = chart->getSystemRange();
    EXPECT_LT(r.minY, r.maxY);
    EXPECT_TRUE(std::isfinite(r.minY) && std::isfinite(r.maxY));

    // The range is symmetric about 0 and 10 % larger than the peak: 0.5 * 1.1 = 0.55 on both
    // sides, although the lowest sample is only -0.2. Without data a peak of 1 gives the same 1.1.
    VectorProvider data({{0.0f, -0.2f}, {0.01f, 0.5f}, {0.02f, 0.1f}});
    chart->getAvgImpulseBefore()->setDataProvider(&data);
    chart->dataUpdated();
    r = chart->getSystemRange();
    EXPECT_FLOAT_EQ(r.minY, -0.55f);
    EXPECT_FLOAT_EQ(r.maxY, 0.55f);
}

TEST_F(ImpulseChartTest, ShowChannelsKeepsOnePairPerShownMeasurement)
{
    auto chart = makeChart(false);
    // The first entry uses the chart's two main series; each further one gets a linked pair of its
    // own. A pair lists the before series first and then the after series, with control ids 8 and
    // 3.
    chart->showChannels({0, 1, 2});
    const auto main = chart->getChannelAllPair(0);
    EXPECT_EQ(main, (std::vector<unsigned> {chart->getAllBefore()->getId(), chart->getAllAfter()->getId()}));
    const auto one = chart->getChannelAllPair(1), two = chart->getChannelAllPair(2);
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(two.size(), 2u);
    for (unsigned id : {one[0], one[1], two[0], two[1]})
        EXPECT_TRUE(chart->hasSeries(id));
    EXPECT_EQ(chart->getSeries(one[0])->getControlId(), 8);
    EXPECT_EQ(chart->getSeries(one[1])->getControlId(), 3);
    EXPECT_EQ(chart->getSeries(one[0])->masterId, chart->getAllBefore()->getId());

    VectorProvider data({{0.0f, -0.2f}, {0.01f, 0.5f}});
    chart->setChannelAllData(0, 1, &data);
    ASSERT_EQ(chart->getAllBefore()->getDataProvider(), &data);
    // The pairs are rebuilt rather than adjusted: entry 1 is still shown but gets new series, so
    // ids kept from before are invalid. The main pair keeps its ids but loses its provider, and
    // data has to be set again after each call.
    chart->showChannels({0, 1});
    for (unsigned id : {one[0], one[1], two[0], two[1]})
        EXPECT_FALSE(chart->hasSeries(id));
    EXPECT_FALSE(chart->hasChannelAllPair(2));
    const auto again = chart->getChannelAllPair(1);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(chart->hasSeries(again[0]));
    EXPECT_EQ(chart->getChannelAllPair(0), main);
    EXPECT_EQ(chart->getAllBefore()->getDataProvider(), nullptr);
    // A key without a pair leaves every series alone.
    chart->setChannelAllData(9, 1, &data);
    chart->setGroupAllData(9, 4, 1, &data);
}

TEST_F(ImpulseChartTest, GroupPairsPerChannelAndKindsBeyondThreeChangeNothing)
{
    auto chart = makeChart(false);
    chart->setGroupChannels({0, 1}, 5);
    EXPECT_TRUE(chart->hasGroupAllPair(0, 5));
    EXPECT_TRUE(chart->hasGroupAllPair(1, 5));
    const auto before = chart->getAllSeries().size();
    // The new list replaces the old one for id 5, so channel 0 loses its pair and the chart two
    // series.
    chart->setGroupChannels({1}, 5);
    EXPECT_FALSE(chart->hasGroupAllPair(0, 5));
    EXPECT_EQ(chart->getAllSeries().size(), before - 2);
    // Only the pair's entry is dropped. The series count stays the same, so the two series
    // themselves remain in the chart.
    chart->forgetChannel(5);
    EXPECT_FALSE(chart->hasGroupAllPair(1, 5));
    EXPECT_EQ(chart->getAllSeries().size(), before - 2);

    const auto config = chart->getConfig();
    // This chart has no filter or target series, so both requests must leave the stored
    // configuration as it was.
    chart->setSeriesState(chart::FILTER_SERIES, chart::SHOWN);
    chart->setSeriesState(chart::TARGET_SERIES, chart::SHOWN);
    EXPECT_EQ(chart->getConfig(), config);
}

} // namespace
