#pragma once
// The saved view settings of the frequency and time charts: the curve states and zoom
// history that a chart keeps, reports on every change and replays from a project.

#include "chart/ChartControlsConfig.h"
#include "chart/ChartTypes.h"

#include <boost/signals2/signal.hpp>

#include <array>
#include <cstddef>

class CartesianChart;

/** Message thread only. */
class ChartConfigHolder {
public:
    /** Longest zoom history taken from a saved configuration. */
    static constexpr std::size_t maxZoomHistory = 64;

    virtual ~ChartConfigHolder() = default;

    /** Emitted with a copy of the held configuration. */
    boost::signals2::signal<void(chart::ChartControlsConfig)> configChanged;

    /** Gives a held channel's series the states of config. */
    virtual void applyChannelStates(const chart::ChartControlsConfig& config, unsigned channel) = 0;
    /** Replaces the held configuration and applies its states and zoom history. */
    virtual void setConfig(const chart::ChartControlsConfig& config, bool propagated) = 0;
    /** Reads the states of the fixed series into the configuration, then notifyConfigChanged. */
    virtual void storeSeriesStates() = 0;

    chart::ChartControlsConfig& getConfig() { return config; }
    /** The kind of a fixed series' id; OTHER_SERIES for any other id. */
    chart::BaseSeries kindOf(unsigned seriesId) const;
    void notifyConfigChanged() { configChanged(config); }

    /**
     * A saved configuration as it can be applied: states outside 0..3 become 3; zoom ranges
     * that are not finite, empty or inverted, or not positive on a logarithmic x axis, are
     * dropped; of a longer history the first and the most recent entries are kept, up to
     * maxZoomHistory.
     */
    static chart::ChartControlsConfig sanitised(chart::ChartControlsConfig config, bool logarithmicX);

protected:
    /** The start of setConfig: clears the chart's zoom history and holds the sanitised saved configuration. */
    void takeConfig(CartesianChart& chart, const chart::ChartControlsConfig& saved, bool logarithmicX);
    /** The end of setConfig: the first held range shown without entering the history, each further one as a zoom step.
     */
    void replayZoomHistory(CartesianChart& chart, bool propagated);
    /** The chart's zoom history with range appended becomes the held one; then notifyConfigChanged. */
    void storeZoomStep(const CartesianChart& chart, const chart::SSystemRange& range);
    /** Stores state at kind's place in the configuration (kinds 0..5). */
    void storeState(chart::BaseSeries kind, chart::State state);
    chart::State storedState(chart::BaseSeries kind) const;

    chart::ChartControlsConfig config;
    /** Series id of each fixed kind (index: chart::BaseSeries); 0 where the chart has none. */
    std::array<unsigned, chart::OTHER_SERIES> fixedIds {};
};
