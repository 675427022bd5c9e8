/*
 * Reads a processor's reports and computes the values that go into the commands sent to it.
 * Readings that need the device go through firstDevice and handle its null result, so a unit
 * without devices yields an empty, fallback or out-of-range answer. The look-ups by sample rate
 * scan the entries in order and remember whether the name or kind appeared at all, which separates
 * an unsupported rate from an unsupported topology or stimulus. No function keeps state between
 * calls.
 */
#include "halvoioapi/HalvoIOReports.h"

#include "halvoioapi/topology/TopologyParameters.h"
#include "utils/KeyValuePairs.h"
#include "utils/Log.h"
#include "utils/Utf8Text.h"

#include <algorithm>
#include <set>

namespace halvoio {

float volumeToDevice(float position)
{
    // Position 0.5 becomes about 0.35 and position 1 about 0.7. Nothing is clamped here or in
    // volumeFromDevice, which divides by the same factor.
    return volumeScalePercent * position * 0.01f;
}

float volumeFromDevice(float volume)
{
    return volume / (volumeScalePercent * 0.01f);
}

float attenuationToDevice(float attenuationDb, float maxDb)
{
    // The negated comparison also catches NaN, which a plain test for 0 or below would let through
    // to the division.
    if (!(maxDb > 0.0f))
        return 0.0f; // a processor without attenuation range: nothing to scale into
    const float fraction = attenuationDb / maxDb;
    if (!(fraction > 0.0f))
        return 0.0f;
    // 6 dB of 24 gives 0.25, while 30 dB of 24 is cut to 1 and would read back as 24 dB.
    return std::min(fraction, 1.0f);
}

float attenuationFromDevice(float fraction, float maxDb)
{
    return fraction * maxDb;
}

// 10,000 bytes start with chunks of 500; 100,000 bytes would give 5,000 and are capped at 1,024.
std::uint32_t initialChunkSize(std::uint64_t total)
{
    // Below 20 bytes the twentieth would be 0 and no chunk could make progress.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(total / 20, 1, maxChunkBytes));
}

std::int64_t shrinkChunkSize(std::int64_t chunkSize, std::int64_t excessBytes)
{
    // A chunk of 1,024 with an excess of 42 leaves 978, rounded down to 976. For an excess of 0 or
    // more the result is at least 4 smaller than before, so repeated shrinking comes to an end.
    const std::int64_t shrunk = chunkSize - excessBytes - 4;
    return shrunk <= 0 ? shrunk : (shrunk & ~std::int64_t(3));
}

juce::String filterSetNameForDevice(const juce::String& name)
{
    return name.substring(0, maxFilterSetNameLength);
}

std::int32_t messageLimitFrom(const ProtocolInfo& info)
{
    return info.has_messagelimit() ? static_cast<std::int32_t>(info.messagelimit()) : defaultMessageLimit;
}

const Unit_Device* firstDevice(const Unit& unit)
{
    return unit.devices_size() > 0 ? &unit.devices(0) : nullptr;
}

juce::String checkReportsUsable(const Unit& unit, const StimulusInfo& stimuli)
{
    const Unit_Device* device = firstDevice(unit);
    if (device == nullptr)
        return "the unit lists no device";
    if (device->configurations_size() == 0)
        return "the device lists no configuration";
    if (stimuli.stimulusinformation_size() == 0)
        return "the stimulus information lists no entry";
    return {};
}

juce::String deviceDescription(const Unit& unit, const juce::String& discoveredName)
{
    const Unit_Device* device = firstDevice(unit);
    juce::String deviceName = device != nullptr ? halvo::lenientUtf8ToString(device->name()) : juce::String();
    if (deviceName.isEmpty())
        deviceName = discoveredName;
    return halvo::lenientUtf8ToString(unit.manufacturer()) + "|" + halvo::lenientUtf8ToString(unit.name()) + "|"
        + deviceName;
}

bool hasVolumeControl(const Unit& unit)
{
    return (unit.capabilities() & Unit::Caps_kVolume) != 0;
}

bool isCaptureDevice(const Unit& unit)
{
    return (unit.capabilities() & Unit::Caps_kAudioDataCallback) != 0;
}

std::vector<std::uint32_t> deviceSampleRates(const StimulusInfo& stimuli)
{
    // The set drops duplicates and keeps the rates ascending; the tie rule in defaultSampleRate
    // depends on that order.
    std::set<std::uint32_t> rates;
    for (const auto& entry : stimuli.stimulusinformation())
        rates.insert(entry.samplerate());
    return {rates.begin(), rates.end()};
}

std::optional<std::uint32_t> defaultSampleRate(const Unit& unit, const StimulusInfo& stimuli)
{
    const Unit_Device* device = firstDevice(unit);
    // A reported default is returned as it is, without a check that the stimuli offer that rate.
    if (device != nullptr && device->configurations_size() > 0 && device->configurations(0).has_defaultsamplerate())
        return device->configurations(0).defaultsamplerate();
    std::optional<std::uint32_t> best;
    std::int64_t bestDistance = 0;
    for (const std::uint32_t rate : deviceSampleRates(stimuli)) { // ascending: the lower wins a tie
        // Widened to signed 64 bits because an unsigned difference would wrap for rates below
        // 48,000. Of 44,100 and 96,000, the distances 3,900 and 48,000 select 44,100.
        const std::int64_t distance = std::abs(std::int64_t(rate) - 48000);
        if (!best || distance < bestDistance) {
            best = rate;
            bestDistance = distance;
        }
    }
    return best;
}

juce::String channelTag(const Unit_Device_ChannelInfo& channel)
{
    juce::String text = halvo::lenientUtf8ToString(channel.name());
    if (channel.type() == Unit_Device_ChannelInfo::Type_kSubWoofer)
        text += "#SUB";
    // The mask keeps the number at two digits: a subwoofer named Low with index 10 becomes
    // Low#SUB#IDX0a, and index 266 would give the same 0a.
    text += "#IDX" + juce::String::toHexString(static_cast<int>(channel.channelindex() & 0xFFu)).paddedLeft('0', 2);
    if (channel.noeq())
        text += "#NOEQ";
    return text;
}

Lookup channelText(const Unit& unit, int index)
{
    const Unit_Device* device = firstDevice(unit);
    // index counts positions in outputchannels; the channelindex printed in the tag is a separate
    // field.
    if (device == nullptr || index < 0 || index >= device->outputchannels_size())
        return {LookupStatus::indexOutOfRange, {}};
    return {LookupStatus::ok, channelTag(device->outputchannels(index))};
}

std::vector<SlotReport> filterSlots(const Unit& unit)
{
    std::vector<SlotReport> slots;
    const Unit_Device* device = firstDevice(unit);
    if (device == nullptr)
        return slots;
    for (const auto& slot : device->filterslots()) {
        SlotReport report;
        report.occupied = slot.isoccupied();
        // Only an absent name becomes Filter; one that is present but empty stays empty.
        if (report.occupied)
            report.name = slot.has_name() ? halvo::lenientUtf8ToString(slot.name()) : juce::String("Filter");
        // Empty slots are added too, so a position in the result equals the slot number.
        slots.push_back(report);
    }
    return slots;
}

bool isLoadableSlot(const Unit& unit, int slot)
{
    const Unit_Device* device = firstDevice(unit);
    // A device with four slots accepts 0 to 3, one with ten accepts 0 to 7.
    return device != nullptr && slot >= 0 && slot <= maxLoadableSlot && slot < device->filterslots_size();
}

Lookup topologyInformation(const TopologyInfo& topologies, const juce::String& name, std::uint32_t sampleRate)
{
    const std::string wanted = name.toStdString();
    bool nameSeen = false;
    for (const auto& entry : topologies.topologies()) {
        if (entry.name() != wanted)
            continue;
        nameSeen = true;
        if (entry.samplerate() == sampleRate)
            return {LookupStatus::ok, halvo::lenientUtf8ToString(entry.information())};
    }
    // Decided before the fallback, so a listed topology is not given default parameters for a rate
    // it lacks.
    if (nameSeen)
        return {LookupStatus::samplerateNotSupported, {}};
    // The tap count is an integer division: 48,000 Hz gives 1,000 taps and 44,100 Hz gives 918.
    if (name.equalsIgnoreCase("FIIR"))
        return {LookupStatus::ok, "NbrOfFIRTaps=" + juce::String(sampleRate / 48) + ";NbrOfIIRSections=30"};
    return {LookupStatus::topologyNotSupported, {}};
}

int minPhaseFlag(const TopologyInfo& topologies)
{
    // The first matching pair decides, whatever topology or rate its entry describes. The key is
    // compared with case, and the clamp holds a value outside the int range at the nearest bound.
    for (const auto& entry : topologies.topologies())
        for (const auto& item : splitKeyValueItems(halvo::lenientUtf8ToString(entry.information()), false))
            if (item.isPair && item.key.trim() == "MinPhase")
                return static_cast<int>(
                    std::clamp<std::int64_t>(halvo::topology::leadingInteger(item.value.trim()), INT32_MIN, INT32_MAX));
    return 0;
}

Lookup stimulusInformation(const StimulusInfo& stimuli, int stimulusKind, std::uint32_t sampleRate)
{
    bool kindSeen = false;
    for (const auto& entry : stimuli.stimulusinformation()) {
        if (static_cast<int>(entry.stimulus()) != stimulusKind)
            continue;
        kindSeen = true;
        if (entry.samplerate() == sampleRate)
            return {LookupStatus::ok, halvo::lenientUtf8ToString(entry.information())};
    }
    // Only a missing kind is logged; a known kind at another rate is reported through the status
    // alone.
    if (!kindSeen) {
        HALVO_LOG(halvo::log::Error, "Stimulus (" << stimulusKind << ") not supported ");
        return {LookupStatus::failed, {}};
    }
    return {LookupStatus::samplerateNotSupported, {}};
}

} // namespace halvoio
