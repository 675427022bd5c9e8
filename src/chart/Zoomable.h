#pragma once
// The zoom history of a chart: the ranges shown before each zoom step, so that each step
// can be undone, and the flags that gate zooming.

#include "chart/ChartControlsConfig.h"

#include <vector>

/**
 * The first history entry is the range shown before the first zoom step; the last one is
 * where the next zoom-back step returns to. Message thread.
 */
class Zoomable {
public:
    virtual ~Zoomable() = default;

    /** Empties the history and shows its former first entry; nothing with an empty history. */
    virtual void resetZoom();
    /** Shows range (the cartesian chart also records the range it replaces). */
    virtual void zoomTo(chart::SSystemRange range, bool propagated);
    /** Removes the last entry, shows it and clears the maximum-zoom flag; nothing with an empty history. */
    virtual void zoomBack(bool propagated);
    /** The zoom-out button's slot. */
    virtual void zoomOutRequested(bool first, bool second) = 0;
    /** Shows a range and updates the zoom display. */
    virtual void applyZoomRange(chart::SSystemRange range) = 0;

    bool hasZoomHistory() const { return !history.empty(); }
    /** Zoom enabled and a history that is not empty. */
    bool isZoomedIn() const { return zoomEnabled && !history.empty(); }
    /** A copy of entry index, which must exist. */
    chart::SSystemRange getZoomRangeAt(unsigned index) const { return history.at(index); }
    std::vector<chart::SSystemRange> getZoomHistory() const { return history; }
    void pushZoomRange(const chart::SSystemRange& range) { history.push_back(range); }
    void clearZoomHistory() { history.clear(); }
    bool isZoomEnabled() const { return zoomEnabled; }
    void setZoomEnabled(bool enabled) { zoomEnabled = enabled; }
    bool isMaxZoom() const { return maxZoom; }
    void setMaxZoom(bool reached) { maxZoom = reached; }

private:
    std::vector<chart::SSystemRange> history;
    bool zoomEnabled = true;
    bool maxZoom = false;
};
