#pragma once
// The frequency chart of one channel strip: averaged spectra before and after correction,
// the filter response, the editable target and the per-measurement "All" curves of the
// channel and its linked channels, with the curve states and zoom history it reports for
// the project; it also hosts the strip's impulse chart as its second view.

#include "chart/AllPairRecords.h"
#include "chart/CartesianChart.h"
#include "chart/ChartColourContainer.h"
#include "chart/ChartConfigHolder.h"
#include "chart/FrequencyResponse.h"
#include "chart/IChannel.h"
#include "chart/PassiveTargetCurve.h"
#include "chart/TargetCurve.h"
#include "viewbase/ToggleView.h"

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include <map>
#include <vector>

/**
 * The owner sets the channel index (IChannel) before initialiseSeries. Per-channel series
 * are created by the owner and bound here to the fixed series of their kind. Look-ups that
 * find nothing return an empty pointer or do nothing. Message thread only.
 */
class FilterEditor : public CartesianChart,
                     public ToggleView,
                     public ChartConfigHolder,
                     public ChartColourContainer,
                     public IChannel {
public:
    FilterEditor(const juce::String& name, bool noEq);
    ~FilterEditor() override;

    /** The shown view was toggled back to this chart (true); not on the first show. */
    boost::signals2::signal<void(bool)> viewActivated;
    /** A fixed series' state changed through its toggle: (kind, state). */
    boost::signals2::signal<void(chart::BaseSeries, chart::State)> seriesStateChanged;

    /** The curves kept switched off (default: the Filter); takes effect at initialiseSeries. */
    void setCurveLocks(chart::CurveLocks locks) { curveLocks = locks; }
    /** Fixed series, All series, then the view range from the spectrum display settings. */
    void initialiseSeries();
    void createFixedSeries();
    void createAllSeries();

    void addChannelSpectrumBefore(boost::shared_ptr<ChartSeries> series, unsigned channel);
    void addChannelFilter(boost::shared_ptr<ChartSeries> series, unsigned channel);
    void addChannelSpectrumAfter(boost::shared_ptr<ChartSeries> series, unsigned channel);
    /** Links the target to the channel's spectrum before, which must have been added first. */
    void addChannelTarget(boost::shared_ptr<PassiveTargetCurve> series, unsigned channel);
    void removeChannelSpectrumBefore(unsigned channel);
    void removeChannelFilter(unsigned channel);
    void removeChannelSpectrumAfter(unsigned channel);
    void removeChannelTarget(unsigned channel);
    boost::shared_ptr<ChartSeries> getChannelSpectrumBefore(unsigned channel);
    boost::shared_ptr<ChartSeries> getChannelFilter(unsigned channel);
    boost::shared_ptr<ChartSeries> getChannelSpectrumAfter(unsigned channel);
    boost::shared_ptr<PassiveTargetCurve> getChannelTarget(unsigned channel);
    std::size_t getNumChannelSpectraBefore() const { return channelSpectraBefore.size(); }

    boost::shared_ptr<FrequencyResponse> getAvgSpectrumBefore();
    boost::shared_ptr<FrequencyResponse> getAvgSpectrumAfter();
    boost::shared_ptr<FrequencyResponse> getFilterSeries();
    boost::shared_ptr<TargetCurve> getTargetSeries();
    boost::shared_ptr<FrequencyResponse> getAllBefore();
    boost::shared_ptr<FrequencyResponse> getAllAfter();
    bool hasTarget() const { return hasSeries(fixedIds[chart::TARGET_SERIES]); }

    /** which 1: All (before), 2: All (after). Key 0 is the main provider; others keyed (null drops the key). */
    void setChannelAllData(unsigned key, int which, halvo::IDataProvider<float>* provider);
    /** Key 0 as setChannelAllData; otherwise stored under chart::groupAllKey(key, channel). */
    void setGroupAllData(unsigned key, unsigned channel, int which, halvo::IDataProvider<float>* provider);
    /** Drops every keyed provider of both All series. */
    void clearAllSeries();
    /** Flags both All series for rebuilding and repaints them. */
    void invalidateAllSeries();

    /** Kinds 0..5: stored and applied without notification; other kinds do nothing. */
    void setSeriesState(chart::BaseSeries kind, chart::State state);
    void onSeriesStateChanged(unsigned seriesId, chart::State state);
    void storeSeriesStates() override;
    void applyChannelStates(const chart::ChartControlsConfig& states, unsigned channel) override;
    void setConfig(const chart::ChartControlsConfig& saved, bool propagated) override;

    /** After the owner gave new data: store the states, then invalidateAllSeries. */
    void dataUpdated() override;
    using CartesianChart::zoomTo;
    void zoomTo(chart::SSystemRange range, chart::Action action, bool flag) override;
    void pushZoomHistory(chart::SSystemRange range, chart::Action action, bool flag) override;
    void viewShown(int width, int height, bool animate) override;
    void viewHidden(juce::Component* shown, int, int, bool animate) override;
    void addViewComponent(juce::Component* component) override;

    void showChannels(const std::vector<unsigned>& keys);
    void setGroupChannels(const std::vector<unsigned>& keys, unsigned channel);
    void removeChannelAllPairs(const std::vector<unsigned>& keys) { pairs.removeChannelAllPairs(*this, keys); }
    void removeChannelAllPair(unsigned key) { pairs.removeChannelAllPair(*this, key); }
    void removeChannelFromGroups(const std::vector<unsigned>& keys, unsigned channel)
    {
        pairs.removeChannelFromGroups(*this, keys, channel);
    }
    void removeGroupAllPair(unsigned key, unsigned channel) { pairs.removeGroupAllPair(*this, key, channel); }
    bool hasChannelAllPair(unsigned key) const { return pairs.hasChannelAllPair(key); }
    bool hasGroupAllPair(unsigned key, unsigned channel) const { return pairs.hasGroupAllPair(key, channel); }
    void forgetChannel(unsigned channel) { pairs.forgetChannel(channel); }

    /** Repeat an edit of the Target on every per-channel target. */
    void forwardInsertBreakpoint(const juce::MouseEvent& event, int index);
    void forwardMoveBreakpoint(int index, juce::Point<float> point);
    void forwardRemoveBreakpoint(int index);
    void forwardLowEnd(int edge);
    void forwardHighEnd(int edge);
    /** Gives every per-channel target the Target's parameters, with notification. */
    void syncChannelTargets();

    bool isNoEq() const { return noEq; }

private:
    /** Connects the series' state signal to onSeriesStateChanged for the chart's lifetime. */
    void followState(ChartSeries& series);
    boost::shared_ptr<FrequencyResponse> makeResponse(const char* name, int controlId, float width, int colour);
    void addChannelSeries(std::map<unsigned, unsigned>& entries, boost::shared_ptr<ChartSeries> series,
        unsigned channel, unsigned masterId, int colour);
    boost::shared_ptr<ChartSeries> fixedSeries(chart::BaseSeries kind);

    bool noEq;
    chart::CurveLocks curveLocks;
    std::map<unsigned, unsigned> channelSpectraBefore, channelFilters, channelSpectraAfter, channelTargets;
    chart::AllPairRecords pairs;
    bool firstShow = true;
    /** Series may outlive the chart when others share them. */
    std::vector<boost::signals2::scoped_connection> stateConnections;
};
