#pragma once
// Drag-to-zoom: shows the zoom rectangle while the mouse is dragged and accepts the range
// under it when it is large enough.

#include "chart/ChartControlsConfig.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The rectangle belongs to the owning chart, which creates it and hands it in. Message thread. */
class ZoomLayer {
public:
    /** Sets dragging; the rectangle appears at the press position, 0 x 0, in front, without focus. */
    virtual void beginDrag(const juce::MouseEvent& event);
    /** The rectangle spans the press and the current position, in any direction. */
    virtual void drag(const juce::MouseEvent& event);
    /**
     * True when the rectangle is wider than the minimum width and taller than the minimum
     * height (both strict); the accepted range then holds rectangleToRange. The rectangle
     * is hidden and sized 0 x 0 either way.
     */
    virtual bool endDrag(const juce::MouseEvent& event);
    /** The value range under the rectangle. */
    virtual chart::SSystemRange rectangleToRange() = 0;

    chart::SSystemRange getAcceptedRange() const { return acceptedRange; }
    bool isDragging() const { return dragging; }
    juce::Component* getZoomRectangle() const { return rectangle; }

protected:
    ~ZoomLayer() = default;
    void setZoomRectangle(juce::Component* component) { rectangle = component; }

    juce::Component* rectangle = nullptr;
    chart::SSystemRange acceptedRange;
    bool dragging = false;
    int minimumWidth = 10;
    int minimumHeight = 10;
};
