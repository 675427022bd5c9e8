/*
 * Checks the spline, a piecewise cubic that keeps rising data rising, against a Python reference
 * and against small cases worked out by hand. Setting points and computing are separate steps:
 * until compute() has run, or points were set with true as the last argument, the spline is not
 * ready and evaluates to 0. Tables that are too short or not strictly increasing raise an
 * exception and also leave it not ready.
 */
#include "utils/Spline.h"

#include "dsptoolbox/primitives/interpolation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace halvotoolbox;

namespace {

// A strictly increasing random table in single precision (the spline takes floats).
std::vector<std::pair<float, float>> randomTable(std::mt19937& rng, int n)
{
    // The smallest step of 0.01 is far above the spacing of floats at these magnitudes, so adding
    // it always moves x and the table stays strictly increasing.
    std::uniform_real_distribution<float> step(0.01f, 3.0f);
    std::uniform_real_distribution<float> level(-20.0f, 20.0f);
    std::vector<std::pair<float, float>> points;
    float x = std::uniform_real_distribution<float>(-100.0f, 100.0f)(rng);
    for (int i = 0; i < n; ++i) {
        points.emplace_back(x, level(rng));
        x += step(rng);
    }
    return points;
}

// Serves a table through the provider interface. The points must be sorted and not empty, because
// the x limits are taken from the first and last one. The index lookup and the y limits are fixed
// at 0, so they give a caller no real information.
class TableProvider : public halvo::IDataProvider<float> {
public:
    explicit TableProvider(std::vector<std::pair<float, float>> p) : points(std::move(p)) { }
    std::int32_t getIndexForX(float) const override { return 0; }
    float getMinX() const override { return points.front().first; }
    float getMinY() const override { return 0; }
    float getMaxX() const override { return points.back().first; }
    float getMaxY() const override { return 0; }
    std::pair<float, float> getPoint(std::int32_t i) const override { return points[static_cast<std::size_t>(i)]; }
    float getX(std::int32_t i) const override { return points[static_cast<std::size_t>(i)].first; }
    float getY(std::int32_t i) const override { return points[static_cast<std::size_t>(i)].second; }
    std::int32_t getNumPoints() const override { return static_cast<std::int32_t>(points.size()); }

private:
    std::vector<std::pair<float, float>> points;
};

// Returns the exception's text, or "no exception" so that a missing throw appears as a plain
// difference in the caller's comparison. On the way it checks that the failed spline is unusable.
std::string interpolationError(const std::vector<std::pair<float, float>>& points)
{
    Spline spline("s");
    try {
        spline.setPoints(points, true);
    } catch (const InterpolationException& e) {
        EXPECT_FALSE(spline.isReady());
        EXPECT_EQ(spline.evaluate(1.0f), 0.0f);
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(SplineTest, MatchesScipyPchipOnRandomTables)
{
    // Tables of several sizes, evaluated at random abscissas inside and beyond the ends
    // and at the knots; all go to the reference script in one run.
    std::mt19937 rng(1108);
    std::vector<std::vector<std::pair<float, float>>> tables;
    std::vector<std::vector<float>> abscissas;
    std::vector<double> request;
    for (const int n : {2, 3, 4, 17, 120}) {
        const auto points = randomTable(rng, n);
        const float first = points.front().first;
        const float last = points.back().first;
        // Reaches a tenth of the table's width beyond each end, so about one in six of the draws
        // tests extrapolation.
        std::uniform_real_distribution<float> anywhere(first - 0.1f * (last - first), last + 0.1f * (last - first));
        std::vector<float> at;
        for (int i = 0; i < 400; ++i)
            at.push_back(anywhere(rng));
        // Random draws would almost never hit a knot exactly, so the knots are added on purpose.
        for (const auto& p : points)
            at.push_back(p.first);
        // Each table is sent as its size, its x values, its y values, the number of abscissas and
        // the abscissas. For 2 points that is 1 + 2 + 2 + 1 + 402 = 408 numbers. The order has to
        // match what the script reads.
        request.push_back(n);
        for (const auto& p : points)
            request.push_back(p.first);
        for (const auto& p : points)
            request.push_back(p.second);
        request.push_back(static_cast<double>(at.size()));
        request.insert(request.end(), at.begin(), at.end());
        tables.push_back(points);
        abscissas.push_back(at);
    }
    halvo::test::TempDir dir;
    halvo::test::writeDoubles(dir / "in", request);
    halvo::test::runPython("core_pchip.py", {(dir / "in").string(), (dir / "out").string()});
    const auto reference = halvo::test::readDoubles(dir / "out");

    // Runs on across all tables, because the reference is one flat list in the order of the
    // requests.
    std::size_t k = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        TableProvider provider(tables[t]);
        Spline spline("Target");
        // With false the points are only taken over, so the spline must stay unready and give 0
        // even at a knot until compute() is called.
        spline.setFromDataProvider(provider, false);
        EXPECT_FALSE(spline.isReady());
        EXPECT_EQ(spline.evaluate(tables[t].front().first), 0.0f);
        spline.compute();
        ASSERT_TRUE(spline.isReady());
        EXPECT_EQ(spline.getNumPoints(), tables[t].size());
        for (const float at : abscissas[t]) {
            ASSERT_LT(k, reference.size());
            // 1e-6 relative, with a floor of 1 for values that pass near zero.
            EXPECT_NEAR(spline.evaluate(at), reference[k], 1e-6 * std::max(1.0, std::fabs(reference[k])))
                << "n=" << tables[t].size() << " x=" << at;
            ++k;
        }
    }
    // Together with the bound check in the loop this requires exactly one result per abscissa: 5
    // times 400 plus 146 knots, 2146 in all.
    EXPECT_EQ(k, reference.size());
}

TEST(SplineTest, MonotoneDataStayMonotoneAndNewPointsNeedANewComputation)
{
    Spline spline("Breakpoints");
    EXPECT_EQ(spline.getName(), "Breakpoints");
    EXPECT_EQ(spline.getType(), Spline::Pchip);
    // Two rises joined by a flat stretch from 100 to 1000, where an ordinary cubic spline would
    // swing above and below the data.
    spline.setPoints({{20.0f, -3.0f}, {100.0f, 0.0f}, {1000.0f, 0.0f}, {5000.0f, 6.0f}, {20000.0f, 6.5f}}, true);
    float previous = spline.evaluate(20.0f);
    // Steps of one percent give about 700 evaluations, spaced evenly on a logarithmic scale. The
    // small allowance below covers rounding in single precision.
    for (float f = 20.0f; f <= 20000.0f; f *= 1.01f) {
        const float v = spline.evaluate(f);
        EXPECT_GE(v, previous - 1e-6f) << f;
        previous = v;
    }
    EXPECT_FLOAT_EQ(spline.evaluate(500.0f), 0.0f); // flat stretch stays flat

    // New points discard the earlier computation, so a result from the old table cannot be read by
    // mistake.
    spline.setPoints({{0.0f, 0.0f}, {1.0f, 2.0f}}, false);
    EXPECT_FALSE(spline.isReady());
    EXPECT_EQ(spline.evaluate(0.5f), 0.0f);
    spline.compute();
    EXPECT_FLOAT_EQ(spline.evaluate(0.5f), 1.0f); // two points: a straight line
    // The line of slope 2 continues beyond the last knot at x = 1, so x = 2 gives 4.
    EXPECT_FLOAT_EQ(spline.evaluate(2.0f), 4.0f);
}

TEST(SplineTest, BadTablesGiveTheInterpolationErrors)
{
    EXPECT_EQ(interpolationError({}), "spline_pchip_set : Number of data points less than 2");
    EXPECT_EQ(interpolationError({{1.0f, 1.0f}}), "spline_pchip_set : Number of data points less than 2");
    // Equal x values are refused just like falling ones.
    EXPECT_EQ(interpolationError({{1.0f, 1.0f}, {1.0f, 2.0f}}), "spline_pchip_set : X array not strictly increasing");
    // The first pair is in order and only the second falls, so the whole table has to be checked.
    EXPECT_EQ(interpolationError({{1.0f, 1.0f}, {3.0f, 2.0f}, {2.0f, 0.0f}}),
        "spline_pchip_set : X array not strictly increasing");

    // A failed computation leaves the spline not ready until good points arrive.
    Spline spline("s");
    spline.setPoints({{0.0f, 1.0f}, {1.0f, 3.0f}}, true);
    ASSERT_TRUE(spline.isReady());
    // With true as the last argument the computation runs inside setPoints(), so the exception
    // comes from there. The good result from before is not kept.
    EXPECT_THROW(spline.setPoints({{0.0f, 1.0f}}, true), InterpolationException);
    EXPECT_FALSE(spline.isReady());
    EXPECT_EQ(spline.evaluate(0.5f), 0.0f);
}
