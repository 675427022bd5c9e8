#pragma once
// The chart with an x and a y axis that every chart is built on: zoom with history and a
// zoom-level display, the view role in a toggle view, and the controls panel's layout.

#include "chart/ChartBase.h"
#include "chart/ChartTypes.h"
#include "chart/Zoomable.h"
#include "viewbase/View.h"

#include <boost/signals2/signal.hpp>

/** Message thread only. */
class CartesianChart : public ChartBase, public Zoomable, public View {
public:
    /** Zoom factors above this show "MAX " and block further mouse zooming. */
    static constexpr float maximumZoomFactor = 1000.0f;

    /** Creates the coordinate system and the controls panel with its zoom controls. */
    explicit CartesianChart(const juce::String& name);
    ~CartesianChart() override;

    /** Emitted by the zoom hooks of derived charts: (range, action, flag). */
    boost::signals2::signal<void(chart::SSystemRange, chart::Action, bool)> zoomSignal;

    void resized() override;
    unsigned addSeries(boost::shared_ptr<ChartSeries> series, const unsigned& channelId, unsigned layer) override;
    void createControls() override;
    void rebuildChildren() override;
    void childrenReordered() override;

    /** Hook after a zoom step that is to be announced; empty here. */
    virtual void zoomTo(chart::SSystemRange range, chart::Action action, bool flag);
    /** Hook after a silent (propagated) zoom step; empty here. */
    virtual void pushZoomHistory(chart::SSystemRange range, chart::Action action, bool flag);

    /** Records the range shown now, shows range, then calls the matching hook. */
    void zoomTo(chart::SSystemRange range, bool silent) override;
    /** One step back; nothing with an empty history. */
    void zoomBack(bool silent) override;
    /** (false, false) with a history zooms back one step; anything else does nothing. */
    void zoomOutRequested(bool first, bool second) override;
    /** Shows range, updates the zoom text and state and the maximum-zoom flag, refreshes every series. */
    void applyZoomRange(chart::SSystemRange range) override;

    juce::Rectangle<int> getSnapshotArea() override;
    void placeSnapshot() override;
    juce::Component* getComponent() override { return this; }
    void viewShown(int width, int height, bool animate) override;
    void viewHidden(juce::Component* shown, int, int, bool animate) override;

    /** Places the controls panel right of the snapshot area over the controls band. */
    void layoutControls();
    bool isZoomingIn() const { return zoomAction == chart::ZOOM_IN; }
    bool isZoomingBack() const { return zoomAction == chart::ZOOM_BACK; }
    /** Text of the zoom level for the current history and a range, as applyZoomRange shows it. */
    juce::String zoomTextFor(const chart::SSystemRange& range) const;

    /** Kinds of chart that take over or give back this chart's area when shown (the impulse and frequency charts). */
    static constexpr int impulseChartKind = 5222;
    static constexpr int filterEditorKind = 3221;

private:
    float zoomFactor(const chart::SSystemRange& range) const;

    chart::Action zoomAction = chart::ZOOM_IDLE;
};
