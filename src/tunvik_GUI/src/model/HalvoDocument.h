#pragma once
// The project: everything the user set up, measured and designed for one loudspeaker system.

#include "dsptoolbox/design/target.h"
#include "model/ChannelData.h"
#include "model/ChannelFilters.h"
#include "model/ChannelGroupMap.h"
#include "model/ChannelsContainerConfig.h"
#include "model/IChartDataReloader.h"
#include "model/ITopologyDevice.h"
#include "model/MultiChannelMeasurement.h"

#include <juce_core/juce_core.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::serialization {
class access;
}

namespace halvo {

class IProgressCallback;

/**
 * The project document. Exactly one is current at a time; HalvoFileManager owns it, and every
 * caller that obtains it from the file manager holds its own reference while it works, so a
 * document replaced meanwhile dies only when its last user lets go.
 *
 * Operations that change project content set the modified flag; only setModified(false) and a
 * successful save clear it.
 *
 * Threading: the message thread (pages), the measurement manager's threads and the DSP job
 * threads all use the document. Every table accessor, every text or list accessor and setter
 * and every table mutation holds the document's one re-entrant lock for its body; scalar values
 * are atomic. Records (measurements, channel data, filters) are handed out as reference-counted
 * pointers: a job keeps the pointer, never a plain one, across calls. Table reads return
 * copies. A caller may take getLock() to make several calls one step.
 */
/** The most channels a project may hold (the most output channels of a device). */
inline constexpr std::uint32_t maxProjectChannels = 128;

class HalvoDocument : public juce::FileBasedDocument, public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<HalvoDocument>;

    /** Information of one output channel. */
    struct target_info_type {
        std::string name; // UTF-8, shown to the user
        std::uint32_t output = 0; // device output the channel is mapped to
        float attenuation = 0.0f; // dB
        bool isSubwoofer = false;
        bool isNoEq = false; // class version 1 on
    };

    /** Sample rate (Hz) -> the device's parameters of a topology at that rate (keys ignore case). */
    using TopologyRates = std::map<std::uint32_t, juce::StringPairArray>;
    /** Topology name (UTF-8 bytes) -> its rates. */
    using TopologyTable = std::map<std::string, TopologyRates>;
    using ChannelFiltersMap = std::map<std::uint32_t, ChannelFilters::Ptr>;

    /** Title "HalvoProject_1", all rates and the channel count 0, microphone channel 1, room type 1, nothing else. */
    HalvoDocument();
    /** Runs clearAll(); records still referenced elsewhere survive the document. */
    ~HalvoDocument() override;

    // Project files (ProjectLoadSave.cpp)
    /**
     * Fills this (new) document from a project file: zlib-compressed or plain XML archive.
     * Reports the share of the file read to progress (may be null), which may cancel by
     * throwing TaskCancelledException. Failures: "File not found : '<path>'", "Load error : …"
     * ("Load error : Loading was cancelled"). Members the file does not hold keep their values;
     * after a failure the document holds what was read before it, so callers load into a new
     * document and drop it on failure. Any one thread; takes no lock.
     */
    juce::Result loadWithProgress(const juce::File& file, IProgressCallback* progress);
    /**
     * Writes this document as a zlib-compressed project file through a temporary file beside
     * the target, which replaces the target only when complete; clears the modified flag on
     * success. Holds the document's lock throughout. With a progress callback the archive is
     * produced twice (first only counted) so that the fractions end at exactly 1. Failures:
     * "File not found : '<target path>'" (no folder), "Save error : no file can be written in
     * '<folder>' (<the system's reason>)" (permission, read-only file system, disk full), "Save error : …"
     * ("Save error : Saving was cancelled"); the target and the modified flag are then unchanged.
     */
    juce::Result saveWithProgress(const juce::File& file, IProgressCallback* progress);

    // juce::FileBasedDocument
    juce::String getDocumentTitle() override;
    /** loadWithProgress without progress and without the post-load repair (fixUpAfterLoad). */
    juce::Result loadDocument(const juce::File& file) override;
    /** saveWithProgress without progress. */
    juce::Result saveDocument(const juce::File& file) override;
    /** No last-document memory: an empty file. */
    juce::File getLastDocumentOpened() override { return {}; }
    void setLastDocumentOpened(const juce::File&) override { }

    /** The document's lock, for callers that need several calls as one step. */
    const juce::CriticalSection& getLock() const { return lock; }

    // Scalars
    std::uint32_t getNumChannels() const { return channels.load(); }
    std::uint32_t getPlaybackSampleRate() const { return srPlay.load(); }
    std::uint32_t getCaptureSampleRate() const { return srCapture.load(); }
    std::uint32_t getRecordChannel() const { return recChannel.load(); }
    std::int32_t getRoomType() const { return roomType.load(); }
    bool isCustomSystem() const { return customSystem.load(); }
    bool isGainDelayInFilter() const { return gainDelayInFilter.load(); }
    bool isModified() const { return modified.load(); }

    /** A count of 0 is ignored. Modified when the count changes. */
    void setNumChannels(std::uint32_t count);
    /** No check of the rate. Modified when it changes. */
    void setPlaybackSampleRate(std::uint32_t rate);
    /** Only 44100, 48000, 88200 and 96000 are stored; other rates are ignored. Modified when it changes. */
    void setCaptureSampleRate(std::uint32_t rate);
    void setRecordChannel(std::uint32_t channelSelection);
    /** Returns whether the room type changed (and so set the modified flag). */
    bool setRoomType(std::int32_t type);
    void setCustomSystem(bool isCustom);
    /** Leaves the modified flag alone. */
    void setGainDelayInFilter(bool inFilter);
    /** The only way, beside a successful save, to clear the flag. */
    void setModified(bool isModified) { modified.store(isModified); }

    // Texts and lists (copies, under the lock)
    juce::String getPlaybackDeviceName() const;
    juce::String getRecordDeviceName() const;
    /** Stores the text with every '<', '>' and '&' replaced by '_'; always sets the modified flag. */
    void setTitle(const juce::String& text);
    void setPlaybackDeviceName(const juce::String& name);
    void setRecordDeviceName(const juce::String& name);
    std::vector<std::uint32_t> getDeletedMicIds() const;
    /** Takes the list over; leaves the modified flag alone. */
    void setDeletedMicIds(std::vector<std::uint32_t> ids);
    std::vector<halvotoolbox::targetBreakPointS> getMicCalPoints() const;
    juce::File getMicCalFile() const;
    /** Copies the points and the file; always sets the modified flag. */
    void setMicCalibration(const std::vector<halvotoolbox::targetBreakPointS>& points, const juce::File& file);
    /** Empties the points and forgets the file; modified when points were present. */
    void clearMicCalibration();
    std::vector<std::uint32_t> getFilterSampleRates() const;
    /**
     * Modified when the list differs in length or any element (order matters); returns the flag.
     * With the simplified filter design the standard rates are kept, whatever is given.
     */
    bool setFilterSampleRates(const std::vector<std::uint32_t>& rates);
    /** Removes every rate not in `allowed`, keeping the order; leaves the modified flag alone. */
    void pruneFilterSampleRates(const std::vector<std::uint32_t>& allowed);
    /**
     * The rates at which filters are designed: each filter rate divided by the "FIIR"
     * topology's "SubSampling" at that rate (when present and at least 1), halved while above
     * 96000; distinct and ascending.
     */
    std::vector<std::uint32_t> getDesignSampleRates() const;
    /** Stamps the current local date ("%d-%m-%Y") and time ("%H:%M:%S"); sets the modified flag. */
    void updateFilterCreationTime();
    /** The stamp of the last filter design; empty before the first. */
    juce::String getFilterCreationDate() const;
    juce::String getFilterCreationTime() const;

    /**
     * The filter file of this document as a new tree, stamped with the document's own filter
     * creation date and time (the current ones when it has none). topology, includeMeasurement
     * and channelNumberBase as the free exportFilterFile (model/FilterFileExport.h) takes them.
     * Null only in measurement mode without a measurement 0. Any thread; reads under the lock.
     */
    std::unique_ptr<juce::XmlElement> exportFilterFile(
        const juce::String& topology, bool includeMeasurement, std::int32_t channelNumberBase);

    // Channel groups (1-based channel numbers) and channel-strip state
    /** The link groups; filled with makeDefaultChannelGroups(channel count) when empty and channels exist. */
    ChannelGroupMap getChannelGroups();
    /** Replaces the link groups; leaves the modified flag alone (they are derived, not saved). */
    void setChannelGroups(const ChannelGroupMap& groups);
    ChannelsContainerConfig getChannelsContainerConfig() const;
    void setChannelsContainerConfig(const ChannelsContainerConfig& config);

    // Channel information
    /** True when any channel has information. */
    bool hasChannelInfo() const;
    /** The channel's device output; -1 without information. */
    std::int32_t getChannelOutput(std::uint32_t channel) const;
    /** Empty without information. */
    juce::String getChannelName(std::uint32_t channel) const;
    /** dB; 0 without information. */
    float getChannelAttenuation(std::uint32_t channel) const;
    bool isSubwoofer(std::uint32_t channel) const;
    bool isNoEq(std::uint32_t channel) const;
    /** Modified when the table was not empty. */
    void clearChannelInfo();
    /** Always modified; creates the entry; stores the output and, when not empty, the name. */
    void setChannelInfo(std::uint32_t channel, std::uint32_t output, const juce::String& name);
    /** Only for a channel with information; modified when the value differs (NaN always differs). */
    void setChannelAttenuation(std::uint32_t channel, float attenuationDb);
    void setSubwoofer(std::uint32_t channel, bool isSub);
    void setNoEq(std::uint32_t channel, bool noEq);

    // Targets
    /** A copy of the channel's target; nullopt when it has none. */
    std::optional<halvotoolbox::targetParamS> findChannelTarget(std::uint32_t channel) const;
    /** Stores a full copy; always modified. */
    void setChannelTarget(std::uint32_t channel, const halvotoolbox::targetParamS& target);

    // Channel data and filters
    /** Null when the channel has no data. */
    ChannelData::Ptr getChannelData(std::uint32_t channel) const;
    /** Always modified; stores (a reference to) the data, releasing what it replaces. */
    void setChannelData(ChannelData* data, std::uint32_t channel);
    /** Always modified (also when nothing is there). */
    void removeChannelData(std::uint32_t channel);
    /** Never null: a channel without filters first gets a new empty set. Leaves the modified flag alone. */
    ChannelFilters::Ptr getChannelFilters(std::uint32_t channel);
    /** Copy of the table (the filter sets are shared). */
    ChannelFiltersMap getAllChannelFilters() const;
    /** Modified when the table was not empty. */
    void removeChannelFilters(std::uint32_t channel);
    /** removeChannelFilters for every channel below the channel count, each step under the lock. */
    void clearChannelFilters();
    /** Whether a channel has a mixed- or minimum-phase FIIR at the lowest design rate (creates empty sets). */
    bool hasFilters();

    // Measurements
    /** Always modified; replaces a measurement of the same id. */
    void setMeasurement(MultiChannelMeasurement::Ptr measurement, std::uint32_t id);
    /** Null when absent. */
    MultiChannelMeasurement::Ptr getMeasurement(std::uint32_t id) const;
    std::vector<std::uint32_t> getMeasurementIds() const;
    bool hasMeasurements() const;
    /**
     * Always modified. When the id exists, erases it and, still under the lock, asks the
     * registered chart-data reloader to rebuild. Returns whether the id existed.
     */
    bool removeMeasurement(std::uint32_t id);
    /** Frees the quick-validation responses of every channel measurement and channel data. */
    void clearQVData();

    // Topology
    bool hasTopology(const juce::String& name) const;
    /** -1 when the name or the rate has no entry; the default when the rate's set lacks the key. */
    std::int32_t getTopologyIntValue(
        const juce::String& name, std::uint32_t rate, const juce::String& key, std::int32_t defaultValue) const;
    /**
     * Rebuilds the topology table and the filter sample rates from the device's answers for
     * "FIIR" and "FIR" at every standard rate. Message thread; the device may block (the
     * document is not locked meanwhile). Problems are logged, and a wrong answer is shown in
     * a modal warning box titled "Topology information error".
     */
    void queryTopologyInformation(ITopologyDevice& device);
    /** Adds the default "FIIR" topology for every standard rate unless "FIIR" exists. */
    void createDefaultTopology();
    /**
     * After a load: throws std::runtime_error when the channel count exceeds maxProjectChannels,
     * a channel record lies beyond a count other than 0 (channels never set), or a measurement
     * claims more than maxProjectChannels.
     */
    void checkLoadedChannelCounts() const;

    // Whole document
    /** Empties targets, measurements, channel data, filters and channel information; resets the channel strip. */
    void clearAll();
    /**
     * After a load: repairs the playback rate from channel 0's spectrum length, orders
     * single-channel strip groups and, with the simplified filter design, puts the standard
     * filter rates in place (a change to save); true when the rate did not fit the stored spectra.
     */
    bool fixUpAfterLoad();

    /**
     * What the last load of this document changed so that the program can use the values
     * (an order outside what target curve files allow, set to the nearest allowed one), one
     * line each, for the load report; empty after a load that changed nothing. Any thread.
     */
    juce::StringArray getLoadMessages() const;

    /**
     * Registers the process-wide chart-data reloader (null removes it). The reloader must
     * unregister before it is destroyed.
     */
    static void setChartDataReloader(IChartDataReloader* reloader);

private:
    friend class boost::serialization::access;
    /** The project-archive form (ProjectArchive.cpp): elements in order, older class versions on load. */
    template <class Archive> void serialize(Archive& ar, unsigned int version);

    /** Stores value in the channel's information when it has an entry; modified when it differs. */
    template <typename T> void updateChannelInfo(std::uint32_t channel, T target_info_type::*field, T value);

    juce::CriticalSection lock; // declared first: the members below are guarded by it
    ChannelsContainerConfig channelconfig;
    std::atomic<bool> modified {false};
    juce::String title;
    juce::String filterCreationDate;
    juce::String filterCreationTime;
    std::atomic<std::uint32_t> srPlay {0};
    std::atomic<std::uint32_t> srCapture {0};
    std::atomic<std::uint32_t> channels {0};
    std::atomic<std::uint32_t> recChannel {1};
    std::atomic<std::int32_t> roomType {1};
    std::atomic<bool> customSystem {false};
    std::vector<std::uint32_t> deletedMicIds;
    juce::String record;
    juce::String playback;
    std::vector<halvotoolbox::targetBreakPointS> miccalpoints;
    juce::File miccalfile;
    std::map<std::uint32_t, MultiChannelMeasurement::Ptr> measurements;
    std::map<std::uint32_t, ChannelData::Ptr> chdata;
    ChannelFiltersMap chfilters;
    std::map<std::uint32_t, halvotoolbox::targetParamS> chtargets;
    std::map<std::uint32_t, target_info_type> chinfomap;
    TopologyTable topology;
    std::atomic<bool> gainDelayInFilter {false};
    std::vector<std::uint32_t> filterSampleRates;
    ChannelGroupMap channelGroups; // not saved
    mutable std::atomic<bool> subSamplingWarned {false}; // not saved
    juce::StringArray loadMessages; // not saved
};

/** The default link groups (1-based channel numbers) for a channel count; none for most counts. */
ChannelGroupMap makeDefaultChannelGroups(std::uint32_t channelCount);

} // namespace halvo
