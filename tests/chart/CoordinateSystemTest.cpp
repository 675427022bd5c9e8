/*
 * Checks how the coordinate system turns a size and a value range into a plot rectangle, ticks,
 * labels and pixel positions, and how it answers input that cannot be drawn. A typical test picks
 * the axis mode, sets the size and then the range, written minX, minY, maxX, maxY, and reads back
 * what was derived. The size alone fixes the plot: margins take 60 px left, 10 right and 40 below.
 * Mapped positions are compared with those of a Python script, while degenerate input must leave
 * the tick counts bounded and the last good picture in place.
 */
#include "chart/CartesianCoordinateSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Axis = CartesianCoordinateSystem::Axis;

/** Exposes the tick lists so that label lengths can be checked for given ticks. */
struct CoordinateSystem : CartesianCoordinateSystem {
    using BaseCoordinateSystem::xTicks;
    using BaseCoordinateSystem::yStep;
    using BaseCoordinateSystem::yTicks;
    juce::Rectangle<int> reported;
    int reports = 0;
    // Declared after the two fields it writes, so it is disconnected before they are destroyed;
    // the signal lives in the base class, which is torn down later still. This order keeps the
    // captured this valid for as long as the slot can run.
    boost::signals2::scoped_connection connection
        = plotAreaChanged.connect([this](juce::Rectangle<int> area) { reported = area, ++reports; });
};

// One label length, derived from all x ticks together, formats every text. Labels that were
// thinned out stay in the list as hiddenLabel and have to be skipped before formatting.
std::vector<juce::String> visibleXLabelTexts(CartesianCoordinateSystem& cs)
{
    std::vector<juce::String> texts;
    const int n = cs.labelLength(CartesianCoordinateSystem::xAxis);
    for (float v : cs.getXLabels())
        if (v != BaseCoordinateSystem::hiddenLabel)
            texts.push_back(cs.formatLabel(CartesianCoordinateSystem::xAxis, v, n));
    return texts;
}

std::vector<juce::String> strings(std::initializer_list<const char*> list)
{
    return {list.begin(), list.end()};
}

TEST(CoordinateSystemTest, PlotRectangleAndDivisionsFollowTheSize)
{
    CoordinateSystem cs;
    // 770 less 60 and 10 leaves 700 px, and 340 less 40 leaves 300 px; at one division per 50 px
    // that gives 14 and 6.
    cs.setBounds(0, 0, 770, 340);
    EXPECT_EQ(cs.reported, juce::Rectangle<int>(60, 0, 700, 300));
    EXPECT_EQ(cs.getXDivisions(), 14);
    EXPECT_EQ(cs.getYDivisions(), 6);
    EXPECT_EQ(cs.getBackground().getWidth(), 770);

    // No plot area: nothing is reported and the previous state stays.
    const int reports = cs.reports;
    // Exactly the margins: 70 - 60 - 10 and 40 - 40 both leave 0 px. One pixel more each way would
    // already be a plot of 1 x 1.
    cs.setBounds(0, 0, 70, 40);
    EXPECT_EQ(cs.reports, reports);
    EXPECT_EQ(cs.getBackground().getWidth(), 770);
}

struct AxisCase {
    const char* name;
    bool logarithmic;
    float minX, maxX;
    std::vector<float> ticks; // empty: not checked
    std::vector<juce::String> labels;
    int labelLength;
};

class AxisLabelTest : public ::testing::TestWithParam<AxisCase> { };

TEST_P(AxisLabelTest, TicksAndLabels)
{
    const auto& c = GetParam();
    CoordinateSystem cs;
    if (c.logarithmic)
        cs.setLogarithmicX();
    cs.setSize(770, 340);
    cs.setRange({c.minX, -35.0f, c.maxX, 20.0f});
    if (!c.ticks.empty()) {
        // Fatal on a mismatch, because the loop indexes both lists. The tolerance is relative, one
        // millionth of the tick, so a tick at 0 has to be exactly 0.
        ASSERT_EQ(cs.getXTicks().size(), c.ticks.size()) << c.name;
        for (std::size_t i = 0; i < c.ticks.size(); ++i)
            EXPECT_NEAR(cs.getXTicks()[i], c.ticks[i], std::fabs(c.ticks[i]) * 1e-6f) << c.name << " tick " << i;
    }
    EXPECT_EQ(visibleXLabelTexts(cs), c.labels) << c.name;
    EXPECT_EQ(cs.labelLength(CartesianCoordinateSystem::xAxis), c.labelLength) << c.name;
}

// 25000 over 14 divisions is about 1786, which becomes a step of 2000; of the 13 ticks only 2K,
// 10K and 20K keep a label. For 0..0.04 the step is about 0.003, and telling 0.003 from 0 takes 5
// characters. The test names use the index because googletest allows only letters, digits and
// underscores there, which the descriptive names break.
INSTANTIATE_TEST_SUITE_P(Axes, AxisLabelTest,
    ::testing::Values(AxisCase {"linear 0..25000", false, 0.0f, 25000.0f,
                          {0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 22000, 24000},
                          strings({"2K", "10K", "20K"}), 4},
        AxisCase {"log 10..22050", true, 10.0f, 22050.0f, {},
            strings({"10", "20", "30", "50", "70", "100", "200", "300", "500", "700", "1K", "2K", "3K", "5K", "7K",
                "10K", "20K"}),
            4},
        AxisCase {"log 100..250 falls back", true, 100.0f, 250.0f, {130, 160, 190, 220},
            strings({"130", "160", "190", "220"}), 4},
        AxisCase {"time 0..0.04 s in ms", false, 0.0f, 0.04f, {},
            strings({"0", "3", "6", "9", "12", "15", "18", "21", "24", "27", "30", "33", "36", "39"}), 5}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A chart too narrow for all its frequency labels keeps them legible and shows fewer: the
// in-between multiples go first, the decades stay.
TEST(CoordinateSystemTest, NarrowChartsThinTheirLabelsInsteadOfShrinkingThem)
{
    struct Case {
        int width; // of the coordinate system; the plot is 70 narrower
        std::vector<juce::String> labels;
    };
    // The range spans log10(2205), about 3.34 decades. In 700 px a decade gets 209 px, enough for
    // the multiples 1, 2, 3, 5 and 7. In 330 px it gets 99 px and 20 to 30 is just 17 px, so 3 and
    // 7 go; in 130 px even 10 to 20 is only 12 px, and the powers of ten remain.
    const Case cases[] = {
        {770,
            strings({"10", "20", "30", "50", "70", "100", "200", "300", "500", "700", "1K", "2K", "3K", "5K", "7K",
                "10K", "20K"})},
        {400,
            strings({"10", "20", "50", "100", "200", "500", "1K", "2K", "5K", "10K", "20K"})}, // 1024 x 600, help shown
        {200, strings({"10", "100", "1K", "10K"})},
    };
    for (const auto& c : cases) {
        CoordinateSystem cs;
        cs.setLogarithmicX();
        cs.setSize(c.width, 300);
        cs.setRange({10.0f, -35.0f, 22050.0f, 20.0f});
        const float h = cs.getLabelFontHeight(Axis::xAxis);
        EXPECT_GE(h, CartesianCoordinateSystem::minLabelFontHeight) << c.width;
        EXPECT_TRUE(cs.labelsFit(Axis::xAxis, h)) << c.width;
        EXPECT_EQ(visibleXLabelTexts(cs), c.labels) << c.width;
        EXPECT_GE(cs.getLabelFontHeight(Axis::yAxis), CartesianCoordinateSystem::minLabelFontHeight) << c.width;
    }
}

TEST(CoordinateSystemTest, YLabelsStayInsideTheComponent)
{
    // The filter design chart's range -35 .. 20 dB: at 560 x 300 (the chart at 1024 x 600) its
    // top tick 20 lies on the plot's top edge; other sizes and ranges put the top tick lower.
    struct Case {
        int width, height;
        float minY, maxY;
        const char* topText;
    };
    // The top tick follows from the step. 300 px hold 6 divisions, 55 / 6 becomes 9, and the
    // highest multiple under 20 is 18. 260 px hold 5 divisions, 55 / 5 = 11 becomes 10, and 20
    // falls exactly on the upper limit.
    for (const auto& c : {Case {770, 340, -35.0f, 20.0f, "18"}, Case {560, 300, -35.0f, 20.0f, "20"},
             Case {770, 340, -40.0f, 40.0f, "20"}, Case {560, 300, -30.0f, 25.0f, "20"}}) {
        CoordinateSystem cs;
        cs.setSize(c.width, c.height);
        cs.setRange({0.0f, c.minY, 25000.0f, c.maxY});
        const auto labels = cs.placeYLabels();
        ASSERT_GE(labels.size(), 2u) << c.height;
        const auto area = cs.getLocalBounds().toFloat();
        // Screen y grows downwards, so the smallest y belongs to the highest label.
        const auto top = std::min_element(labels.begin(), labels.end(),
            [](const auto& a, const auto& b) { return a.bounds.getY() < b.bounds.getY(); });
        EXPECT_EQ(top->text, c.topText) << c.height;
        for (const auto& label : labels)
            EXPECT_TRUE(area.contains(label.bounds))
                << label.text << " " << label.bounds.toString() << " in " << c.width << "x" << c.height;
        // Neighbouring labels do not run into each other after the move.
        std::vector<juce::Rectangle<float>> boxes;
        for (const auto& label : labels)
            boxes.push_back(label.bounds);
        std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) { return a.getY() < b.getY(); });
        for (std::size_t i = 1; i < boxes.size(); ++i)
            EXPECT_LE(boxes[i - 1].getBottom(), boxes[i].getY()) << c.height << " label " << i;
    }
}

TEST(CoordinateSystemTest, LogTicksAreTheDecadeMultiples)
{
    CoordinateSystem cs;
    cs.setLogarithmicX();
    cs.setSize(770, 340);
    cs.setRange({10.0f, -35.0f, 22050.0f, 20.0f});
    const auto& ticks = cs.getXTicks();
    ASSERT_EQ(ticks.size(), 9u * 3u + 2u); // 10..90, 100..900, 1000..9000, 10000, 20000
    EXPECT_FLOAT_EQ(ticks.front(), 10.0f);
    EXPECT_FLOAT_EQ(ticks.back(), 20000.0f);
    // Over three decades are in view here. The range 100..250 in the table above contains only the
    // multiples 100 and 200 and therefore falls back to linear ticks.
    EXPECT_FALSE(cs.isLogarithmicFallback());
}

TEST(CoordinateSystemTest, YTicksAreSymmetricAboutZero)
{
    CoordinateSystem cs;
    cs.setSize(770, 340);
    cs.setRange({0.0f, -35.0f, 25000.0f, 20.0f});
    EXPECT_FLOAT_EQ(cs.getYStep(), 9.0f); // 55 dB over 6 divisions, one digit
    // Overrides the computed step of 9, which generateTicks reads from this field. The larger
    // bound, 35, holds three whole steps of 10, so the ticks run from -30 to 30, and 30 is listed
    // although the range ends at 20.
    cs.yStep = 10.0f;
    EXPECT_EQ(cs.generateTicks(Axis::yAxis, -35.0f, 20.0f), (std::vector<float> {-30, -20, -10, 0, 10, 20, 30}));
}

TEST(CoordinateSystemTest, LogXRangeKeepsTheFloor)
{
    CoordinateSystem cs;
    cs.setLogarithmicX();
    cs.setXRange(20.0f, 100.0f);
    cs.setXRange(5.0f, 1000.0f);
    EXPECT_FLOAT_EQ(cs.getRange().minX, 5.0f);
    EXPECT_FLOAT_EQ(cs.getRange().maxX, 1000.0f);
    // 0 has no logarithm, so the minimum is raised to just above 1, while the positive 5 set
    // before it passed unchanged.
    cs.setXRange(0.0f, 10.0f);
    EXPECT_FLOAT_EQ(cs.getRange().minX, 1.00001f);
    EXPECT_FLOAT_EQ(cs.getRange().maxX, 10.0f);
}

TEST(CoordinateSystemTest, LabelLengthGrowsUntilNeighboursDiffer)
{
    CoordinateSystem cs;
    // With 3 characters 0.15 would read like one of its neighbours, so 4 are needed; 1.0001 and
    // 1.0002 differ only in their sixth character.
    cs.xTicks = {0.1f, 0.15f, 0.2f};
    EXPECT_EQ(cs.labelLength(Axis::xAxis), 4);
    cs.xTicks = {1.0001f, 1.0002f};
    EXPECT_EQ(cs.labelLength(Axis::xAxis), 6);
    // Equal ticks never differ: the length stops at its cap.
    cs.xTicks = {5.0f, 5.0f, 5.0f};
    EXPECT_EQ(cs.labelLength(Axis::xAxis), CartesianCoordinateSystem::maxLabelLength);
}

TEST(CoordinateSystemTest, NanRangeIsIgnored)
{
    CoordinateSystem cs;
    cs.setSize(770, 340);
    cs.setRange({0.0f, -10.0f, 100.0f, 10.0f});
    // A single NaN rejects the whole range: maxX and minY keep their old values although the new
    // ones were finite.
    cs.setRange({std::nanf(""), 0.0f, 1.0f, 2.0f});
    EXPECT_FLOAT_EQ(cs.getRange().maxX, 100.0f);
    EXPECT_FLOAT_EQ(cs.getRange().minY, -10.0f);
}

struct MappingCase {
    const char* name;
    bool logarithmic;
    float minX, maxX;
};

class AxisMappingTest : public ::testing::TestWithParam<MappingCase> { };

// Pixel positions of 10^4 random values agree with numpy's double-precision mapping.
TEST_P(AxisMappingTest, AgreesWithNumpy)
{
    const auto& c = GetParam();
    CoordinateSystem cs;
    if (c.logarithmic)
        cs.setLogarithmicX();
    cs.setSize(770, 340);
    const chart::SSystemRange range {c.minX, -35.0f, c.maxX, 20.0f};
    cs.setRange(range);

    std::mt19937 random(23);
    std::uniform_real_distribution<float> logX(std::log10(c.minX), std::log10(c.maxX));
    std::uniform_real_distribution<float> linX(c.minX, c.maxX);
    std::uniform_real_distribution<float> y(-40.0f, 25.0f);
    // Interleaved pairs, x at even indices and y at odd ones, which is also the layout of the
    // script's result. The y values reach past -35..20 on both sides, so points outside the plot
    // are compared too.
    std::vector<float> values;
    for (int i = 0; i < 10000; ++i) {
        values.push_back(c.logarithmic ? std::pow(10.0f, logX(random)) : linX(random));
        values.push_back(y(random));
    }
    if (c.logarithmic) { // 0 and negatives land on the left edge
        values[0] = 0.0f;
        values[2] = -5.0f;
    }
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "values.f32", values);
    // The script is given the plot size 700 x 300 rather than the component's 770 x 340, because
    // valueToScreenPoint counts pixels from the plot's corner.
    halvo::test::runPython("chart_axis_mapping.py",
        {(dir / "values.f32").string(), (dir / "pixels.f64").string(), c.logarithmic ? "1" : "0",
            std::to_string(c.minX), std::to_string(c.maxX), "-35", "20", "700", "300"});
    const auto expected = halvo::test::readDoubles(dir / "pixels.f64");
    ASSERT_EQ(expected.size(), values.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const auto p = cs.valueToScreenPoint({values[i], values[i + 1]});
        worst = std::max({worst, std::fabs(p.x - expected[i]), std::fabs(p.y - expected[i + 1])});
    }
    EXPECT_LT(worst, 1e-3) << c.name;
    if (c.logarithmic) {
        EXPECT_EQ(cs.valueToScreenPoint({0.0f, 0.0f}).x, 0.0f);
        EXPECT_EQ(cs.valueToScreenPoint({-1.0f, 0.0f}).x, 0.0f);
    }
    // And back: pixel to value inverts the mapping.
    const auto back = cs.screenToValuePoint(cs.valueToScreenPoint({values[4], values[5]}));
    EXPECT_NEAR(back.x, values[4], std::fabs(values[4]) * 1e-4f);
    EXPECT_NEAR(back.y, values[5], 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Axes, AxisMappingTest,
    ::testing::Values(MappingCase {"log 10..22050", true, 10.0f, 22050.0f},
        MappingCase {"linear 0..25000", false, 0.0f, 25000.0f},
        MappingCase {"linear -0.01..0.04", false, -0.01f, 0.04f}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct DegenerateCase {
    const char* name;
    bool logarithmic;
    chart::SSystemRange range;
    int width, height;
};

class DegenerateRangeTest : public ::testing::TestWithParam<DegenerateCase> { };

// Bounded by a ctest time-out: no hang, no unbounded ticks, no endless font shrink.
TEST_P(DegenerateRangeTest, KeepsThePreviousBackground)
{
    const auto& c = GetParam();
    CoordinateSystem cs;
    if (c.logarithmic)
        cs.setLogarithmicX();
    cs.setSize(770, 340);
    cs.setRange({c.logarithmic ? 10.0f : 0.0f, -35.0f, 20000.0f, 20.0f});
    // Copies of a juce::Image share their pixels, so only createCopy gives a snapshot that later
    // painting cannot alter.
    const auto before = cs.getBackground().createCopy();
    cs.setRange(c.range);
    cs.setSize(c.width, c.height);
    EXPECT_LE(cs.getXTicks().size(), static_cast<std::size_t>(CartesianCoordinateSystem::maxTicks)) << c.name;
    EXPECT_LE(cs.getYTicks().size(), static_cast<std::size_t>(CartesianCoordinateSystem::maxTicks)) << c.name;
    // States when a new picture may be expected. The y bounds need no isfinite of their own: a NaN
    // fails the comparison, and an infinite bound makes the extent infinite or NaN.
    const bool drawable = std::isfinite(c.range.minX) && std::isfinite(c.range.maxX) && c.range.maxX > c.range.minX
        && c.range.maxY > c.range.minY && std::isfinite(c.range.maxY - c.range.minY)
        && std::isfinite(c.range.maxX - c.range.minX) && c.width > 70 && c.height > 40;
    if (!drawable && c.width == 770) {
        // Same size, undrawable range: the background is untouched.
        const auto& after = cs.getBackground();
        bool same = after.getWidth() == before.getWidth();
        for (int y = 0; same && y < after.getHeight(); y += 7)
            for (int x = 0; same && x < after.getWidth(); x += 7)
                same = after.getPixelAt(x, y) == before.getPixelAt(x, y);
        EXPECT_TRUE(same) << c.name;
    }
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float big = 3.4028235e38f;

// Two drawable rows strain the tick generation. Near 1e6 an extent of 1 asks for a y step of about
// 0.2, and ticks counted from 0 would run into millions without maxTicks. At 1e8 floats are 8
// apart while 16 / 14 asks for a step of about 1, so adding it to 1e8 changes nothing and a plain
// adding loop would not end.
INSTANTIATE_TEST_SUITE_P(Ranges, DegenerateRangeTest,
    ::testing::Values(DegenerateCase {"min = max", false, {5, -35, 5, 20}, 770, 340},
        DegenerateCase {"min > max", false, {100, -35, 10, 20}, 770, 340},
        DegenerateCase {"y min = max", false, {0, 3, 100, 3}, 770, 340},
        DegenerateCase {"infinite x", false, {-inf, -35, inf, 20}, 770, 340},
        DegenerateCase {"NaN y", false, {0, nan, 100, 20}, 770, 340},
        DegenerateCase {"extent overflows", false, {-big, -big, big, big}, 770, 340},
        DegenerateCase {"huge y far from 0", false, {0, 1e6f, 100, 1e6f + 1}, 770, 340},
        DegenerateCase {"step below float spacing", false, {1e8f, -35, 1e8f + 16, 20}, 770, 340},
        DegenerateCase {"tiny extent", false, {1e-30f, -1e-30f, 2e-30f, 1e-30f}, 770, 340},
        DegenerateCase {"log min = max", true, {1000, -35, 1000, 20}, 770, 340},
        DegenerateCase {"log to float max", true, {10, -35, big, 20}, 770, 340},
        DegenerateCase {"plot 1 x 1", false, {0, -35, 25000, 20}, 71, 41},
        DegenerateCase {"plot 5 x 3", true, {10, -35, 22050, 20}, 75, 43},
        DegenerateCase {"no plot", false, {0, -35, 25000, 20}, 30, 20}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
