/*
 * Ties two charts, a button and a set of data providers into one component. Data comes in through
 * the provider slots and curve maps of the base class, and shown() lets a provider through only
 * once its flag is set. Changes in the group arrive through the protected hooks, and drops leave
 * as a signal. Once the button has been given its channel, the two hold each other by shared
 * pointers, so the button must be detached before either can be freed.
 */
#pragma once
// One loudspeaker channel of the channel strip: its frequency chart with the time chart in
// the frequency chart's toggle view, its button, and the curves of the channels it holds.

#include "chart/ChartControlsConfig.h"
#include "chart/ChartTypes.h"
#include "chart/FilterEditor.h"
#include "chart/IChannel.h"
#include "chart/ImpulseChart.h"
#include "model/FilterDataState.h"
#include "utils/IDataProvider.h"
#include "view/pages/ChannelButton.h"

#include <boost/signals2/signal.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>

namespace halvotoolbox {
struct targetParamS;
}

// A forward declaration is enough here, since the container is only stored and handed out as a
// pointer.
class ChannelsContainer;

/** The data a channel shows; filled by the strip container. */
class DataProviderHolder {
public:
    // The values index both providers and hasDataFlags, so they must run from 0 without gaps and
    // numProviders must stay last: five providers make it 5, the size of both arrays.
    enum Provider { avgSpectrum = 0, filterSpectrum, qvSpectrum, avgImpResp, qvImpResp, numProviders };
    using Curves = std::map<std::uint32_t, halvo::IDataProvider<float>*>;

    virtual ~DataProviderHolder() = default;
    virtual void updateChartData() = 0;

    /** Stores the provider; its has-data flag is set when it holds a point and never cleared here. */
    void setProvider(Provider which, std::shared_ptr<halvo::IDataProvider<float>> provider);
    // Null until a provider is stored. The caller gets no share in the ownership, so the pointer
    // should not be kept across a setProvider call, which can free the old provider.
    halvo::IDataProvider<float>* getProvider(Provider which) const { return providers[which].get(); }
    // Can still be true when the present provider is empty, because a later setProvider leaves the
    // flag set; hasPoints answers for the present moment.
    bool hasData(Provider which) const { return hasDataFlags[which]; }
    /** Whether the provider holds at least one point (a missing one holds none). */
    bool hasPoints(Provider which) const;

    halvotoolbox::targetParamS* getTargetParameters() const { return target; }
    void setTargetParameters(halvotoolbox::targetParamS* parameters) { target = parameters; }

    /** Per-measurement curves: spectrum before/after, impulse before/after. */
    Curves spectraBefore, spectraAfter, impulsesBefore, impulsesAfter;

protected:
    std::array<std::shared_ptr<halvo::IDataProvider<float>>, numProviders> providers;
    std::array<bool, numProviders> hasDataFlags {};
    halvotoolbox::targetParamS* target = nullptr;
};

/** Message thread only. */
class Channel : public juce::Component,
                public ChannelHolder,
                public juce::DragAndDropContainer,
                public juce::DragAndDropTarget,
                public DataProviderHolder,
                public FilterDataState,
                public IChannel,
                public std::enable_shared_from_this<Channel> {
public:
    static constexpr std::int32_t noData = 128;
    static constexpr std::int32_t measuredOnly = 256;
    static constexpr std::int32_t measuredAndValidated = 512;
    static constexpr int chartMargin = 5;

    // shared_from_this() needs a shared pointer that already owns the channel, so work that
    // depends on it has to wait until after construction.
    Channel(const juce::String& name, std::uint32_t channelIndex, bool isNoEq);
    ~Channel() override;

    // Each signal is followed by a scoped connection that keeps one connection: assigning another
    // cuts the former. Members are destroyed in reverse order, so a connection is cut before the
    // signal declared above it goes.
    boost::signals2::signal<void(ChannelButton*)> channelClicked;
    boost::signals2::scoped_connection channelClickedConnection;
    boost::signals2::signal<void(ChannelButton*)> channelPressed;
    boost::signals2::scoped_connection channelPressedConnection;
    boost::signals2::signal<void(const juce::DragAndDropTarget::SourceDetails&)> channelDropped;
    boost::signals2::scoped_connection channelDroppedConnection;
    boost::signals2::signal<void(std::uint32_t, bool)> chartToggled;
    boost::signals2::scoped_connection chartToggledConnection;
    boost::signals2::signal<void(std::uint32_t)> channelCurvesShown;
    boost::signals2::scoped_connection channelCurvesShownConnection;
    boost::signals2::signal<void(chart::ChartControlsConfig, bool)> controlsConfigChanged;
    boost::signals2::scoped_connection controlsConfigChangedConnection;

    std::shared_ptr<ChannelButton> getButton() const { return button; }
    FilterEditor* getFrequencyChart() const { return frequencyChart.get(); }
    ImpulseChart* getImpulseChart() const { return impulseChart.get(); }
    ChannelsContainer* getContainer() const { return container; }
    // The container is not owned and may be null; ChannelButton tests it before use.
    void setContainer(ChannelsContainer* owner) { container = owner; }
    bool chartsCreated() const { return chartsMade; }
    bool isNoEq() const { return noEq; }
    // The index is the channel id itself, so getHeldChannelIndices returns ids and not positions
    // within the group.
    std::uint32_t getIndex() const { return getChannelId(); }
    bool isHeld() const { return held; }
    // Sets a flag and nothing more. The leader's list changes only through addHeldChannel and
    // removeHeldChannel, so the caller has to keep the two in step.
    void setHeld(bool isHeld) { held = isHeld; }
    std::uint32_t getGroupId() const { return groupId; }
    void setGroupId(std::uint32_t id) { groupId = id; }
    bool hasPendingLayout() const { return pendingLayout; }

    void resized() override;
    void layoutCharts();
    void layoutFrequencyChart();
    void layoutImpulseChart();
    void applyPendingLayout();

    void updateChartData() override;
    void clearChartData();
    void showMeasurementCurves();
    void refreshDataState();
    /** Corrects a stored configuration to the data this channel holds. */
    void adjustControlsConfig(chart::ChartControlsConfig& config) const;
    void applyControlsConfigs(const chart::ChartControlsConfig& frequency, const chart::ChartControlsConfig& impulse);
    void applyControlsConfig(const chart::ChartControlsConfig& config, bool frequency);
    void syncSeriesState(chart::BaseSeries kind, chart::State state);
    void syncZoom(chart::SSystemRange range, chart::Action action, bool frequency);
    void destroyCharts();

    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    // Passes the drop on untested. ChannelButton raises the same signal for drops on the button,
    // but only after checking the source and its group.
    void itemDropped(const SourceDetails& details) override { channelDropped(details); }

protected:
    // Runs after heldChannelAdded or heldChannelRemoved; in both hooks the list already has its
    // new content.
    void heldChannelsChanged() override;
    void heldChannelAdded(std::shared_ptr<Channel> member) override;
    void heldChannelRemoved(std::shared_ptr<Channel> member) override;
    void stateChanged(const std::int32_t&) override { }
    bool acceptState(const std::int32_t& newState) override;

private:
    void createCharts();
    /** Ascending measurement ids of the data proxy. */
    static std::vector<unsigned> measurementIds();
    static halvo::IDataProvider<float>* curveOf(Curves& curves, std::uint32_t id);
    halvo::IDataProvider<float>* shown(Provider which) const
    {
        return hasDataFlags[which] ? getProvider(which) : nullptr;
    }

    bool pendingLayout = false;
    bool updating = false;
    bool noEq;
    bool held = false;
    std::uint32_t groupId = 0;
    std::shared_ptr<ChannelButton> button;
    chart::ChartControlsConfig controlsConfig;
    ChannelsContainer* container = nullptr;
    std::unique_ptr<FilterEditor> frequencyChart;
    std::unique_ptr<ImpulseChart> impulseChart;
    bool chartsMade = false;
    // Declared after the charts and therefore destroyed before them, so these connections are cut
    // before the charts go.
    std::vector<boost::signals2::scoped_connection> chartConnections;
};
