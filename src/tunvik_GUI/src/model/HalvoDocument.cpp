/*
 * Holds the state of one project: device names, rates, channel information, targets, filters,
 * measurements and the device's topology table. One re-entrant lock guards the containers and
 * texts, while simple scalars are atomics. Getters hand out copies or counted references, so
 * callers can work on after the lock is released. queryTopologyInformation or
 * createDefaultTopology fills the topology table, and getDesignSampleRates combines it with the
 * filter rates to find the rates at which filters are designed. fixUpAfterLoad runs on loaded
 * content and brings its rates and strip groups into line.
 */
#include "model/HalvoDocument.h"

#include "dsptoolbox/primitives/htb_primitives.h"
#include "model/CoreServices.h"
#include "model/StandardSampleRates.h"
#include "utils/FeatureKeys.h"
#include "utils/KeyValuePairs.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

using namespace halvotoolbox;

namespace halvo {

namespace {

// One pointer for the whole process, shared by all documents and not owned. The atomic covers only
// the pointer, so whoever registers an object has to set null or another object before destroying
// it.
std::atomic<IChartDataReloader*> chartDataReloader {nullptr};

/** The value of key in a device's pairs, compared without regard to case. */
const juce::String* findPairValue(const juce::StringPairArray& pairs, const juce::String& key)
{
    // The result points into the given pairs and is valid only while they live unchanged, so
    // callers that pass the document's table keep its lock while they use it.
    const auto& keys = pairs.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase(key))
            return &pairs.getAllValues().getReference(i);
    return nullptr;
}

/** Spectrum length for a playback rate: nextFftSize(rate / resolution) / 2 + 1. Requires resolutionHz > 0. */
std::int32_t spectrumLengthFor(std::uint32_t rate, double resolutionHz)
{
    // The cap keeps the conversion to a 32-bit integer defined: 48000 Hz at 1 Hz gives 48000, but
    // at 0.000001 Hz it would give 48000000000. A real FFT of N points has N / 2 + 1 distinct
    // bins, which is where the length comes from.
    const double n = static_cast<double>(static_cast<float>(rate)) / resolutionHz;
    return nextFftSize(static_cast<std::int32_t>(std::min(n, 2147483647.0))) / 2 + 1;
}

/** The analysis resolution from the settings; a value that cannot divide (0, negative, NaN) falls back to 1 Hz. */
double spectrumResolutionHz()
{
    const double resolutionHz = model::settingDouble("ApproxPowerSpectrumResolHz", 1.0);
    // NaN fails the first comparison and infinity the second check; an infinite resolution would
    // otherwise ask for an FFT of size 0.
    if (resolutionHz > 0.0 && std::isfinite(resolutionHz))
        return resolutionHz;
    HALVO_LOG(halvo::log::Warning,
        "Setting \"ApproxPowerSpectrumResolHz\" is " + juce::String(resolutionHz)
            + ", which is not a positive number of Hz; using 1 Hz");
    return 1.0;
}

} // namespace

ChannelGroupMap makeDefaultChannelGroups(std::uint32_t channelCount)
{
    // The numbers count from 1 and the keys run from 0 without gaps, as GroupsHolder::initGroups
    // expects. With 3 channels the third stays unlinked, with 6 channels 3 and 4 do, and a count
    // that is not listed, such as 4, gives no links at all.
    switch (channelCount) {
    case 1:
        return {{0, {1}}};
    case 2:
    case 3:
        return {{0, {1, 2}}};
    case 6:
        return {{0, {1, 2}}, {1, {5, 6}}};
    case 8:
        return {{0, {1, 2}}, {1, {5, 6}}, {2, {7, 8}}};
    default:
        return {};
    }
}

HalvoDocument::HalvoDocument()
    : juce::FileBasedDocument("hprj", "*.hprj", "Choose file to open...", "Save file as..."),
      title(model::featureText("2817d791211aad91", "HalvoProject_1")),
      channelGroups(makeDefaultChannelGroups(0))
{
}

HalvoDocument::~HalvoDocument()
{
    clearAll();
}

juce::String HalvoDocument::getDocumentTitle()
{
    const juce::ScopedLock sl(lock);
    return title;
}

// ---------------------------------------------------------------------------------------------
// Scalars

void HalvoDocument::setNumChannels(std::uint32_t count)
{
    // A count of 0 is ignored and the old one stays. The exchange stores and compares in one step,
    // so a change made by another thread in between cannot be missed.
    if (count != 0 && channels.exchange(count) != count)
        modified = true;
}

void HalvoDocument::setPlaybackSampleRate(std::uint32_t rate)
{
    if (srPlay.exchange(rate) != rate)
        modified = true;
}

void HalvoDocument::setCaptureSampleRate(std::uint32_t rate)
{
    // An unsupported capture rate is ignored without a message and the old one stays; the playback
    // setter takes any rate.
    if (!isSupportedSampleRate(static_cast<std::int32_t>(rate)))
        return;
    if (srCapture.exchange(rate) != rate)
        modified = true;
}

void HalvoDocument::setRecordChannel(std::uint32_t channelSelection)
{
    if (recChannel.exchange(channelSelection) != channelSelection)
        modified = true;
}

bool HalvoDocument::setRoomType(std::int32_t type)
{
    // The result tells the caller whether the type really changed.
    if (roomType.exchange(type) == type)
        return false;
    modified = true;
    return true;
}

void HalvoDocument::setCustomSystem(bool isCustom)
{
    if (customSystem.exchange(isCustom) != isCustom)
        modified = true;
}

void HalvoDocument::setGainDelayInFilter(bool inFilter)
{
    gainDelayInFilter = inFilter;
}

// ---------------------------------------------------------------------------------------------
// Texts and lists

juce::String HalvoDocument::getPlaybackDeviceName() const
{
    const juce::ScopedLock sl(lock);
    return playback;
}

juce::String HalvoDocument::getRecordDeviceName() const
{
    const juce::ScopedLock sl(lock);
    return record;
}

void HalvoDocument::setTitle(const juce::String& text)
{
    // The title ends up in XML text; these characters would need escaping there.
    const auto cleaned = text.replaceCharacters("<>&", "___");
    // Each of the three characters becomes one underscore, so "A<B>&C" is stored as "A_B__C". The
    // cleaning needs no shared state and is done before the lock is taken.
    const juce::ScopedLock sl(lock);
    title = cleaned;
    modified = true;
}

void HalvoDocument::setPlaybackDeviceName(const juce::String& name)
{
    const juce::ScopedLock sl(lock);
    if (playback != name) {
        playback = name;
        modified = true;
    }
}

void HalvoDocument::setRecordDeviceName(const juce::String& name)
{
    const juce::ScopedLock sl(lock);
    if (record != name) {
        record = name;
        modified = true;
    }
}

std::vector<std::uint32_t> HalvoDocument::getDeletedMicIds() const
{
    const juce::ScopedLock sl(lock);
    return deletedMicIds;
}

void HalvoDocument::setDeletedMicIds(std::vector<std::uint32_t> ids)
{
    const juce::ScopedLock sl(lock);
    deletedMicIds = std::move(ids);
}

std::vector<halvotoolbox::targetBreakPointS> HalvoDocument::getMicCalPoints() const
{
    const juce::ScopedLock sl(lock);
    return miccalpoints;
}

juce::File HalvoDocument::getMicCalFile() const
{
    const juce::ScopedLock sl(lock);
    return miccalfile;
}

void HalvoDocument::setMicCalibration(
    const std::vector<halvotoolbox::targetBreakPointS>& points, const juce::File& file)
{
    const juce::ScopedLock sl(lock);
    if (&points != &miccalpoints)
        miccalpoints = points;
    miccalfile = file;
    modified = true;
}

void HalvoDocument::clearMicCalibration()
{
    const juce::ScopedLock sl(lock);
    // The file is reset in any case, but only dropping real points counts as a change to the
    // project.
    const bool hadPoints = !miccalpoints.empty();
    miccalpoints.clear();
    miccalfile = juce::File();
    if (hadPoints)
        modified = true;
}

std::vector<std::uint32_t> HalvoDocument::getFilterSampleRates() const
{
    const juce::ScopedLock sl(lock);
    return filterSampleRates;
}

namespace {

/**
 * The rates filters are made for: with the simplified filter design always the standard
 * rates, whatever the set-up, the device's topology or a loaded project names, since that
 * design offers no choice of rates.
 */
std::vector<std::uint32_t> filterRatesFor(const std::vector<std::uint32_t>& asked)
{
    if (model::featureInt(features::simplifiedFilterDesign, 0) != 0)
        return getStandardSampleRates();
    return asked;
}

} // namespace

bool HalvoDocument::setFilterSampleRates(const std::vector<std::uint32_t>& rates)
{
    // With the simplified filter design the given rates are replaced here, so the stored list can
    // differ from the one passed in.
    auto kept = filterRatesFor(rates);
    const juce::ScopedLock sl(lock);
    if (kept != filterSampleRates)
        modified = true;
    filterSampleRates = std::move(kept);
    // This is the modified flag of the whole document, so it is also true when an earlier change
    // set it and the rates stayed the same.
    return modified;
}

void HalvoDocument::pruneFilterSampleRates(const std::vector<std::uint32_t>& allowed)
{
    const juce::ScopedLock sl(lock);
    // Rates are only taken out, never added, and the order of the rest stays. An empty list of
    // allowed rates leaves no filter rates.
    std::erase_if(filterSampleRates,
        [&](std::uint32_t rate) { return std::find(allowed.begin(), allowed.end(), rate) == allowed.end(); });
}

std::vector<std::uint32_t> HalvoDocument::getDesignSampleRates() const
{
    const juce::ScopedLock sl(lock);
    // Filter rates 44100, 48000, 96000 and 192000 without sub-sampling give 44100, 48000 and
    // 96000, as 192000 is halved onto a rate already present. With SubSampling 4 at 192000 the
    // result for that rate is 48000, also a duplicate.
    const auto fiir = topology.find("FIIR");
    std::vector<std::uint32_t> result;
    for (std::uint32_t rate : filterSampleRates) {
        if (fiir != topology.end()) {
            if (const auto entry = fiir->second.find(rate); entry != fiir->second.end()) {
                // When the topology, the rate or the key is missing, the rate goes on undivided to
                // the limit below.
                if (const auto* text = findPairValue(entry->second, "SubSampling")) {
                    // The device reports this value; anything below 1 (which includes a text
                    // that is not a number) cannot divide the rate and counts as absent.
                    const int factor = text->getIntValue();
                    if (factor >= 1) {
                        // rate is a copy made by the loop, so the stored filter rates are not
                        // changed by the division.
                        rate /= static_cast<std::uint32_t>(factor);
                    } else if (!subSamplingWarned.exchange(true)) {
                        // The flag limits this to one warning for each topology table, since this
                        // method can be called often; queryTopologyInformation clears it again.
                        HALVO_LOG(halvo::log::Warning,
                            "Ignoring \"SubSampling\" value '" + *text + "' of the FIIR topology at "
                                + juce::String(rate) + " Hz: it must be a whole number of at least 1");
                    }
                }
            }
        }
        // The limit also applies after a division: 384000 with factor 2 becomes 192000 and then
        // 96000.
        while (rate > 96000)
            rate >>= 1;
        if (std::find(result.begin(), result.end(), rate) == result.end())
            result.push_back(rate);
    }
    // Ascending order matters to hasFilters, which takes the first entry as the lowest design
    // rate.
    std::sort(result.begin(), result.end());
    return result;
}

void HalvoDocument::updateFilterCreationTime()
{
    const juce::ScopedLock sl(lock);
    modified = true;
    // The formats are the same as those exportFilterFile uses for the current time, so a file
    // looks alike with either stamp.
    filterCreationDate = juce::Time::getCurrentTime().formatted("%d-%m-%Y");
    filterCreationTime = juce::Time::getCurrentTime().formatted("%H:%M:%S");
}

juce::String HalvoDocument::getFilterCreationDate() const
{
    const juce::ScopedLock sl(lock);
    return filterCreationDate;
}

juce::String HalvoDocument::getFilterCreationTime() const
{
    const juce::ScopedLock sl(lock);
    return filterCreationTime;
}

// ---------------------------------------------------------------------------------------------
// Channel groups and channel-strip state

ChannelGroupMap HalvoDocument::getChannelGroups()
{
    const juce::ScopedLock sl(lock);
    // The defaults depend on the channel count, which is not known at construction, so they are
    // filled in on the first request. An empty map set through setChannelGroups is therefore
    // replaced by the defaults as well. For a count without defaults the map stays empty.
    if (channelGroups.empty() && channels.load() != 0)
        channelGroups = makeDefaultChannelGroups(channels.load());
    return channelGroups;
}

void HalvoDocument::setChannelGroups(const ChannelGroupMap& groups)
{
    const juce::ScopedLock sl(lock);
    if (&groups != &channelGroups)
        channelGroups = groups;
}

ChannelsContainerConfig HalvoDocument::getChannelsContainerConfig() const
{
    const juce::ScopedLock sl(lock);
    return channelconfig;
}

void HalvoDocument::setChannelsContainerConfig(const ChannelsContainerConfig& config)
{
    const juce::ScopedLock sl(lock);
    if (&config != &channelconfig)
        channelconfig = config;
}

// ---------------------------------------------------------------------------------------------
// Channel information

bool HalvoDocument::hasChannelInfo() const
{
    const juce::ScopedLock sl(lock);
    return !chinfomap.empty();
}

std::int32_t HalvoDocument::getChannelOutput(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    const auto it = chinfomap.find(channel);
    // -1 stands for a channel without information, which keeps it apart from the valid output 0.
    return it != chinfomap.end() ? static_cast<std::int32_t>(it->second.output) : -1;
}

juce::String HalvoDocument::getChannelName(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    const auto it = chinfomap.find(channel);
    return it != chinfomap.end() ? halvo::lenientUtf8ToString(it->second.name) : juce::String();
}

float HalvoDocument::getChannelAttenuation(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    const auto it = chinfomap.find(channel);
    return it != chinfomap.end() ? it->second.attenuation : 0.0f;
}

bool HalvoDocument::isSubwoofer(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    const auto it = chinfomap.find(channel);
    return it != chinfomap.end() && it->second.isSubwoofer;
}

bool HalvoDocument::isNoEq(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    const auto it = chinfomap.find(channel);
    return it != chinfomap.end() && it->second.isNoEq;
}

void HalvoDocument::clearChannelInfo()
{
    const juce::ScopedLock sl(lock);
    if (!chinfomap.empty())
        modified = true;
    chinfomap.clear();
}

void HalvoDocument::setChannelInfo(std::uint32_t channel, std::uint32_t output, const juce::String& name)
{
    const juce::ScopedLock sl(lock);
    modified = true;
    // Creates the entry when the channel has none. The attenuation, subwoofer and no-EQ setters do
    // not, so this call has to come before them.
    auto& info = chinfomap[channel];
    info.output = output;
    // An empty name keeps the earlier one, so a caller can change the output alone.
    if (name.isNotEmpty())
        info.name = name.toStdString();
}

template <typename T> void HalvoDocument::updateChannelInfo(std::uint32_t channel, T target_info_type::*field, T value)
{
    const juce::ScopedLock sl(lock);
    // A value for a channel without information is dropped; creating an entry here would invent an
    // output for it.
    const auto it = chinfomap.find(channel);
    if (it == chinfomap.end())
        return;
    if (!(it->second.*field == value)) // a NaN attenuation always counts as a change
        modified = true;
    it->second.*field = value;
}

void HalvoDocument::setChannelAttenuation(std::uint32_t channel, float attenuationDb)
{
    updateChannelInfo(channel, &target_info_type::attenuation, attenuationDb);
}

void HalvoDocument::setSubwoofer(std::uint32_t channel, bool isSub)
{
    updateChannelInfo(channel, &target_info_type::isSubwoofer, isSub);
}

void HalvoDocument::setNoEq(std::uint32_t channel, bool noEq)
{
    updateChannelInfo(channel, &target_info_type::isNoEq, noEq);
}

// ---------------------------------------------------------------------------------------------
// Targets

std::optional<halvotoolbox::targetParamS> HalvoDocument::findChannelTarget(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    const auto it = chtargets.find(channel);
    if (it == chtargets.end())
        return std::nullopt;
    // The caller gets a copy, so it can keep using the target after the lock is released and does
    // not see later changes.
    return it->second;
}

void HalvoDocument::setChannelTarget(std::uint32_t channel, const halvotoolbox::targetParamS& target)
{
    const juce::ScopedLock sl(lock);
    modified = true;
    auto& stored = chtargets[channel];
    if (&stored != &target)
        stored = target;
}

// ---------------------------------------------------------------------------------------------
// Channel data and filters

ChannelData::Ptr HalvoDocument::getChannelData(std::uint32_t channel) const
{
    const juce::ScopedLock sl(lock);
    const auto it = chdata.find(channel);
    return it != chdata.end() ? it->second : nullptr;
}

void HalvoDocument::setChannelData(ChannelData* data, std::uint32_t channel)
{
    // Declared outside the locked block so that the old record, when this was its last reference,
    // is destroyed after the lock is released. It also keeps the record alive when the same one is
    // set again, until the slot holds its reference once more.
    ChannelData::Ptr replaced;
    {
        const juce::ScopedLock sl(lock);
        modified = true;
        auto& slot = chdata[channel];
        replaced = std::move(slot);
        slot = data;
    }
}

void HalvoDocument::removeChannelData(std::uint32_t channel)
{
    const juce::ScopedLock sl(lock);
    modified = true;
    chdata.erase(channel);
}

ChannelFilters::Ptr HalvoDocument::getChannelFilters(std::uint32_t channel)
{
    const juce::ScopedLock sl(lock);
    // The entry is created on demand, so the result is never null, but each call for a new channel
    // adds to the map. Code that must not change the document uses getAllChannelFilters.
    auto& slot = chfilters[channel];
    if (slot == nullptr)
        slot = new ChannelFilters();
    return slot;
}

HalvoDocument::ChannelFiltersMap HalvoDocument::getAllChannelFilters() const
{
    const juce::ScopedLock sl(lock);
    // The copied map shares the filter records with the document: entries removed later stay alive
    // for the caller, but changes inside a record are visible to both.
    return chfilters;
}

void HalvoDocument::removeChannelFilters(std::uint32_t channel)
{
    const juce::ScopedLock sl(lock);
    if (!chfilters.empty())
        modified = true;
    chfilters.erase(channel);
}

void HalvoDocument::clearChannelFilters()
{
    // Only the indices below the current channel count are removed, so this has to run before the
    // count is lowered if the filters of the dropped channels are to go too.
    const std::uint32_t count = channels.load();
    for (std::uint32_t c = 0; c < count; ++c)
        removeChannelFilters(c);
}

bool HalvoDocument::hasFilters()
{
    const juce::ScopedLock sl(lock);
    const auto rates = getDesignSampleRates();
    if (rates.empty())
        return false;
    // The lowest design rate stands for all of them, and only FIIR filters are looked at: a
    // channel that has nothing but FIR filters does not count.
    const std::uint32_t rate = rates.front();
    const std::uint32_t count = channels.load();
    for (std::uint32_t c = 0; c < count; ++c) {
        // This adds an empty record for a channel without one, which is why the query is not
        // const.
        const auto filters = getChannelFilters(c);
        if (filters->getMixedPhaseFiir(rate) != nullptr || filters->getMinPhaseFiir(rate) != nullptr)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Measurements

void HalvoDocument::setMeasurement(MultiChannelMeasurement::Ptr measurement, std::uint32_t id)
{
    {
        const juce::ScopedLock sl(lock);
        modified = true;
        // The index operator creates an empty slot for a new id, so the swap handles inserting and
        // replacing alike.
        std::swap(measurements[id], measurement);
    }
    // `measurement` now holds the replaced one, released here outside the lock.
}

MultiChannelMeasurement::Ptr HalvoDocument::getMeasurement(std::uint32_t id) const
{
    const juce::ScopedLock sl(lock);
    const auto it = measurements.find(id);
    return it != measurements.end() ? it->second : nullptr;
}

std::vector<std::uint32_t> HalvoDocument::getMeasurementIds() const
{
    const juce::ScopedLock sl(lock);
    return getMapKeys(measurements);
}

bool HalvoDocument::hasMeasurements() const
{
    const juce::ScopedLock sl(lock);
    return !measurements.empty();
}

bool HalvoDocument::removeMeasurement(std::uint32_t id)
{
    // Declared before the lock: locals are destroyed in reverse order, so the lock is released
    // before the measurement is.
    MultiChannelMeasurement::Ptr removed;
    const juce::ScopedLock sl(lock);
    modified = true;
    const auto it = measurements.find(id);
    if (it == measurements.end())
        return false;
    removed = std::move(it->second);
    measurements.erase(it);
    // The reloader runs after the entry is gone, so it sees the new state. The lock is still held:
    // it may call the document on this thread, but must not wait for another thread that needs the
    // lock.
    if (auto* reloader = chartDataReloader.load())
        reloader->reload();
    return true;
}

void HalvoDocument::clearQVData()
{
    const std::uint32_t count = channels.load();
    // The records are cleared without the document's lock, so other threads are not held up by the
    // loop. The price is that the ids are only a snapshot.
    for (const auto id : getMeasurementIds()) {
        const auto measurement = getMeasurement(id);
        // An id can lead to no record when it was removed since the snapshot or when a null
        // measurement was stored under it.
        if (measurement == nullptr)
            continue;
        for (std::uint32_t c = 0; c < count; ++c)
            if (auto* channel = measurement->getChannel(c))
                channel->clearQVData();
    }
    std::vector<ChannelData::Ptr> data;
    {
        // The lock is held just long enough to copy the references, which keep the records alive
        // while they are cleared below.
        const juce::ScopedLock sl(lock);
        for (const auto& entry : chdata)
            data.push_back(entry.second);
    }
    for (const auto& d : data)
        if (d != nullptr)
            d->clearQVData();
}

// ---------------------------------------------------------------------------------------------
// Topology

bool HalvoDocument::hasTopology(const juce::String& name) const
{
    const juce::ScopedLock sl(lock);
    return topology.count(name.toStdString()) != 0;
}

std::int32_t HalvoDocument::getTopologyIntValue(
    const juce::String& name, std::uint32_t rate, const juce::String& key, std::int32_t defaultValue) const
{
    const juce::ScopedLock sl(lock);
    const auto t = topology.find(name.toStdString());
    // A missing topology or rate gives -1 and not defaultValue; the default applies only when the
    // rate is known but lacks the key. A text that is not a number gives 0.
    if (t == topology.end())
        return -1;
    const auto r = t->second.find(rate);
    if (r == t->second.end())
        return -1;
    const auto* value = findPairValue(r->second, key);
    return value != nullptr ? value->getIntValue() : defaultValue;
}

namespace {

/** The topologies the device is asked for, with the keys its answer must hold. */
struct TopologyQuery {
    const char* name;
    const char* requiredKeys; // separated by ";"
};
// Each entry is queried at the standard rates, and an answer is accepted only with all of its
// keys. Optional keys such as SubSampling are not listed here.
constexpr TopologyQuery topologyQueryTable[] = {
    {"FIIR", "NbrOfFIRTaps;NbrOfIIRSections"},
    {"FIR", "NbrOfFIRTaps"},
};

/**
 * Reads a device's "key=value;key=value" answer into pairs (keys ignore case). Removes the keys
 * found from `missing`; logs unexpected keys; appends a line to errorText for every item that is
 * not one key, one "=" and one value.
 */
juce::StringPairArray parseTopologyAnswer(
    const juce::String& answer, const juce::String& topology, juce::StringArray& missing, juce::String& errorText)
{
    juce::StringPairArray pairs(true);
    for (const auto& item : splitKeyValueItems(answer, true)) {
        if (!item.isPair) {
            errorText << "Couldn't extract value pair for given parameter '" << item.text << "'\n";
            continue;
        }
        // A key is taken off the list when first found, so a repeated key is logged as unexpected.
        if (missing.contains(item.key, true))
            missing.removeString(item.key, true);
        else
            HALVO_LOG(halvo::log::Warning,
                "Device::getTopologyInformation returned erroneous parameter " + item.key + " for " + topology
                    + " topology");
        // Unexpected keys are stored too, which is how the optional SubSampling reaches
        // getDesignSampleRates. When a key occurs twice, the last value wins.
        pairs.set(item.key, item.value);
    }
    return pairs;
}

} // namespace

void HalvoDocument::queryTopologyInformation(ITopologyDevice& device)
{
    constexpr std::int32_t answerLength = 500;
    // The answers are collected in a local table, so the device, which may be slow, is called
    // without the lock, and readers keep the old table until the new one is complete.
    TopologyTable table;
    for (const auto& query : topologyQueryTable) {
        const juce::String name(query.name);
        try {
            // Device calls may throw. The topology being read is then not stored, not even the
            // rates already gathered, but the loop goes on with the next one.
            const juce::String modelName = device.getModelName();
            HALVO_LOG(halvo::log::Info, "Device '" + modelName + "' topology information:");
            TopologyRates rates;
            bool store = true;
            for (const std::uint32_t rate : getStandardSampleRates()) {
                // Cleared for each rate, so that an answer the device fails to write cannot be
                // mistaken for the one before.
                char buffer[512] = {};
                const std::int32_t code = device.getTopologyInformation(name, rate, buffer, answerLength);
                buffer[sizeof buffer - 1] = 0; // whatever the device did, the text ends inside the buffer
                if (code == ITopologyDevice::resultTopologyNotSupported) {
                    HALVO_LOG(halvo::log::Warning, "Device '" + modelName + "' doesn't support " + name + " topology");
                    // Without an entry in the table hasTopology returns false for this name;
                    // asking for further rates would be pointless.
                    store = false;
                    break;
                }
                if (code == ITopologyDevice::resultSamplerateNotSupported) {
                    HALVO_LOG(halvo::log::Info,
                        "Device '" + modelName + "' doesn't support " + juce::String(rate) + " sample rate");
                    continue;
                }
                juce::String errorText;
                // The length is limited to what the device was told it may write, even when it
                // left out the terminating zero.
                const std::string_view bytes(buffer, strnlen(buffer, answerLength));
                const auto text = utf8ToString(bytes);
                if (code == ITopologyDevice::resultOk && !text) {
                    // A device's bytes become a text only when they are UTF-8 (the framework's
                    // conversion copies out of bounds on a stray continuation byte).
                    errorText << "Device::getTopologyInformation returned an answer that is not valid UTF-8 for "
                              << name << " topology at " << juce::String(rate) << " Hz";
                } else if (code == ITopologyDevice::resultOk) {
                    const juce::String& answer = *text;
                    HALVO_LOG(halvo::log::Info, "FS: " + juce::String(rate) + " - '" + answer + "'");
                    juce::StringArray missing;
                    missing.addTokens(query.requiredKeys, ";", "");
                    auto pairs = parseTopologyAnswer(answer, name, missing, errorText);
                    // "NbrOfFIRTaps=1000;NbrOfIIRSections=30" empties the list for FIIR and is
                    // stored. Without the second pair one key remains, and the code below reports
                    // the error.
                    if (missing.isEmpty()) {
                        rates[rate] = pairs;
                        continue;
                    }
                    errorText << "Device::getTopologyInformation missing parameters '" << missing.joinIntoString(",")
                              << "' for " << name << " topology";
                } else {
                    errorText << "Device::getTopologyInformation returned:\n'" << resultToString(code)
                              << "'\n\nValid responses are "
                              << "Result_kSamplerateNotSupported, Result_kTopologyNotSupported or Result_kOk (when "
                                 "topology information is set)";
                }
                // The rates gathered so far are kept; the user is told why the rest is missing,
                // in words: the device's answer and its result code are for the log.
                HALVO_LOG(halvo::log::Error, errorText);
                messageBoxes()->showMessage(MessageBoxService::Icon::Warning, "Topology information error",
                    juce::translate("TI_TopologyUnusable")
                        .replace("{1}", modelName.isNotEmpty() ? modelName : juce::translate("DR_TheDevice"))
                        .replace("{2}", name)
                        .replace("{3}", juce::String(rate)));
                // The first unusable answer ends the queries for this topology, so the user sees
                // at most one message for it. store is still true: when the very first rate fails,
                // the topology is known but has no rates.
                break;
            }
            if (store)
                table[name.toStdString()] = std::move(rates);
        } catch (const std::exception& e) {
            HALVO_LOG(
                halvo::log::Error, juce::String("Device::getTopologyInformation generated exception: ") + e.what());
        } catch (...) {
            HALVO_LOG(halvo::log::Error, "Device::getTopologyInformation generated exception: unknown exception");
        }
    }

    // The filter rates are the union over the topologies: FIIR with 44100 and 48000 and FIR with
    // 48000 and 96000 give 44100, 48000 and 96000.
    std::vector<std::uint32_t> rates;
    for (const auto& topologyEntry : table)
        for (const auto& rateEntry : topologyEntry.second)
            rates.push_back(rateEntry.first);
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());

    // The table and the rates derived from it are replaced under one lock, so a reader holding the
    // lock never sees a new table with old rates.
    const juce::ScopedLock sl(lock);
    topology = std::move(table);
    // The new table may hold a different bad value, which deserves its own warning.
    subSamplingWarned = false;
    rates = filterRatesFor(rates);
    if (rates != filterSampleRates)
        modified = true;
    filterSampleRates = std::move(rates);
}

void HalvoDocument::createDefaultTopology()
{
    TopologyRates rates;
    for (const std::uint32_t rate : getStandardSampleRates()) {
        // 1000 taps at 48000 Hz, scaled with the rate and rounded up to a multiple of 4. For 44100
        // the division gives 918, adding 3 gives 921, and clearing the two lowest bits gives 920;
        // 96000 gives 2000.
        const std::uint32_t taps = (rate * 1000u / 48000u + 3u) & ~3u;
        juce::StringPairArray pairs(true);
        pairs.set("NbrOfFIRTaps", juce::String(taps));
        pairs.set("NbrOfIIRSections", "30");
        rates.emplace(rate, pairs);
    }
    const juce::ScopedLock sl(lock);
    // A FIIR table that is already there, such as one reported by a device, is kept. The filter
    // rates are not touched.
    topology.try_emplace("FIIR", std::move(rates));
}

// ---------------------------------------------------------------------------------------------
// Whole document

void HalvoDocument::clearAll()
{
    // Records released here may be the last references; they are destroyed after the lock.
    std::map<std::uint32_t, MultiChannelMeasurement::Ptr> oldMeasurements;
    std::map<std::uint32_t, ChannelData::Ptr> oldData;
    ChannelFiltersMap oldFilters;
    const juce::ScopedLock sl(lock);
    const bool hadContent
        = !chtargets.empty() || !measurements.empty() || !chdata.empty() || !chfilters.empty() || !chinfomap.empty();
    // Only the content of the channels and the strip configuration goes. The title, devices,
    // rates, topology, channel groups and microphone calibration stay.
    chtargets.clear();
    oldMeasurements.swap(measurements);
    oldData.swap(chdata);
    oldFilters.swap(chfilters);
    chinfomap.clear();
    if (hadContent)
        modified = true;
    channelconfig.reset();
}

bool HalvoDocument::fixUpAfterLoad()
{
    const juce::ScopedLock sl(lock);
    bool rateDidNotFit = false;
    if (const auto data = getChannelData(0)) {
        const double resolutionHz = spectrumResolutionHz();
        // The spectrum's length follows from the playback rate at which it was computed, so it
        // shows whether the stored rate belongs to the data. Channel 0 stands for all channels;
        // without its data the rate is not checked.
        const std::int32_t length = data->getAvgSpectrum().size;
        if (length != spectrumLengthFor(srPlay.load(), resolutionHz)) {
            rateDidNotFit = true;
            // The first standard rate that gives the saved length is taken. When none does, the
            // stored rate stays, but the caller is still told that it did not fit.
            for (const std::uint32_t rate : getStandardSampleRates()) {
                if (spectrumLengthFor(rate, resolutionHz) == length) {
                    if (srPlay.exchange(rate) != rate)
                        modified = true;
                    break;
                }
            }
        }
    }

    // A project saved with other rates is moved to the standard rates when the simplified filter
    // design is on; otherwise the list comes back unchanged.
    if (auto kept = filterRatesFor(filterSampleRates); kept != filterSampleRates) {
        filterSampleRates = std::move(kept);
        modified = true;
    }

    // Older projects saved single-channel strip groups out of channel order; put them in order.
    auto& groups = channelconfig.groups;
    std::vector<std::uint32_t> values;
    bool singleChannelGroups = true;
    for (const auto& entry : groups) {
        // One group with two or more channels leaves all groups as they are, since spreading the
        // channels out again would break the link.
        if (entry.second.size() > 1)
            singleChannelGroups = false;
        values.insert(values.end(), entry.second.begin(), entry.second.end());
    }
    // The groups 0: {2}, 1: {0}, 2: {1} become 0: {0}, 1: {1}, 2: {2}. Empty groups add no value,
    // so they disappear when the map is rebuilt.
    if (singleChannelGroups && !std::is_sorted(values.begin(), values.end())) {
        std::sort(values.begin(), values.end());
        groups.clear();
        for (std::uint32_t i = 0; i < values.size(); ++i)
            groups[i] = {values[i]};
    }
    return rateDidNotFit;
}

juce::StringArray HalvoDocument::getLoadMessages() const
{
    const juce::ScopedLock sl(lock);
    return loadMessages;
}

void HalvoDocument::setChartDataReloader(IChartDataReloader* reloader)
{
    // Replaces the pointer for all documents; null turns reloading off.
    chartDataReloader.store(reloader);
}

} // namespace halvo
