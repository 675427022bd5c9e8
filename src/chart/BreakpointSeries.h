#pragma once
// A target curve in a frequency chart: breakpoints from a channel's target parameters
// between two end points whose height comes from a linked measured response, held in the
// series' own pixels, drawn through a PCHIP spline with dots and end bars; the editing
// primitives the editable curves build on.

#include "chart/LineChartSeries.h"
#include "chart/ParametersHolder.h"
#include "chart/TargetDataContainer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

/** The curve's points changed by an edit; the derived curves write them back. */
class FilterParametersChangeDetector {
public:
    virtual ~FilterParametersChangeDetector() = default;
    virtual void filterParametersChanged() = 0;
    void setChanged(bool value) { changed = value; }
    bool isChanged() const { return changed; }

private:
    bool changed = false;
};

/** Owns the point container (none until the first rebuild). */
class TargetBreakpointsHolder {
public:
    TargetDataContainer* getContainer() const { return container.get(); }

protected:
    std::unique_ptr<TargetDataContainer> container;
};

/**
 * Container layout after a rebuild: index 0 the low end point, then the breakpoints in
 * parameter order, the last index the high end point, all in pixels. A curve whose points
 * are out of x order is not drawn (outside zoom steps) and stays flagged for rebuilding.
 * The parameters are not owned. Message thread only.
 */
class BreakpointSeries : public LineChartSeries,
                         public FilterParametersChangeDetector,
                         public ParametersHolder,
                         public TargetBreakpointsHolder {
public:
    /** Where a curve hands a target it changed: (channel index, target). Installed by the owner. */
    using TargetSink = std::function<void(unsigned channel, halvotoolbox::targetParamS& target)>;

    static constexpr int dotRadius = 6;
    static constexpr int pathHitDistance = 4;

    BreakpointSeries(const juce::String& name, const int& controlId);
    ~BreakpointSeries() override;

    /** "X: " + value (10 characters, one decimal) + " Hz". */
    juce::String formatXValue(std::string text) override;
    /** "Y: " + value (10 characters, one decimal) + " dB". */
    juce::String formatYValue(std::string text) override;
    /** refreshSplines, then rebuildPaths. */
    void recalculate() override;
    /** The line and the breakpoints, while the container is valid and in x order (or a zoom step runs). */
    void draw(juce::Graphics& g) override;
    /** The breakpoints are drawn with the graphics. */
    bool drawsOnCanvasOnly() const override { return false; }
    void setLinkedSeriesId(const unsigned& id) override { linkedSeriesId = id; }
    unsigned getLinkedSeriesId() const override { return linkedSeriesId; }
    /** One point per pixel column (every n-th column beyond 3000 px of span) from the curve's spline. */
    void buildScreenPoints() override;
    /** The spline through the container, computed at once. */
    void refreshSplines() override;
    /** Re-links to the linked series' updateSignal; nothing is rebuilt here. */
    void parametersChanged(halvotoolbox::targetParamS* changed, bool notify) override;

    /** Called after the linked series updated itself; nothing here. */
    virtual void linkedSeriesChanged() { }
    /** Dots at the breakpoints, bars at the end points. */
    virtual void paintBreakpoints(juce::Graphics& g);
    /** At least two points and some x not greater than its predecessor's. */
    virtual bool hasUnorderedPoints() const;
    /** Not hasUnorderedPoints. */
    bool hasOrderedPoints() const { return !hasUnorderedPoints(); }
    /** Flags the series for rebuilding and repaints it. */
    virtual void refresh() { invalidate(); }

    /** Rebuilds the container from the parameters against linked; nothing without parameters or a linked line series.
     */
    void rebuildTargetData(ChartSeries* linked);
    /** The series of the same chart with the linked id, not kept; null when there is none. */
    ChartSeries* getLinkedSeries() const;
    juce::Point<float> getLowEndPoint() const { return lowEndPoint; }
    juce::Point<float> getHighEndPoint() const { return highEndPoint; }
    void setLowEndPoint(juce::Point<float> p) { lowEndPoint = p; }
    void setHighEndPoint(juce::Point<float> p) { highEndPoint = p; }
    juce::Point<float> getLowDragLimit() const { return lowDragLimit; }
    juce::Point<float> getHighDragLimit() const { return highDragLimit; }

    /**
     * Inserts the event's position where it lies on the curve (before the next container
     * point along it), else at fallback (none for -1); with notify tells the chart; always
     * reports a change.
     */
    void addBreakpointAt(const juce::MouseEvent& event, bool notify, int fallback);
    /** Removes the selected breakpoint when it is an inner one and more than 3 points exist; always reports a change.
     */
    void removeSelectedBreakpoint(bool notify);
    /** Index of the first point less than 12 px away in both x and y; -1 when none or not valid. */
    int hitTestBreakpoint(juce::Point<float> point) const;
    bool isEndPoint(int index) const;
    /** The event's integer position, as floats, before index. */
    void insertBreakpointAt(const juce::MouseEvent& event, int index);
    void removeBreakpoint(int index);
    /** The container index before which a click at position lands on the curve; -1 when not on it. */
    int findInsertIndex(juce::Point<int> position) const;
    /** findInsertIndex, with 0 in place of -1. */
    int findInsertIndexOrZero(juce::Point<int> position) const { return std::max(findInsertIndex(position), 0); }

    bool isTargetValid() const { return targetValid; }
    int getSelectedBreakpoint() const { return selectedBreakpoint; }
    void setSelectedBreakpoint(int index) { selectedBreakpoint = index; }
    bool isDragging() const { return dragging; }
    void setTargetSink(TargetSink sink) { targetSink = std::move(sink); }

protected:
    /** Container points mapped back to data (frequency, gain) into the parameters' lists and limits. */
    void writePointsToParameters();
    /** The linked line series' data point nearest to pixel x, in pixels; false without one. */
    bool snapToLinked(float pixelX, juce::Point<float>& snapped);
    /** Hands the parameters to the installed sink with the series' channel. */
    void applyTarget();

    bool targetValid = false;
    juce::Colour dotFillColour {255, 157, 55};
    juce::Colour endBarColour {226, 83, 14};
    juce::Colour dotOutlineColour {165, 90, 0};
    bool dragging = false;
    int selectedBreakpoint = -1;
    juce::Point<float> lowEndPoint;
    juce::Point<float> highEndPoint;
    unsigned linkedSeriesId = 0xFFFFFFFFu;
    juce::Point<float> highDragLimit;
    juce::Point<float> lowDragLimit;
    bool rebuilding = false;
    TargetSink targetSink;
};
