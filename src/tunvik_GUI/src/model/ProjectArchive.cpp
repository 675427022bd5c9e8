// The project-archive form of the document and its records (element names and order, class
// versions and what a load does with older versions). The writer always writes the current
// version with every element; the reader accepts every older version and reads an element only
// from the version that introduced it.

#include "model/ArchiveRegistry.h"
#include "model/ChannelData.h"
#include "model/ChannelFilters.h"
#include "model/ChannelMeasurement.h"
#include "model/FiirText.h"
#include "model/FiltersForSampleRate.h"
#include "model/HalvoDocument.h"
#include "model/MultiChannelMeasurement.h"
#include "utils/Utf8Text.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/export.hpp>

#include <memory>
#include <stdexcept>
#include <string>

using namespace halvotoolbox;

// Registers the document's pointer serializers at start-up; this is what makes the document a
// tracked class ("tracking_level" 1, "object_id" "_0" on the root element).
BOOST_CLASS_EXPORT_IMPLEMENT(halvo::HalvoDocument)

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, halvo::MultiChannelMeasurement::SStimulusParameters& stimulus, const unsigned int version)
{
    halvo::archive::finiteReal(ar, "start", stimulus.start);
    halvo::archive::finiteReal(ar, "end", stimulus.end);
    halvo::archive::finiteReal(ar, "fadeOutWinStartHzFromEnd", stimulus.fadeOutWinStartHzFromEnd);
    halvo::archive::field(ar, "length", stimulus.length);
    halvo::archive::field(ar, "silence", stimulus.silence);
    halvo::archive::field(ar, "iterations", stimulus.iterations);
    halvo::archive::field(ar, "totalNbrOfSweeps", stimulus.totalNbrOfSweeps);
    if (Archive::is_saving::value || version >= 1) {
        halvo::archive::finiteReal(ar, "rampStartFreq", stimulus.rampStartFreq);
        halvo::archive::finiteReal(ar, "rampEndFreq", stimulus.rampEndFreq);
        halvo::archive::finiteReal(ar, "rampFinalAmplitude", stimulus.rampFinalAmplitude);
    }
}

template <class Archive>
void serialize(Archive& ar, halvo::HalvoDocument::target_info_type& info, const unsigned int version)
{
    halvo::archive::field(ar, "name", info.name);
    halvo::archive::field(ar, "output", info.output);
    halvo::archive::finiteReal(ar, "attenuation", info.attenuation);
    halvo::archive::field(ar, "isSubwoofer", info.isSubwoofer);
    if (Archive::is_saving::value || version >= 1)
        halvo::archive::field(ar, "isNoEq", info.isNoEq);
}

/** The FIIR filters travel as their text form; a text that does not decode gives no filter. */
template <class Archive> void serialize(Archive& ar, halvo::FiltersForSampleRate& filters, const unsigned int version)
{
    halvo::archive::field(ar, "sr", filters.sr);
    halvo::archive::field(ar, "timeCorrFIR", filters.timeCorrFIR);
    halvo::archive::field(ar, "mixedPhaseFIR", filters.mixedPhaseFIR);
    halvo::archive::field(ar, "minPhaseFIR", filters.minPhaseFIR);
    if (Archive::is_loading::value && version < 1)
        return;
    if constexpr (Archive::is_saving::value) {
        const std::string mixed = fiirToString(filters.mixedPhaseFIIR).toStdString();
        const std::string minimum = fiirToString(filters.minPhaseFIIR).toStdString();
        halvo::archive::field(ar, "mixedPhaseFIIR", mixed);
        halvo::archive::field(ar, "minPhaseFIIR", minimum);
    } else {
        juce::String mixed;
        juce::String minimum;
        halvo::archive::text(ar, "mixedPhaseFIIR", mixed);
        filters.replaceMixedPhaseFiir(fiirFromString(mixed));
        halvo::archive::text(ar, "minPhaseFIIR", minimum);
        filters.replaceMinPhaseFiir(fiirFromString(minimum));
    }
    halvo::archive::field(ar, "mixedPhaseFIIRImpResponse", filters.mixedPhaseFIIRImpResponse);
    halvo::archive::field(ar, "mixedPhaseFIIRSpectrum", filters.mixedPhaseFIIRSpectrum);
}

/**
 * The load form of a measurement's channel map item: "first" (channel), then "second", the
 * channel measurement as the library writes an element through a pointer. Every such element
 * makes a new object, owned here until the measurement takes it.
 */
template <class Archive>
void serialize(
    Archive& ar, std::pair<std::uint32_t, std::unique_ptr<halvo::ChannelMeasurement>>& item, const unsigned int)
{
    static_assert(Archive::is_loading::value);
    halvo::archive::field(ar, "first", item.first);
    auto& input = halvo::archive::inputArchive(ar);
    const auto element = input.beginPointerElement("second");
    item.second.reset();
    if (!element.isNull) {
        item.second = std::make_unique<halvo::ChannelMeasurement>();
        access::serialize(ar, *item.second, element.classVersion);
    }
    input.endElement("second");
}

/**
 * A measurement's channel map as read: the library's map form, whose items own what they read
 * until the map takes it. The map owns its channel measurements; what it held is deleted first,
 * and an item whose channel is already present is dropped.
 */
template <class Archive>
void load(Archive& ar, std::map<std::uint32_t, halvo::ChannelMeasurement*>& channels, const unsigned int)
{
    const std::size_t count = halvo::archive::loadCollectionCount(ar, "channel count");
    for (auto& entry : channels)
        delete entry.second;
    channels.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::pair<std::uint32_t, std::unique_ptr<halvo::ChannelMeasurement>> item;
        halvo::archive::field(ar, "item", item);
        if (channels.emplace(item.first, item.second.get()).second)
            item.second.release();
    }
}

} // namespace boost::serialization

namespace halvo {

template <class Archive> void ChannelMeasurement::serialize(Archive& ar, const unsigned int)
{
    archive::finiteReal(ar, "gain", gain);
    archive::field(ar, "delay", delay);
    archive::field(ar, "sr", sr);
    archive::field(ar, "impresp", impresp);
    archive::field(ar, "spectrum", spectrum);
    archive::field(ar, "qvimpresp", qvimpresp);
    archive::field(ar, "qvspectrum", qvspectrum);
}

template <class Archive> void MultiChannelMeasurement::serialize(Archive& ar, const unsigned int)
{
    archive::field(ar, "nbrOfChannels", nbrOfChannels);
    archive::field(ar, "isAsync", asyncFlag);
    archive::field(ar, "Stimulus", Stimulus);
    {
        const juce::ScopedLock sl(lock);
        archive::field(ar, "channels", channels);
    }
    archive::field(ar, "waveform", waveform);
}

template <class Archive> void ChannelData::serialize(Archive& ar, const unsigned int version)
{
    archive::field(ar, "avgImpResp", avgImpResp);
    archive::field(ar, "avgSpectrum", avgSpectrum);
    archive::field(ar, "avgQVImpResp", avgQVImpResp);
    archive::field(ar, "avgQVSpectrum", avgQVSpectrum);
    archive::finiteReal(ar, "gainCorrection_dB", gainCorrection_dB);
    archive::real(ar, "delayCorrection_ms", delayCorrection_ms);
    if (Archive::is_saving::value || version >= 1) {
        archive::finiteReal(ar, "gainOverride_dB", gainOverride_dB);
        archive::real(ar, "delayOverride_ms", delayOverride_ms);
    }
}

/** Filters of file versions 0 and 1 carry no server input and count as needing a new optimisation. */
template <class Archive> void ChannelFilters::serialize(Archive& ar, const unsigned int version)
{
    const juce::ScopedLock sl(lock);
    archive::field(ar, "valid", valid);
    archive::field(ar, "filters", filters);
    if (Archive::is_saving::value || version >= 2)
        archive::field(ar, "serverInputData", serverInputData);
    if (Archive::is_loading::value && version < 2)
        valid = false;
}

namespace {

/** A scalar member kept in an atomic. */
template <class Archive, typename T> void atomicValue(Archive& ar, const char* name, std::atomic<T>& value)
{
    T plain = value.load();
    archive::field(ar, name, plain);
    if constexpr (Archive::is_loading::value)
        value.store(plain);
}

} // namespace

void HalvoDocument::checkLoadedChannelCounts() const
{
    // Everything that opens a project walks every channel of the stored count: a count that
    // no records back (-1, 10^8) must fail the load instead of looping on.
    const std::uint32_t count = channels.load();
    const auto refuse = [&](const std::string& why) {
        throw std::runtime_error("the project's channel count " + std::to_string(count) + " " + why);
    };
    if (count > maxProjectChannels)
        refuse("exceeds " + std::to_string(maxProjectChannels));
    // A count of 0 is a project whose channels were never set; its records are kept as they are.
    const auto checkKeys = [&](const auto& records, const char* what) {
        if (count != 0 && !records.empty() && records.rbegin()->first >= count)
            refuse(
                std::string("does not cover the ") + what + " of channel " + std::to_string(records.rbegin()->first));
    };
    checkKeys(chdata, "channel data");
    checkKeys(chfilters, "filters");
    checkKeys(chtargets, "target");
    checkKeys(chinfomap, "target information");
    for (const auto& [id, measurement] : measurements)
        if (measurement != nullptr && measurement->getNumChannels() > maxProjectChannels)
            throw std::runtime_error("measurement " + std::to_string(id) + " has "
                + std::to_string(measurement->getNumChannels()) + " channels, more than "
                + std::to_string(maxProjectChannels));
}

/**
 * Written by value as the root "Document". The caller of a save holds the document's lock; a
 * load fills a document no other thread sees yet. Version 0 files have no topology and get the
 * default one instead.
 */
template <class Archive> void HalvoDocument::serialize(Archive& ar, const unsigned int version)
{
    // A newer document is refused like a newer archive: its elements cannot be known here.
    constexpr unsigned int currentVersion = boost::serialization::version<HalvoDocument>::value;
    if (Archive::is_loading::value && version > currentVersion)
        throw std::runtime_error("unsupported version: the document's version " + std::to_string(version)
            + " is newer than " + std::to_string(currentVersion) + ", the newest this program reads");
    archive::text(ar, "title", title);
    atomicValue(ar, "srPlay", srPlay);
    atomicValue(ar, "srCapture", srCapture);
    atomicValue(ar, "channels", channels);
    atomicValue(ar, "recChannel", recChannel);
    atomicValue(ar, "customSystem", customSystem);
    archive::field(ar, "filterSampleRates", filterSampleRates);
    archive::text(ar, "record", record);
    archive::text(ar, "playback", playback);
    archive::field(ar, "miccalpoints", miccalpoints);
    archive::field(ar, "miccalfile", miccalfile);
    archive::field(ar, "measurements", measurements);
    archive::field(ar, "chdata", chdata);
    archive::field(ar, "chfilters", chfilters);
    archive::field(ar, "chtargets", chtargets);
    archive::field(ar, "chinfomap", chinfomap);
    atomicValue(ar, "roomType", roomType);
    archive::field(ar, "deletedMicIds", deletedMicIds);
    if (Archive::is_saving::value || version >= 1)
        archive::field(ar, "topology", topology);
    else
        createDefaultTopology();
    if (Archive::is_saving::value || version >= 2)
        archive::field(ar, "channelconfig", channelconfig);
    if (Archive::is_saving::value || version >= 3) {
        archive::text(ar, "filterCreationDate", filterCreationDate);
        archive::text(ar, "filterCreationTime", filterCreationTime);
    }
    if (Archive::is_saving::value || version >= 4)
        atomicValue(ar, "gainDelayInFilter", gainDelayInFilter);
    if constexpr (Archive::is_loading::value) {
        checkLoadedChannelCounts();
        loadMessages.clear();
        for (const auto& message : archive::inputArchive(ar).getLoadMessages())
            loadMessages.add(halvo::lenientUtf8ToString(message));
    }
}

// The archives the program reads and writes.
#define HALVO_INSTANTIATE_ARCHIVE_FORM(Record)                                                                         \
    template void Record::serialize(boost::archive::xml_oarchive&, const unsigned int);                                \
    template void Record::serialize(boost::archive::xml_iarchive&, const unsigned int);
HALVO_INSTANTIATE_ARCHIVE_FORM(HalvoDocument)
HALVO_INSTANTIATE_ARCHIVE_FORM(ChannelFilters)
HALVO_INSTANTIATE_ARCHIVE_FORM(ChannelData)
HALVO_INSTANTIATE_ARCHIVE_FORM(MultiChannelMeasurement)
HALVO_INSTANTIATE_ARCHIVE_FORM(ChannelMeasurement)
#undef HALVO_INSTANTIATE_ARCHIVE_FORM

} // namespace halvo
