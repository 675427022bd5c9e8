#include "view/pages/MicInputRules.h"

#include "utils/Log.h"
#include "utils/RegularFile.h"
#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/spectrum_conv.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace micinputs {

namespace {

constexpr std::int32_t spectrumBins = 65536;
constexpr int logPoints = 1024;
constexpr float lowestCalibrationHz = 20.0f;
constexpr float highestCalibrationHz = 20000.0f;
/** The most of a file that indexing reads: a calibration file's comment header is a few lines. */
constexpr std::size_t maxHeaderBytes = 1u << 20;

} // namespace

std::string normalisedKey(const juce::String& text)
{
    const juce::String cleaned = text.trim().toLowerCase().removeCharacters("+-_:;.,");
    return cleaned.toStdString();
}

namespace {

/** The distinct adjacent byte pairs of s, sorted, into pairs (storage reused across calls). */
void distinctPairs(const std::string& s, std::vector<std::uint16_t>& pairs)
{
    pairs.clear();
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        pairs.push_back(static_cast<std::uint16_t>(
            static_cast<unsigned>(static_cast<unsigned char>(s[i])) << 8 | static_cast<unsigned char>(s[i + 1])));
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

/**
 * nameSimilarity of a (whose distinct pairs are aPairs) and b; scratch holds b's pairs. A folder
 * index of many thousands of keys is compared with one key: its pairs are made once.
 */
double similarityWith(const std::string& a, const std::vector<std::uint16_t>& aPairs, const std::string& b,
    std::vector<std::uint16_t>& scratch)
{
    if (a.empty() || b.empty())
        return 0.0;
    if (a == b)
        return 1.0;
    if (a.size() < 2 || b.size() < 2)
        return 0.0;
    distinctPairs(b, scratch);
    std::size_t shared = 0;
    for (std::size_t i = 0, j = 0; i < aPairs.size() && j < scratch.size();) {
        if (aPairs[i] < scratch[j]) {
            ++i;
        } else if (scratch[j] < aPairs[i]) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return 2.0 * static_cast<double>(shared) / static_cast<double>((a.size() - 1) + (b.size() - 1));
}

} // namespace

double nameSimilarity(const std::string& a, const std::string& b)
{
    std::vector<std::uint16_t> aPairs;
    std::vector<std::uint16_t> scratch;
    distinctPairs(a, aPairs);
    return similarityWith(a, aPairs, b, scratch);
}

juce::String extractParenthesised(const juce::String& text)
{
    juce::String last;
    int depth = 0;
    int start = -1;
    for (int i = 0; i < text.length(); ++i) {
        const auto c = text[i];
        if (c == '(') {
            if (depth == 0)
                start = i + 1;
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
            if (depth == 0)
                last = text.substring(start, i);
        }
    }
    return last;
}

namespace {

/** Keys the comment lines of text; false when a data line (or a "#!" line) ended the header. */
bool indexHeaderLines(CalibrationIndex& index, const juce::File& file, const juce::StringArray& lines, bool& keyed)
{
    for (const auto& raw : lines) {
        const juce::String line = raw.trim();
        if (!line.startsWith("#"))
            return false;
        if (line.startsWith("#!")) {
            index[normalisedKey(line.fromFirstOccurrenceOf("!", false, false))] = file;
            return false;
        }
        if (!keyed) {
            index[normalisedKey(line.fromFirstOccurrenceOf("#", false, false))] = file;
            keyed = true;
        }
    }
    return true;
}

} // namespace

void indexCalibrationFile(CalibrationIndex& index, const juce::File& file)
{
    // Only the header is wanted: read growing chunks until a line past the comments arrives, so
    // a folder of large files costs little more than their first lines. Only a regular file is
    // opened (a FIFO would hold the page in open(2) for ever), and at most maxHeaderBytes of it
    // are read; each byte is looked at for a line break once.
    juce::String why;
    const halvo::FileDescriptor fd(
        halvo::openRegularFile(file.getFullPathName(), std::numeric_limits<juce::int64>::max(), why));
    if (fd.get() < 0) {
        HALVO_LOG(halvo::log::Warning,
            "calibration folder: '" << file.getFullPathName().toStdString() << "' not read: " << why.toStdString());
        return;
    }
    std::string pending; // the bytes after the last complete line
    std::size_t total = 0;
    bool keyed = false;
    std::size_t chunk = 4096;
    for (;;) {
        const auto old = pending.size();
        const auto wanted = std::min(chunk, maxHeaderBytes - total);
        pending.resize(old + wanted);
        const auto got = halvo::readUpTo(fd.get(), pending.data() + old, wanted).value_or(0);
        pending.resize(old + got);
        const bool atEnd = got < wanted; // the end of the file, or a read error
        if (total == 0 && pending.size() >= 2
            && (pending.compare(0, 2, "\xff\xfe") == 0 || pending.compare(0, 2, "\xfe\xff") == 0)) {
            // UTF-16 cannot be cut at byte line breaks: take the whole header's worth at once.
            if (!atEnd) {
                pending.resize(maxHeaderBytes);
                pending.resize(got + halvo::readUpTo(fd.get(), pending.data() + got, maxHeaderBytes - got).value_or(0));
            }
            juce::StringArray lines;
            lines.addLines(halvo::decodeText(pending));
            if (pending.size() == maxHeaderBytes && !lines.isEmpty())
                lines.remove(lines.size() - 1); // cut short by the bound
            indexHeaderLines(index, file, lines, keyed);
            return;
        }
        total += got;
        // A cut after "\r" would leave an empty line before the "\n": cut after "\n" only. The
        // bytes before old hold no line break.
        const auto lastBreak = std::string_view(pending).substr(old).find_last_of('\n');
        const std::size_t complete
            = atEnd ? pending.size() : (lastBreak == std::string_view::npos ? 0 : old + lastBreak + 1);
        if (complete > 0) {
            const juce::String text = halvo::decodeText(std::string_view(pending).substr(0, complete));
            juce::StringArray lines;
            lines.addLines(text);
            if (text.endsWithChar('\n') && !lines.isEmpty())
                lines.remove(lines.size() - 1); // the break ends the last line; it starts no empty one
            if (!indexHeaderLines(index, file, lines, keyed))
                return;
            pending.erase(0, complete);
        }
        // A header line longer than the bound is no header of a calibration file.
        if (atEnd || total >= maxHeaderBytes)
            return;
        chunk = std::min<std::size_t>(chunk * 2, 1 << 16);
    }
}

CalibrationIndex buildCalibrationIndex(const juce::File& folder, std::stop_token stop)
{
    CalibrationIndex index;
    std::vector<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.txt", juce::File::findFiles)) {
        if (stop.stop_requested())
            return index;
        files.push_back(entry.getFile());
    }
    std::sort(files.begin(), files.end(),
        [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    for (const auto& file : files) {
        if (stop.stop_requested())
            break;
        indexCalibrationFile(index, file);
    }
    return index;
}

std::optional<CalibrationMatch> bestCalibrationMatch(const CalibrationIndex& index, const std::string& key)
{
    std::optional<CalibrationMatch> best;
    std::vector<std::uint16_t> keyPairs;
    std::vector<std::uint16_t> scratch;
    distinctPairs(key, keyPairs);
    for (const auto& [entryKey, file] : index) {
        const double s = similarityWith(key, keyPairs, entryKey, scratch);
        if (!best || s > best->similarity)
            best = CalibrationMatch {s, file};
    }
    return best;
}

namespace {

bool hasParentStep(const juce::String& path)
{
    juce::StringArray parts;
    parts.addTokens(path, "/\\", "");
    return parts.contains("..");
}

} // namespace

juce::File calibrationFileInFolder(const juce::File& folder, const juce::String& name)
{
    if (name.isEmpty() || name.containsAnyOf("/\\") || name.contains(".."))
        return {};
    return folder.getChildFile(name);
}

juce::File lookupMicCalMapping(SettingsManager::SettingsFile& settings, const juce::String& name)
{
    const auto mapping = settings.getXmlValue(micCalMappingKey);
    if (mapping == nullptr)
        return {};
    for (const auto* entry : mapping->getChildWithTagNameIterator("entry")) {
        if (entry->getStringAttribute("name") != name)
            continue;
        const juce::String path = entry->getAllSubText().trim();
        if (!juce::File::isAbsolutePath(path) || hasParentStep(path))
            return {};
        return juce::File(path);
    }
    return {};
}

void saveMicCalMapping(SettingsManager::SettingsFile& settings, const juce::String& name, const juce::File& file)
{
    auto mapping = settings.getXmlValue(micCalMappingKey);
    if (mapping == nullptr)
        mapping = std::make_unique<juce::XmlElement>("Mapping");
    juce::XmlElement* found = nullptr;
    for (auto* entry : mapping->getChildWithTagNameIterator("entry"))
        if (entry->getStringAttribute("name") == name) {
            found = entry;
            break;
        }
    if (file != juce::File()) {
        if (found == nullptr)
            found = mapping->createNewChildElement("entry");
        found->setAttribute("name", name);
        found->deleteAllTextElements();
        found->addTextElement(file.getFullPathName());
    } else if (found != nullptr) {
        mapping->removeChildElement(found, true);
    }
    settings.setValue(micCalMappingKey, mapping.get());
}

std::optional<std::vector<halvotoolbox::targetBreakPointS>> micCalibrationFromFilter(
    const halvo::audio::MicFilter& filter)
{
    const double fs = filter.sampleRate;
    if (!std::isfinite(fs) || fs != std::floor(fs) || !halvotoolbox::isSupportedSampleRate(static_cast<int>(fs)))
        return std::nullopt;
    const auto& taps = filter.taps;
    if (taps.empty() || taps.size() > maxMicFilterTaps)
        return std::nullopt;
    if (!std::all_of(taps.begin(), taps.end(), [](float t) { return std::isfinite(t); }))
        return std::nullopt;

    // Both routines hand their output block to the caller even when they fail.
    float* rawSpectrum = nullptr;
    const auto spectrumCode = halvotoolbox::imp2Spectrum(
        taps.data(), static_cast<std::int32_t>(taps.size()), &rawSpectrum, spectrumBins, true, true);
    const halvotoolbox::HtbBuffer<float> spectrum(rawSpectrum);
    if (spectrumCode != halvotoolbox::OK)
        return std::nullopt;
    double* rawLog = nullptr;
    int points = logPoints;
    const auto logCode
        = halvotoolbox::linSpec2LogSpec(spectrum.get(), spectrumBins, &rawLog, &points, static_cast<int>(fs));
    const halvotoolbox::HtbBuffer<double> logSpectrum(rawLog);
    if (logCode != halvotoolbox::OK)
        return std::nullopt;

    std::vector<halvotoolbox::targetBreakPointS> result;
    const double step = std::log2(fs / 2.0) / static_cast<double>(points - 1);
    for (int j = 0; j < points; ++j) {
        const auto freq = static_cast<float>(std::exp2(static_cast<double>(j) * step));
        if (freq < lowestCalibrationHz)
            continue;
        if (freq > highestCalibrationHz)
            break;
        result.push_back({freq, static_cast<float>(logSpectrum[j])});
    }
    return result;
}

bool writeMicFilterDump(
    const juce::File& file, const juce::String& deviceKey, const std::vector<halvotoolbox::targetBreakPointS>& points)
{
    juce::String text;
    text << "# Mic calibration data gotten from device '" << deviceKey << "' via HalvoIO\n";
    text << "# Freq\tdB\n";
    for (const auto& p : points)
        text << juce::String(p.freq, 2) << "\t" << juce::String(p.gain) << "\n";
    return file.replaceWithText(text, false, false, "\n");
}

bool isInternalMicrophone(const juce::String& deviceName, const juce::String& pattern)
{
    if (pattern.isEmpty())
        return false;
    try {
        return matchesRegex(deviceName, pattern);
    } catch (const std::exception&) {
        return false; // a pattern that does not compile warns about nothing
    }
}

juce::String deviceBufferText(const char* buf, std::size_t len)
{
    if (buf == nullptr || len == 0)
        return {};
    const std::size_t limit = len - 1; // the last byte is the terminator, whatever it holds
    const void* nul = std::memchr(buf, '\0', limit);
    const std::size_t n = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf) : limit;
    return halvo::decodeText(std::string_view(buf, n));
}

} // namespace micinputs
