/*
 * Turns mouse events into edits of the breakpoint list in container. A press selects a point and
 * arms a drag, each drag event moves the point at once, and the release reports the finished
 * change a single time. The handlers share selectedBreakpoint, dragging, moved and
 * lastDragPosition, so they depend on the order press, drag, release. End points can be selected
 * but are neither dragged nor removed.
 */
#include "chart/InteractiveSeries.h"

#include "chart/ChartBase.h"

InteractiveSeries::InteractiveSeries(const juce::String& name, const int& controlId) : BreakpointSeries(name, controlId)
{
    setInterceptsMouseClicks(true, true);
}

InteractiveSeries::~InteractiveSeries() = default;

void InteractiveSeries::setEditable(bool canEdit)
{
    editable = canEdit;
    dragging = false;
    setInterceptsMouseClicks(true, canEdit);
}

bool InteractiveSeries::isYInChartRange(float y) const
{
    if (chart == nullptr)
        return false;
    const auto range = chart->getSystemRange();
    // The cast is there because mapToValue is called from a const method. Only y matters, so x is
    // passed as 0; a value exactly on the range limit counts as outside.
    const float value = const_cast<InteractiveSeries*>(this)->mapToValue({0.0f, y}).y;
    return value > range.minY && value < range.maxY;
}

void InteractiveSeries::mouseMove(const juce::MouseEvent& event)
{
    // The cursor announces what the mouse would do: the hand where a drag can start, the copying
    // cursor where a double-click would add a point, end points included.
    if (editable) {
        const int index = hitTestBreakpoint(event.position);
        const bool inner = index != -1 && !isEndPoint(index);
        setMouseCursor(editCursor(inner));
    }
    BreakpointSeries::mouseMove(event);
}

const juce::MouseCursor& InteractiveSeries::editCursor(bool draggingHand)
{
    // A reference to the member pointer, so filling it below caches the cursor for later calls.
    auto& cursor = draggingHand ? handCursor : copyCursor;
    if (cursor != nullptr)
        return *cursor;
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    juce::Graphics g(image);
    if (draggingHand) {
        // A closed hand: four knuckles over a palm.
        juce::Path hand;
        hand.addRoundedRectangle(3.0f, 6.0f, 10.0f, 8.0f, 3.0f);
        // The knuckles start at x = 3, 5.5, 8 and 10.5 and are 3 wide, so neighbours overlap by
        // half a pixel.
        for (int k = 0; k < 4; ++k)
            hand.addEllipse(3.0f + 2.5f * static_cast<float>(k), 3.5f, 3.0f, 4.5f);
        g.setColour(juce::Colours::white);
        g.fillPath(hand);
        g.setColour(juce::Colours::black);
        g.strokePath(hand, juce::PathStrokeType(1.0f));
        cursor = std::make_unique<juce::MouseCursor>(image, 8, 8);
    } else {
        // An arrow with a plus beside it.
        juce::Path arrow;
        arrow.startNewSubPath(1.0f, 1.0f);
        arrow.lineTo(1.0f, 12.0f);
        arrow.lineTo(4.0f, 9.0f);
        arrow.lineTo(8.0f, 9.0f);
        arrow.closeSubPath();
        g.setColour(juce::Colours::white);
        g.fillPath(arrow);
        g.setColour(juce::Colours::black);
        g.strokePath(arrow, juce::PathStrokeType(1.0f));
        g.fillRect(9, 11, 7, 1);
        g.fillRect(12, 8, 1, 7);
        // The hot spot (1, 1) is the arrow's tip; the hand uses its centre (8, 8).
        cursor = std::make_unique<juce::MouseCursor>(image, 1, 1);
    }
    return *cursor;
}

void InteractiveSeries::mouseDown(const juce::MouseEvent& event)
{
    if (!editable)
        return;
    selectedBreakpoint = hitTestBreakpoint(event.position);
    // An index of -1 means nothing was hit. An end point stays selected but does not arm the drag,
    // so mouseDrag and mouseUp ignore it.
    dragging = selectedBreakpoint != -1 && !isEndPoint(selectedBreakpoint);
}

void InteractiveSeries::mouseDrag(const juce::MouseEvent& event)
{
    if (!dragging || container == nullptr)
        return;
    const auto position = event.getPosition();
    const float y = static_cast<float>(position.y);
    const int index = selectedBreakpoint;
    // The index test makes sure both neighbours exist before they are read below.
    if (isYInChartRange(y) && index > 0 && index < container->getNumPoints() - 1) {
        const float reach = 2.0f * dotRadius;
        // Compared in data x, which keeps the order of pixel x.
        const float x = mapToValue({static_cast<float>(position.x), 0.0f}).x;
        // The limits keep the points in x order. With neighbours at pixels 100 and 200 and a reach
        // of 12, x must lie strictly between 112 and 188. If the neighbours are closer than twice
        // the reach, no position passes and the point stays put.
        const float lower = mapToValue({container->getX(index - 1) + reach, 0.0f}).x;
        const float upper = mapToValue({container->getX(index + 1) - reach, 0.0f}).x;
        if (x > lower && x < upper) {
            const juce::Point<float> p {static_cast<float>(position.x), y};
            container->setPoint(index, {p.x, p.y});
            refresh();
            moved = true;
            lastDragPosition = p;
        }
    }
    // Runs even when the move was refused, so the tooltip keeps following the pointer.
    if (chart != nullptr)
        chart->showTooltip(seriesId, position, hitPart);
}

void InteractiveSeries::mouseUp(const juce::MouseEvent&)
{
    if (!dragging)
        return;
    // A press and release without an accepted move reports nothing. The change is announced before
    // breakpointMoved, which receives the last accepted position and not that of the release.
    if (moved) {
        setChanged(true);
        filterParametersChanged();
        breakpointMoved(selectedBreakpoint, lastDragPosition);
        moved = false;
    }
    dragging = false;
}

void InteractiveSeries::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (!editable)
        return;
    // The hit test is repeated because removeSelectedBreakpoint acts on selectedBreakpoint. A hit
    // on an end point takes the adding branch, like a miss.
    selectedBreakpoint = hitTestBreakpoint(event.position);
    if (selectedBreakpoint != -1 && !isEndPoint(selectedBreakpoint))
        removeSelectedBreakpoint(true);
    else
        addBreakpointAt(event, true, -1);
}

void InteractiveSeries::breakpointMoved(int, juce::Point<float>) { }
