#pragma once
// The time chart of one channel strip: averaged impulse responses before and after
// correction, a pair of "All" curves per measurement of the channel and of its linked
// channels, and the linked channels' averaged responses, in the configured time range.

#include "chart/AllPairRecords.h"
#include "chart/CartesianChart.h"
#include "chart/ChartColourContainer.h"
#include "chart/ChartConfigHolder.h"
#include "chart/IChannel.h"
#include "chart/ImpulseResponse.h"

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <map>
#include <vector>

/**
 * Built as FilterEditor: the same configuration, state, binding and lock rules and zoom
 * hooks. The owner calls showChannels and setGroupChannels before it gives data to the All
 * pairs, and installs the two queries that the chart cannot answer itself. Message thread only.
 */
class ImpulseChart : public CartesianChart, public ChartConfigHolder, public ChartColourContainer, public IChannel {
public:
    /** Whether the channel with this index is a subwoofer in the project. */
    using SubwooferQuery = std::function<bool(unsigned channel)>;
    /** The ids of the project's measurements. */
    using MeasurementIdsSource = std::function<std::vector<unsigned>()>;

    ImpulseChart(const juce::String& name, bool noEq);
    ~ImpulseChart() override;

    boost::signals2::signal<void(bool)> viewActivated;
    boost::signals2::signal<void(chart::BaseSeries, chart::State)> seriesStateChanged;

    void setSubwooferQuery(SubwooferQuery query) { subwooferQuery = std::move(query); }
    void setMeasurementIdsSource(MeasurementIdsSource source) { measurementIds = std::move(source); }

    /** The curves kept switched off (only the All curves here); takes effect at initialiseSeries. */
    void setCurveLocks(chart::CurveLocks locks) { curveLocks = locks; }
    /** Time range for this channel, All then fixed series, then showChannels with every measurement id. */
    void initialiseSeries();
    /** Subwoofer range when this channel and every listed one are subwoofers. */
    void updateTimeRange(const std::vector<unsigned>& channels);
    /** x range from the time display settings (ms to s); the y range follows the data. */
    void applyTimeRange(bool subwoofer);
    void createFixedSeries();
    void createAllSeries();

    /** The pair recorded for key: which 1 (before) or 2 (after) gets the provider and curve key + 1. */
    void setChannelAllData(unsigned key, int which, halvo::IDataProvider<float>* provider);
    void setGroupAllData(unsigned key, unsigned channel, int which, halvo::IDataProvider<float>* provider);
    /** Removes the pairs of the keys shown before (not key 0's); creates or clears one per listed key. */
    void showChannels(const std::vector<unsigned>& keys);
    /** The first call hands out the main pair, each later one creates an extra pair. */
    void addChannelAllPair(unsigned key);
    void setGroupChannels(const std::vector<unsigned>& keys, unsigned channel);
    void addGroupAllPair(unsigned key, unsigned channel);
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

    void addChannelImpulseBefore(boost::shared_ptr<ChartSeries> series, unsigned channel);
    void addChannelImpulseAfter(boost::shared_ptr<ChartSeries> series, unsigned channel);
    void removeChannelImpulseBefore(unsigned channel);
    void removeChannelImpulseAfter(unsigned channel);
    boost::shared_ptr<ChartSeries> getChannelImpulseBefore(unsigned channel);
    boost::shared_ptr<ChartSeries> getChannelImpulseAfter(unsigned channel);
    boost::shared_ptr<ImpulseResponse> getAvgImpulseBefore();
    boost::shared_ptr<ImpulseResponse> getAvgImpulseAfter();
    boost::shared_ptr<ImpulseResponse> getAllBefore();
    boost::shared_ptr<ImpulseResponse> getAllAfter();

    /** Kinds 0..3 only. */
    void setSeriesState(chart::BaseSeries kind, chart::State state);
    void onSeriesStateChanged(unsigned seriesId, chart::State state);
    void storeSeriesStates() override;
    void applyChannelStates(const chart::ChartControlsConfig& states, unsigned channel) override;
    void setConfig(const chart::ChartControlsConfig& saved, bool propagated) override;

    /** y range +-1.1 times the largest magnitude of the data (+-1.1 without data or with all-zero data). */
    void dataUpdated() override;
    using CartesianChart::zoomTo;
    void zoomTo(chart::SSystemRange range, chart::Action action, bool flag) override;
    void pushZoomHistory(chart::SSystemRange range, chart::Action action, bool flag) override;
    void viewShown(int width, int height, bool animate) override;
    void viewHidden(juce::Component* shown, int, int, bool animate) override;

    /** The two series ids recorded for key (own channel); empty when none. */
    std::vector<unsigned> getChannelAllPair(unsigned key) const;

private:
    boost::shared_ptr<ImpulseResponse> makeImpulse(const char* name, int controlId, float width, int colour);
    /** An extra All pair bound to the main one; its two ids. */
    std::vector<unsigned> addExtraPair();
    void setPairData(const std::vector<unsigned>& pair, unsigned key, int which, halvo::IDataProvider<float>* provider);
    boost::shared_ptr<ChartSeries> fixedSeries(chart::BaseSeries kind);
    void followState(ChartSeries& series);

    bool noEq;
    chart::CurveLocks curveLocks;
    std::map<unsigned, unsigned> channelImpulsesBefore, channelImpulsesAfter;
    chart::AllPairRecords pairs;
    bool allPairUsed = false;
    SubwooferQuery subwooferQuery;
    MeasurementIdsSource measurementIds;
    std::vector<boost::signals2::scoped_connection> stateConnections;
};
