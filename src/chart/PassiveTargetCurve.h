#pragma once
// The target curve of a held channel inside the frequency chart of the channel that holds
// it: not edited with the mouse, it repeats each edit of the chart's editable target and
// hands its own channel's target to the sink after every repeated edit.

#include "chart/BreakpointSeries.h"

/** Message thread only. */
class PassiveTargetCurve : public BreakpointSeries {
public:
    /** Colour (0, 255, 245), line width 2.5; takes no mouse input. */
    PassiveTargetCurve(const juce::String& name, const int& controlId);
    ~PassiveTargetCurve() override;

    /** The curve, then its two end points as 5 x 10 px bars in (226, 83, 14). */
    void draw(juce::Graphics& g) override;
    /** Rebuilds from the linked series once its spline is ready, applies, then syncParameters. */
    void linkedSeriesChanged() override;
    /** No breakpoint dots. */
    void paintBreakpoints(juce::Graphics&) override { }
    void setPresentation(bool hidden) override;
    void filterParametersChanged() override { }

    using BreakpointSeries::addBreakpointAt;
    /** Inserts at the event's position on this curve, else before index; then syncParameters. */
    void addBreakpointAt(const juce::MouseEvent& event, int index);
    void setBreakpoint(int index, juce::Point<float> point);
    /** Refused (as the base remove) at 3 points or fewer and for an end point. */
    void removeBreakpointAt(int index);
    /** The linked series' point under pixel x edge - 5 becomes the first point. */
    void moveLowEnd(int edge);
    /** The linked series' point under pixel x edge + 5 becomes the last point. */
    void moveHighEnd(int edge);
    /** The points into the target parameters, then to the sink. */
    void syncParameters();
};
