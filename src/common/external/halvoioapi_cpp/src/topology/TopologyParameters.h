#pragma once
// Reading the topology parameters (the device's "key=value" pairs for one topology and
// sample rate) and the settings that the handlers share.
//
// Threading: pure functions; any thread.

#include "halvoioapi/topology/FilterSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace halvo::topology {

/** Parameter keys read by the handlers, and setting keys handed down by the device. */
inline constexpr const char* kParamFirTaps = "NbrOfFIRTaps";
inline constexpr const char* kParamIirSections = "NbrOfIIRSections";
inline constexpr const char* kParamLatency = "latency";
inline constexpr const char* kSettingDumpPath = "DumpPath";
inline constexpr const char* kSettingBlobPath = "BlobPath";
inline constexpr const char* kSettingMaxFilterAttenuation = "MaxFilterAttenuation";

/** Largest tap count and section count a handler accepts, and the largest blob it builds. */
inline constexpr std::int64_t kMaxFirTaps = 1 << 20;
inline constexpr std::int64_t kMaxIirSections = 1 << 12;
inline constexpr std::int64_t kMaxBlobBytes = std::int64_t(1) << 30;

/**
 * The leading decimal integer of text: optional sign, then digits; 0 when there is none.
 * Values beyond the 64-bit range saturate.
 */
std::int64_t leadingInteger(const juce::String& text);

/** The integer value of parameter key, or nothing when the parameters lack the key. */
std::optional<std::int64_t> readIntegerParameter(const juce::StringPairArray& parameters, const char* key);

/**
 * Checks a count read from the parameters: a failed result naming the key, its value and
 * the allowed range ("Topology parameter NbrOfFIRTaps out of range: 0 (1 to 1048576)")
 * when it lies outside minimum..maximum.
 */
juce::Result checkCountParameter(const char* key, std::int64_t value, std::int64_t minimum, std::int64_t maximum);

/**
 * latencySamples x 1000 / sampleRate in single precision (ms); 0 for a rate of 0.
 */
float latencyToMs(std::int64_t latencySamples, unsigned int sampleRate);

/** The setting's text, empty when settings is null or lacks the key. */
juce::String readSettingText(const juce::PropertySet* settings, const char* key);

/**
 * The folder named by a dump setting, created when missing (a failure is ignored); the
 * empty juce::File when the setting is empty or absent, which stands for no dumps. A
 * relative path is taken from the current working directory.
 */
juce::File dumpFolderFromSetting(const juce::PropertySet* settings, const char* key);

/** The device channel indices of all channels of a source, joined by "," ("0,1,4"). */
juce::String formatChannelIndices(IFIRSource& source);

} // namespace halvo::topology
