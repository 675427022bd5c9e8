// Frequency and impulse response series against numpy/scipy references: the columns they
// choose, the values they draw, the impulse band, tooltip texts and the colour encoding.

#include "ChartTestSupport.h"
#include "TestSupport.h"
#include "chart/CartesianChart.h"
#include "chart/FrequencyResponse.h"
#include "chart/ImpulseResponse.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
// Boost 1.74's pchip calls isnan unqualified.
using std::isnan;
#include <boost/math/interpolators/pchip.hpp>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using halvo::charttest::VectorProvider;

namespace {

// Nine significant digits are enough for a float to survive the trip through text unchanged, so
// the reference script can work from the same bounds as the chart. The longest outputs, such as
// "-1.17549435e-38", take 15 characters and fit the buffer easily.
std::string exact(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

// The + 1 keeps the logarithm finite at the 0 Hz bin, where the result is -10. The two sines bound
// the curve to -22.5..2.5, inside the -35..20 range the fixture shows, and the second adds a
// ripple repeating about every 314 Hz.
float response(float hz)
{
    return -10.0f + 12.0f * std::sin(2.0f * std::log10(hz + 1.0f)) + 0.5f * std::sin(hz / 50.0f);
}

/** A 770 x 390 chart: its plot area is 700 x 300. */
class FrequencyResponseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Bins lie about 0.73 Hz apart, and the last one, i = 32768, falls on 24000 Hz, the right
        // edge of the range set below.
        for (int i = 0; i < 32769; ++i) {
            const float hz = static_cast<float>(i) * 24000.0f / 32768.0f;
            provider.points.emplace_back(hz, response(hz));
        }
        chart.setLogarithmicX();
        chart.setSize(770, 390);
        chart.setSystemRange({10.0f, -35.0f, 24000.0f, 20.0f});
        series = boost::make_shared<FrequencyResponse>("Avg. Spectrum (before)", 10, 2.0f);
        chart.addSeries(series, 0, 1);
        series->setDataProvider(&provider);
    }

    // Declared before the chart and the series, so it is destroyed after both; the series is
    // handed its address.
    VectorProvider provider;
    CartesianChart chart {"Spectrum"};
    boost::shared_ptr<FrequencyResponse> series;
};

TEST_F(FrequencyResponseTest, OnePointPerColumnOnTheLogGrid)
{
    ASSERT_EQ(series->getWidth(), 700);
    series->refreshIfNeeded();
    const auto& indices = series->getSelectedIndices();
    // Fewer indices than columns are expected. Near 10 Hz a column spans only about 0.11 Hz, so
    // several columns fall on one 0.73 Hz bin; from roughly 66 Hz upwards a column is wider than a
    // bin.
    ASSERT_GT(indices.size(), 300u);
    EXPECT_LE(indices.size(), 700u);
    // Strictly rising indices mean that no bin is chosen twice. A repeated one would give the
    // interpolation two knots at the same x.
    for (std::size_t i = 1; i < indices.size(); ++i)
        ASSERT_LT(indices[i - 1], indices[i]) << i;

    const auto& points = series->getMainScreenPoints();
    ASSERT_GT(points.size(), 300u);
    EXPECT_LE(points.size(), 700u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto value = series->mapToValue(points[i]);
        ASSERT_GE(value.x, 9.0001f) << i;
        ASSERT_GT(value.x, provider.points.front().first);
        ASSERT_LT(value.x, provider.points.back().first);
        if (i > 0) {
            ASSERT_GT(points[i].x, points[i - 1].x) << i;
        }
    }
}

TEST_F(FrequencyResponseTest, ColumnValuesMatchScipyAndBoostPchip)
{
    series->refreshIfNeeded();
    const auto& indices = series->getSelectedIndices();
    std::vector<double> knots, kx, ky;
    for (int i : indices) {
        // SciPy's knots go into one file as interleaved x, y pairs, while Boost takes the same
        // values as two separate vectors.
        knots.push_back(provider.getX(i));
        knots.push_back(provider.getY(i));
        kx.push_back(provider.getX(i));
        ky.push_back(provider.getY(i));
    }
    std::vector<double> columnX, drawnY;
    for (const auto& p : series->getMainScreenPoints()) {
        // The x the series evaluated: its pixel column mapped to a frequency.
        columnX.push_back(series->mapToValue({std::round(p.x), 1.0f}).x);
        drawnY.push_back(series->mapToValue(p).y);
    }
    halvo::test::TempDir dir;
    halvo::test::writeDoubles(dir / "knots.f64", knots);
    halvo::test::writeDoubles(dir / "x.f64", columnX);
    halvo::test::runPython("chart_series_reference.py",
        {"pchip", (dir / "knots.f64").string(), (dir / "x.f64").string(), (dir / "out.f64").string()});
    const auto scipy = halvo::test::readDoubles(dir / "out.f64");
    ASSERT_EQ(scipy.size(), columnX.size());

    // Both limits must be read here, because the next statement moves kx into the interpolator.
    const double firstInner = kx[1], lastInner = kx[kx.size() - 2];
    boost::math::interpolators::pchip<std::vector<double>> boostPchip(std::move(kx), std::move(ky));
    int boostCompared = 0;
    for (std::size_t i = 0; i < columnX.size(); ++i) {
        // The tolerance is relative for magnitudes above 1 and absolute below: a value of -20 dB
        // may differ by 0.002, one of 0.3 dB by 0.0001.
        ASSERT_NEAR(drawnY[i], scipy[i], 1e-4 * std::max(1.0, std::fabs(scipy[i]))) << columnX[i] << " Hz";
        // Boost takes a one-sided slope at the two ends; inside, both are the same PCHIP.
        if (columnX[i] > firstInner && columnX[i] < lastInner) {
            const double b = boostPchip(columnX[i]);
            ASSERT_NEAR(drawnY[i], b, 1e-4 * std::max(1.0, std::fabs(b))) << columnX[i] << " Hz";
            ++boostCompared;
        }
    }
    // Ensures the Boost comparison really ran, as the condition inside the loop could otherwise
    // skip every column unnoticed.
    EXPECT_GT(boostCompared, 300);
}

TEST_F(FrequencyResponseTest, WidthZeroSelectsNothing)
{
    // Only the width is zero. The height stays at 300, so the empty results come from the missing
    // columns alone.
    series->setSize(0, 300);
    series->recalculate();
    EXPECT_TRUE(series->getSelectedIndices().empty());
    EXPECT_TRUE(series->getMainScreenPoints().empty());
}

TEST_F(FrequencyResponseTest, KeyedCurvesShareTheGridAndShortProvidersAreReadWithinTheirLength)
{
    VectorProvider shifted, shortOne;
    for (const auto& [x, y] : provider.points)
        shifted.points.emplace_back(x, y - 6.0f);
    // The 2000 points end near 1464 Hz, while the main curve's grid runs on towards 24000 Hz.
    // Indices chosen for the main curve therefore go far past this provider's last element.
    shortOne.points.assign(provider.points.begin(), provider.points.begin() + 2000);
    series->setKeyedProvider(&shifted, 1);
    series->setKeyedProvider(&shortOne, 2);
    series->refreshIfNeeded();
    const auto& keyed = series->getKeyedScreenPoints();
    const auto& main = series->getMainScreenPoints();
    // Equal sizes let the loop below compare the two curves index by index; a constant 6 dB shift
    // of the data must reappear as the same shift of the drawn curve.
    ASSERT_EQ(keyed.at(1).size(), main.size());
    for (std::size_t i = 0; i < main.size(); i += 37)
        EXPECT_NEAR(series->mapToValue(keyed.at(1)[i]).y, series->mapToValue(main[i]).y - 6.0f, 0.05f);
    // The short curve has points, drawn from its own length only.
    EXPECT_FALSE(keyed.at(2).empty());
}

/** Finds indices as evenly spaced bins would, whatever the stored x. */
class BinProvider : public VectorProvider {
public:
    std::int32_t getIndexForX(float x) const override
    {
        // The cast truncates and the clamp keeps the index valid: 1234 Hz gives 122, 5 Hz gives 0,
        // and 24000 Hz gives 2399, the last of the test's 2400 points.
        return std::clamp(static_cast<std::int32_t>((x - 10.0f) / 10.0f), 0, getNumPoints() - 1);
    }
};

TEST_F(FrequencyResponseTest, UnorderedDataIsNotDrawnAndStaysDirty)
{
    BinProvider falling;
    // x climbs in 10 Hz steps to 10000 Hz at i = 999, then drops to 4000 Hz at i = 1000 and falls
    // by 1 Hz per point. Rising indices from the bin lookup thus meet falling frequencies.
    for (int i = 0; i < 2400; ++i)
        falling.points.emplace_back(
            i < 1000 ? 10.0f + static_cast<float>(i) * 10.0f : 5000.0f - static_cast<float>(i), -10.0f);
    series->setDataProvider(&falling);
    chart.viewShown(0, 0, false);
    EXPECT_NO_THROW(halvo::charttest::paintComponent(chart));
    // Staying dirty is what lets a later paint try again, instead of taking the empty curve as
    // finished.
    EXPECT_TRUE(series->isDirty());
    EXPECT_TRUE(series->getMainScreenPoints().empty());
    // Mended data is drawn at the next paint.
    series->setDataProvider(&provider);
    halvo::charttest::paintComponent(chart);
    EXPECT_FALSE(series->isDirty());
    EXPECT_FALSE(series->getMainScreenPoints().empty());
}

TEST(FrequencyResponseText, TooltipCutsToOneDecimal)
{
    FrequencyResponse s("Filter", 4, 1.5f);
    // Digits are cut, not rounded: rounding would give 12345.7 here and 1234.6 in the next case.
    // Text without a decimal point passes through whole.
    EXPECT_EQ(s.formatXValue("12345.678901"), "X: 12345.6 Hz");
    EXPECT_EQ(s.formatXValue("1234.56789"), "X: 1234.5 Hz");
    EXPECT_EQ(s.formatXValue("1000"), "X: 1000 Hz");
    EXPECT_EQ(s.formatYValue("-3.14159274"), "Y: -3.1 dB");
}

/** A 870 x 390 chart: its plot area is 800 x 300. */
class ImpulseResponseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed seed repeats the noise from run to run. Standard libraries may turn it into
        // different normal values, which does no harm because the reference is computed from these
        // same samples.
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.2f);
        for (int k = 0; k < n; ++k)
            provider.points.emplace_back(static_cast<float>(k) / 48000.0f, noise(random));
        chart.setSize(870, 390);
        series = boost::make_shared<ImpulseResponse>("Avg.Imp.Resp. (before)", 10, 2.0f);
        chart.addSeries(series, 0, 1);
        chart.viewShown(0, 0, false);
        series->setDataProvider(&provider);
    }

    // 2^20 samples last about 21.8 s at 48 kHz, which puts roughly 1311 samples in each of the 800
    // columns when the whole response is shown.
    static constexpr int n = 1 << 20;
    VectorProvider provider;
    CartesianChart chart {"Impulse Response"};
    boost::shared_ptr<ImpulseResponse> series;
};

TEST_F(ImpulseResponseTest, BandColumnsAreTheMinimumAndMaximumOfTheirSamples)
{
    ASSERT_EQ(series->getWidth(), 800);
    const float span = provider.getMaxX() - provider.getMinX();
    chart.setSystemRange({0.0f, -1.0f, span, 1.0f});
    halvo::charttest::paintComponent(chart);
    const auto& band = series->getBand();
    ASSERT_EQ(band.size(), 800u);

    std::vector<float> y;
    for (const auto& p : provider.points)
        y.push_back(p.second);
    halvo::test::TempDir dir;
    halvo::test::writeFloats(dir / "y.f32", y);
    halvo::test::runPython("chart_series_reference.py",
        {"band", (dir / "y.f32").string(), (dir / "band.f32").string(), std::to_string(n), exact(0.0f), exact(span),
            "800", exact(provider.getMinX()), exact(span)});
    const auto expected = halvo::test::readFloats(dir / "band.f32");
    // The reference holds three floats per column in one flat array, so column 2 is compared with
    // elements 6, 7 and 8.
    ASSERT_EQ(expected.size(), band.size() * 3);
    for (std::size_t i = 0; i < band.size(); ++i) {
        // Compared without a tolerance: samples and results travel as raw floats and the bounds as
        // nine-digit text, so nothing is rounded on the way to the script or back.
        ASSERT_EQ(band[i][0], expected[3 * i]) << i;
        ASSERT_EQ(band[i][1], expected[3 * i + 1]) << i;
        ASSERT_EQ(band[i][2], expected[3 * i + 2]) << i;
    }
}

TEST_F(ImpulseResponseTest, ZoomedInDrawsAPolylineEndingOneSamplePastTheRightEdge)
{
    // 500 samples over 800 columns.
    const float start = provider.getX(1000), end = provider.getX(1500);
    // One sample takes about 1.6 px at this zoom, so there is no longer a group of samples per
    // column to draw as a band.
    chart.setSystemRange({start, -1.0f, end, 1.0f});
    halvo::charttest::paintComponent(chart);
    EXPECT_TRUE(series->getBand().empty());
    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it(series->getMainPath()); it.next();)
        points.emplace_back(it.x1, it.y1);
    ASSERT_GE(points.size(), 2u);
    EXPECT_GE(points.back().x, 800.0f);
    // Together with the check above, this allows exactly one point at or beyond the right edge.
    // The line reaches the border without running on through samples outside the view.
    EXPECT_LT(points[points.size() - 2].x, 800.0f);
    EXPECT_LT(points.front().x, 2.0f);
}

TEST(ImpulseResponseText, TooltipInMillisecondsAndFourDecimals)
{
    ImpulseResponse s("All (before)", 8, 1.5f);
    EXPECT_EQ(s.formatXValue("0.5"), "X: 500 ms");
    // Seconds are scaled to milliseconds first and cut afterwards: 0.0123456 becomes 12.3456 and
    // then 12.34, where rounding would give 12.35.
    EXPECT_EQ(s.formatXValue("0.0123456"), "X: 12.34 ms");
    EXPECT_EQ(s.formatYValue("0.123456789"), "Y: 0.1234");
    EXPECT_EQ(s.formatYValue("-1"), "Y: -1");
}

TEST(SeriesColour, LinearToSrgbFollowsTheStandardAtEveryLevel)
{
    halvo::test::TempDir dir;
    halvo::test::runPython("chart_series_reference.py", {"srgb", (dir / "srgb.f64").string()});
    const auto expected = halvo::test::readDoubles(dir / "srgb.f64");
    ASSERT_EQ(expected.size(), 256u);
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int level = 0; level < 256; ++level)
        EXPECT_LE(std::fabs(chart::linearToSrgb(static_cast<std::uint8_t>(level)) - expected[level]), 1.0) << level;
    // Alpha is coverage, not light, so it must pass through the colour overload without being
    // encoded.
    EXPECT_EQ(chart::linearToSrgb(juce::Colour::fromRGBA(0, 255, 128, 77)).getAlpha(), 77);
}

} // namespace
