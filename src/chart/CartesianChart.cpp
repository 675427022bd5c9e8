/*
 * Couples a chart's zoom steps, resizes and view switches to its series, coordinate system and
 * controls. A zoom step marks zoomAction, hands the change to Zoomable, calls one of two hooks
 * depending on silent, and sets zoomAction back to idle. A range reaches the display in
 * applyZoomRange, which sets the zoom text and maximum flag, then the system range, then refreshes
 * the series.
 */
#include "chart/CartesianChart.h"

#include "chart/ChartControls.h"
#include "utils/Utilities.h"

#include <cmath>

CartesianChart::CartesianChart(const juce::String& chartName) : ChartBase(chartName)
{
    CartesianChart::rebuildChildren();
}

CartesianChart::~CartesianChart()
{
    // The zoom controls were created with a pointer to this chart, so they are removed while it
    // still exists.
    zoomSignal.disconnect_all_slots();
    if (controls != nullptr)
        controls->removeZoomControls();
}

void CartesianChart::resized()
{
    ChartBase::resized();
    placeSnapshot();
    layoutControls();
    notifyViewChanged();
}

unsigned CartesianChart::addSeries(boost::shared_ptr<ChartSeries> newSeries, const unsigned& channelId, unsigned layer)
{
    newSeries->setChart(this);
    if (isChildMode())
        addAndMakeVisible(newSeries.get(), -1);
    return ChartBase::addSeries(newSeries, channelId, layer);
}

void CartesianChart::createControls()
{
    ChartBase::createControls();
    controls->createZoomControls(this);
}

void CartesianChart::rebuildChildren()
{
    if (auto* shown = getShownCanvas()) {
        if (auto* own = getCanvas())
            own->setCaption(getName());
        addAndMakeVisible(shown, -1);
    }
    ChartBase::rebuildChildren();
    // Used without a null check: ChartBase::rebuildChildren has to leave a coordinate system in
    // place.
    coordinateSystem->setChart(this);
}

void CartesianChart::childrenReordered()
{
    if (auto* shown = getShownCanvas()) {
        if (controls != nullptr)
            controls->setAlwaysOnTop(true);
        shown->setAlwaysOnTop(true);
    }
}

void CartesianChart::layoutControls()
{
    if (controls == nullptr)
        return;
    const auto p = getPlotArea();
    const auto* own = getOwnCanvas();
    const int w = own != nullptr ? own->getSnapshotWidth() : 0;
    // A plot 800 wide with a snapshot of 120 leaves 675: the panel starts 125 right of the plot's
    // left edge and ends level with its right edge. With no room left it keeps its earlier bounds.
    const int b = p.getWidth() - w - 5;
    if (b > 0)
        controls->setBounds(p.getX() + w + 5, 0, b, p.getY());
}

juce::Rectangle<int> CartesianChart::getSnapshotArea()
{
    return getPlotArea().withX(0);
}

void CartesianChart::placeSnapshot()
{
    if (auto* shown = getShownCanvas())
        shown->setBounds(60, 7, shown->getSnapshotWidth(), shown->getSnapshotHeight());
}

void CartesianChart::viewShown(int, int, bool)
{
    // viewHidden may have removed all children, so they are rebuilt before anything is placed.
    rebuildChildren();
    placeSnapshot();
    layoutControls();
    setChildMode(true);
}

void CartesianChart::viewHidden(juce::Component* shownComponent, int, int, bool)
{
    setChildMode(false);
    const auto* other = dynamic_cast<ChartBase*>(shownComponent);
    if (other == nullptr)
        return;
    if (other->getChartKind() == impulseChartKind) {
        // The impulse chart takes over this chart's area while this chart keeps its place.
        removeAllChildren();
        addAndMakeVisible(shownComponent, -1);
    } else if (other->getChartKind() == filterEditorKind) {
        removeAllChildren();
        if (auto* parent = getParentComponent())
            parent->removeChildComponent(this);
    }
}

void CartesianChart::zoomTo(chart::SSystemRange, chart::Action, bool) { }

void CartesianChart::pushZoomHistory(chart::SSystemRange, chart::Action, bool) { }

void CartesianChart::zoomTo(chart::SSystemRange newRange, bool silent)
{
    zoomAction = chart::ZOOM_IN;
    // Pushed before the change, while getSystemRange still gives the view that a later step back
    // returns to.
    pushZoomRange(getSystemRange());
    Zoomable::zoomTo(newRange, silent);
    if (silent)
        pushZoomHistory(newRange, chart::ZOOM_IN, true);
    else
        zoomTo(newRange, chart::ZOOM_IN, true);
    zoomAction = chart::ZOOM_IDLE;
}

void CartesianChart::zoomBack(bool silent)
{
    if (!hasZoomHistory())
        return;
    zoomAction = chart::ZOOM_BACK;
    // Read before the step back, because the hook below needs this entry afterwards.
    const auto last = getZoomRangeAt(static_cast<unsigned>(getZoomHistory().size() - 1));
    Zoomable::zoomBack(silent);
    if (silent)
        pushZoomHistory(last, chart::ZOOM_BACK, true);
    else
        zoomTo(last, chart::ZOOM_BACK, true);
    zoomAction = chart::ZOOM_IDLE;
}

void CartesianChart::zoomOutRequested(bool first, bool second)
{
    if (!first && !second && hasZoomHistory())
        zoomBack(false);
}

// Ratio of the areas of the oldest recorded view and r, so the history must not be empty. On a
// logarithmic x, going from 100..10000 to 1000..10000 halves the x extent; with y halved too the
// factor is 4.
float CartesianChart::zoomFactor(const chart::SSystemRange& r) const
{
    const auto& full = getZoomRangeAt(0);
    const bool logX = coordinateSystem != nullptr && coordinateSystem->isLogarithmicX();
    const auto xExtent = [logX](const chart::SSystemRange& s) {
        return logX ? std::log10(s.maxX) - std::log10(s.minX) : s.maxX - s.minX;
    };
    const auto yExtent = [](const chart::SSystemRange& s) { return s.maxY - s.minY; };
    return (xExtent(full) * yExtent(full)) / (xExtent(r) * yExtent(r));
}

juce::String CartesianChart::zoomTextFor(const chart::SSystemRange& r) const
{
    if (!hasZoomHistory())
        return "1";
    const float factor = zoomFactor(r);
    // A zero extent gives an infinite factor: the maximum. A NaN factor (a NaN range) is never above it.
    if (factor > maximumZoomFactor)
        return "MAX ";
    return juce::String(roundToOneSignificantDigit(factor, true));
}

void CartesianChart::applyZoomRange(chart::SSystemRange newRange)
{
    const juce::String text = zoomTextFor(newRange);
    // Compared with the exact text zoomTextFor returns, trailing space included: the two literals
    // must stay equal.
    setMaxZoom(text == "MAX ");
    if (controls != nullptr) {
        controls->setZoomText(text);
        controls->setZoomState(hasZoomHistory());
    }
    // The range is set before the series are invalidated, so that they are refreshed against the
    // new one.
    setSystemRange(newRange);
    invalidateAllSeries();
}
