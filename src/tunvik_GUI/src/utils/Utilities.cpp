/*
 * Turns text, codes and archives from outside into checked values, next to a few numeric helpers
 * for scaling and axis labels. For archives the order matters: openZipArchive runs
 * checkZipDirectory on the raw stream before juce::ZipFile takes it over, and extractZipEntries
 * tests a name as text, builds the target file from it and then copies the data through
 * copyStatedSize. Helpers that can fail hand back a short fault text, which the callers log or
 * pass on; matchesRegex throws instead. Apart from a constant table of names, nothing is kept
 * between calls.
 */
#include "utils/Utilities.h"

#include "utils/ApplicationFolders.h"
#include "utils/Log.h"
#include "utils/Utf8Text.h"

#include <boost/regex.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace {

const std::map<std::int32_t, const char*>& resultNames()
{
    // Built on the first call, which the language makes safe across threads; being const
    // afterwards, it can be searched from several threads without a lock.
    static const std::map<std::int32_t, const char*> names {
        {0, "tunvik_io::Result_kOk"},
        {1, "tunvik_io::Result_kFailed"},
        {2, "tunvik_io::Result_kOutOfMemory"},
        {3, "tunvik_io::Result_kIndexOutOfRange"},
        {4, "tunvik_io::Result_kParameterNull"},
        {5, "tunvik_io::Result_kNotImplemented"},
        {6, "tunvik_io::Result_kFileNotFound"},
        {7, "tunvik_io::Result_kChannelOverlap"},
        {8, "tunvik_io::Result_kParsingFailed"},
        {9, "tunvik_io::Result_kTopologyNotSupported"},
        {10, "tunvik_io::Result_kBufferTooSmall"},
        {11, "tunvik_io::Result_kSamplerateNotSupported"},
        {12, "tunvik_io::Result_kNoOfChannelsNotSupported"},
        {13, "tunvik_io::Result_kNoErrors"},
    };
    return names;
}

// An optional sign and one or more decimal digits, nothing else, within 32 bits.
bool parseInt32(const std::string& text, std::int32_t& out)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts a leading minus but no plus, so the plus is stepped over by hand: "+7"
    // becomes 7, and a lone "+" leaves an empty range that fails below.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-')
            return false; // "+-5" is not a number
    }
    if (begin == end)
        return false;
    const auto [stop, error] = std::from_chars(begin, end, out);
    // from_chars stops quietly at the first foreign character, so "12a" is caught by stop != end,
    // while 2147483648 is caught by the range error.
    return error == std::errc() && stop == end;
}

} // namespace

juce::String resultToString(std::int32_t code)
{
    const auto& names = resultNames();
    const auto it = names.find(code);
    return it != names.end() ? juce::String(it->second) : juce::String();
}

bool parseVersion(const juce::String& text, VersionNumber* out)
{
    if (out == nullptr || text.isEmpty())
        return false;
    juce::StringArray parts;
    parts.addTokens(text, ".", "");
    if (parts.size() != 3)
        return false;
    // The parts are gathered here first so that out keeps its old contents when a later part
    // fails. "1..3" gets this far with an empty middle part, which parseInt32 rejects.
    std::int32_t numbers[3] {};
    for (int i = 0; i < 3; ++i) {
        if (!parseInt32(parts[i].toStdString(), numbers[i])) {
            HALVO_LOG(halvo::log::Error, "parseVersion conversion error, input = " << text.toStdString());
            return false;
        }
    }
    out->major = numbers[0];
    out->minor = numbers[1];
    out->patch = numbers[2];
    return true;
}

int compareVersions(const juce::String& first, const juce::String& second)
{
    VersionNumber a;
    VersionNumber b;
    if (!parseVersion(first, &a) || !parseVersion(second, &b))
        return -1;
    // The first differing part decides: "1.9.4" against "1.10.0" stops at 9 and 10 and gives 1,
    // although plain text order would put 1.9.4 last.
    const std::int32_t left[] = {a.major, a.minor, a.patch};
    const std::int32_t right[] = {b.major, b.minor, b.patch};
    for (int i = 0; i < 3; ++i)
        if (left[i] != right[i])
            return right[i] > left[i] ? 1 : -1;
    return 0;
}

void splitByDelimiters(const char* text, const char* delimiters, std::vector<std::string>& list)
{
    if (text == nullptr)
        return;
    const char* delims = delimiters != nullptr ? delimiters : "";
    // Null between runs, otherwise the first byte of the run being read. It keeps "a,,b" split at
    // "," from yielding an empty middle item.
    const char* runStart = nullptr;
    for (const char* p = text;; ++p) {
        const bool atEnd = *p == '\0';
        // strchr also finds the terminating NUL of delims, so the end of text has to be ruled out
        // before asking it.
        const bool isDelimiter = !atEnd && std::strchr(delims, *p) != nullptr;
        if (atEnd || isDelimiter) {
            if (runStart != nullptr)
                list.emplace_back(runStart, p);
            runStart = nullptr;
            if (atEnd)
                return;
        } else if (runStart == nullptr) {
            runStart = p;
        }
    }
}

juce::String toJuceStringPrefix(const std::string& text, std::size_t count)
{
    // The cut counts bytes and may split a character; the conversion then puts U+FFFD for the
    // leftover bytes. The two-byte C3 A9 with a count of 1 gives one U+FFFD.
    const std::size_t n = std::min(count, text.size());
    return halvo::lenientUtf8ToString(std::string_view(text.data(), n));
}

bool matchesRegex(const juce::String& text, const juce::String& pattern)
{
    // Compiled anew on each call, so an invalid pattern throws before the subject is looked at.
    // regex_match needs the whole subject: "a" does not match "ab".
    const boost::wregex expression(pattern.toWideCharPointer(), boost::regex::perl);
    const std::wstring subject(text.toWideCharPointer());
    return boost::regex_match(subject, expression);
}

namespace {

// Works from the highest byte down, independent of host byte order and alignment: 01 02 03 04
// gives 0x04030201. The unsigned cast keeps bytes from 0x80 up from being sign-extended.
std::uint32_t littleEndian32(const char* bytes)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

std::uint16_t littleEndian16(const char* bytes)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8));
}

constexpr std::uint32_t endOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t directoryEntrySignature = 0x02014b50;

/** Reads up to count bytes at position (a negative position reads from 0); returns how many were read. */
int readAt(juce::InputStream& in, juce::int64 position, char* destination, int count)
{
    in.setPosition(std::max<juce::int64>(0, position));
    return in.read(destination, count);
}

/**
 * The framework reader's search for the end-of-directory record, step for step (22-byte
 * steps backwards over the last MiB, a short read keeping the bytes read before), so that
 * the entries checked are the ones it will read. The directory's offset, 0 when none.
 */
juce::int64 findCentralDirectory(juce::InputStream& in, int& numEntries)
{
    juce::int64 pos = in.getTotalLength();
    const juce::int64 lowestPos = std::max<juce::int64>(0, pos - 1048576);
    char buffer[32] = {};
    while (pos > lowestPos) {
        pos = std::max<juce::int64>(0, pos - 22);
        // Puts the first four bytes of the window read before, which lies later in the file,
        // behind this one, so a signature straddling the two is still found. On the first round
        // these bytes are zero.
        std::memcpy(buffer + 22, buffer, 4);
        if (readAt(in, pos, buffer, 22) != 22)
            return 0;
        // Windows move backwards but each is scanned forwards, so of two matches in one window the
        // earlier wins. The last test reaches buffer[24], inside the carried bytes.
        for (int i = 0; i < 22; ++i) {
            if (littleEndian32(buffer + i) != endOfDirectorySignature)
                continue;
            // Read again from the match, so that the record's fields stand at fixed places: the
            // entry count at 10, the directory offset at 16.
            readAt(in, pos + i, buffer, 22);
            numEntries = littleEndian16(buffer + 10);
            auto offset = static_cast<juce::int64>(littleEndian32(buffer + 16));
            // An offset that misses the first directory entry is tried again four bytes earlier,
            // and kept as stated when neither place fits. The bound of 4 keeps offset - 4 from
            // going negative.
            if (offset >= 4) {
                char word[4] = {};
                const bool atOffset
                    = readAt(in, offset, word, 4) == 4 && littleEndian32(word) == directoryEntrySignature;
                if (!atOffset) {
                    std::memset(word, 0, sizeof word);
                    if (readAt(in, offset - 4, word, 4) == 4 && littleEndian32(word) == directoryEntrySignature)
                        offset -= 4;
                }
            }
            return offset;
        }
    }
    return 0;
}

/** Empty when every name the framework's reader would take from the directory is valid UTF-8; else the fault. */
juce::String checkZipDirectory(juce::InputStream& in)
{
    int numEntries = 0;
    const juce::int64 directory = findCentralDirectory(in, numEntries);
    const juce::int64 total = in.getTotalLength();
    // An empty result means no bad name was found, not that the archive is intact. When no record
    // was found the offset is 0 and numEntries is still 0, so the walk below checks nothing.
    if (directory < 0 || directory >= total)
        return {};
    const auto size = static_cast<std::size_t>(total - directory);
    in.setPosition(directory);
    juce::MemoryBlock headerData;
    if (static_cast<std::size_t>(in.readIntoMemoryBlock(headerData, static_cast<::ssize_t>(size))) != size)
        return {};
    const auto* data = static_cast<const char*>(headerData.getData());
    std::size_t pos = 0;
    // An entry is 46 fixed bytes, then name, extra field and comment, with their lengths at 28, 30
    // and 32: a 5-byte name with neither of the others moves pos by 51. Both bounds are tested
    // before the bytes behind them are read; a length that overshoots ends the walk on the next
    // round.
    for (int i = 0; i < numEntries; ++i) {
        if (pos + 46 > size)
            break;
        const char* entry = data + pos;
        const std::size_t nameLength = littleEndian16(entry + 28);
        if (pos + 46 + nameLength > size)
            break;
        if (!halvo::isValidUtf8(std::string_view(entry + 46, nameLength)))
            return "the name of entry " + juce::String(i) + " is not valid UTF-8";
        pos += 46 + nameLength + littleEndian16(entry + 30) + littleEndian16(entry + 32);
    }
    return {};
}

/** Copies exactly size bytes from in to out; false when in holds fewer or more. */
bool copyStatedSize(juce::InputStream& in, juce::OutputStream& out, juce::int64 size, juce::String& fault)
{
    std::vector<char> block(65536);
    juce::int64 left = size;
    while (left > 0) {
        // Capped by the block, so the cast to int cannot overflow: 100000 bytes are read as 65536
        // and then 34464.
        const int want = static_cast<int>(std::min<juce::int64>(left, static_cast<juce::int64>(block.size())));
        const int got = in.read(block.data(), want);
        if (got <= 0) {
            fault = "ends after " + juce::String(size - left) + " of its " + juce::String(size) + " bytes";
            return false;
        }
        if (!out.write(block.data(), static_cast<std::size_t>(got))) {
            fault = "cannot be written";
            return false;
        }
        left -= got;
    }
    // One byte beyond the stated size is enough to tell that the entry holds more; by now the
    // stated bytes have already been written.
    char probe = 0;
    if (in.read(&probe, 1) > 0) {
        fault = "holds more than its stated " + juce::String(size) + " bytes";
        return false;
    }
    return true;
}

} // namespace

juce::String zipEntryNameFault(const juce::String& name)
{
    if (name.isEmpty())
        return "is empty";
    if (name.startsWithChar('/'))
        return "is an absolute path";
    // Refused anywhere in the name, not just in front: without subfolders, extractZipEntries would
    // turn "a/~b" into "~b".
    if (name.containsChar('~'))
        return "holds \"~\"";
    // A trailing "/" (a folder entry) is the one empty component allowed.
    const juce::String path = name.endsWithChar('/') ? name.dropLastCharacters(1) : name;
    // Empty tokens are kept, which is how "a//b" is noticed; "a//" loses one slash above and still
    // fails on the empty part that remains.
    juce::StringArray components;
    components.addTokens(path, "/", {});
    for (const juce::String& component : components) {
        if (component.isEmpty())
            return "has an empty component";
        if (component == "." || component == "..")
            return "has a \"" + component + "\" component";
    }
    return {};
}

std::unique_ptr<juce::ZipFile> openZipArchive(std::unique_ptr<juce::InputStream> stream, juce::String& error)
{
    if (stream == nullptr) {
        error = "no archive";
        return nullptr;
    }
    error = checkZipDirectory(*stream);
    if (error.isNotEmpty())
        return nullptr;
    // The check has moved the read position, so it goes back to the start. The true passed below
    // makes the ZipFile delete the stream, hence the release.
    stream->setPosition(0);
    return std::make_unique<juce::ZipFile>(stream.release(), true);
}

bool extractZipEntries(juce::ZipFile& zip, const juce::File& folder, const ZipEntryFilter& filter, bool keepSubfolders)
{
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return false;
    for (int i = 0; i < zip.getNumEntries(); ++i) {
        const juce::ZipFile::ZipEntry* entry = zip.getEntry(i);
        // This skips empty files as well as folders, so a zero-byte file in the archive is not
        // created.
        if (entry == nullptr || entry->uncompressedSize == 0)
            continue;
        // The filter comes before the name check, so a rejected entry with a bad name does not
        // stop the extraction.
        if (filter && !filter(*entry))
            continue;
        // Names are checked as text before any file object is made of them: the framework
        // reads a leading "~" as the home folder, and ".." or "/" would leave the folder.
        if (const juce::String fault = zipEntryNameFault(entry->filename); fault.isNotEmpty()) {
            HALVO_LOG(halvo::log::Error,
                "extractZipEntries: the name of entry '" << entry->filename.toStdString() << "' "
                                                         << fault.toStdString());
            return false;
        }
        // Without subfolders "a/x.wav" and "b/x.wav" share one target, and the later entry
        // replaces the earlier.
        const juce::String name
            = keepSubfolders ? entry->filename : entry->filename.fromLastOccurrenceOf("/", false, false);
        const juce::File target = folder.getChildFile(name);
        // Kept as a second line of defence behind the name check.
        if (!target.isAChildOf(folder)) {
            HALVO_LOG(halvo::log::Error,
                "extractZipEntries: entry '" << entry->filename.toStdString() << "' lies outside '"
                                             << folder.getFullPathName().toStdString() << "'");
            return false;
        }
        // The result is not looked at here; a folder that could not be made shows when the output
        // stream fails to open.
        if (keepSubfolders)
            target.getParentDirectory().createDirectory();
        const std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(i));
        juce::FileOutputStream out(target, 32768);
        if (in == nullptr || !out.openedOk())
            return false;
        // FileOutputStream opens an existing file at its end. truncate cuts at the current
        // position, so the seek must come first or the old contents would stay ahead of the new.
        out.setPosition(0);
        out.truncate();
        juce::String fault;
        if (!copyStatedSize(*in, out, entry->uncompressedSize, fault)) {
            HALVO_LOG(halvo::log::Error,
                "extractZipEntries: entry '" << entry->filename.toStdString() << "' " << fault.toStdString());
            return false;
        }
        // Writes are buffered, so a full disk may first show in the status after this flush.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return true;
}

juce::String getHtmlFileUrl(const juce::String& name)
{
    return "file://" + getApplicationDirectory(ApplicationDirectory::Html).getChildFile(name).getFullPathName();
}

juce::String getOperatingSystemVersionName()
{
    return juce::SystemStats::getOperatingSystemName();
}

// Android is tested ahead of Linux because its compilers define __linux__ as well.
juce::String getPlatformName()
{
#if defined(_WIN32)
    return "Windows_x64";
#elif defined(__ANDROID__)
    return "Android";
#elif defined(__linux__)
    return "Linux_x64";
#elif defined(__APPLE__)
    return "MacOSX";
#else
    return {};
#endif
}

void scaleVector(float gain, halvotoolbox::Vector<float>& vector)
{
    for (std::int32_t i = 0; i < vector.size; ++i)
        vector.data[i] *= gain;
}

unsigned decimalsForStep(double step)
{
    // A step of 0, a negative or a non-finite one has no sensible answer; the cap keeps
    // the tiniest positive steps (down to the denormals) from looping long.
    if (!(step > 0.0) || !std::isfinite(step))
        return 0;
    // Example: 0.05 becomes 0.5 and then 5, so the answer is 2.
    unsigned decimals = 0;
    while (step < 1.0 && decimals < 400) {
        step *= 10.0;
        ++decimals;
    }
    return decimals;
}

float roundToOneSignificantDigit(float value, bool roundUp)
{
    if (!std::isfinite(value))
        return value;
    // Flipping the direction keeps roundUp meaning towards plus infinity: -23 rounded up is -(23
    // rounded down), so -20.
    if (value < 0.0f)
        return -roundToOneSignificantDigit(-value, !roundUp);
    if (value == 0.0f)
        return 0.0f;
    // 0.023 becomes about 2300, rounds up to 3000 and returns as 0.03. A value still below 1 after
    // scaling passes through here again.
    if (value < 1.0f)
        return roundToOneSignificantDigit(value * 100000.0f, roundUp) / 100000.0f;
    if (value < 10.0f)
        return std::floor(value);
    float factor = 1.0f;
    while (value >= 10.0f) {
        value /= 10.0f;
        factor *= 10.0f;
    }
    // value is now the leading digit with its fraction: 2345 is 2.345 with factor 1000, giving
    // 3000 or 2000. The ceiling may reach 10, so 950 rounds up to 1000.
    return (roundUp ? std::ceil(value) : std::floor(value)) * factor;
}

bool exceedsTickLimit(std::int32_t count)
{
    return count > 100000;
}

bool isDecadeMultiple(float base, float value)
{
    float decade = 1.0f;
    for (int i = 1; i <= 9; ++i) {
        decade *= 10.0f; // exact: every power of ten up to 10^10 is a float
        // Compared without tolerance, so value should come from the same float product. Base 2
        // finds 2000 at i = 3; value equal to a non-zero base is no match, as the powers start at
        // 10.
        if (value == base * decade)
            return true;
    }
    return false;
}
