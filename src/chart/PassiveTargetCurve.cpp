/*
 * Repeats breakpoint edits and linked-series changes on a curve that takes no mouse input. Edits
 * change the points in container, then go through syncParameters, which writes them to the
 * parameters and applies the target; without a container it does nothing. The end moves and
 * linkedSeriesChanged also rebuild the target data from the linked series.
 */
#include "chart/PassiveTargetCurve.h"

PassiveTargetCurve::PassiveTargetCurve(const juce::String& name, const int& controlId)
    : BreakpointSeries(name, controlId)
{
    setColour(juce::Colour(0, 255, 245));
    lineWidth = 2.5f;
    setInterceptsMouseClicks(false, false);
    setHitTestDisabled(true);
}

PassiveTargetCurve::~PassiveTargetCurve() = default;

void PassiveTargetCurve::draw(juce::Graphics& g)
{
    BreakpointSeries::draw(g);
    if (container == nullptr)
        return;
    const std::int32_t count = container->getNumPoints();
    // With no points both 0 and -1 are skipped; with one point the same bar is filled twice. A
    // point at (100, 50) covers x 98 to 102 and y 45 to 54.
    for (std::int32_t i : {0, count - 1}) {
        if (i < 0 || i >= count)
            continue;
        g.setColour(endBarColour);
        g.fillRect(static_cast<int>(container->getX(i) - 2.0f), static_cast<int>(container->getY(i) - 5.0f), 5, 10);
    }
}

void PassiveTargetCurve::linkedSeriesChanged()
{
    auto* linked = dynamic_cast<LineChartSeries*>(getLinkedSeries());
    // A rebuild brings the linked series up to date itself; writing back the container it
    // is about to replace would store points mapped with the previous view.
    if (linked == nullptr || !linked->isReady() || rebuilding)
        return;
    rebuildTargetData(linked);
    applyTarget();
    syncParameters();
}

void PassiveTargetCurve::setPresentation(bool hidden)
{
    BreakpointSeries::setPresentation(hidden);
    repaint();
}

void PassiveTargetCurve::syncParameters()
{
    if (container == nullptr)
        return;
    refresh();
    writePointsToParameters();
    applyTarget();
}

void PassiveTargetCurve::addBreakpointAt(const juce::MouseEvent& event, int index)
{
    BreakpointSeries::addBreakpointAt(event, false, index);
    syncParameters();
}

void PassiveTargetCurve::setBreakpoint(int index, juce::Point<float> point)
{
    if (container != nullptr && index >= 0 && index < container->getNumPoints())
        container->setPoint(index, {point.x, point.y});
    // An index out of range leaves the points as they are, but the sync still runs.
    syncParameters();
}

void PassiveTargetCurve::removeBreakpointAt(int index)
{
    // The base removes the selected breakpoint, so index has to be selected first.
    setSelectedBreakpoint(index);
    removeSelectedBreakpoint(false);
    syncParameters();
}

void PassiveTargetCurve::moveLowEnd(int edge)
{
    juce::Point<float> snapped;
    // Edge 100 looks up pixel 95 here and 105 in moveHighEnd; when snapToLinked fails, nothing
    // changes.
    if (container == nullptr || container->getNumPoints() < 2 || !snapToLinked(static_cast<float>(edge - 5), snapped))
        return;
    container->setPoint(0, {snapped.x, snapped.y});
    syncParameters();
    rebuildTargetData(getLinkedSeries());
}

void PassiveTargetCurve::moveHighEnd(int edge)
{
    juce::Point<float> snapped;
    if (container == nullptr || container->getNumPoints() < 2 || !snapToLinked(static_cast<float>(edge + 5), snapped))
        return;
    container->setPoint(container->getNumPoints() - 1, {snapped.x, snapped.y});
    syncParameters();
    rebuildTargetData(getLinkedSeries());
}
