/*
 * Turns a channel's target breakpoints into a curve that can be edited in pixels, and back again.
 * rebuildTargetData maps the parameters to pixels and adds two end points at heights read from the
 * linked curve; recalculate then refreshes the spline through that container, and
 * buildScreenPoints samples it for drawing. Edits change the pixel container directly and report
 * through filterParametersChanged, while writePointsToParameters maps the points back and
 * applyTarget hands the result to the sink. A rebuild replaces the container from the parameters,
 * so an edit not written back before then is lost.
 */
#include "chart/BreakpointSeries.h"

#include "chart/BaseCoordinateSystem.h"
#include "chart/CartesianChart.h"
#include "chart/FilterEditor.h"
#include "chart/FrequencyResponse.h"
#include "dsptoolbox/primitives/interpolation.h"

#include <cmath>

namespace {

/** Span of pixels drawn one column apart; each further such span doubles, triples ... the step. */
constexpr int columnsPerStep = 3000;

} // namespace

BreakpointSeries::BreakpointSeries(const juce::String& name, const int& controlId)
    : LineChartSeries(name, controlId) { }

BreakpointSeries::~BreakpointSeries()
{
    container.reset();
}

juce::String BreakpointSeries::formatXValue(std::string text)
{
    return "X: " + chart::cutNumberText(text, 1) + " Hz";
}

juce::String BreakpointSeries::formatYValue(std::string text)
{
    return "Y: " + chart::cutNumberText(text, 1) + " dB";
}

void BreakpointSeries::recalculate()
{
    // The spline comes first because buildScreenPoints evaluates it.
    refreshSplines();
    rebuildPaths();
}

void BreakpointSeries::refreshSplines()
{
    if (container == nullptr)
        return;
    try {
        // An InterpolationException ends here and only sets splineFailed; other exceptions pass on
        // to the caller.
        setFromDataProvider(*container, true);
    } catch (const halvotoolbox::InterpolationException&) {
        splineFailed = true;
    }
}

void BreakpointSeries::buildScreenPoints()
{
    // Cleared before the early return, so a curve without enough points leaves no old points
    // behind.
    mainScreenPoints.clear();
    keyedScreenPoints.clear();
    if (container == nullptr || container->getNumPoints() < 2 || !isReady())
        return;
    // The container is already in pixels, so these are pixel columns. A span of 800 gives 800 /
    // 3000 = 0, raised to step 1; a span of 7000 gives step 2. The column at last itself is not
    // sampled, and a last left of first yields no columns.
    const int first = static_cast<int>(container->getFirstPoint().first);
    const int last = static_cast<int>(container->getLastPoint().first);
    int step = (last - first) / columnsPerStep;
    if (step <= 0)
        step = 1;
    std::vector<double> columns;
    for (int x = first; x < last; x += step)
        columns.push_back(x);
    std::vector<float> values;
    evaluate(columns, values);
    for (std::size_t i = 0; i < columns.size(); ++i)
        mainScreenPoints.emplace_back(static_cast<float>(columns[i]), values[i]);
}

bool BreakpointSeries::hasUnorderedPoints() const
{
    if (container == nullptr || container->getNumPoints() < 2)
        return false;
    for (std::int32_t i = 1; i < container->getNumPoints(); ++i)
        if (!(container->getX(i) > container->getX(i - 1)))
            return true;
    return false;
}

void BreakpointSeries::draw(juce::Graphics& g)
{
    if (!targetValid)
        return;
    const auto* cartesian = dynamic_cast<const CartesianChart*>(chart);
    const bool zooming = cartesian != nullptr && (cartesian->isZoomingIn() || cartesian->isZoomingBack());
    if (!zooming && hasUnorderedPoints())
        return;
    LineChartSeries::draw(g);
    paintBreakpoints(g);
}

void BreakpointSeries::paintBreakpoints(juce::Graphics& g)
{
    if (container == nullptr)
        return;
    // With radius 6 the outline is 12 px wide and the fill, inset by 1 px on each side, is 10 px
    // wide. The first and last index get a 5 by 10 bar instead, so a lone point is drawn as a bar.
    const float r = static_cast<float>(dotRadius);
    const std::int32_t count = container->getNumPoints();
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = container->getX(i), y = container->getY(i);
        if (i != 0 && i != count - 1) {
            g.setColour(dotOutlineColour);
            g.drawEllipse(x - r, y - r, 2.0f * r, 2.0f * r, 1.0f);
            g.setColour(dotFillColour);
            g.fillEllipse(x - r + 1.0f, y - r + 1.0f, 2.0f * r - 2.0f, 2.0f * r - 2.0f);
        } else {
            g.setColour(endBarColour);
            g.fillRect(static_cast<int>(x - 2.0f), static_cast<int>(y - 5.0f), 5, 10);
        }
    }
}

ChartSeries* BreakpointSeries::getLinkedSeries() const
{
    if (chart == nullptr || linkedSeriesId == 0xFFFFFFFFu)
        return nullptr;
    return chart->getSeries(linkedSeriesId).get();
}

void BreakpointSeries::parametersChanged(halvotoolbox::targetParamS*, bool)
{
    // The old connection goes first, so a series that is no longer linked stops calling this one
    // even when no new link is found.
    linkConnection.disconnect();
    if (auto* linked = getLinkedSeries())
        linkConnection = linked->updateSignal.connect([this] { linkedSeriesChanged(); });
}

void BreakpointSeries::rebuildTargetData(ChartSeries* linkedSeries)
{
    auto* linked = dynamic_cast<LineChartSeries*>(linkedSeries);
    // A nested call on the same series returns at once while rebuilding is set; the guard below
    // clears the flag on every exit, exceptions included.
    auto* parameters = getParameters();
    // Without a linked measured curve there is no height for the end points: nothing changes.
    if (rebuilding || linked == nullptr || parameters == nullptr)
        return;
    rebuilding = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard {rebuilding};

    std::vector<TargetDataContainer::Point> points;
    points.reserve(parameters->tgtBreakPoints.size() + 2);
    for (const auto& b : parameters->tgtBreakPoints)
        points.emplace_back(b.freq, b.gain);
    auto fresh = std::make_unique<TargetDataContainer>(std::move(points));

    chart::SSystemRange range;
    if (chart != nullptr)
        range = chart->getSystemRange();
    // Has to precede the valueAt calls, which take the end heights from the linked curve.
    linked->refreshIfNeeded();

    const float lowY = static_cast<float>(linked->valueAt(parameters->lowLimitHz));
    // An x of 0 means the end point is not set yet. One at or beyond the edge of the range is kept
    // with its old height, one inside is reset to the limit: with minX 20, an x of 30 is replaced
    // and an x of 20 stays. The high end mirrors this with maxX.
    if (lowEndPoint.x > range.minX || lowEndPoint.x == 0.0f)
        lowEndPoint = {parameters->lowLimitHz, lowY};
    const float highY = static_cast<float>(linked->valueAt(parameters->highLimitHz));
    if (highEndPoint.x < range.maxX || highEndPoint.x == 0.0f)
        highEndPoint = {parameters->highLimitHz, highY};

    // The end points stay in data units in their members; only mapped copies enter the container.
    // They are added after the loop, since the loop would otherwise map them a second time.
    const auto lowScreen = mapToScreen(lowEndPoint);
    const auto highScreen = mapToScreen(highEndPoint);
    for (std::int32_t i = 0; i < fresh->getNumPoints(); ++i) {
        const auto p = mapToScreen({fresh->getX(i), fresh->getY(i)});
        fresh->setPoint(i, {p.x, p.y});
    }
    fresh->setLimits(range);
    fresh->prependPoint({lowScreen.x, lowScreen.y});
    fresh->appendPoint({highScreen.x, highScreen.y});

    targetValid = true;
    dataAvailable = true;
    // Until this line the previous container stays in place, even if a step above throws.
    // Afterwards pointers obtained earlier from getContainer are dangling.
    container = std::move(fresh);
    if (getState() == chart::NO_DATA)
        setState(getDefaultState() != chart::HIDDEN ? chart::SHOWN : chart::HIDDEN, false);
    invalidate();

    // Data values at 10 px from the right edge and at the left margin, for example pixel 790 at
    // width 800. They hold for the size and mapping of this rebuild.
    highDragLimit = mapToValue({static_cast<float>(getWidth() - 10), 0.0f});
    lowDragLimit = mapToValue({static_cast<float>(BaseCoordinateSystem::leftMargin), 0.0f});
}

int BreakpointSeries::hitTestBreakpoint(juce::Point<float> point) const
{
    if (!targetValid || container == nullptr)
        return -1;
    // The test area is a square, and where two points overlap the lower index wins, not the nearer
    // point.
    const float reach = 2.0f * dotRadius;
    for (std::int32_t i = 0; i < container->getNumPoints(); ++i)
        if (std::fabs(container->getX(i) - point.x) < reach && std::fabs(container->getY(i) - point.y) < reach)
            return i;
    return -1;
}

bool BreakpointSeries::isEndPoint(int index) const
{
    return container != nullptr && (index == 0 || index == container->getNumPoints() - 1);
}

void BreakpointSeries::insertBreakpointAt(const juce::MouseEvent& event, int index)
{
    // An index equal to the count is accepted and puts the point after the last one.
    if (container == nullptr || index < 0 || index > container->getNumPoints())
        return;
    const auto p = event.getPosition().toFloat();
    container->insertPoint(index, {p.x, p.y});
}

void BreakpointSeries::removeBreakpoint(int index)
{
    if (container != nullptr && index >= 0 && index < container->getNumPoints())
        container->removePoint(index);
}

int BreakpointSeries::findInsertIndex(juce::Point<int> position) const
{
    if (container == nullptr)
        return -1;
    // Walks the flattened curve from its start. Segments before the click only serve to find it,
    // within 4 px; from there on, the first container point near a segment's midpoint is the one
    // to insert before. A click between points 1 and 2 thus meets point 2 and returns 2.
    juce::PathFlatteningIterator it(mainPath, juce::AffineTransform(), 0.6f);
    const auto mouse = position.toFloat();
    bool onCurve = false;
    while (it.next()) {
        const juce::Point<float> mid {(it.x1 + it.x2) * 0.5f, (it.y1 + it.y2) * 0.5f};
        if (!onCurve) {
            const juce::Point<float> whole {std::trunc(mid.x), std::trunc(mid.y)};
            onCurve = std::trunc(whole.getDistanceFrom(mouse)) < pathHitDistance;
            continue;
        }
        for (std::int32_t i = 0; i < container->getNumPoints(); ++i) {
            const juce::Point<float> p {container->getX(i), container->getY(i)};
            if (p.getDistanceFrom(mid) < static_cast<float>(pathHitDistance))
                return i;
        }
    }
    return -1;
}

void BreakpointSeries::addBreakpointAt(const juce::MouseEvent& event, bool notify, int fallback)
{
    int index = findInsertIndex(event.getPosition());
    if (index == -1)
        index = fallback;
    if (index != -1 && container != nullptr && index <= container->getNumPoints()) {
        insertBreakpointAt(event, index);
        refresh();
        if (notify)
            if (auto* editor = dynamic_cast<FilterEditor*>(chart))
                editor->forwardInsertBreakpoint(event, index);
    }
    // The flag is set before the call, so an override of filterParametersChanged already sees
    // isChanged as true.
    setChanged(true);
    filterParametersChanged();
}

void BreakpointSeries::removeSelectedBreakpoint(bool notify)
{
    // Only an inner breakpoint goes, and one always stays between the two ends.
    if (container != nullptr && container->getNumPoints() > 3 && selectedBreakpoint > 0
        && selectedBreakpoint < container->getNumPoints() - 1) {
        container->removePoint(selectedBreakpoint);
        refresh();
        // selectedBreakpoint is not altered by the removal, so the chart receives the index the
        // point had.
        if (notify)
            if (auto* editor = dynamic_cast<FilterEditor*>(chart))
                editor->forwardRemoveBreakpoint(selectedBreakpoint);
    }
    setChanged(true);
    filterParametersChanged();
}

void BreakpointSeries::writePointsToParameters()
{
    auto* parameters = getParameters();
    if (parameters == nullptr || container == nullptr || container->getNumPoints() < 2)
        return;
    const std::int32_t count = container->getNumPoints();
    parameters->tgtBreakPoints.clear();
    parameters->auxBreakPoints.clear();
    // The auxiliary list takes all points, the target list only the inner ones: 5 container points
    // give 5 and 3 entries. Order is kept, so the next rebuild reads the breakpoints back in the
    // same sequence.
    for (std::int32_t i = 0; i < count; ++i) {
        const auto value = mapToValue({container->getX(i), container->getY(i)});
        const halvotoolbox::targetBreakPointS point {value.x, value.y};
        parameters->auxBreakPoints.push_back(point);
        if (i != 0 && i != count - 1)
            parameters->tgtBreakPoints.push_back(point);
    }
    // The count check above guarantees at least two entries, so front and back exist.
    parameters->lowLimitHz = parameters->auxBreakPoints.front().freq;
    parameters->highLimitHz = parameters->auxBreakPoints.back().freq;
}

bool BreakpointSeries::snapToLinked(float pixelX, juce::Point<float>& snapped)
{
    auto* linked = getLinkedSeries();
    // Without a data point to snap to, snapped is left untouched.
    if (linked == nullptr || linked->getDataProvider() == nullptr || linked->getDataProvider()->getNumPoints() <= 0)
        return false;
    juce::Point<float> probe {pixelX, 0.0f};
    const auto index = static_cast<std::int32_t>(linked->findNearestPointIndex(probe));
    const auto point = linked->getDataProvider()->getPoint(index);
    snapped = mapToScreen({point.first, point.second});
    return true;
}

void BreakpointSeries::applyTarget()
{
    // Calling an empty std::function would throw, hence the test. The sink receives a reference,
    // so what it changes lands in the series' own parameters.
    if (targetSink && getParameters() != nullptr)
        targetSink(getChannelId(), *getParameters());
}
