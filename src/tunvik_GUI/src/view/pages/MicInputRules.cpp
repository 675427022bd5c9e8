#include "view/pages/MicInputRules.h"

#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_buffer.h"
#include "dsptoolbox/primitives/htb_primitives.h"
#include "dsptoolbox/primitives/spectrum_conv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace micinputs {

namespace {

constexpr std::int32_t spectrumBins = 65536;
constexpr int logPoints = 1024;
constexpr float lowestCalibrationHz = 20.0f;
constexpr float highestCalibrationHz = 20000.0f;

} // namespace

std::string normalisedKey(const juce::String& text)
{
    const juce::String cleaned = text.trim().toLowerCase().removeCharacters("+-_:;.,");
    return cleaned.toStdString();
}

double nameSimilarity(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return 0.0;
    if (a == b)
        return 1.0;
    if (a.size() < 2 || b.size() < 2)
        return 0.0;
    const auto pairsOf = [](const std::string& s) {
        std::set<std::pair<unsigned char, unsigned char>> pairs;
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            pairs.emplace(static_cast<unsigned char>(s[i]), static_cast<unsigned char>(s[i + 1]));
        return pairs;
    };
    const auto pa = pairsOf(a);
    const auto pb = pairsOf(b);
    std::size_t shared = 0;
    for (const auto& p : pa)
        shared += pb.count(p);
    return 2.0 * static_cast<double>(shared) / static_cast<double>((a.size() - 1) + (b.size() - 1));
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
    // Only the header is wanted: read a growing prefix until it holds a line past the
    // comments, so a folder of large files costs little more than their first lines.
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return;
    std::string bytes;
    std::size_t done = 0; // bytes of complete lines already looked at
    bool keyed = false;
    std::size_t chunk = 4096;
    for (;;) {
        const auto old = bytes.size();
        bytes.resize(old + chunk);
        const auto got = in.read(bytes.data() + old, static_cast<int>(chunk));
        bytes.resize(old + static_cast<std::size_t>(std::max(got, 0)));
        const bool atEnd = got <= 0 || in.isExhausted();
        if (old == 0 && bytes.size() >= 2
            && (bytes.compare(0, 2, "\xff\xfe") == 0 || bytes.compare(0, 2, "\xfe\xff") == 0)) {
            // UTF-16 cannot be cut at byte line breaks: take the whole file.
            juce::MemoryBlock whole;
            if (file.loadFileAsData(whole)) {
                juce::StringArray lines;
                lines.addLines(
                    halvo::decodeText(std::string_view(static_cast<const char*>(whole.getData()), whole.getSize())));
                indexHeaderLines(index, file, lines, keyed);
            }
            return;
        }
        // A cut after "\r" would leave an empty line before the "\n": cut after "\n" only.
        const auto lastBreak = bytes.find_last_of('\n');
        const std::size_t complete = atEnd ? bytes.size() : (lastBreak == std::string::npos ? 0 : lastBreak + 1);
        if (complete > done) {
            const juce::String text = halvo::decodeText(std::string_view(bytes).substr(done, complete - done));
            juce::StringArray lines;
            lines.addLines(text);
            if (text.endsWithChar('\n') && !lines.isEmpty())
                lines.remove(lines.size() - 1); // the break ends the last line; it starts no empty one
            if (!indexHeaderLines(index, file, lines, keyed))
                return;
            done = complete;
        }
        if (atEnd)
            return;
        chunk = std::min<std::size_t>(chunk * 2, 1 << 20);
    }
}

CalibrationIndex buildCalibrationIndex(const juce::File& folder)
{
    CalibrationIndex index;
    auto files = folder.findChildFiles(juce::File::findFiles, false, "*.txt");
    std::sort(files.begin(), files.end(),
        [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    for (const auto& file : files)
        indexCalibrationFile(index, file);
    return index;
}

std::optional<CalibrationMatch> bestCalibrationMatch(const CalibrationIndex& index, const std::string& key)
{
    std::optional<CalibrationMatch> best;
    for (const auto& [entryKey, file] : index) {
        const double s = nameSimilarity(entryKey, key);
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
