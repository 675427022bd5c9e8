/*
 * Keeps one curve's data, visibility and hit testing, and leaves its geometry and drawing to the
 * derived series. invalidate only sets the dirty flag and asks for a repaint; paint, or the
 * chart's earlier prepare, then calls refreshIfNeeded, which runs recalculate before anything is
 * drawn. State requests pass through ChartControlSource::setState and come back in stateChanged,
 * which sets the visibility and, for a master, informs the chart. hitTest leaves the part it hit
 * in hitPart, which the mouse handlers pass to the tooltip.
 */
#include "chart/ChartSeries.h"

#include "chart/BufferedPaintContext.h"
#include "chart/ChartBase.h"
#include "chart/ChartControls.h"
#include "utils/Utilities.h"

#include <cmath>

namespace {

/** Lowest x of a point drawn on a logarithmic frequency axis. */
constexpr float lowestLogX = 9.0001f;

} // namespace

ChartSeries::ChartSeries(const juce::String& name, const int& controlId) : ChartControlSource(controlId)
{
    // The base class has a colour of its own, transparent at first, which the toggle reads for its
    // line; it has to be kept equal to the member used here.
    ChartControlSource::setColour(colour);
    channelName = name;
    setInterceptsMouseClicks(false, true);
}

ChartSeries::~ChartSeries()
{
    deleteAllChildren();
    dataProvider = nullptr;
}

juce::Point<float> ChartSeries::mapToScreen(juce::Point<float> value)
{
    // Without a slot the combiner gives no value.
    return toScreen(value).value_or(value);
}

juce::Point<float> ChartSeries::mapToValue(juce::Point<float> pixel)
{
    return toValue(pixel).value_or(pixel);
}

void ChartSeries::setColour(juce::Colour newColour)
{
    colour = newColour;
    ChartControlSource::setColour(newColour);
}

void ChartSeries::setKeyedProvider(halvo::IDataProvider<float>* provider, unsigned key)
{
    keyedProviders[key] = provider;
}

// All three maps must lose the key: a path left behind would still be found by hitTestCurve.
void ChartSeries::removeKeyedProvider(unsigned key)
{
    keyedProviders.erase(key);
    keyedScreenPoints.erase(key);
    keyedPaths.erase(key);
}

void ChartSeries::clearKeyedData()
{
    keyedProviders.clear();
    keyedScreenPoints.clear();
    keyedPaths.clear();
}

// The provider must have at least one point. On a logarithmic axis x values of 5, 8, 10 and 20
// give index 2; if all lie below the limit, the last index is returned.
int ChartSeries::firstVisibleDataPoint(halvo::IDataProvider<float>& provider) const
{
    const std::int32_t count = provider.getNumPoints();
    if (!logarithmic || provider.getX(0) >= lowestLogX)
        return 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (provider.getX(i) >= lowestLogX)
            return i;
    return count - 1;
}

void ChartSeries::setDataProvider(halvo::IDataProvider<float>* provider)
{
    if (provider != nullptr && provider->getNumPoints() > 0) {
        const bool same = provider == dataProvider;
        dataProvider = provider;
        dataAvailable = true;
        // Setting the same provider again does not recompute anything; a caller that changed its
        // data in place has to call invalidate.
        if (same)
            return;
        firstVisibleIndex = firstVisibleDataPoint(*provider);
        lastVisibleIndex = provider->getNumPoints() - 1;
        // The default applies only when leaving the no-data state, so a curve that was hidden
        // stays hidden when its provider is exchanged.
        if (getState() == chart::NO_DATA)
            setState(getDefaultState() != chart::HIDDEN ? chart::SHOWN : chart::HIDDEN, false);
        invalidate();
        return;
    }
    dataAvailable = false;
    if (dataProvider != nullptr) {
        // Forgetting the pointer makes the same provider count as new when it is set again later.
        dataProvider = nullptr;
        invalidate();
    }
    setState(chart::NO_DATA, false);
}

juce::String ChartSeries::formatXValue(std::string text)
{
    return "X: " + toJuceStringPrefix(text, 10);
}

juce::String ChartSeries::formatYValue(std::string text)
{
    return "Y: " + toJuceStringPrefix(text, 10);
}

void ChartSeries::refreshIfNeeded()
{
    // A hidden series is still calculated if another one takes its data. Otherwise the dirty flag
    // stays set and the work is done at the first paint after it is shown.
    if (getPresentation() && !isLinked())
        return;
    if (hasData() && dirty) {
        // Cleared first: a series linked to this one may ask for it again from inside the
        // recalculation (through updateSignal), and must not start a second one.
        dirty = false;
        recalculate();
    }
}

void ChartSeries::paint(juce::Graphics& g)
{
    refreshIfNeeded();
    if (!getPresentation() && !prepared::paint(this, g))
        draw(g);
}

void ChartSeries::prepare(juce::Graphics& g)
{
    // Refreshed before the drawing is kept, so that the kept drawing has the current points.
    refreshIfNeeded();
    if (getPresentation() || !drawsOnCanvasOnly())
        return;
    prepared::ScopedPreparation preparing(this);
    draw(g);
}

void ChartSeries::setLinkedSeriesId(const unsigned&) { }

bool ChartSeries::isLinked()
{
    return chart != nullptr && chart->isLinkedSeries(seriesId);
}

void ChartSeries::invalidate()
{
    dirty = true;
    repaint();
}

// The argument reads the other way round from the name: true hides the series.
void ChartSeries::setPresentation(bool hidden)
{
    Presentable::setPresentation(hidden);
    repaint();
}

// UNCHANGED leaves the visibility as it is. For a master, the state goes to the chart's
// propagateState whatever notify says; notify decides only about stateChangedSignal.
void ChartSeries::stateChanged(const chart::State& newState, bool notify)
{
    if (newState == chart::HIDDEN || newState == chart::NO_DATA) {
        if (!getPresentation())
            setPresentation(true);
    } else if (newState == chart::SHOWN) {
        if (getPresentation())
            setPresentation(false);
    }
    if (isMaster) {
        if (chart != nullptr)
            chart->propagateState(bindingId, newState);
        if (notify)
            stateChangedSignal(seriesId, newState);
    }
    if (chart != nullptr)
        if (auto controls = chart->getControls())
            controls->repaint();
}

bool ChartSeries::hitTest(int x, int y)
{
    if (hitTestDisabled)
        return false;
    return hitTestCurve({static_cast<float>(x), static_cast<float>(y)}, 10.0f);
}

bool ChartSeries::hitTestCurve(juce::Point<float> p, float size)
{
    if (getPresentation() || !hasData())
        return false;
    // For size 10, h is about 7.07: a square some 14.1 pixels wide whose corners lie 10 pixels
    // from the pointer.
    const float h = size / std::sqrt(2.0f);
    const juce::Line<float> edges[] = {
        {p.x - h, p.y - h, p.x + h, p.y - h}, // top
        {p.x - h, p.y + h, p.x + h, p.y + h}, // bottom
        {p.x - h, p.y - h, p.x - h, p.y + h}, // left
        {p.x + h, p.y - h, p.x + h, p.y + h}, // right
    };
    const auto crosses = [&edges](const juce::Path& path) {
        for (const auto& edge : edges)
            if (path.intersectsLine(edge, 1.0f))
                return true;
        return false;
    };
    if (crosses(mainPath)) {
        hitPart = curveNumber != 0 ? curveNumber : (keyedPaths.empty() ? 0 : 1);
        return true;
    }
    for (const auto& [key, path] : keyedPaths) {
        // Written before the test, so after a miss it holds the last key tried plus one; it is
        // meaningful only after a hit.
        hitPart = static_cast<int>(key) + 1;
        if (crosses(path))
            return true;
    }
    return false;
}

// Distance is measured in values, not pixels. On a logarithmic axis a pointer halfway between 100
// and 1000 maps to about 316, and the point at 100 wins with 216 against 684.
unsigned ChartSeries::findNearestPointIndex(juce::Point<float>& point)
{
    point = mapToValue(point);
    if (dataProvider == nullptr || dataProvider->getNumPoints() <= 0)
        return 0;
    unsigned best = 0;
    float bestDistance = std::fabs(dataProvider->getX(0) - point.x);
    for (std::int32_t i = 1; i < dataProvider->getNumPoints(); ++i) {
        const float distance = std::fabs(dataProvider->getX(i) - point.x);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<unsigned>(i);
        }
    }
    return best;
}

void ChartSeries::mouseEnter(const juce::MouseEvent& event)
{
    // The first curve entered keeps the tooltip: others leave it alone while it is shown, and only
    // its owner moves or hides it.
    if (chart != nullptr && !chart->isTooltipShown())
        chart->showTooltip(seriesId, event.getPosition(), hitPart);
}

void ChartSeries::mouseMove(const juce::MouseEvent& event)
{
    if (chart != nullptr && chart->isTooltipShownFor(seriesId))
        chart->showTooltip(seriesId, event.getPosition(), hitPart);
}

void ChartSeries::mouseExit(const juce::MouseEvent&)
{
    if (chart != nullptr && chart->isTooltipShownFor(seriesId))
        chart->hideTooltip();
}
