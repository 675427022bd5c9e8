#pragma once
// The component at the root of every chart: owns the coordinate system, the controls panel,
// the series registry and the zoom rectangle, keeps the view range, handles drag-to-zoom
// and answers the series' tooltip requests.

#include "chart/CartesianCoordinateSystem.h"
#include "chart/ChartControlsConfig.h"
#include "chart/ChartControlsHolderListener.h"
#include "chart/ChartSeries.h"
#include "chart/ITooltip.h"
#include "chart/ZoomLayer.h"
#include "chart/ZoomRectangle.h"
#include "viewbase/VisuallyBlockable.h"

#include <boost/shared_ptr.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

class ChartControls;

/**
 * Paints nothing itself: the coordinate system paints the background, each series its
 * curve, the controls panel and the zoom rectangle lie above. The series with the smaller
 * layer is in front. Series ids start at 1 and are never reused. Message thread only.
 */
class ChartBase : public juce::Component,
                  public ZoomLayer,
                  public ChartControlsHolderListener,
                  public ITooltip,
                  public VisuallyBlockable {
public:
    /** Name of a channel for the tooltip's label; supplied by the program (the data proxy). */
    using ChannelNameSource = std::function<juce::String(unsigned channelId)>;
    /** Process-wide; an empty function gives empty labels. Message thread. */
    static void setChannelNameSource(ChannelNameSource source);

    static constexpr int defaultChartKind = 1223;

    explicit ChartBase(const juce::String& name);
    ~ChartBase() override;

    /** Crosshair inside the plot area, the normal cursor elsewhere. */
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent&) override { }
    void mouseExit(const juce::MouseEvent&) override { }
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    /** Hides the tooltip component; the tooltip flags keep their values. */
    void visibilityChanged() override;
    /** Puts the series with the smaller layer in front of those with a larger one. */
    void childrenChanged() override;
    /** The coordinate system fills the chart below the controls band. */
    void resized() override;
    /**
     * Draws nothing: it records the curves that draw only through their canvas ahead of their
     * own paints and rasterises the strokes drawn anew together, on the pool's idle threads.
     */
    void paint(juce::Graphics& g) override;
    /** Drops what the children's paints left of the drawings paint prepared. */
    void paintOverChildren(juce::Graphics& g) override;

    /** Registers series under the next id, connects its mappings, sizes it and gives it a toggle (or its master's
     * state). */
    virtual unsigned addSeries(boost::shared_ptr<ChartSeries> series, const unsigned& channelId, unsigned layer);
    /**
     * Adds series under channel bound to the master masterId (it follows the master's state
     * and gets no toggle), one layer behind the master; 0 and nothing added when the master
     * is not registered.
     */
    unsigned addBoundSeries(boost::shared_ptr<ChartSeries> series, unsigned channel, unsigned masterId);
    /** The series whose id entries holds under channel; empty when there is none. */
    boost::shared_ptr<ChartSeries> getSeriesOf(const std::map<unsigned, unsigned>& entries, unsigned channel);
    /** Removes the series entries holds under channel, and the entry; nothing when there is none. */
    void removeSeriesOf(std::map<unsigned, unsigned>& entries, unsigned channel);
    /** Empty when id is not registered. */
    virtual boost::shared_ptr<ChartSeries> getSeries(const unsigned& id);
    /** Removes its toggle, cuts its mappings, removes the child and the entry; unregistered series change nothing. */
    virtual void removeSeries(boost::shared_ptr<ChartSeries> series);
    virtual void removeSeriesById(const unsigned& id);
    virtual void createControls();
    virtual void removeControls();
    virtual void setYRange(const float& min, const float& max);
    virtual void setXRange(const float& min, const float& max);
    /** Coordinate system, controls, series in id order, then the zoom rectangle, as children on top. */
    virtual void rebuildChildren();
    /** Derived charts react to a completed data refresh. */
    virtual void dataUpdated() { }
    /** Called at the end of the z-order pass. */
    virtual void childrenReordered() { }

    chart::SSystemRange rectangleToRange() override;
    void controlsHeightChanged(int height) override;
    void showTooltip(const unsigned& seriesId, const juce::Point<int>& position, int hitPart) override;
    void hideTooltip(const unsigned& seriesId) override;
    /** Hides the tooltip whatever series it shows. */
    void hideTooltip();
    bool isTooltipShown() const { return tooltipShown; }
    bool isTooltipShownFor(unsigned seriesId) const { return tooltipShown && tooltipSeriesId == seriesId; }

    bool hasSeries(unsigned id) const { return series.count(id) != 0; }
    /** Another registered series names id as its linked series. */
    bool isLinkedSeries(unsigned id) const;
    /** Every bound series whose master id is bindingId takes state, without notification. */
    void propagateState(const unsigned& bindingId, const chart::State& state);
    void invalidateAllSeries();

    chart::SSystemRange getSystemRange() const { return range; }
    /** Stores range, sets both range flags and passes it on (the coordinate system ignores NaN). */
    void setSystemRange(const chart::SSystemRange& newRange);
    /** Redraws the coordinate system once both ranges are set. */
    void updateCoordinateSystem();
    /** All four values become the largest float; both flags cleared; the coordinate system is not told. */
    void resetSystemRange();
    bool isXRangeSet() const { return xRangeSet; }
    bool isYRangeSet() const { return yRangeSet; }
    /** Union of the data ranges of the series that have data; the inverted sentinel range when none has. */
    chart::SSystemRange getDataBounds() const;
    void setLogarithmicX();
    void setXTitle(const juce::String& title);
    void setYTitle(const juce::String& title);

    /** The plot rectangle in the chart's coordinates (its y is the controls height). */
    juce::Rectangle<int> getPlotArea() const;
    void setPlotArea(const juce::Rectangle<int>& area);
    void fitSeriesToPlotArea();
    boost::shared_ptr<CartesianCoordinateSystem> getCoordinateSystem() const { return coordinateSystem; }
    boost::shared_ptr<ChartControls> getControls() const { return controls; }
    void createCoordinateSystem();
    juce::String getName() const { return name; }
    int getChartKind() const { return chartKind; }
    void setChartKind(int kind) { chartKind = kind; }
    int getControlsHeight() const { return controlsHeight; }
    const std::map<unsigned, boost::shared_ptr<ChartSeries>>& getAllSeries() const { return series; }

protected:
    int controlsHeight = 50;
    boost::shared_ptr<ChartControls> controls;
    boost::shared_ptr<CartesianCoordinateSystem> coordinateSystem;
    std::map<unsigned, boost::shared_ptr<ChartSeries>> series;
    juce::Rectangle<int> plotArea;
    chart::SSystemRange range;
    bool tooltipShown = false;
    int chartKind = defaultChartKind;
    bool yRangeSet = false;
    bool xRangeSet = false;
    unsigned lastSeriesId = 0;
    juce::String name;
    unsigned tooltipSeriesId = 0;
    bool reordering = false;

private:
    std::unique_ptr<ZoomRectangle> zoomRectangle;
    boost::signals2::scoped_connection plotAreaConnection;
    boost::signals2::scoped_connection heightConnection;
};
