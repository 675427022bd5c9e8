/*
 * Checks the writing and reading of spectrum files in XML: element layout, number lists as text or
 * Base64, and the refusal of malformed input. Writing is compared with fixed strings and attribute
 * positions, while reading starts from small documents built by spectrumXml() and parsed by
 * read(). A round trip with random floats joins both directions and compares the bytes. The stated
 * point count decides how many values are taken from a list, so many cases set it against lists of
 * another length.
 */
#include "utils/SpectrumXml.h"
#include "utils/XmlNamespace.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

namespace {

// Turns the tree into text and parses it again, so a round trip passes through real XML and not
// just through the elements in memory.
std::unique_ptr<juce::XmlElement> reparse(const juce::XmlElement& root)
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    return juce::parseXML(root.toString(format));
}

/** A "SingleSpectrum" element with the given list texts and attributes. */
juce::String spectrumXml(const juce::String& attributes, const juce::String& levels, const juce::String& freqs)
{
    // The arguments are inserted as they are, without escaping, so they must already be valid at
    // their place in the XML.
    return "<Halvo><SpectrumXML SpectrumCount=\"1\"><Spectra><SingleSpectrum " + attributes + "><dBSpectrum>" + levels
        + "</dBSpectrum><freqVectHz>" + freqs + "</freqVectHz></SingleSpectrum></Spectra></SpectrumXML></Halvo>";
}

// False means either that the text is not XML or that the reader refused its content.
bool read(const juce::String& xml, SpectrumXML& file, bool headerOnly = false)
{
    const auto root = juce::parseXML(xml);
    return root != nullptr && file.readFromXml(*root, headerOnly);
}

TEST(SpectrumXml, WritesTheLayoutAndNumberLists)
{
    const float levels[] = {1.5f, 2.0f, -3.25f};
    EXPECT_EQ(halvo::encodeFloatList(levels, 3, false), "[1.5 2 -3.25]");
    // Nine significant digits are enough to bring any float back exactly, which is why 0.1f shows
    // its rounding error. Trailing zeros are dropped, so 2.0 is written as "2".
    const float tenth = 0.1f;
    EXPECT_EQ(halvo::encodeFloatList(&tenth, 1, false), "[0.100000001]");
    // Covers the change to exponent form at both ends, a value that float itself rounds (123456789
    // becomes 123456792), and the sign of a negative zero.
    const float wide[] = {1e-5f, 123456789.0f, 1e9f, -0.0f};
    EXPECT_EQ(halvo::encodeFloatList(wide, 4, false), "[9.99999975e-06 123456792 1e+09 -0]");
    // A null pointer is accepted with a count of 0, and the result is empty text, not a pair of
    // brackets.
    EXPECT_EQ(halvo::encodeFloatList(nullptr, 0, false), "");

    SpectrumXML file;
    file.SpectrumCount = 7; // written as stated, not counted
    file.CreationDate = "2024-06-11";
    file.FileName = "spectra & more.xml";
    file.spectra.resize(2);
    file.getSpectrum(0).dBSpectrum = {1.5f, 2.0f, -3.25f};
    file.getSpectrum(0).freqVectHz = {20.0f, 1000.0f, 20000.0f};
    file.getSpectrum(0).nbrOfPoints = 3;
    file.getSpectrum(1).isLogFreqScale = true;
    const auto root = file.createXml();
    EXPECT_EQ(root->getTagName(), "Halvo");
    EXPECT_EQ(root->getStringAttribute("xmlns"), halvo::xmlNamespaceUri);
    const auto* header = root->getChildByName("SpectrumXML");
    ASSERT_NE(header, nullptr);
    // Attributes are checked by position, so their order is part of what the writer has to keep.
    EXPECT_EQ(header->getAttributeName(0), "SpectrumCount");
    EXPECT_EQ(header->getAttributeValue(0), "7");
    EXPECT_EQ(header->getAttributeName(3), "NumberRepresentation");
    EXPECT_EQ(header->getAttributeValue(3), "FloatingPoint");
    const auto* first = header->getChildByName("Spectra")->getChildElement(0);
    // The spectrum's type was never set, so -1 is its default; truth values are written as 0 or 1.
    const char* attributes[] = {"type", "isLogFreqScale", "isBinaryData", "isBigEndian", "nbrOfPoints"};
    const char* values[] = {"-1", "0", "0", "0", "3"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first->getAttributeName(i), attributes[i]);
        EXPECT_EQ(first->getAttributeValue(i), values[i]);
    }
    EXPECT_EQ(first->getChildElement(0)->getTagName(), "dBSpectrum");
    EXPECT_EQ(first->getChildElement(0)->getAllSubText(), "[1.5 2 -3.25]");
    EXPECT_EQ(first->getChildElement(1)->getAllSubText(), "[20 1000 20000]");
    const auto* second = header->getChildByName("Spectra")->getChildElement(1);
    EXPECT_EQ(second->getStringAttribute("isLogFreqScale"), "1");
    EXPECT_EQ(second->getChildElement(0)->getAllSubText(), ""); // an empty list has no text
}

TEST(SpectrumXml, WriteThenReadIsBitExact)
{
    // The fixed seed makes each run use the same values, so a failure can be repeated.
    std::mt19937 random(1234);
    SpectrumXML file;
    file.SpectrumCount = 3;
    file.CreationDate = "2024-06-11";
    file.FileName = "export.xml";
    for (int s = 0; s < 3; ++s) {
        SingleSpectrum spectrum;
        spectrum.isLogFreqScale = s == 1;
        for (int i = 0; i < 300; ++i) {
            float v = 0;
            do {
                // Random bit patterns reach tiny, huge and negative values that an even spread
                // over a range would hardly touch. Infinities and NaN are drawn again, since the
                // test is about finite numbers.
                v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
            } while (!std::isfinite(v));
            spectrum.dBSpectrum.push_back(v);
            // Thirds and tenths have no exact binary form, so they would reveal a writer that
            // prints too few digits.
            spectrum.freqVectHz.push_back(i == 0 ? 1.0f / 3.0f : static_cast<float>(i) * 0.1f);
        }
        spectrum.nbrOfPoints = 300;
        file.spectra.push_back(spectrum);
    }
    const auto root = reparse(*file.createXml());
    ASSERT_NE(root, nullptr);
    SpectrumXML back;
    ASSERT_TRUE(back.readFromXml(*root, false));
    EXPECT_EQ(back.SpectrumCount, 3);
    EXPECT_EQ(back.CreationDate, "2024-06-11");
    EXPECT_EQ(back.FileName, "export.xml");
    ASSERT_EQ(back.spectra.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(back.spectra[s].isLogFreqScale, s == 1);
        EXPECT_EQ(back.spectra[s].type, -1);
        ASSERT_EQ(back.spectra[s].dBSpectrum.size(), 300u);
        // Comparing bytes tells -0 from 0, which == does not. 1200 bytes are 300 floats of 4
        // bytes.
        EXPECT_EQ(std::memcmp(back.spectra[s].dBSpectrum.data(), file.spectra[s].dBSpectrum.data(), 1200), 0);
        EXPECT_EQ(std::memcmp(back.spectra[s].freqVectHz.data(), file.spectra[s].freqVectHz.data(), 1200), 0);
    }
}

TEST(SpectrumXml, ReadsBinaryListsInEitherByteOrder)
{
    const float values[] = {1.5f, -2.25f, 1e-3f, 440.0f};
    std::uint8_t little[16];
    std::uint8_t big[16];
    for (int i = 0; i < 4; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(values[i]);
        // Shifting makes both layouts independent of the machine's own byte order. For 1.5f the
        // bits are 3FC00000, so "little" starts with 00 00 C0 3F and "big" with 3F C0 00 00.
        for (int b = 0; b < 4; ++b) {
            little[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
            big[4 * i + 3 - b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    const juce::String le = juce::Base64::toBase64(little, 16);
    const juce::String be = juce::Base64::toBase64(big, 16);
    // The writer's binary form is little-endian, which is also what the reader assumes when
    // isBigEndian is absent.
    EXPECT_EQ(halvo::encodeFloatList(values, 4, true), le);

    // The last case states 3 points for 4 encoded values and breaks the Base64 text after 8
    // characters, that is after 6 bytes and inside the second float. The reader has to skip the
    // white space and ignore the surplus value.
    for (const auto& [attributes, text] :
        {std::pair<juce::String, juce::String> {"isBinaryData=\"1\" nbrOfPoints=\"4\"", le},
            {"isBinaryData=\"1\" isBigEndian=\"1\" nbrOfPoints=\"4\"", be},
            {"isBinaryData=\"1\" nbrOfPoints=\"3\"", le.substring(0, 8) + "\n  " + le.substring(8)}}) {
        SpectrumXML file;
        ASSERT_TRUE(read(spectrumXml(attributes, text, text), file)) << attributes;
        const auto& s = file.spectra.at(0);
        ASSERT_EQ(s.dBSpectrum.size(), static_cast<std::size_t>(s.nbrOfPoints));
        for (std::size_t i = 0; i < s.dBSpectrum.size(); ++i) {
            // Exact equality is right here, as the bits are copied and no decimal conversion takes
            // place.
            EXPECT_EQ(s.dBSpectrum[i], values[i]) << attributes << " " << i;
            EXPECT_EQ(s.freqVectHz[i], values[i]) << attributes << " " << i;
        }
    }
}

TEST(SpectrumXml, TextListsAndMalformedFiles)
{
    SpectrumXML file;
    // Semicolons and blanks both separate items. An item that is not a number reads as 0, and so
    // does the empty item between two blanks, which is why 40 is the fourth value and not the
    // third.
    ASSERT_TRUE(read(spectrumXml("nbrOfPoints=\"4\" type=\"2\"", "[1;2.5;-3e2;x]", "[10 20  40]"), file));
    EXPECT_EQ(file.spectra[0].type, 2);
    EXPECT_EQ(file.spectra[0].dBSpectrum, (std::vector<float> {1.0f, 2.5f, -300.0f, 0.0f}));
    EXPECT_EQ(file.spectra[0].freqVectHz, (std::vector<float> {10.0f, 20.0f, 0.0f, 40.0f}));
    // A count of 2 takes the first two of three values. The same object is read into again, so its
    // old spectra must be replaced, not added to.
    ASSERT_TRUE(read(spectrumXml("nbrOfPoints=\"2\"", "[1 2 3]", "[4;5;6]"), file));
    EXPECT_EQ(file.spectra[0].freqVectHz, (std::vector<float> {4.0f, 5.0f}));

    // Documents that parse as XML but must be refused. The blank before the bracket in "[1 2 3 ]"
    // does not count as a fourth value, and the binary case holds 4 bytes, one float, where two
    // are stated.
    const struct {
        const char* name;
        juce::String xml;
    } rejected[] = {
        {"no freqVectHz",
            "<Halvo><SpectrumXML><Spectra><SingleSpectrum nbrOfPoints=\"0\"><dBSpectrum/>"
            "</SingleSpectrum></Spectra></SpectrumXML></Halvo>"},
        {"no dBSpectrum",
            "<Halvo><SpectrumXML><Spectra><SingleSpectrum nbrOfPoints=\"0\"><freqVectHz/>"
            "</SingleSpectrum></Spectra></SpectrumXML></Halvo>"},
        {"negative count", spectrumXml("nbrOfPoints=\"-1\"", "[1]", "[1]")},
        {"count beyond the values", spectrumXml("nbrOfPoints=\"4\"", "[1 2 3]", "[1 2 3 4]")},
        {"count beyond the values and the bracket", spectrumXml("nbrOfPoints=\"4\"", "[1 2 3 ]", "[1 2 3 4]")},
        {"huge count", spectrumXml("nbrOfPoints=\"2000000000\"", "[1]", "[1]")},
        {"count beyond binary values", spectrumXml("isBinaryData=\"1\" nbrOfPoints=\"2\"", "AACAPw==", "AACAPw==")},
        {"empty list with a count", spectrumXml("nbrOfPoints=\"3\"", "", "")},
        {"no Spectra", "<Halvo><SpectrumXML SpectrumCount=\"2\"/></Halvo>"},
        {"no SpectrumXML", "<Halvo><Spectra/></Halvo>"},
    };
    for (const auto& c : rejected) {
        // A leftover spectrum is put in before each read, so the last check shows that a refused
        // file empties the list instead of leaving old data behind.
        file.spectra.resize(1);
        EXPECT_FALSE(read(c.xml, file)) << c.name;
        EXPECT_TRUE(file.spectra.empty()) << c.name;
    }

    // Only the header: a file without "Spectra" is fine.
    ASSERT_TRUE(
        read("<Halvo><SpectrumXML SpectrumCount=\"2\" CreationDate=\"d\" FileName=\"f\"/></Halvo>", file, true));
    EXPECT_EQ(file.SpectrumCount, 2);
    EXPECT_EQ(file.FileName, "f");
    // Clearing has to reset the header fields as well as the list of spectra.
    file.clear();
    EXPECT_EQ(file.SpectrumCount, 0);
    EXPECT_TRUE(file.CreationDate.isEmpty());
}

} // namespace
