#include "chart/TargetCurve.h"

#include "chart/ChartBase.h"
#include "chart/FilterEditor.h"
#include "utils/ResourceManager.h"

namespace {

/** Measured points kept between the high end and the end of the measured data. */
constexpr std::int32_t highEndReserve = 100;

/** The knob images come from the asset archive, which the view base cannot reach itself. */
const juce::String& withKnobImages(const juce::String& name)
{
    if (!Coaster::hasImageSource())
        Coaster::setImageSource([](unsigned side) {
            return ResourceManager::getImageNamed(
                side == 0 ? "assets/img/coaster-knob-left.png" : "assets/img/coaster-knob-right.png");
        });
    return name;
}

} // namespace

TargetCurve::TargetCurve(const juce::String& name, const int& controlId)
    : InteractiveSeries(withKnobImages(name), controlId)
{
    addAndMakeVisible(getLowHandle(), -1);
    addAndMakeVisible(getHighHandle(), -1);
    lineWidth = 2.5f;
}

TargetCurve::~TargetCurve()
{
    // The handles belong to the pair, not to this component.
    removeChildComponent(getLowHandle());
    removeChildComponent(getHighHandle());
}

bool TargetCurve::hitTest(int x, int y)
{
    // Hidden handles paint nothing and must not be dragged either; nor those of a curve that is not edited.
    if (getPresentation())
        return false;
    for (auto* holder : {getLowHandle(), getHighHandle()}) {
        auto* knob = holder->getCoasterComponent();
        if (editable && holder->isVisible() && knob->isVisible()
            && getLocalArea(knob, knob->getLocalBounds()).contains(x, y))
            return true;
    }
    return InteractiveSeries::hitTest(x, y);
}

int TargetCurve::handleHeight() const
{
    if (container == nullptr || container->getNumPoints() == 0)
        return getHeight();
    const auto limits = container->getLimits();
    return static_cast<int>(const_cast<TargetCurve*>(this)->mapToScreen({limits.minX, limits.minY}).y);
}

void TargetCurve::placeHandles()
{
    if (container == nullptr || container->getNumPoints() == 0)
        return;
    const float first = container->getFirstPoint().first;
    const int lowX = first > 0.0f ? static_cast<int>(first) : 0;
    const int highX = static_cast<int>(container->getLastPoint().first);
    const int height = handleHeight();
    placeLowHandle(lowX, getWidth(), height);
    placeHighHandle(highX, getWidth(), height);
}

void TargetCurve::updateHandles()
{
    refresh();
    placeHandles();
    refresh();
}

void TargetCurve::setPresentation(bool hidden)
{
    InteractiveSeries::setPresentation(hidden);
    getLowHandle()->setPresentation(hidden);
    getHighHandle()->setPresentation(hidden);
}

void TargetCurve::linkedSeriesChanged()
{
    auto* linked = dynamic_cast<LineChartSeries*>(getLinkedSeries());
    // A rebuild brings the linked series up to date itself; writing back the container it
    // is about to replace would store points mapped with the previous view.
    if (linked == nullptr || !linked->isReady() || rebuilding)
        return;
    rebuildTargetData(linked);
    refresh();
    placeHandles();
    repaint();
    filterParametersChanged();
}

void TargetCurve::filterParametersChanged()
{
    if (!targetValid || container == nullptr)
        return;
    refresh();
    placeHandles();
    refresh();
    writePointsToParameters();
    applyTarget();
    if (auto* editor = dynamic_cast<FilterEditor*>(chart))
        editor->syncChannelTargets();
}

void TargetCurve::breakpointMoved(int index, juce::Point<float> point)
{
    if (auto* editor = dynamic_cast<FilterEditor*>(chart))
        editor->forwardMoveBreakpoint(index, point);
    setChanged(true);
    filterParametersChanged();
    rebuildTargetData(getLinkedSeries());
}

bool TargetCurve::lowHandleMoved(unsigned edge)
{
    if (!targetValid || container == nullptr || container->getNumPoints() < 3)
        return false;
    juce::Point<float> snapped;
    if (!snapToLinked(static_cast<float>(static_cast<int>(edge) - 5), snapped))
        return false;
    const float lx = mapToScreen(lowDragLimit).x;
    if (!(snapped.x < container->getX(1) - 2.0f * dotRadius && snapped.x > lx))
        return false;
    container->setPoint(0, {snapped.x, snapped.y});
    setChanged(true);
    filterParametersChanged();
    if (auto* editor = dynamic_cast<FilterEditor*>(chart))
        editor->forwardLowEnd(static_cast<int>(edge));
    rebuildTargetData(getLinkedSeries());
    return true;
}

bool TargetCurve::highHandleMoved(unsigned edge)
{
    if (!targetValid || container == nullptr || container->getNumPoints() < 3)
        return false;
    juce::Point<float> snapped;
    if (!snapToLinked(static_cast<float>(static_cast<int>(edge) + 5), snapped))
        return false;
    const std::int32_t count = container->getNumPoints();
    const float hx = mapToScreen(highDragLimit).x;
    if (!(snapped.x > container->getX(count - 2) + 2.0f * dotRadius && snapped.x < hx))
        return false;
    // Keep the end short of the last measured points, compared in pixels; a short measurement has no such bound.
    const auto* measured = getLinkedSeries()->getDataProvider();
    if (measured->getNumPoints() > highEndReserve) {
        const auto reserve = measured->getPoint(measured->getNumPoints() - highEndReserve);
        if (!(snapped.x < mapToScreen({reserve.first, reserve.second}).x))
            return false;
    }
    container->setPoint(count - 1, {snapped.x, snapped.y});
    setChanged(true);
    filterParametersChanged();
    if (auto* editor = dynamic_cast<FilterEditor*>(chart))
        editor->forwardHighEnd(static_cast<int>(edge));
    rebuildTargetData(getLinkedSeries());
    return true;
}
