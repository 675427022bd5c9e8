#pragma once
// The snapshot side of a view: the canvas it creates for itself and the canvas of another
// view that it displays while it is the shown one.

#include "viewbase/SnapshotCanvas.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
 * Creates one SnapshotCanvas and keeps weak references to it and to the canvas it displays.
 * A canvas is deleted by the holder that created it or by the holder that displays it,
 * whichever is destroyed first; the other one then sees an empty reference.
 * Message thread only.
 */
class SnapshotHolder {
public:
    SnapshotHolder();
    /** Deletes the own canvas and the displayed canvas, each when it still exists. */
    virtual ~SnapshotHolder();

    /** The view's drawing area. */
    virtual juce::Rectangle<int> getSnapshotArea() = 0;
    /** Sets the bounds of the displayed canvas inside the view. */
    virtual void placeSnapshot() = 0;
    /** The view's component. */
    virtual juce::Component* getComponent() = 0;

    /**
     * Hands this holder's snapshot image to its own canvas (SnapshotCanvas::setImage) and
     * returns that canvas; null, touching nothing, when the canvas was deleted already.
     */
    SnapshotCanvas* getCanvas();

    /** From now on displays canvasToShow (another holder's canvas). */
    void setCanvas(juce::WeakReference<juce::Component> canvasToShow);

    /** The own canvas, image untouched; null once deleted. */
    SnapshotCanvas* getOwnCanvas() const;
    /** The displayed canvas; null when none was handed over or it was deleted. */
    SnapshotCanvas* getShownCanvas() const;

    SnapshotHolder(const SnapshotHolder&) = delete;
    SnapshotHolder& operator=(const SnapshotHolder&) = delete;

protected:
    /** The image the own canvas receives at the next getCanvas. */
    void setHeldSnapshotImage(const juce::Image& image) { snapshotImage = image; }
    const juce::Image& getHeldSnapshotImage() const { return snapshotImage; }

private:
    juce::WeakReference<juce::Component> canvas;
    juce::WeakReference<juce::Component> shownCanvas;
    juce::Image snapshotImage;
};
