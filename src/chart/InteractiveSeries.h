#pragma once
// A breakpoint target curve edited with the mouse: inner breakpoints are dragged, a
// double-click removes an inner breakpoint or adds one on the curve.

#include "chart/BreakpointSeries.h"

#include <memory>

/** Positions are in the series' pixels. Message thread only. */
class InteractiveSeries : public BreakpointSeries {
public:
    /** Receives mouse clicks. */
    InteractiveSeries(const juce::String& name, const int& controlId);
    ~InteractiveSeries() override;

    /**
     * Whether the user edits the curve with the mouse (true at construction). Not editable,
     * it is a curve like the others: the pointer on it shows its tooltip, presses, drags and
     * double clicks change nothing, and its children (the end handles) take no mouse input.
     */
    void setEditable(bool canEdit);
    bool isEditable() const { return editable; }

    /** Dragging hand over an inner breakpoint, the copying cursor elsewhere; then the tooltip. */
    void mouseMove(const juce::MouseEvent& event) override;
    /** Selects the breakpoint under the mouse; an inner one starts a drag. */
    void mouseDown(const juce::MouseEvent& event) override;
    /** Moves the selected breakpoint while it stays inside the chart's y range and > 12 px from both neighbours. */
    void mouseDrag(const juce::MouseEvent& event) override;
    /** A drag that moved the point reports the change, then breakpointMoved. */
    void mouseUp(const juce::MouseEvent& event) override;
    /** Removes the inner breakpoint under the mouse, or adds one where the curve was hit. */
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void filterParametersChanged() override { }

    /** After a completed drag of index to point (pixels); nothing here. */
    virtual void breakpointMoved(int index, juce::Point<float> point);

    /** The pixel y, mapped to data, lies strictly inside the chart's y range. */
    bool isYInChartRange(float y) const;

protected:
    bool editable = true;
    bool moved = false;
    juce::Point<float> lastDragPosition;

private:
    /**
     * The dragging-hand and copying cursors, drawn here: the platform's own ones come from
     * embedded GIF pictures whose decoder reads outside its table. Made on first use.
     */
    const juce::MouseCursor& editCursor(bool dragging);
    std::unique_ptr<juce::MouseCursor> handCursor, copyCursor;
};
