#pragma once
// The rules of the microphone inputs page that need no window: keys and similarity of
// calibration names, the index of the calibration folder, the per-device calibration
// mapping in the settings, the calibration taken from a processor's microphone filter and
// its text dump, and the internal-microphone check.
//
// Threading: pure functions and settings reads and writes; message thread (the settings
// store is not shared with other threads by the pages). The folder index is built on any
// thread.

#include "audio/DeviceDescription.h"
#include "utils/Settings.h"

#include "dsptoolbox/design/target.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace micinputs {

/** Calibration folder index: normalised key -> file, keys compared byte by byte. */
using CalibrationIndex = std::map<std::string, juce::File>;

/** The text trimmed, lower case, without any of "+-_:;.,", as UTF-8 bytes. */
std::string normalisedKey(const juce::String& text);

/**
 * 0 when either key is empty, 1 when equal, 0 when either is shorter than 2 bytes, else the
 * Dice coefficient 2 * |shared distinct byte pairs| / ((|a| - 1) + (|b| - 1)).
 */
double nameSimilarity(const std::string& a, const std::string& b);

/** The text between the last "(" at nesting depth 0 and its matching ")"; empty when none. */
juce::String extractParenthesised(const juce::String& text);

/**
 * Reads the leading comment lines of one calibration file into index: a "#!" line gives
 * the key of the text after its "!" and ends the file; otherwise the first comment line
 * gives the key of the text after its "#". A later file overwrites an equal key. Only a
 * regular file is read (a FIFO or a device is skipped and logged), and only its first MiB: a
 * line not complete within it gives no key.
 */
void indexCalibrationFile(CalibrationIndex& index, const juce::File& file);

/**
 * Every "*.txt" directly in folder (name order), indexed with indexCalibrationFile. A folder
 * may hold many thousands of files, so the pages build it on a thread of their own: a stop
 * request ends the listing or the indexing at the next file, with what was indexed so far.
 */
CalibrationIndex buildCalibrationIndex(const juce::File& folder, std::stop_token stop = {});

/** The entry of index most similar to key (the first in key order on ties); nothing for an empty index. */
struct CalibrationMatch {
    double similarity = 0.0;
    juce::File file;
};
std::optional<CalibrationMatch> bestCalibrationMatch(const CalibrationIndex& index, const std::string& key);

/** The similarity at or above which a calibration file is taken for a device by its name. */
inline constexpr double calibrationMatchThreshold = 0.9;

/**
 * The file of a bare calibration file name (from a feature) inside folder; the empty file
 * for an empty name or one holding "/", "\\" or "..", which would leave the folder.
 */
juce::File calibrationFileInFolder(const juce::File& folder, const juce::String& name);

/** The settings key of the per-device calibration mapping. */
inline constexpr const char* micCalMappingKey = "MicCalFileMapping";

/**
 * The file of the first "entry" child of "MicCalFileMapping" whose "name" is name (case-
 * sensitive), from its trimmed text; the empty file when there is none or the path is
 * not absolute or has a ".." component.
 */
juce::File lookupMicCalMapping(SettingsManager::SettingsFile& settings, const juce::String& name);

/** Sets (non-empty file) or removes (empty file) the entry of name in "MicCalFileMapping". */
void saveMicCalMapping(SettingsManager::SettingsFile& settings, const juce::String& name, const juce::File& file);

/** Most taps a processor microphone filter may have: one transform of 65536 bins. */
inline constexpr std::size_t maxMicFilterTaps = 131070;

/**
 * The calibration points of a processor's microphone filter: its power spectrum in dB over
 * 65536 bins resampled to 1024 log-spaced points from 1 Hz to fs/2, of which those from
 * 20 Hz up to the last at or below 20 kHz. Nothing for an unsupported rate, no taps, more
 * than maxMicFilterTaps taps, a tap that is not finite or a failing spectrum step.
 */
std::optional<std::vector<halvotoolbox::targetBreakPointS>> micCalibrationFromFilter(
    const halvo::audio::MicFilter& filter);

/**
 * Writes the calibration taken from the device to file (overwritten): two comment lines
 * naming the device, then "freq\tdB" lines. False when the file cannot be written.
 */
bool writeMicFilterDump(
    const juce::File& file, const juce::String& deviceKey, const std::vector<halvotoolbox::targetBreakPointS>& points);

/** The file name of the dump in the folder of debug dumps. */
inline constexpr const char* micFilterDumpName = "mic_filter_from_device.txt";

/** Built-in internal-microphone pattern: every name without "USB". */
inline constexpr const char* defaultInternalMicPattern = "(?i)^((?!USB).)*$";

/** True when pattern is not empty, compiles and matches the whole name; a bad pattern matches nothing. */
bool isInternalMicrophone(const juce::String& deviceName, const juce::String& pattern);

/**
 * A device text from a fixed buffer: at most len bytes up to the first NUL (the last byte
 * is treated as a terminator whatever the device wrote), decoded as UTF-8 with U+FFFD for
 * malformed bytes.
 */
juce::String deviceBufferText(const char* buf, std::size_t len);

} // namespace micinputs
