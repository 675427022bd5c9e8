/*
 * Checks two sides of parseUntrustedXml: a well-formed document must give the tree the framework's
 * parser gives, and a refused one must give the expected error within a second. Accepted trees are
 * compared as text through written(), so both sides pass through the same writer. Refused inputs
 * sit in a table whose rows can carry their own XmlLimits, which lets a bound be reached with a
 * small input. The last part repeats the size limit through readUntrustedXmlFile and adds paths
 * that must not be read at all.
 */
#include "utils/UntrustedXml.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

using halvo::parseUntrustedXml;

/** The framework's own writer as the reference form of a tree. */
std::string written(const juce::XmlElement& element)
{
    // Leaving out the header keeps the XML declaration out of the comparison, so only elements,
    // attributes and text count. Quote style in the source, as in x='single', disappears as well.
    return element.toString(juce::XmlElement::TextFormat().withoutHeader()).toStdString();
}

TEST(UntrustedXml, GivesTheTreeTheFrameworkParserGivesOnWellFormedDocuments)
{
    const char* documents[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="LastSelectedInput" val="Mic &quot;1&quot; &lt;USB&gt; &amp; more"/>
  <VALUE name="MicCalFileMapping"><Mapping><entry name="Line In">mic.txt</entry></Mapping></VALUE>
  <VALUE name="DllPaths" val="a&#10;b&#9;c"/>
</PROPERTIES>)",
        "<Halvo xmlns=\"urn:halvo:tunvik:1\"><SpectrumXML SpectrumCount=\"1\"><Spectra>"
        "<SingleSpectrum nbrOfPoints=\"2\"><dBSpectrum>[1.5 2]</dBSpectrum>\r\n<freqVectHz>\r\n[20 40]\r\n</freqVectHz>"
        "</SingleSpectrum></Spectra></SpectrumXML></Halvo>",
        "<a>text <!-- a comment --> more text<b/>tail<![CDATA[<raw> & ]]>after</a>",
        "\xEF\xBB\xBF<r x='single' y=\"\xC3\xA9\xE2\x82\xAC\"><!-- only a comment -->   <c/>  </r>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xA9</r>", // the bytes are UTF-8 whatever it says
        "<ns:a xmlns:ns=\"urn:x\"><ns:b ns:c=\"1\"/></ns:a>",
    };
    for (const char* document : documents) {
        const auto result = parseUntrustedXml(document);
        ASSERT_TRUE(result.wasOk()) << document << ": " << result.error;
        // Decodes the bytes as UTF-8 even for the document that declares ISO-8859-1, since that is
        // how parseUntrustedXml is expected to read them.
        juce::String text = juce::String::fromUTF8(document);
        // The framework's parser would honour the declaration, and takes no signature from a text.
        text = text.replace("ISO-8859-1", "UTF-8").trimCharactersAtStart(juce::String::charToString(0xFEFF));
        const auto reference = juce::parseXML(text);
        ASSERT_NE(reference, nullptr) << document;
        EXPECT_EQ(written(*result.root), written(*reference)) << document;
    }
}

TEST(UntrustedXml, RefusesWhatItMustNotReadAndEndsQuickly)
{
    // Builds 300 opening tags of three bytes each, 900 bytes in all, with no closing tags. The
    // expected error is the nesting one, so the limit of 256 must stop the parser before it
    // reaches the missing ends.
    const std::string deep = std::string(300 * 3, ' ').replace(0, 900, [] {
        std::string open;
        for (int i = 0; i < 300; ++i)
            open += "<a>";
        return open;
    }());
    // With the root this makes 2001 elements, about twice the 1000 that fewNodes allows.
    std::string wide = "<r>";
    for (int i = 0; i < 2000; ++i)
        wide += "<e/>";
    wide += "</r>";
    // The names a0 to a299 all differ, so the row meets the limit of 256 attributes and not the
    // duplicate attribute error.
    std::string manyAttributes = "<r";
    for (int i = 0; i < 300; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"\"";
    manyAttributes += "/>";

    halvo::XmlLimits fewNodes; // the bound is tested on a small input; the default is 262144
    fewNodes.maxNodes = 1000;
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
        // Rows that give no limits use the defaults; only the "nodes" row sets its own.
        halvo::XmlLimits limits = {};
    } cases[] = {
        {"empty", "", "no element found"},
        {"text only", "just text", "syntax error"},
        {"unclosed", "<a><b></b>", "no element found"},
        {"invalid UTF-8 at the end", "<a>\xC3", "the document is not valid UTF-8"},
        {"overlong form", "<a>\xC0\xAF</a>", "the document is not valid UTF-8"},
        {"NUL", std::string("<a>\0</a>", 8), "the document is not valid UTF-8"},
        {"stray declaration in content", "<a><?xml version=\"1.0\"?></a>", "XML or text declaration not at start"},
        {"entity definitions",
            "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><r>&b;</r>",
            "document type declarations are not accepted"},
        {"external entity", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
            "document type declarations are not accepted"},
        {"undefined entity", "<r>&passwd;</r>", "undefined entity"},
        {"nesting", deep, "elements nested deeper than 256"},
        {"nodes", wide, "more than 1000 nodes", fewNodes},
        {"attributes", manyAttributes, "an element with more than 256 attributes"},
        {"repeated attribute", "<r a=\"1\" a=\"2\"/>", "duplicate attribute"},
        {"two roots", "<a/><b/>", "junk after document element"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = parseUntrustedXml(c.bytes, c.limits);
        // The time is checked for each row, because an input that is refused only after long work
        // would still pass the checks on the error text.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
        EXPECT_FALSE(result.wasOk()) << c.name;
        // The table holds the beginning of each message, so text that follows it does not matter
        // here.
        EXPECT_TRUE(result.error.startsWith(c.error)) << c.name << ": " << result.error;
    }

    halvo::XmlLimits small;
    // The document has 15 bytes: 3 for the opening tag, 8 of text and 4 for the closing tag. The
    // same limit must give the same message from memory and from a file.
    small.maxBytes = 10;
    EXPECT_EQ(parseUntrustedXml("<a>12345678</a>", small).error, "the document is larger than 10 bytes");
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "big.xml", "<a>12345678</a>");
    EXPECT_EQ(halvo::readUntrustedXmlFile(juce::File((dir / "big.xml").string()), small).error,
        "the document is larger than 10 bytes");
    EXPECT_EQ(halvo::readUntrustedXmlFile(juce::File((dir / "missing.xml").string())).error, "cannot be read");
    // Only regular files are read: a FIFO without a writer and a link to a device that never ends.
    ASSERT_EQ(::mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.xml");
    for (const char* special : {"fifo.xml", "zero.xml"}) {
        // An ordinary open of a FIFO for reading waits until a writer appears, and /dev/zero never
        // reports an end of file. Both must give the same error as a missing file, without waiting
        // or reading on.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(halvo::readUntrustedXmlFile(juce::File((dir / special).string())).error, "cannot be read");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << special;
    }
}

} // namespace
