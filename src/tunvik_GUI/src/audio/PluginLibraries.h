#pragma once
// Device plug-ins that live in shared libraries: finding them in folders, checking them
// against their manifest's hash, loading them, negotiating the device interface version and
// handing them a log file. Releasing one is PluginHolder::release.
//
// A library is checked before any of its code runs: its bytes are read once through an
// open descriptor into a sealed in-memory file, the digest is taken of that copy, and the
// dynamic loader maps that very copy (through /proc/self/fd). Replacing or rewriting the
// file on disk after the check changes nothing that is loaded. No process-wide library
// search path is changed, so libraries a plug-in needs must be found by the loader's usual
// rules (or the plug-in's own run path).
//
// Threading: called on the thread of a device rescan; nothing here keeps state between calls.

#include "audio/PluginHolder.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace halvo::audio {

/** Only a library whose file name without extension equals this (ignoring case) is loaded; empty lets every name
 * pass. */
inline constexpr const char* pluginLibraryNameFilter = "VeskoHalvoIO";
/**
 * The largest library file that is read: a plug-in library is a few MiB; this bound keeps a
 * huge or sparse file from being copied into memory whole.
 */
inline constexpr std::int64_t maxPluginLibraryBytes = std::int64_t {256} << 20;
/** Runtime feature holding the lowest device interface version a library may answer (default 4). */
inline constexpr const char* lowestPluginVersionKey = "784855521aab362b";

/**
 * The folder tokens of a "DllPaths" value: split at blanks, tabs and line breaks, a stretch
 * in double quotes kept whole with its quote characters; empty tokens dropped.
 */
juce::StringArray splitDllPaths(const juce::String& value);

/**
 * The "hash" value of a plug-in manifest: a small UTF-8 text of "key=value" items separated
 * by ";" or line breaks (keys ignoring case, values trimmed). "dummyhash" (which no library
 * matches) when the manifest has no "hash"; nothing when it cannot be read or is larger
 * than 64 KiB, is no regular file (a FIFO is never waited on) or is not UTF-8.
 */
std::optional<juce::String> readPluginManifestHash(const juce::File& manifest);

/**
 * The level number of the plug-in logging library for a level name: "TRACE" 0, "DEBUG"
 * 10000, "INFO" 20000, "WARN" 30000, "ERROR" 40000, "FATAL" 50000, "OFF" 60000; -1 for any
 * other text.
 */
std::int32_t pluginLogLevelNumber(const juce::String& name);

/**
 * Loads the library file and answers its handle (dlopen), null on failure (logged). Only a
 * regular file of at most maxPluginLibraryBytes is read (it is opened without waiting, so a
 * FIFO named like a library is refused at once). With a
 * non-empty expectedHash the SHA-512 (lower-case hexadecimal) of the bytes about to be
 * loaded must equal it exactly, or the library is refused with the hash-mismatch log line
 * before anything of it runs.
 */
void* loadDynamicLibraryEx(const juce::File& file, const juce::String& expectedHash = {});

/**
 * The holder of one plug-in library: with the plug-in object, the negotiated interface
 * version and the library when the library was accepted; with neither otherwise (the
 * library then is closed again). Refusals are logged; nothing is shown. Never throws.
 */
std::unique_ptr<PluginHolder> loadPluginDll(const juce::File& file, const juce::String& expectedHash);

/**
 * Loads every acceptable library ("*.so") in or below folder and appends its holder to
 * plugins. withManifests: only folders holding a readable manifest named "plugin" are
 * searched, each against its manifest's hash; otherwise the folder itself, without a hash
 * test.
 */
void searchPluginDlls(
    const juce::File& folder, bool withManifests, std::vector<std::unique_ptr<PluginHolder>>& plugins);

/**
 * The library search of a rescan: the folders of the setting "DllPaths" in order (without
 * manifests), or the application's "Plugins" folder (with manifests when withManifests) when
 * that setting is empty. A token that is no absolute path (after removing enclosing quotes)
 * is skipped with a log line.
 */
void loadPluginLibraries(bool withManifests, std::vector<std::unique_ptr<PluginHolder>>& plugins);

} // namespace halvo::audio
