#pragma once
// What the tool reads from a processor's reports (Unit, TopologyInfo, StimulusInfo,
// ProtocolInfo), and the pure rules of the commands it sends (volume and attenuation
// scaling, download chunk size, filter-set name). The exchanges themselves run in the TCP
// device; these functions only look at messages.
//
// Threading: pure functions over messages; any thread.

#include "halvoio.pb.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace halvoio {

/** Message limit before a processor reports its own, in bytes with magic and header. */
inline constexpr std::int32_t defaultMessageLimit = 460;
/** Longest filter-set name announced in a download. */
inline constexpr int maxFilterSetNameLength = 32;
/** Scale between the tool's volume position and the processor's, in percent. */
inline constexpr float volumeScalePercent = 70.0f;
/** Largest chunk of filter data. */
inline constexpr std::uint32_t maxChunkBytes = 1024;
/** Highest slot index filter sets are loaded into. */
inline constexpr int maxLoadableSlot = 7;

// --- rules of the commands ---------------------------------------------------------------

/** The tool's volume position (0..1) as Volume.volume: 70 x position x 0.01 in single precision. */
float volumeToDevice(float position);
/** A reported Volume.volume as the tool's position. */
float volumeFromDevice(float volume);
/** Attenuation in dB as a fraction of maxDb limited to 0..1; 0 when maxDb is not positive. */
float attenuationToDevice(float attenuationDb, float maxDb);
/** A reported fraction back in dB. */
float attenuationFromDevice(float fraction, float maxDb);
/** The chunk size of a download of total bytes: min(total / 20, 1024), at least 1. */
std::uint32_t initialChunkSize(std::uint64_t total);
/** The chunk size after an envelope was excessBytes too large: (c - excess - 4) with the two low bits cleared. May
 * be 0 or negative: the chunk can no longer fit. */
std::int64_t shrinkChunkSize(std::int64_t chunkSize, std::int64_t excessBytes);
/** The filter-set name as announced: its first 32 characters. */
juce::String filterSetNameForDevice(const juce::String& name);
/** The sending side's limit after a ProtocolInfo: messageLimit when present (0 and values >= 2^31 lift it), else
 * 460. */
std::int32_t messageLimitFrom(const ProtocolInfo& info);

// --- readings of the reports -------------------------------------------------------------

/** Outcome of a look-up; the names are the application's device result codes. */
enum class LookupStatus { ok, failed, indexOutOfRange, topologyNotSupported, samplerateNotSupported };

struct Lookup {
    LookupStatus status = LookupStatus::failed;
    juce::String information;
};

/** The device the tool works with (first of Unit.devices); null when the unit lists none. */
const Unit_Device* firstDevice(const Unit& unit);

/**
 * Empty when the reports can carry a device; otherwise why not. A unit without a device or
 * whose device has no configuration, and a StimulusInfo without entries, are unusable: the
 * readings below would otherwise have to read an entry that is not there.
 */
juce::String checkReportsUsable(const Unit& unit, const StimulusInfo& stimuli);

/** manufacturer|name|device name; discoveredName stands in for an empty (or missing) device name. */
juce::String deviceDescription(const Unit& unit, const juce::String& discoveredName);
bool hasVolumeControl(const Unit& unit);
bool isCaptureDevice(const Unit& unit);

/** Distinct sample rates of all StimulusInfo entries, ascending. */
std::vector<std::uint32_t> deviceSampleRates(const StimulusInfo& stimuli);
/** defaultSampleRate of the first configuration when present, else the rate nearest 48,000 Hz (lower on ties);
 * nothing when there is neither. */
std::optional<std::uint32_t> defaultSampleRate(const Unit& unit, const StimulusInfo& stimuli);

/** name, "#SUB" for a subwoofer, "#IDX" + low byte of channelIndex in two lower-case hex digits, "#NOEQ". */
juce::String channelTag(const Unit_Device_ChannelInfo& channel);
/** The channel text at position index of the device, or indexOutOfRange. */
Lookup channelText(const Unit& unit, int index);

struct SlotReport {
    bool occupied = false;
    juce::String name; // the slot's name, "Filter" when absent; empty for an empty slot
};
std::vector<SlotReport> filterSlots(const Unit& unit);
/** Filter sets are loaded only into slots 0..7 that the device has. */
bool isLoadableSlot(const Unit& unit, int slot);

/** information of the first entry with exactly this name and rate; "FIIR" (any case) falls back to the default
 * FIIR parameters when no entry has the name. */
Lookup topologyInformation(const TopologyInfo& topologies, const juce::String& name, std::uint32_t sampleRate);
/** The value of the first "MinPhase" key among the entries' information, read as an integer; 0 without one. */
int minPhaseFlag(const TopologyInfo& topologies);
/** information of the first entry of that kind and rate; failed (with an error log) when no entry has the kind. */
Lookup stimulusInformation(const StimulusInfo& stimuli, int stimulusKind, std::uint32_t sampleRate);

} // namespace halvoio
