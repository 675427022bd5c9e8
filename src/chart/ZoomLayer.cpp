/*
 * Turns a mouse drag into a value range: the press places an empty rectangle, later moves stretch
 * it from the press point, and the release converts a large enough one through rectangleToRange.
 */
#include "chart/ZoomLayer.h"

#include <cstdlib>

void ZoomLayer::beginDrag(const juce::MouseEvent& event)
{
    dragging = true;
    if (rectangle == nullptr)
        return;
    const auto down = event.getMouseDownPosition();
    rectangle->setBounds(down.x, down.y, 0, 0);
    rectangle->setVisible(true);
    rectangle->toFront(false);
}

void ZoomLayer::drag(const juce::MouseEvent& event)
{
    if (rectangle == nullptr)
        return;
    const auto down = event.getMouseDownPosition();
    const auto now = event.getPosition();
    rectangle->setBounds(
        std::min(down.x, now.x), std::min(down.y, now.y), std::abs(now.x - down.x), std::abs(now.y - down.y));
    rectangle->setVisible(true);
}

bool ZoomLayer::endDrag(const juce::MouseEvent&)
{
    bool accepted = false;
    if (rectangle != nullptr) {
        // With both minimums at 10, 11 x 11 pixels is accepted and 10 x 50 is not.
        accepted = rectangle->getWidth() > minimumWidth && rectangle->getHeight() > minimumHeight;
        // Converted before the rectangle is sized to 0 x 0 below, while it still has the dragged
        // extent.
        if (accepted)
            acceptedRange = rectangleToRange();
        rectangle->setVisible(false);
        rectangle->setSize(0, 0);
    }
    dragging = false;
    return accepted;
}
