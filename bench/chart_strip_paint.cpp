// One channel strip's charts painted per frame at 1400 px: the filter editor with its
// averaged spectrum, an All series of 1 main + 18 keyed curves of 16 384 points and the
// target, and the impulse chart beside it; every curve recomputed and repainted in each
// frame. Beside it Cairo strokes the same polylines at 1.5 px into an ARGB32 surface, and
// the All series as the chart paints it is compared with Cairo's picture pixel by pixel
// (counter within16: the share of pixels whose components differ by at most 16/255).

#include "ChartBenchEnvironment.h"
#include "chart/FilterEditor.h"
#include "chart/ImpulseChart.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

constexpr int numPoints = 16384;
constexpr int numKeyed = 18;
constexpr int plotWidth = 1400;
constexpr int chartWidth = plotWidth + 70; // the coordinate system's margins
constexpr int chartHeight = 390;

/** Evenly spaced bins from 0 to 24 kHz (or samples at 48 kHz for an impulse). */
class Bins : public halvo::IDataProvider<float> {
public:
    Bins(int count, float step, float phase, bool impulse) : stepX(step)
    {
        for (int i = 0; i < count; ++i) {
            const float x = static_cast<float>(i) * step;
            ys.push_back(impulse ? std::exp(-x * 200.0f) * std::sin(x * 6000.0f + phase)
                                 : -12.0f + 0.5f * phase + 6.0f * std::sin(2.5f * std::log10(x + 1.0f) + phase));
        }
    }
    std::int32_t getIndexForX(float x) const override
    {
        return static_cast<std::int32_t>(std::clamp(std::floor(x / stepX), 0.0f, static_cast<float>(ys.size() - 1)));
    }
    float getMinX() const override { return 0.0f; }
    float getMinY() const override { return -30.0f; }
    float getMaxX() const override { return stepX * static_cast<float>(ys.size() - 1); }
    float getMaxY() const override { return 20.0f; }
    std::pair<float, float> getPoint(std::int32_t i) const override { return {getX(i), getY(i)}; }
    float getX(std::int32_t i) const override { return stepX * static_cast<float>(i); }
    float getY(std::int32_t i) const override { return ys[static_cast<std::size_t>(i)]; }
    std::int32_t getNumPoints() const override { return static_cast<std::int32_t>(ys.size()); }

private:
    float stepX;
    std::vector<float> ys;
};

struct Strip {
    Strip()
    {
        const float bin = 24000.0f / static_cast<float>(numPoints - 1);
        for (int k = 0; k <= numKeyed; ++k)
            curves.push_back(std::make_unique<Bins>(numPoints, bin, static_cast<float>(k) * 0.3f, false));
        impulse = std::make_unique<Bins>(1 << 16, 1.0f / 48000.0f, 0.0f, true);

        editor.setChannelId(0);
        editor.setSize(chartWidth, chartHeight);
        editor.initialiseSeries();
        editor.setSystemRange({10.0f, -35.0f, 24000.0f, 20.0f});
        editor.viewShown(0, 0, false);
        editor.getAvgSpectrumBefore()->setDataProvider(curves[0].get());
        auto all = editor.getAllBefore();
        all->setDataProvider(curves[0].get());
        for (int k = 1; k <= numKeyed; ++k)
            all->setKeyedProvider(curves[static_cast<std::size_t>(k)].get(), static_cast<unsigned>(k));
        all->setState(chart::SHOWN, false);
        target.tgtBreakPoints = {{100.0f, -6.0f}, {1000.0f, -2.0f}, {5000.0f, -4.0f}};
        target.lowLimitHz = 30.0f;
        target.highLimitHz = 16000.0f;
        editor.getTargetSeries()->setParameters(&target, true);
        editor.getAvgSpectrumBefore()->refreshIfNeeded();

        impulseChart.setChannelId(0);
        impulseChart.setSize(chartWidth, chartHeight);
        impulseChart.initialiseSeries();
        impulseChart.viewShown(0, 0, false);
        impulseChart.getAvgImpulseBefore()->setDataProvider(impulse.get());
        impulseChart.dataUpdated();
    }

    /** Every curve of both charts recomputed and painted. */
    void paintFrame(juce::Image& editorImage, juce::Image& impulseImage)
    {
        editor.invalidateAllSeries();
        static_cast<ChartBase&>(editor).invalidateAllSeries();
        static_cast<ChartBase&>(impulseChart).invalidateAllSeries();
        {
            juce::Graphics g(editorImage);
            g.fillAll(juce::Colours::transparentBlack);
            editor.paintEntireComponent(g, true);
        }
        juce::Graphics g(impulseImage);
        g.fillAll(juce::Colours::transparentBlack);
        impulseChart.paintEntireComponent(g, true);
    }

    /** The drawn polylines of the All series and the target, in plot pixels. */
    std::vector<std::vector<juce::Point<float>>> polylines()
    {
        std::vector<std::vector<juce::Point<float>>> lines;
        auto all = editor.getAllBefore();
        all->refreshIfNeeded();
        lines.push_back(all->getMainScreenPoints());
        for (const auto& [key, points] : all->getKeyedScreenPoints())
            lines.push_back(points);
        return lines;
    }

    std::vector<std::unique_ptr<Bins>> curves;
    std::unique_ptr<Bins> impulse;
    halvotoolbox::targetParamS target;
    FilterEditor editor {"Spectrum", false};
    ImpulseChart impulseChart {"Impulse Response", false};
};

Strip& strip()
{
    // Before the charts: their tooltips open windows, whose properties need the
    // window-manager atoms on a bare X server.
    halvo::bench::ensureChartEnvironment("chart_strip_bench_home");
    static Strip s;
    return s;
}

void BM_StripChartsFrame(benchmark::State& state)
{
    auto& s = strip();
    juce::Image editorImage(juce::Image::ARGB, chartWidth, chartHeight, true, juce::SoftwareImageType());
    juce::Image impulseImage(juce::Image::ARGB, chartWidth, chartHeight, true, juce::SoftwareImageType());
    for (auto _ : state) {
        s.paintFrame(editorImage, impulseImage);
        benchmark::DoNotOptimize(editorImage.getPixelAt(700, 200));
    }
}
BENCHMARK(BM_StripChartsFrame)->Unit(benchmark::kMillisecond);

/** Cairo strokes the polylines at 1.5 px in the All series' colour. */
void strokeWithCairo(cairo_t* cr, const std::vector<std::vector<juce::Point<float>>>& lines, juce::Colour colour)
{
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), 1.0);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // One path of all polylines, as the chart strokes them.
    for (const auto& line : lines)
        for (std::size_t i = 0; i < line.size(); ++i)
            i == 0 ? cairo_move_to(cr, line[i].x, line[i].y) : cairo_line_to(cr, line[i].x, line[i].y);
    cairo_stroke(cr);
}

void BM_CairoStrokeSamePolylines(benchmark::State& state)
{
    auto& s = strip();
    const auto plot = s.editor.getPlotArea();
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, plot.getWidth(), plot.getHeight());
    auto* cr = cairo_create(surface);
    const auto colour = chart::linearToSrgb(s.editor.getAllBefore()->getSeriesColour());
    for (auto _ : state) {
        // The same work per frame as the chart: the polylines from the providers, then the strokes.
        static_cast<ChartBase&>(s.editor).invalidateAllSeries();
        strokeWithCairo(cr, s.polylines(), colour);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }

    // Agreement of the chart's All series with Cairo's picture.
    strokeWithCairo(cr, s.polylines(), colour);
    cairo_surface_flush(surface);
    juce::Image chartAll(juce::Image::ARGB, plot.getWidth(), plot.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g(chartAll);
        s.editor.getAllBefore()->paintEntireComponent(g, true);
    }
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    long within = 0, withinGamma = 0, total = 0;
    for (int y = 0; y < plot.getHeight(); ++y)
        for (int x = 0; x < plot.getWidth(); ++x) {
            const auto* p = data + y * stride + x * 4; // premultiplied BGRA, as juce's ARGB
            const auto c = chartAll.getPixelAt(x, y).getPixelARGB();
            const int chart[4] = {c.getBlue(), c.getGreen(), c.getRed(), c.getAlpha()};
            // The chart's canvas shapes edge coverage with gamma 1.4; Cairo's is linear.
            const double coverage = p[3] / 255.0;
            const double shaped = coverage > 0.0 ? std::pow(coverage, 1.4) / coverage : 0.0;
            int diff = 0, diffGamma = 0;
            for (int k = 0; k < 4; ++k) {
                diff = std::max(diff, std::abs(p[k] - chart[k]));
                diffGamma = std::max(diffGamma, static_cast<int>(std::lround(std::fabs(p[k] * shaped - chart[k]))));
            }
            within += diff <= 16;
            withinGamma += diffGamma <= 16;
            ++total;
        }
    state.counters["within16"] = static_cast<double>(within) / static_cast<double>(total);
    state.counters["within16_gamma"] = static_cast<double>(withinGamma) / static_cast<double>(total);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoStrokeSamePolylines)->Unit(benchmark::kMillisecond);

} // namespace
