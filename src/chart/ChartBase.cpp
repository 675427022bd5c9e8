/*
 * Ties the series of a chart to one coordinate system and turns mouse drags into zoom ranges.
 * Changes of size or controls height go through resized to the coordinate system, whose
 * plotAreaChanged signal leads back to setPlotArea, which sizes the series. A new range is stored
 * and passed on, and setXRange and setYRange ask for a redraw only when both axes are set. paint
 * prepares the curves, the children then paint, and paintOverChildren drops the leftovers. The
 * coordinate system has to exist before addSeries, the one place where series are connected to its
 * mappings.
 */
#include "chart/ChartBase.h"

#include "chart/BufferedPaintContext.h"

#include "chart/ChartControls.h"
#include "chart/ChartText.h"
#include "chart/ToolTip.h"
#include "chart/Zoomable.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

// Marks a range value as unset and seeds the minimum and maximum search in getDataBounds.
constexpr float largestFloat = 3.4028235e38f;

ChartBase::ChannelNameSource& channelNameSource()
{
    static ChartBase::ChannelNameSource source;
    return source;
}

} // namespace

void ChartBase::setChannelNameSource(ChannelNameSource source)
{
    channelNameSource() = std::move(source);
}

ChartBase::ChartBase(const juce::String& chartName) : name(chartName)
{
    setBlocked(false);
    zoomRectangle = std::make_unique<ZoomRectangle>();
    zoomRectangle->setAlwaysOnTop(true);
    setZoomRectangle(zoomRectangle.get());
    setInterceptsMouseClicks(true, true);
}

ChartBase::~ChartBase()
{
    // Done while the series map still exists, because removing children calls childrenChanged. It
    // deletes nothing: series and controls belong to shared pointers that others may hold too.
    removeAllChildren();
    for (auto& [id, s] : series) {
        // The slots hold the coordinate system, so a series that outlives the chart would
        // otherwise keep it alive.
        s->toScreenConnection.disconnect();
        s->toValueConnection.disconnect();
    }
}

void ChartBase::mouseMove(const juce::MouseEvent& event)
{
    setMouseCursor(getPlotArea().contains(event.getPosition()) ? juce::MouseCursor::CrosshairCursor
                                                               : juce::MouseCursor::NormalCursor);
}

void ChartBase::mouseDown(const juce::MouseEvent& event)
{
    // The cast succeeds only for derived charts that are also Zoomable; the others ignore the
    // gesture.
    const auto* zoomable = dynamic_cast<Zoomable*>(this);
    if (zoomable != nullptr && getPlotArea().contains(event.getPosition()) && !zoomable->isMaxZoom())
        beginDrag(event);
}

void ChartBase::mouseDrag(const juce::MouseEvent& event)
{
    const auto* zoomable = dynamic_cast<Zoomable*>(this);
    if (zoomable == nullptr || !dragging || zoomable->isMaxZoom())
        return;
    drag(event);
    // Keep the rectangle inside the chart horizontally.
    auto bounds = zoomRectangle->getBounds();
    if (bounds.getRight() > getWidth())
        bounds.setWidth(getWidth() - bounds.getX());
    // withX returns a copy, so getX still gives the negative value: x -10 with width 50 becomes x
    // 0 with width 40, and the right edge stays at 40.
    if (bounds.getX() < 0)
        bounds = bounds.withX(0).withWidth(bounds.getWidth() + bounds.getX());
    zoomRectangle->setBounds(bounds);
    repaint();
}

void ChartBase::mouseUp(const juce::MouseEvent& event)
{
    auto* zoomable = dynamic_cast<Zoomable*>(this);
    if (zoomable == nullptr || !dragging)
        return;
    if (endDrag(event))
        zoomable->zoomTo(acceptedRange, false);
}

void ChartBase::mouseDoubleClick(const juce::MouseEvent&)
{
    auto* zoomable = dynamic_cast<Zoomable*>(this);
    if (zoomable != nullptr && zoomable->hasZoomHistory())
        zoomable->zoomBack(false);
}

void ChartBase::visibilityChanged()
{
    if (controls != nullptr)
        controls->getToolTip()->setVisible(false);
}

void ChartBase::childrenChanged()
{
    // toBehind changes the child order and so calls this method again; the flag stops that
    // recursion, also for reordering done in childrenReordered.
    if (reordering)
        return;
    reordering = true;
    std::vector<ChartSeries*> children;
    for (auto* child : getChildren())
        if (auto* s = dynamic_cast<ChartSeries*>(child))
            children.push_back(s);
    if (children.size() >= 2) {
        std::stable_sort(children.begin(), children.end(),
            [](const ChartSeries* a, const ChartSeries* b) { return a->getLayer() < b->getLayer(); });
        // The series with the smallest layer is the anchor and each next one goes directly behind
        // its predecessor: layers 3, 1, 2 are sorted to 1, 2, 3, then 2 goes behind 1 and 3 behind
        // 2.
        for (std::size_t i = 1; i < children.size(); ++i)
            children[i]->toBehind(children[i - 1]);
    }
    childrenReordered();
    reordering = false;
}

void ChartBase::paint(juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    // Transformed series are left out because the plain origin shift below does not reproduce
    // their transform.
    const auto paints = [&clip](juce::Component* child) -> ChartSeries* {
        auto* s = dynamic_cast<ChartSeries*>(child);
        return s != nullptr && s->isVisible() && !s->isTransformed() && clip.intersects(s->getBounds()) ? s : nullptr;
    };
    // Counted in a pass of its own because begin takes the number before the first curve is
    // prepared.
    int candidates = 0;
    for (auto* child : getChildren())
        if (auto* s = paints(child); s != nullptr && s->drawsOnCanvasOnly() && !s->getPresentation())
            ++candidates;
    prepared::begin(candidates);
    // In the order the children paint: every series that will paint refreshes here, as it
    // would in its paint, so a series that reads another's refreshed data sees what it saw.
    for (auto* child : getChildren()) {
        auto* s = paints(child);
        if (s == nullptr)
            continue;
        if (!s->drawsOnCanvasOnly()) {
            s->refreshIfNeeded();
            continue;
        }
        // Set up as the framework sets up a child's paint; where that differs after all, the
        // series' paint finds no drawing for its clip and draws itself.
        juce::Graphics::ScopedSaveState state(g);
        if (!g.reduceClipRegion(s->getBounds()))
            continue;
        g.setOrigin(s->getPosition());
        s->prepare(g);
    }
    prepared::rasterise();
}

void ChartBase::paintOverChildren(juce::Graphics&)
{
    prepared::end();
}

void ChartBase::resized()
{
    if (coordinateSystem == nullptr)
        return;
    // A chart of 800 by 600 with a 50 pixel band gives (0, 50, 800, 550).
    const juce::Rectangle<int> bounds(0, controlsHeight, getWidth(), getHeight() - controlsHeight);
    if (coordinateSystem->getBounds() != bounds)
        coordinateSystem->setBounds(bounds);
}

// Registers the series without making it a child; rebuildChildren does that. Without a coordinate
// system it stays unconnected, and createCoordinateSystem does not connect it later.
unsigned ChartBase::addSeries(boost::shared_ptr<ChartSeries> newSeries, const unsigned& channelId, unsigned layer)
{
    // Counting up before use makes the first id 1 and leaves 0 free as the failure value of
    // addBoundSeries.
    const unsigned id = ++lastSeriesId;
    newSeries->setChannelId(channelId);
    newSeries->setId(id);
    newSeries->setLayer(layer);
    series[id] = newSeries;
    if (coordinateSystem != nullptr) {
        // Each slot holds the coordinate system, so it lives as long as a series is connected.
        auto system = coordinateSystem;
        newSeries->toScreenConnection
            = newSeries->toScreen.connect([system](juce::Point<float> p) { return system->valueToScreenPoint(p); });
        newSeries->toValueConnection
            = newSeries->toValue.connect([system](juce::Point<float> p) { return system->screenToValuePoint(p); });
    }
    // Before the first plot area arrives the series is left unsized; setPlotArea sizes it then.
    if (getPlotArea().getWidth() > 0)
        newSeries->setBounds(getPlotArea());
    // A bound series copies its master's current state, so the master has to be registered first;
    // with an unknown master the state stays as it is.
    if (newSeries->isBound) {
        if (auto master = getSeries(newSeries->masterId))
            newSeries->setState(master->getState(), false);
    } else if (controls != nullptr) {
        controls->addControl(newSeries.get(), channelId);
    }
    return id;
}

unsigned ChartBase::addBoundSeries(boost::shared_ptr<ChartSeries> bound, unsigned channel, unsigned masterId)
{
    auto master = getSeries(masterId);
    if (bound == nullptr || master == nullptr)
        return 0;
    // Set before addSeries, which reads these fields to choose between the master's state and a
    // toggle. A master in layer 2 puts the bound series in layer 3.
    bound->isMaster = false;
    bound->isBound = true;
    bound->masterId = masterId;
    return addSeries(bound, channel, master->getLayer() + 1);
}

boost::shared_ptr<ChartSeries> ChartBase::getSeriesOf(const std::map<unsigned, unsigned>& entries, unsigned channel)
{
    const auto it = entries.find(channel);
    return it == entries.end() ? boost::shared_ptr<ChartSeries>() : getSeries(it->second);
}

void ChartBase::removeSeriesOf(std::map<unsigned, unsigned>& entries, unsigned channel)
{
    const auto it = entries.find(channel);
    if (it == entries.end())
        return;
    // The id is passed as a reference into the map entry, so the entry may be erased only
    // afterwards.
    removeSeriesById(it->second);
    entries.erase(it);
}

boost::shared_ptr<ChartSeries> ChartBase::getSeries(const unsigned& id)
{
    const auto it = series.find(id);
    return it == series.end() ? boost::shared_ptr<ChartSeries>() : it->second;
}

// The pointer is taken by value, so the series survives the erase of its map entry until this
// method returns.
void ChartBase::removeSeries(boost::shared_ptr<ChartSeries> toRemove)
{
    if (toRemove == nullptr)
        return;
    if (controls != nullptr && controls->hasControlForSource(toRemove.get()))
        controls->removeControlForSource(toRemove.get());
    for (auto it = series.begin(); it != series.end(); ++it) {
        if (it->second != toRemove)
            continue;
        toRemove->toScreenConnection.disconnect();
        toRemove->toValueConnection.disconnect();
        removeChildComponent(toRemove.get());
        series.erase(it);
        break;
    }
}

void ChartBase::removeSeriesById(const unsigned& id)
{
    if (auto s = getSeries(id))
        removeSeries(s);
}

void ChartBase::createCoordinateSystem()
{
    if (coordinateSystem == nullptr) {
        coordinateSystem = boost::shared_ptr<CartesianCoordinateSystem>(new CartesianCoordinateSystem());
        // The slot captures this; plotAreaConnection cuts it when the chart is destroyed, even if
        // someone still holds the coordinate system.
        plotAreaConnection
            = coordinateSystem->plotAreaChanged.connect([this](juce::Rectangle<int> area) { setPlotArea(area); });
    }
    addAndMakeVisible(coordinateSystem.get(), -1);
}

void ChartBase::createControls()
{
    if (controls == nullptr) {
        controls = boost::shared_ptr<ChartControls>(new ChartControls());
        heightConnection = controls->heightChanged.connect([this](int height) { controlsHeightChanged(height); });
    }
    addAndMakeVisible(controls.get(), -1);
}

void ChartBase::removeControls()
{
    if (controls == nullptr)
        return;
    if (controls->getParentComponent() == this)
        removeChildComponent(controls.get());
    // Others may still hold the panel through getControls, and its later height changes must not
    // reach this chart. controlsHeight keeps its last value.
    heightConnection.disconnect();
    controls.reset();
}

// Each component added goes in front of those before it, so the order of these calls sets the
// stacking. Each addition also runs childrenChanged, which sorts the series by layer.
void ChartBase::rebuildChildren()
{
    createCoordinateSystem();
    createControls();
    for (auto& [id, s] : series)
        addAndMakeVisible(s.get(), -1);
    // Added without being made visible, unlike the children above.
    addChildComponent(zoomRectangle.get(), -1);
}

void ChartBase::controlsHeightChanged(int height)
{
    controlsHeight = height;
    resized();
}

void ChartBase::setYRange(const float& min, const float& max)
{
    // An unchanged range returns without setting yRangeSet. After resetSystemRange the stored
    // values are largestFloat, so an ordinary range gets past this test.
    if (min == range.minY && max == range.maxY)
        return;
    yRangeSet = true;
    range.minY = min;
    range.maxY = max;
    if (coordinateSystem != nullptr)
        coordinateSystem->setYRange(min, max);
    updateCoordinateSystem();
}

void ChartBase::setXRange(const float& min, const float& max)
{
    if (min == range.minX && max == range.maxX)
        return;
    xRangeSet = true;
    range.minX = min;
    range.maxX = max;
    if (coordinateSystem != nullptr)
        coordinateSystem->setXRange(min, max);
    updateCoordinateSystem();
}

// After a reset, setXRange(0, 100) alone redraws nothing; a following setYRange(-35, 20) completes
// the pair and triggers the update.
void ChartBase::updateCoordinateSystem()
{
    if (xRangeSet && yRangeSet && coordinateSystem != nullptr)
        coordinateSystem->update();
}

// Unlike the setters for one axis, this does not go through updateCoordinateSystem; a caller that
// needs the update makes that call itself.
void ChartBase::setSystemRange(const chart::SSystemRange& newRange)
{
    xRangeSet = yRangeSet = true;
    range = newRange;
    if (coordinateSystem != nullptr)
        coordinateSystem->setRange(newRange);
}

void ChartBase::resetSystemRange()
{
    range = {largestFloat, largestFloat, largestFloat, largestFloat};
    xRangeSet = yRangeSet = false;
}

chart::SSystemRange ChartBase::getDataBounds() const
{
    // The inverted start lets the first series replace all four values; x ranges 10 to 100 and 5
    // to 50 then give 5 to 100. Without data minX stays above maxX, which callers can test.
    chart::SSystemRange bounds {largestFloat, largestFloat, -largestFloat, -largestFloat};
    for (const auto& [id, s] : series) {
        if (!s->hasData())
            continue;
        const auto* provider = s->getDataProvider();
        if (provider == nullptr)
            continue;
        bounds.minX = std::min(bounds.minX, provider->getMinX());
        bounds.minY = std::min(bounds.minY, provider->getMinY());
        bounds.maxX = std::max(bounds.maxX, provider->getMaxX());
        bounds.maxY = std::max(bounds.maxY, provider->getMaxY());
    }
    return bounds;
}

void ChartBase::setLogarithmicX()
{
    if (coordinateSystem != nullptr)
        coordinateSystem->setLogarithmicX();
}

void ChartBase::setXTitle(const juce::String& title)
{
    if (coordinateSystem != nullptr)
        coordinateSystem->setXTitle(title);
}

void ChartBase::setYTitle(const juce::String& title)
{
    if (coordinateSystem != nullptr)
        coordinateSystem->setYTitle(title);
}

juce::Rectangle<int> ChartBase::getPlotArea() const
{
    // The stored y is replaced by the current band height: (60, 0, 730, 510) becomes (60, 50, 730,
    // 510) under a 50 pixel band.
    return plotArea.withY(controlsHeight);
}

void ChartBase::setPlotArea(const juce::Rectangle<int>& area)
{
    plotArea = area;
    fitSeriesToPlotArea();
}

void ChartBase::fitSeriesToPlotArea()
{
    const auto area = getPlotArea();
    for (auto& [id, s] : series) {
        // setBounds with an unchanged rectangle causes no resize, so such a series has to be
        // invalidated explicitly.
        if (s->getBounds() == area)
            s->invalidate();
        else
            s->setBounds(area);
    }
}

bool ChartBase::isLinkedSeries(unsigned id) const
{
    return std::any_of(series.begin(), series.end(),
        [id](const auto& entry) { return entry.first != id && entry.second->getLinkedSeriesId() == id; });
}

void ChartBase::propagateState(const unsigned& bindingId, const chart::State& state)
{
    for (auto& [id, s] : series)
        if (s->isBound && s->masterId == bindingId)
            s->setState(state, false);
}

void ChartBase::invalidateAllSeries()
{
    for (auto& [id, s] : series)
        s->invalidate();
}

chart::SSystemRange ChartBase::rectangleToRange()
{
    if (coordinateSystem == nullptr)
        return range;
    const auto r = zoomRectangle->getBounds().toFloat();
    const auto p = getPlotArea().toFloat();
    // The rectangle is in chart coordinates while the mapping works from the plot's corner, hence
    // the subtraction.
    const auto t = coordinateSystem->screenToValuePoint({r.getX() - p.getX(), r.getY() - p.getY()});
    const auto b = coordinateSystem->screenToValuePoint({r.getRight() - p.getX(), r.getBottom() - p.getY()});
    // A range starting below zero is moved, not cut: -5 to 100 becomes 0 to 105 and keeps its
    // width.
    const float shift = t.x < 0.0f ? -t.x : 0.0f;
    // Screen y grows downwards, so the bottom edge supplies minY and the top edge maxY.
    return {t.x + shift, b.y, b.x + shift, t.y};
}

void ChartBase::showTooltip(const unsigned& seriesId, const juce::Point<int>& position, int hitPart)
{
    tooltipSeriesId = seriesId;
    auto s = getSeries(seriesId);
    tooltipShown = true;
    if (controls == nullptr || s == nullptr)
        return;
    auto* tip = controls->getToolTip();
    // The tip is placed in screen coordinates, 5 pixels above the point: (200, 100) in a chart
    // whose corner is at (1000, 500) gives (1200, 595).
    const auto screen = localPointToGlobal(position);
    tip->setTopLeftPosition(screen.x, screen.y - 5);
    const auto value = s->mapToValue(position.toFloat());
    const auto& source = channelNameSource();
    tip->setChannelLabel(source ? source(s->getChannelId()) : juce::String());
    juce::ignoreUnused(hitPart);
    tip->showText(s->getName(), s->formatXValue(chart::nineDigitText(value.x)),
        s->formatYValue(chart::nineDigitText(value.y)), {}, {});
}

void ChartBase::hideTooltip(const unsigned& seriesId)
{
    // A late call from a series other than the one shown leaves the tip alone.
    if (tooltipShown && seriesId == tooltipSeriesId)
        hideTooltip();
}

void ChartBase::hideTooltip()
{
    if (controls != nullptr)
        controls->getToolTip()->setVisible(false);
    tooltipShown = false;
}
