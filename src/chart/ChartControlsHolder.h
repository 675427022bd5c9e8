#pragma once
// The controls panel above a chart's plot: one toggle per curve in two rows per channel,
// the zoom controls at the right, and the chart's tooltip window.

#include "chart/BaseControl.h"
#include "chart/ToolTip.h"
#include "chart/ZoomControls.h"

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include <map>
#include <memory>
#include <vector>

class ChartControlSource;
class Zoomable;

/** Rows are 25 pixels; the panel reports its total height through heightChanged. Message thread. */
class ChartControlsHolder : public juce::Component {
public:
    static constexpr int rowHeight = 25;

    ChartControlsHolder();
    ~ChartControlsHolder() override;

    /** Emitted with the panel's new height when it changes. */
    boost::signals2::signal<void(int)> heightChanged;

    void paint(juce::Graphics&) override { }
    /** Lays out when the width is above 0. */
    void resized() override;

    /** A toggle for source under channelId, unless the source is bound to a master. */
    void addControl(ChartControlSource* source, unsigned channelId);
    /** Removes the (last) toggle of source and lays out. */
    void removeControlForSource(ChartControlSource* source);
    bool hasControlForSource(ChartControlSource* source) const;
    /** Erases the entry at index from the controls only; an index out of range does nothing. */
    void removeControlAt(int index);
    int getNumControls() const { return static_cast<int>(controls.size()); }
    boost::shared_ptr<BaseControl> getControl(int index) const { return controls.at(static_cast<std::size_t>(index)); }
    ToolTip* getToolTip() const { return toolTip.get(); }

    /** Creates the zoom controls once and connects their button to zoomable's zoomOutRequested. */
    void createZoomControls(Zoomable* zoomable);
    /** Replaces the zoom controls, keeping the bounds of the previous ones. */
    void setZoomControls(boost::shared_ptr<ZoomControls> zoom);
    void removeZoomControls();
    boost::shared_ptr<ZoomControls> getZoomControls() const { return zoomControls; }
    void setZoomState(bool zoomed);
    void setZoomHistoryAvailable(bool available);
    void setZoomText(const juce::String& text);
    bool isZoomHistoryAvailable() const;

    /** Lays the toggles out per channel group, places the zoom controls and reports the height. */
    void layout();

private:
    /** Toggle indices per channel id, in order of the first toggle; each by descending control id. */
    std::vector<std::vector<std::size_t>> groups() const;

    boost::shared_ptr<ZoomControls> zoomControls;
    std::vector<boost::shared_ptr<BaseControl>> controls;
    std::vector<unsigned> groupIds;
    std::unique_ptr<ToolTip> toolTip;
    std::map<int, int> columnWidths;
    unsigned lastHeight = 0;
};
