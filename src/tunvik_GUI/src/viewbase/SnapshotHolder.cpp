#include "viewbase/SnapshotHolder.h"

namespace {

SnapshotCanvas* asCanvas(const juce::WeakReference<juce::Component>& reference)
{
    return dynamic_cast<SnapshotCanvas*>(reference.get());
}

} // namespace

SnapshotHolder::SnapshotHolder() : canvas(new SnapshotCanvas()) { }

SnapshotHolder::~SnapshotHolder()
{
    // Deleting a canvas empties every weak reference to it, so a canvas that is both (or that
    // another holder already deleted) is deleted at most once.
    delete canvas.get();
    delete shownCanvas.get();
}

SnapshotCanvas* SnapshotHolder::getCanvas()
{
    auto* own = asCanvas(canvas);
    if (own != nullptr)
        own->setImage(snapshotImage);
    return own;
}

void SnapshotHolder::setCanvas(juce::WeakReference<juce::Component> canvasToShow)
{
    shownCanvas = std::move(canvasToShow);
}

SnapshotCanvas* SnapshotHolder::getOwnCanvas() const
{
    return asCanvas(canvas);
}

SnapshotCanvas* SnapshotHolder::getShownCanvas() const
{
    return asCanvas(shownCanvas);
}
