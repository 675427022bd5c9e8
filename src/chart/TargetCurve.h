#pragma once
// The editable target of a channel's frequency chart: an interactive breakpoint curve with
// a handle at each end that moves that end along the measured curve; every edit is written
// back into the target parameters and handed to the owner's sink.

#include "chart/InteractiveSeries.h"
#include "viewbase/Coaster.h"

/** Message thread only. */
class TargetCurve : public InteractiveSeries, public CoasterPairHolder {
public:
    /** Line width 2.5; both handles become visible children. */
    TargetCurve(const juce::String& name, const int& controlId);
    ~TargetCurve() override;

    /** Inside a handle's knob, or on the curve. */
    bool hitTest(int x, int y) override;
    /** Once the linked series' spline is ready: rebuild, handles, then the write-back. */
    void linkedSeriesChanged() override;
    /** Tells the chart, writes back, rebuilds against the linked series. */
    void breakpointMoved(int index, juce::Point<float> point) override;
    /** The series' presentation, passed on to both handles. */
    void setPresentation(bool hidden) override;
    /** While valid: the points into the parameters (breakpoints, all points, limits), to the sink, to the chart. */
    void filterParametersChanged() override;
    /** Low end to the measured point at edge - 5 when left of the first breakpoint by > 12 px and right of the low drag
     * limit. */
    bool lowHandleMoved(unsigned edge) override;
    /**
     * High end to the measured point at edge + 5 when right of the last breakpoint by > 12 px, left of the high
     * drag limit and left of the measured point 100 points before its end (when it has that many).
     */
    bool highHandleMoved(unsigned edge) override;

    /** Refresh, place the handles, refresh. */
    void updateHandles();
    /** Low handle to the first point's x (0 when not above 0), high handle to the last point's x. */
    void placeHandles();

private:
    int handleHeight() const;

    juce::Colour handleShade {0, 0, 0};
    juce::Colour handleFrame {127, 127, 127};
};
