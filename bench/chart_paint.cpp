// Paint of a chart with 8 curves of 24 001 points at 1280 x 720: the chart's own path (one
// point per pixel column, stroked with the AGG canvas through the buffered paint) against a
// plain juce::Path stroke of the same curves, all points and decimated. The chart is timed
// with the curves recomputed but unchanged (as while a zoom rectangle is dragged: the kept
// pictures are reused), with every curve changed in every frame (all rasterised anew) and
// with one curve changed per frame; the changing frames with the program's DSP pool idle,
// whose threads the chart borrows to rasterise the curves drawn anew, and without a pool.

#include "ChartBenchEnvironment.h"
#include "chart/BufferedPaintContext.h"
#include "chart/CartesianChart.h"
#include "chart/Scale.h"
#include "dsp/DspJobManager.h"
#include "platform/ChunkedWork.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

constexpr int numCurves = 8;
constexpr int numPoints = 24001;
constexpr int width = 1280;
constexpr int height = 720;

class Curve : public halvo::IDataProvider<float> {
public:
    explicit Curve(int index)
    {
        for (int i = 0; i < numPoints; ++i) {
            const float hz = static_cast<float>(i); // 1 Hz spacing, 0 .. 24000 Hz
            xs.push_back(hz);
            ys.push_back(
                -10.0f + 3.0f * static_cast<float>(index) + 6.0f * std::sin(hz * 0.01f + static_cast<float>(index)));
        }
    }
    std::int32_t getIndexForX(float x) const override
    {
        return static_cast<std::int32_t>(std::clamp(std::floor(x), 0.0f, static_cast<float>(numPoints - 1)));
    }
    float getMinX() const override { return xs.front(); }
    float getMinY() const override { return -20.0f; }
    float getMaxX() const override { return xs.back(); }
    float getMaxY() const override { return 20.0f; }
    std::pair<float, float> getPoint(std::int32_t i) const override { return {getX(i), getY(i)}; }
    float getX(std::int32_t i) const override { return xs[static_cast<std::size_t>(i)]; }
    float getY(std::int32_t i) const override { return ys[static_cast<std::size_t>(i)] + shift; }
    std::int32_t getNumPoints() const override { return numPoints; }

    /** Added to every level: a changed curve. */
    float shift = 0.0f;

private:
    std::vector<float> xs, ys;
};

/** One point per pixel column on a logarithmic axis, stroked with the AGG canvas. */
class DecimatedSeries : public ChartSeries, public LogarithmicScale {
public:
    DecimatedSeries() : ChartSeries("curve", 1) { logarithmic = true; }

    void recalculate() override
    {
        points.clear();
        auto* provider = getDataProvider();
        const float left = std::max(mapToValue({0.0f, 0.0f}).x, provider->getX(firstVisibleIndex));
        const float right
            = std::min(mapToValue({static_cast<float>(getWidth()), 0.0f}).x, provider->getX(lastVisibleIndex));
        for (int i : selectIndices(left, right, static_cast<unsigned>(getWidth()), provider))
            points.push_back(mapToScreen({provider->getX(i), provider->getY(i)}));
    }
    void updateSplines() override { }
    bool drawsOnCanvasOnly() const override { return true; }
    void draw(juce::Graphics& g) override
    {
        BufferedPaintContext context;
        beginBufferedPaint(context, g);
        context.canvas.resetPath();
        for (std::size_t i = 0; i < points.size(); ++i)
            i == 0 ? context.canvas.moveTo(points[i].x, points[i].y) : context.canvas.lineTo(points[i].x, points[i].y);
        context.canvas.setLineColour(colour);
        context.canvas.setLineWidth(1.5);
        context.canvas.drawPath();
        endBufferedPaint(context);
    }

    std::vector<juce::Point<float>> points;
};

struct Scene {
    Scene()
    {
        chart.setLogarithmicX();
        chart.setSize(width, height);
        chart.setSystemRange({10.0f, -35.0f, 24000.0f, 20.0f});
        chart.viewShown(0, 0, false);
        for (int c = 0; c < numCurves; ++c) {
            curves.push_back(std::make_unique<Curve>(c));
            auto s = boost::make_shared<DecimatedSeries>();
            s->setColour(juce::Colour::fromHSV(static_cast<float>(c) / numCurves, 0.7f, 1.0f, 1.0f));
            chart.addSeries(s, 0, static_cast<unsigned>(c));
            s->setDataProvider(curves.back().get());
            series.push_back(s);
        }
    }
    CartesianChart chart {"Spectrum"};
    std::vector<std::unique_ptr<Curve>> curves;
    std::vector<boost::shared_ptr<DecimatedSeries>> series;
};

Scene& scene()
{
    // Before the chart: its tooltip opens a window, whose properties need the window-manager
    // atoms on a bare X server.
    halvo::bench::ensureChartEnvironment("chart_paint_bench_home");
    static Scene s;
    return s;
}

/** A frame as while dragging a zoom rectangle: every curve recomputed (unchanged) and repainted. */
void BM_ChartPaint(benchmark::State& state)
{
    auto& s = scene();
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    for (auto _ : state) {
        s.chart.invalidateAllSeries();
        juce::Graphics g(image);
        s.chart.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(640, 360));
    }
}
BENCHMARK(BM_ChartPaint)->Unit(benchmark::kMillisecond);

/**
 * The program's DSP job pool, whose idle threads the chart borrows to rasterise the curves it
 * draws anew; made once, as the program makes it at start-up.
 */
void ensurePool()
{
    [[maybe_unused]] static auto* const pool = DspJobManager::getInstance();
}

/**
 * A frame in which curves have moved (by a different thousandth of a dB each time): all of
 * them (first arg 8), or one, as while a filter's curve is dragged over the others (1). With
 * the program's pool running idle (second arg 1), as in the program, or without a pool (0).
 */
void BM_ChartPaintChangingCurves(benchmark::State& state)
{
    auto& s = scene();
    const auto changing = static_cast<std::size_t>(state.range(0));
    std::shared_ptr<halvo::platform::HelperThreads> noPool;
    if (state.range(1) != 0)
        ensurePool();
    else
        noPool = halvo::platform::setHelperThreads(nullptr);
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    int frame = 0;
    for (auto _ : state) {
        frame = (frame + 1) % 1000;
        for (std::size_t c = 0; c < changing; ++c)
            s.curves[c]->shift = 0.001f * static_cast<float>(frame);
        s.chart.invalidateAllSeries();
        juce::Graphics g(image);
        s.chart.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(640, 360));
    }
    for (auto& curve : s.curves)
        curve->shift = 0.0f;
    if (noPool != nullptr)
        halvo::platform::setHelperThreads(noPool);
}
BENCHMARK(BM_ChartPaintChangingCurves)
    ->ArgNames({"changing", "pool"})
    ->Args({8, 1})
    ->Args({1, 1})
    ->Args({8, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

/** The same curves as juce::Path strokes through the coordinate system's mapping; arg 1 = decimated points. */
void BM_JucePathStroke(benchmark::State& state)
{
    auto& s = scene();
    const bool decimated = state.range(0) != 0;
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    auto system = s.chart.getCoordinateSystem();
    const auto plot = s.chart.getPlotArea();
    for (auto _ : state) {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::transparentBlack);
        for (std::size_t c = 0; c < s.series.size(); ++c) {
            juce::Path path;
            if (decimated) {
                s.series[c]->recalculate();
                for (const auto& p : s.series[c]->points)
                    path.isEmpty() ? path.startNewSubPath(p) : path.lineTo(p);
            } else {
                const auto& curve = *s.curves[c];
                for (int i = 10; i < numPoints; ++i) {
                    const auto p = system->valueToScreenPoint({curve.getX(i), curve.getY(i)});
                    path.isEmpty() ? path.startNewSubPath(p) : path.lineTo(p);
                }
            }
            g.setColour(s.series[c]->getSeriesColour());
            g.strokePath(
                path, juce::PathStrokeType(1.5f), juce::AffineTransform::translation(plot.getPosition().toFloat()));
        }
        benchmark::DoNotOptimize(image.getPixelAt(640, 360));
    }
}
BENCHMARK(BM_JucePathStroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
