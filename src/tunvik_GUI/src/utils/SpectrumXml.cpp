/*
 * Converts spectra to and from a juce::XmlElement tree, with the number lists carried as element
 * text. Writing runs top down: the file object builds root and header, then each spectrum adds its
 * own element. Reading follows the same path and gives up at the first spectrum that fails. The
 * point count stated in the XML is checked against the list text before a list is allocated, so
 * counting and decoding have to split the text alike; both go through textPieces or base64Decode.
 */
#include "utils/SpectrumXml.h"

#include "utils/NumberText.h"
#include "utils/Utilities.h"
#include "utils/XmlNamespace.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {

/** The pieces of a text number list: leading "[" removed, split at every blank and ";" (empty pieces kept). */
std::vector<std::string> textPieces(const juce::String& text)
{
    std::string s = text.toStdString();
    // With nothing but "[" in the text the search gives npos, erase then empties the string, and
    // the result is no pieces at all.
    s.erase(0, s.find_first_not_of('['));
    std::vector<std::string> pieces;
    if (s.empty())
        return pieces;
    std::size_t start = 0;
    // "[1 2;3]" arrives here as "1 2;3]" and gives "1", "2" and "3]"; the closing bracket stays on
    // the last piece. Text that ends in a separator gives one more, empty piece.
    for (;;) {
        const std::size_t end = s.find_first_of(" ;", start);
        pieces.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

// count must not be negative, since the cast would turn -1 into an enormous size;
// SingleSpectrum::readFromXml checks this before calling.
std::vector<float> decodedList(const juce::XmlElement& list, std::int32_t count, bool binary, bool bigEndian)
{
    std::vector<float> values(static_cast<std::size_t>(count));
    halvo::decodeFloatList(values.data(), values.size(), list.getAllSubText(), binary, bigEndian);
    return values;
}

} // namespace

namespace halvo {

juce::String encodeFloatList(const float* values, std::size_t count, bool binary)
{
    if (binary) {
        std::vector<std::uint32_t> words(count);
        // The swap acts on big-endian hosts alone, so the bytes come out the same everywhere: 1.0f
        // is 0x3F800000 and is stored as 00 00 80 3F.
        for (std::size_t i = 0; i < count; ++i)
            words[i] = juce::ByteOrder::swapIfBigEndian(std::bit_cast<std::uint32_t>(values[i]));
        return juce::Base64::toBase64(words.data(), count * 4);
    }
    if (count == 0)
        return {};
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        // Nine significant digits are enough to get the same 32-bit float back; 0.1f becomes
        // "0.100000001".
        text += numtext::formatGeneral(values[i], 9);
    }
    text += ']';
    return text;
}

void decodeFloatList(float* destination, std::size_t count, const juce::String& text, bool binary, bool bigEndian)
{
    // Zeroing first lets both branches below stop early when the text holds too few values.
    std::fill(destination, destination + count, 0.0f);
    if (binary) {
        const juce::MemoryBlock bytes = base64Decode(text);
        // The division drops an incomplete last value: 10 decoded bytes with count 5 fill two
        // values and leave three at 0.
        const std::size_t values = std::min(count, bytes.getSize() / 4);
        for (std::size_t i = 0; i < values; ++i) {
            std::uint32_t raw = 0;
            std::memcpy(&raw, static_cast<const char*>(bytes.getData()) + i * 4, 4);
            // Big-endian 1.0f, bytes 3F 80 00 00, loads as 0x0000803F on a little-endian host and
            // is swapped to 0x3F800000.
            raw = bigEndian ? juce::ByteOrder::swapIfLittleEndian(raw) : juce::ByteOrder::swapIfBigEndian(raw);
            destination[i] = std::bit_cast<float>(raw);
        }
        return;
    }
    const std::vector<std::string> pieces = textPieces(text);
    for (std::size_t i = 0; i < count && i < pieces.size(); ++i)
        destination[i] = static_cast<float>(numtext::parseLeadingNumber(pieces[i]).value_or(0.0));
}

std::size_t countFloatListValues(const juce::String& text, bool binary)
{
    if (binary)
        return base64Decode(text).getSize() / 4;
    const std::vector<std::string> pieces = textPieces(text);
    // A closing "]" after a separator ends the list; it is no value of its own.
    const bool closingPiece = !pieces.empty() && pieces.back().find_first_not_of("] \t\r\n") == std::string::npos;
    // "[1 2 ]" splits into "1", "2", "]" and counts 2; "[1 2]" ends in "2]", which holds a digit,
    // and also counts 2.
    return pieces.size() - (closingPiece ? 1 : 0);
}

} // namespace halvo

std::unique_ptr<juce::XmlElement> SingleSpectrum::createXml() const
{
    auto element = std::make_unique<juce::XmlElement>("SingleSpectrum");
    element->setAttribute("type", type);
    element->setAttribute("isLogFreqScale", isLogFreqScale ? 1 : 0);
    // Both flags are fixed at 0 because the lists below are encoded as text; a spectrum that was
    // read from binary form is therefore written back as text.
    element->setAttribute("isBinaryData", 0);
    element->setAttribute("isBigEndian", 0);
    element->setAttribute("nbrOfPoints", nbrOfPoints);
    element->createNewChildElement("dBSpectrum")
        ->addTextElement(halvo::encodeFloatList(dBSpectrum.data(), dBSpectrum.size(), false));
    element->createNewChildElement("freqVectHz")
        ->addTextElement(halvo::encodeFloatList(freqVectHz.data(), freqVectHz.size(), false));
    return element;
}

// The fields are overwritten before the lists are checked, so a failed read does not keep the
// earlier values. An absent "type" gives 0, not the member's default of -1.
bool SingleSpectrum::readFromXml(const juce::XmlElement& element)
{
    type = element.getIntAttribute("type", 0);
    nbrOfPoints = element.getIntAttribute("nbrOfPoints", 0);
    isLogFreqScale = element.getBoolAttribute("isLogFreqScale", false);
    isBinaryData = element.getBoolAttribute("isBinaryData", false);
    isBigEndian = element.getBoolAttribute("isBigEndian", false);
    const auto* levels = element.getChildByName("dBSpectrum");
    const auto* freqs = element.getChildByName("freqVectHz");
    if (levels == nullptr || freqs == nullptr)
        return false;
    // The stated count sizes the lists: it must not be negative nor promise more values
    // than the file holds.
    const auto stated = static_cast<std::size_t>(nbrOfPoints);
    // The sign test has to come first, as the converted value means nothing for a negative count.
    // A count of 4 over "[1 2 3]" is refused; a count of 2 reads the first two values.
    if (nbrOfPoints < 0 || stated > halvo::countFloatListValues(levels->getAllSubText(), isBinaryData)
        || stated > halvo::countFloatListValues(freqs->getAllSubText(), isBinaryData))
        return false;
    dBSpectrum = decodedList(*levels, nbrOfPoints, isBinaryData, isBigEndian);
    freqVectHz = decodedList(*freqs, nbrOfPoints, isBinaryData, isBigEndian);
    return true;
}

std::unique_ptr<juce::XmlElement> SpectrumXML::createXml() const
{
    auto root = std::make_unique<juce::XmlElement>("Halvo");
    root->setAttribute("xmlns", halvo::xmlNamespaceUri);
    auto* header = root->createNewChildElement("SpectrumXML");
    header->setAttribute("SpectrumCount", SpectrumCount);
    header->setAttribute("CreationDate", CreationDate);
    header->setAttribute("FileName", FileName);
    header->setAttribute("NumberRepresentation", "FloatingPoint");
    auto* list = header->createNewChildElement("Spectra");
    // addChildElement takes ownership of the element, hence the release.
    for (const auto& spectrum : spectra)
        list->addChildElement(spectrum.createXml().release());
    return root;
}

bool SpectrumXML::readFromXml(const juce::XmlElement& root, bool headerOnly)
{
    // Clearing up front also means that a successful headerOnly read leaves no spectra from an
    // earlier file.
    spectra.clear();
    const auto* header = root.getChildByName("SpectrumXML");
    if (header == nullptr)
        return false;
    // The count is kept as stated and is not compared with the number of spectra read below.
    SpectrumCount = header->getIntAttribute("SpectrumCount", 0);
    CreationDate = header->getStringAttribute("CreationDate");
    FileName = header->getStringAttribute("FileName");
    if (headerOnly)
        return true;
    const auto* list = header->getChildByName("Spectra");
    if (list == nullptr)
        return false;
    for (const auto* element : list->getChildWithTagNameIterator("SingleSpectrum")) {
        SingleSpectrum spectrum;
        if (!spectrum.readFromXml(*element)) {
            // Spectra read before the bad one are dropped, while the header fields keep their
            // newly read values.
            spectra.clear();
            return false;
        }
        spectra.push_back(std::move(spectrum));
    }
    return true;
}

void SpectrumXML::clear()
{
    SpectrumCount = 0;
    CreationDate.clear();
    FileName.clear();
    spectra.clear();
}
