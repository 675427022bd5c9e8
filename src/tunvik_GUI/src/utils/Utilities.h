#pragma once
// Small free functions shared across the program: names of device result codes, version
// numbers, SHA-512 digests, Base64 and gunzip, text splitting and conversion, regular
// expressions, ZIP extraction, help-page addresses, platform names, sample scaling and
// the number functions of the chart axes.
//
// Threading: every function may be called from any thread.

#include "dsptoolbox/primitives/Vector.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/** Name of a device result code ("tunvik_io::Result_kOk" for 0 ...); empty for codes outside 0..13. */
juce::String resultToString(std::int32_t code);

/** A three-part version number. */
struct VersionNumber {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
};

/**
 * Reads "major.minor.patch": exactly three parts separated by ".", each an optional sign
 * and decimal digits within the 32-bit range. False for anything else or a null out; a
 * part that is not such a number is also logged at error level.
 */
bool parseVersion(const juce::String& text, VersionNumber* out);

/**
 * 1 when the second version is the greater, -1 when the first is, 0 when both are equal
 * (compared numerically part by part); -1 when either does not parse.
 */
int compareVersions(const juce::String& first, const juce::String& second);

/** SHA-512 of a memory block as 128 lower-case hexadecimal characters. */
juce::String sha512Hex(const void* data, std::size_t numBytes);
juce::String sha512Hex(const juce::MemoryBlock& block);

/** SHA-512 of a whole file, read into memory; the empty text when the file cannot be read. */
juce::String sha512HexOfFile(const juce::File& file);

/**
 * SHA-512 of everything an open descriptor holds from offset 0 (read with pread, so the
 * descriptor's own position is left alone); the empty text when it cannot be read. Lets a
 * caller hash exactly the bytes it goes on to use through the same descriptor.
 */
juce::String sha512HexOfDescriptor(int fd);

/** Standard Base64 (RFC 4648) of the text's UTF-8 form; characters outside the alphabet, "=" included, are skipped. */
juce::MemoryBlock base64Decode(const juce::String& text);

/**
 * base64Decode, then one gzip member (RFC 1952) decompressed. A damaged member (header,
 * checksum, length) throws the compression library's error (a std::exception).
 */
juce::MemoryBlock base64DecodeAndGunzip(const juce::String& text);

/**
 * Appends to list, in order, every maximal run of bytes of text that are not among the
 * delimiter bytes; empty runs are dropped and the list is not cleared first.
 */
void splitByDelimiters(const char* text, const char* delimiters, std::vector<std::string>& list);

/** The first count bytes of text (all of it when shorter), read as UTF-8. */
juce::String toJuceStringPrefix(const std::string& text, std::size_t count);

/**
 * True when the whole text matches the pattern (Perl syntax on wide characters; inline
 * flags such as "(?i)" apply). An invalid pattern throws the regex library's error.
 */
bool matchesRegex(const juce::String& text, const juce::String& pattern);

/**
 * Opens a ZIP archive that comes from outside. The framework's reader takes every entry
 * name of the central directory as UTF-8 and reads past the name on other bytes, so the
 * directory is walked first exactly as that reader will walk it and an archive whose
 * names are not valid UTF-8 (or hold NUL) is refused. Null, with error saying why, then;
 * otherwise the archive owns stream. Any thread.
 */
std::unique_ptr<juce::ZipFile> openZipArchive(std::unique_ptr<juce::InputStream> stream, juce::String& error);

/**
 * Why a ZIP entry name is not a plain relative path ("is empty", "is an absolute path",
 * "holds \"~\"", "has an empty component", "has a \"..\" component"); empty when it is one.
 * A single trailing "/" (a folder entry) is allowed.
 */
juce::String zipEntryNameFault(const juce::String& name);

/** Picks the ZIP entries to extract; an empty function takes every entry. */
using ZipEntryFilter = std::function<bool(const juce::ZipFile::ZipEntry&)>;

/**
 * Extracts the entries of zip, in archive order, into folder (created when missing;
 * false when it cannot be). Entries of size 0 (folders) and entries that filter rejects
 * are skipped. With keepSubfolders an entry lands at its full name below folder, its
 * parent folders created; otherwise at the part of its name after the last "/", directly
 * in folder. An existing file is replaced. Stops with false at the first entry whose
 * name is not a plain relative path (zipEntryNameFault) or cannot be written,
 * or whose data is not exactly as long as the archive states (an archive cannot write
 * more than it declares); entries already written stay.
 */
bool extractZipEntries(juce::ZipFile& zip, const juce::File& folder, const ZipEntryFilter& filter, bool keepSubfolders);

/** "file://" followed by the full path of the named file in the help-pages folder. */
juce::String getHtmlFileUrl(const juce::String& name);

/** The running operating system's name and version, for problem reports. */
juce::String getOperatingSystemVersionName();

/** "Windows_x64", "Linux_x64", "MacOSX", "Android", or the empty text elsewhere. */
juce::String getPlatformName();

/** Multiplies every sample of vector by gain, in place. */
void scaleVector(float gain, halvotoolbox::Vector<float>& vector);

/** Decimals an axis label needs for a tick step: 0 for steps >= 1, else how many times ten brings the step to 1 or
 * above. 0 for steps <= 0. */
unsigned decimalsForStep(double step);

/**
 * A non-negative value rounded, in single precision, to one significant digit: 0 stays 0;
 * values in [1, 10) are floored whatever roundUp says; larger values are ceiled (roundUp)
 * or floored at their leading digit; values below 1 are scaled by 100000 first. Negative
 * values are handled as the mirror image; non-finite ones come back unchanged.
 */
float roundToOneSignificantDigit(float value, bool roundUp);

/** True when an axis would get more than 100000 ticks. */
bool exceedsTickLimit(std::int32_t count);

/** True when value equals base * 10^i exactly in single precision for some i in 1..9. */
bool isDecadeMultiple(float base, float value);
