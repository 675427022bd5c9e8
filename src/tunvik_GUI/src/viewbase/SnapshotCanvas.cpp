#include "viewbase/SnapshotCanvas.h"

#include <utility>

SnapshotCanvas::SnapshotCanvas() = default;

SnapshotCanvas::~SnapshotCanvas() = default;

void SnapshotCanvas::setImage(const juce::Image& newImage)
{
    // A canvas not laid out yet (0 pixels either way) keeps the image as it is; the next
    // hand-over, once it has its size, scales it.
    if (newImage.getWidth() > 1 && getWidth() >= 1 && getHeight() >= 1)
        image = newImage.rescaled(getWidth(), getHeight(), juce::Graphics::highResamplingQuality);
    else
        image = newImage;
}

void SnapshotCanvas::mouseEnter(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void SnapshotCanvas::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void SnapshotCanvas::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
}

void SnapshotCanvas::mouseUp(const juce::MouseEvent&)
{
    // Cleared before the signal: its receivers swap the views, which moves this canvas.
    const bool wasPressed = std::exchange(pressed, false);
    if (wasPressed)
        clicked();
}

void SnapshotCanvas::paint(juce::Graphics& g)
{
    if (image.isValid())
        g.drawImageAt(image, 0, 0);
}
