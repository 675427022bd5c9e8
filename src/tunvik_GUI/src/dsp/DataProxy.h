#pragma once
// Between the project document and the pages: the chart curves of every channel with channel
// data, a working copy of each channel's target, the curves of every measurement and the
// channel groups, rebuilt from the document when results arrive or a project is loaded.

#include "dsp/CurveSnapshots.h"
#include "dsp/ExecuteFunctionMessageHandler.h"
#include "dsptoolbox/design/target.h"
#include "model/ChannelDataContainer.h"
#include "model/GroupsHolder.h"
#include "model/HalvoDocument.h"
#include "model/IChartDataReloader.h"
#include "model/MeasurementsHolder.h"
#include "utils/Singleton.h"

#include <boost/signals2/signal.hpp>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <memory>

/** One chart channel: a document channel that has channel data. */
struct ChannelChartData {
    juce::String name;
    std::uint32_t index = 0; // document channel index
    bool isNoEq = false;
    std::shared_ptr<ChannelDataContainer> avgSpectrum; // frequency axis
    std::shared_ptr<ChannelDataContainer> avgImpResp; // time axis
    std::shared_ptr<ChannelDataContainer>
        filterResponse; // mixed-phase FIIR spectrum (dB) at the project rate; frequency axis
    std::shared_ptr<ChannelDataContainer> avgQVSpectrum; // frequency axis
    std::shared_ptr<ChannelDataContainer> avgQVImpResp; // time axis
    halvotoolbox::targetParamS target; // as last stored through the proxy
};

/**
 * No curve reads a vector that a job may free: jobs replace and free the document's vectors
 * on pool threads, and a chart may draw an older curve until it has been told to fetch the
 * new one. Curves over vectors that are replaced in place (quick-validation curves, filter
 * responses, measurements) own a copy taken at the reload; the averaged response and spectrum
 * of the channel data never change in place, so their curves hold the channel data instead.
 * Curves of the chart channels are shared pointers, so a chart can keep one alive across a
 * reload.
 *
 * The project-loading code and the document (a removed measurement, through
 * IChartDataReloader) trigger reloads; the DSP manager posts them through
 * postReloadMeasurements / postUpdateChannel when new results exist.
 *
 * Threading: message thread for everything except the two post operations and the groups
 * (GroupsHolder locks itself; jobs copy the groups). No lock of its own; the document locks
 * its own data.
 */
class DataProxy : public Halvo::Singleton<DataProxy>,
                  public utility::ExecuteFunctionMessageHandler,
                  public GroupsHolder,
                  public MeasurementsHolder,
                  public halvo::IChartDataReloader {
public:
    ~DataProxy() override;

    boost::signals2::signal<void()> dataChanged; // after every reload(): the chart channels may have changed
    boost::signals2::signal<void(std::uint32_t)> channelDataReady; // once per channel after a measurement reload
    boost::signals2::signal<void()> projectReloading; // emitted by the project-loading code before reload()
    boost::signals2::signal<void()> projectReloaded; // emitted by the project-loading code after reload()

    // Curves of the first chart channel with that name; null when none has it.
    std::shared_ptr<ChannelDataContainer> getAvgSpectrum(const juce::String& channelName) const;
    std::shared_ptr<ChannelDataContainer> getAvgImpResp(const juce::String& channelName) const;
    std::shared_ptr<ChannelDataContainer> getFilterSpectrum(const juce::String& channelName) const;
    std::shared_ptr<ChannelDataContainer> getAvgQVSpectrum(const juce::String& channelName) const;
    std::shared_ptr<ChannelDataContainer> getAvgQVImpResp(const juce::String& channelName) const;
    /** The target copy of the first chart channel with that name; null when none. */
    halvotoolbox::targetParamS* getTargetByName(const juce::String& channelName);

    /** Name of a chart channel; empty for an invalid index. */
    juce::String getChannelName(std::uint32_t chartIndex) const;
    /** Target copy of a chart channel; null for an invalid index. */
    halvotoolbox::targetParamS* getTarget(std::uint32_t chartIndex);
    /** False for an invalid index. */
    bool isNoEq(std::uint32_t chartIndex) const;
    std::uint32_t getNumChannels() const { return static_cast<std::uint32_t>(chartChannels.size()); }
    bool isValidChannelIndex(std::uint32_t chartIndex) const { return chartIndex < chartChannels.size(); }
    bool hasChannelIndex(std::uint32_t documentChannel) const;
    bool hasChannelName(const juce::String& channelName) const;
    /** The document's channel count. */
    std::uint32_t getDocumentNumChannels() const;
    bool hasChannelDataChanged() const { return channelDataChanged; }
    void clearChannelDataChanged() { channelDataChanged = false; }
    /** The playback rate read at the last measurement reload (0 before it). */
    std::uint32_t getSampleRate() const { return sampleRate; }

    /**
     * reloadGroups(), then reloadMeasurements(). Message thread; a call from another thread
     * (the document when a worker removes a measurement) is posted to the message thread.
     */
    void reload() override;
    /** One group per document channel, merged by the document's link groups. */
    void reloadGroups();
    /**
     * Rebuilds the measurement curves and the chart channels from the current document and
     * emits channelDataReady for every document channel; without measurements the proxy stays
     * empty and the workflow falls back to the measurements page.
     */
    void reloadMeasurements();
    /** Rebuilds the chart channel of the document channel (or adds it when it has channel data). */
    void updateChannel(std::uint32_t documentChannel);
    /** Drops every chart channel. */
    void clearChannelData();
    /** Marks every channel's filters as stale. */
    void invalidateAllFilters();

    /**
     * Stores t as the chart channel's target copy; when it differs from the copy (isSameTarget),
     * that channel's filters in the document become stale. Invalid indexes are ignored.
     */
    void storeTarget(std::uint32_t chartIndex, const halvotoolbox::targetParamS& t);
    /**
     * Applies an edited target to a document channel: the filters become stale when no target
     * is stored or the stored one (with its full breakpoint list) differs; the stored slopes,
     * corner frequencies and orders are copied into t (the editor cannot change them); t is
     * stored in the document and as the chart channel's copy.
     */
    void applyTarget(std::uint32_t documentChannel, halvotoolbox::targetParamS& t);
    /** Same as applyTarget. */
    void applyTargetForCurve(std::uint32_t documentChannel, halvotoolbox::targetParamS& t);

    /** Posts reloadMeasurements() to the message thread. Any thread. */
    void postReloadMeasurements();
    /** Posts updateChannel(documentChannel) to the message thread. Any thread. */
    void postUpdateChannel(std::uint32_t documentChannel);

protected:
    void groupsChanged() override { }

private:
    friend class Halvo::Singleton<DataProxy>;
    DataProxy();
    /**
     * Follows the DSP manager: new channel data reloads the curves and opens the steps up to
     * the filter-design page, a finished optimisation reloads, a changed channel is rebuilt.
     * The manager keeps its channel-data listeners for its whole life, so they reach whichever
     * proxy exists when they are called, and are added once per manager.
     */
    void followDspManager();

    ChannelChartData* findByName(const juce::String& channelName);
    const ChannelChartData* findByName(const juce::String& channelName) const;
    ChannelChartData* findByIndex(std::uint32_t documentChannel);
    std::shared_ptr<ChannelDataContainer> curveByName(
        const juce::String& channelName, std::shared_ptr<ChannelDataContainer> ChannelChartData::*curve) const;
    /** Builds the five curves of a document channel at the sample-rate member into entry. */
    void buildCurves(ChannelChartData& entry, std::uint32_t documentChannel) const;
    void invalidateFilters(std::uint32_t documentChannel);
    /** Whether the measurement's curves carry the names the document gives its channels now. */
    bool hasCurrentNames(std::uint32_t measurementId, const halvo::HalvoDocument& document) const;

    std::uint32_t sampleRate = 0;
    std::deque<ChannelChartData> chartChannels; // in the order added; references stay valid while entries are added
    bool channelDataChanged = false;
    MeasurementSnapshots snapshots; // what the measurement curves read
    boost::signals2::scoped_connection channelChangedConnection;
};
