/*
 * Checks the filter-set parser by editing one valid two-channel document as text and comparing the
 * result code and the recorded callback events with what the edit should cause. The edits find
 * their place by literal text, so the constants below have to match the fixture character by
 * character. Two references stand outside the parser: xmllint judges whether a text is
 * well-formed, and a Python script reads the numbers for a comparison bit by bit. The remaining
 * tests cover refusal by the callback, the number reader on its own, deep nesting, and buffers
 * given with a length.
 */
#include "FilterTestSupport.h"

#include "halvoio_api/parser/FiirParser.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace halvo::halvoio::test;
namespace fiir = halvo::parser::FIIR;

const std::string kLeftFir = R"(<FIR NbrOfTaps="3">
          <taps>[0.5 0.25 -0.125 ]</taps>
        </FIR>)";
// Line break and indentation are part of the match. This is the FIR of the Sub channel, whose set
// has no IIR, so removing it leaves a set without any filter.
const std::string kSubFir = R"(<FIR NbrOfTaps="2">
          <taps>[1 0.5 ]</taps>
        </FIR>)";
// The nine-digit values appear as 0.1 and 0.05 in the recorded events, so expected events use the
// short form while edits must use this long one.
const std::string kIir = R"(<IIR NbrOfSections="1">
          <section>[-0.5 0.25 0.100000001 0.0500000007 ]</section>
        </IIR>)";

/** The fixture without the Sub channel's coefficient set. */
std::string withoutFirSet(std::string text)
{
    // The closing quote keeps this from matching the FIIR set of the Left channel, so the hit is
    // the Sub channel's set.
    const auto begin = text.find("<Coefficients Topology=\"FIR\"");
    // Searching from begin skips the end tag of the earlier set; adding the tag's length removes
    // the end tag too, which keeps the document well-formed.
    const auto end = text.find("</Coefficients>", begin) + std::strlen("</Coefficients>");
    return text.erase(begin, end - begin);
}

// Tells well-formedness only: without a validation option xmllint checks no schema, so a document
// the parser rejects for its content still passes here.
bool xmllintAccepts(const std::string& text)
{
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "f.filter", text);
    return halvo::test::runProcess({"/usr/bin/xmllint", "--noout", (dir / "f.filter").string()}).exitCode == 0;
}

TEST(FiirParser, FixtureTableGivesEachResultCode)
{
    const std::string base = twoChannelFixture();
    // The counts probe different limits: 4294967295 is 2^32 - 1 and would turn into -1 in a signed
    // 32-bit integer, 4194305 is 2^22 + 1, and 4097 is 2^12 + 1. A count larger than the list
    // gives 7 for taps (3 announced, 2 present) but 9 for sections.
    const struct {
        const char* what;
        std::string text;
        int code;
        // What xmllint should say, kept apart from the code because the two differ: the empty text
        // is not well-formed, yet the parser answers 2 rather than 1.
        bool wellFormed;
    } cases[] = {
        {"complete", base, 0, true},
        {"closing tag mismatch", replaced(base, "</Tunvik>", "</Tunvi>"), 1, false},
        {"truncated", base.substr(0, base.size() / 2), 1, false},
        {"empty text (no element at all, so no root)", "", 2, false},
        {"wrong root", replacedAll(base, "Halvo", "Other"), 2, true},
        {"no live element", replacedAll(replaced(base, "<Tunvik ", "<Live "), "</Tunvik>", "</Live>"), 3, true},
        {"no FIR", replaced(base, kSubFir, ""), 4, true},
        {"no taps", replaced(base, "<taps>[1 0.5 ]</taps>", ""), 4, true},
        {"FIIR without IIR", replaced(base, kIir, ""), 5, true},
        {"negative taps", replaced(base, "NbrOfTaps=\"2\"", "NbrOfTaps=\"-1\""), 6, true},
        {"taps past 32 bits", replaced(base, "NbrOfTaps=\"2\"", "NbrOfTaps=\"4294967295\""), 6, true},
        {"taps above bound", replaced(base, "NbrOfTaps=\"2\"", "NbrOfTaps=\"4194305\""), 6, true},
        {"taps overflow 64 bits", replaced(base, "NbrOfTaps=\"2\"", "NbrOfTaps=\"99999999999999999999999\""), 6, true},
        {"non-numeric taps", replaced(base, "NbrOfTaps=\"2\"", "NbrOfTaps=\"two\""), 6, true},
        {"sections above bound", replaced(base, "NbrOfSections=\"1\"", "NbrOfSections=\"4097\""), 6, true},
        {"negative sections", replaced(base, "NbrOfSections=\"1\"", "NbrOfSections=\"-3\""), 6, true},
        {"too few taps", replaced(base, "NbrOfTaps=\"2\"", "NbrOfTaps=\"3\""), 7, true},
        {"NaN tap", replaced(base, "[1 0.5 ]", "[1 nan ]"), 7, true},
        {"infinite tap", replaced(base, "[1 0.5 ]", "[1 -inf ]"), 7, true},
        {"tap beyond float", replaced(base, "[1 0.5 ]", "[1 1e39 ]"), 7, true},
        {"NaN in a section", replaced(base, "[-0.5 0.25", "[NaN 0.25"), 7, true},
        {"short section", replaced(base, "0.0500000007 ]", "]"), 9, true},
        {"fewer sections", replaced(base, "NbrOfSections=\"1\"", "NbrOfSections=\"2\""), 9, true},
        {"more sections", replaced(base, "NbrOfSections=\"1\"", "NbrOfSections=\"0\""), 9, true},
        {"no channel", replacedAll(replacedAll(base, "<Channel ", "<Chan "), "</Channel>", "</Chan>"), 10, true},
        {"IIR topology", replaced(base, "Topology=\"FIR\"", "Topology=\"IIR\""), 11, true},
        {"no topology", replaced(base, "Topology=\"FIR\"", ""), 11, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCallback callback;
        // Parsed once with a callback and once without, because the code must not depend on
        // whether anybody listens.
        EXPECT_EQ(fiir::parse(c.text.c_str(), &callback, "Halvo"), c.code);
        EXPECT_EQ(fiir::parse(c.text.c_str(), nullptr, "Halvo"), c.code);
        EXPECT_EQ(xmllintAccepts(c.text), c.wellFormed);
    }
}

// Pins the order header, channel, its coefficients, next channel, and the exact text of each
// event, including null for a set without sections or extra text.
TEST(FiirParser, CompleteFileReportsInDocumentOrder)
{
    RecordingCallback callback;
    ASSERT_EQ(fiir::parse(twoChannelFixture().c_str(), &callback, "Halvo"), 0);
    const std::vector<std::string> expected = {
        "header Room Tunvik 2 07-03-2018 QVMR '' Room.filter FloatingPoint (null)",
        "channel 0 Left 3 -1.5 0.25 6 0 80",
        "coefficients 0 48000 0 taps 0.5 0.25 -0.125 sections 1 -0.5 0.25 0.1 0.05 extra Gain=1.000000;Delay=480",
        "channel 1 Sub 4 2 1 3 1 120",
        "coefficients 1 48000 0 taps 1 0.5 sections 0 null extra (null)",
    };
    EXPECT_EQ(callback.events, expected);
}

TEST(FiirParser, PartsAndRefusals)
{
    const std::string base = twoChannelFixture();
    RecordingCallback onlySets;
    // With only this part requested, the header and channel events stay away and the two
    // coefficient sets remain.
    onlySets.parts = fiir::kCoefficientPart;
    ASSERT_EQ(fiir::parse(base.c_str(), &onlySets, "Halvo"), 0);
    ASSERT_EQ(onlySets.events.size(), 2u);
    EXPECT_EQ(onlySets.events[1].rfind("coefficients 1 ", 0), 0u); // still numbered by the channel's position

    RecordingCallback refuseChannel;
    refuseChannel.refuseAt = "channel 0";
    EXPECT_EQ(fiir::parse(base.c_str(), &refuseChannel, "Halvo"), fiir::kRefused);
    EXPECT_EQ(refuseChannel.events.size(), 2u); // header, then the refused channel: no set read

    // The first and the last event of the fixture: a refusal counts even when nothing is left to
    // read after it.
    for (const char* at : {"header", "coefficients 1"}) {
        RecordingCallback refuse;
        refuse.refuseAt = at;
        EXPECT_EQ(fiir::parse(base.c_str(), &refuse, "Halvo"), fiir::kRefused) << at;
    }
}

// Shapes that are unusual but accepted. A count below the list length cuts the list, so one
// announced tap of [1 0.5 ] yields just 1, whereas a count above it is an error in the table of
// result codes. In the comma case the token "1,5" is read as 1 and its rest dropped, so the taps
// are still 1 and 0.5.
TEST(FiirParser, EdgeCasesOfTheDocumentShape)
{
    const std::string base = twoChannelFixture();
    const struct {
        const char* what;
        std::string text;
        int code;
        // Left empty where the result code alone is checked.
        std::string lastEvent;
    } cases[] = {
        {"channel without sets", withoutFirSet(base), 0, "channel 1 Sub 4 2 1 3 1 120"},
        {"lower-case fiir", replaced(base, "Topology=\"FIIR\"", "Topology=\"fiir\""), 0, ""},
        {"FIR and a digit", replaced(base, "Topology=\"FIR\"", "Topology=\"FIR2\""), 0, ""},
        {"one tap of two", replaced(base, "NbrOfTaps=\"2\"", "NbrOfTaps=\"1\""), 0,
            "coefficients 1 48000 0 taps 1 sections 0 null extra (null)"},
        {"five numbers in a section", replaced(base, "0.0500000007 ]", "0.0500000007 9 ]"), 0, ""},
        {"IIR in a FIR set ignored", replaced(base, kSubFir, kSubFir + kIir), 0,
            "coefficients 1 48000 0 taps 1 0.5 sections 0 null extra (null)"},
        {"empty taps with no count", replaced(replaced(base, "NbrOfTaps=\"2\"", ""), "[1 0.5 ]", ""), 0,
            "coefficients 1 48000 0 taps sections 0 null extra (null)"},
        {"comma is no separator", replaced(base, "[1 0.5 ]", "[1,5 0.5 ]"), 0,
            "coefficients 1 48000 0 taps 1 0.5 sections 0 null extra (null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCallback callback;
        EXPECT_EQ(fiir::parse(c.text.c_str(), &callback, "Halvo"), c.code);
        if (!c.lastEvent.empty()) {
            EXPECT_EQ(callback.events.back(), c.lastEvent);
        }
    }
    // Three sections where two are announced: 9, and only the first two are stored.
    const std::string three = replaced(replaced(base, "NbrOfSections=\"1\"", "NbrOfSections=\"2\""), "<section>[-0.5",
        "<section>[1 2 3 4 ]</section><section>[5 6 7 8 ]</section><section>[-0.5");
    EXPECT_EQ(fiir::parse(three.c_str(), nullptr, "Halvo"), fiir::kSectionMismatch);
}

TEST(FiirParser, NumberListsAndExtraText)
{
    float values[4] = {};
    // The token is the whole "1\n2"; reading its number stops at the line feed, and the 2 is lost
    // instead of becoming a second value.
    EXPECT_EQ(fiir::readFloatList("1\n2", "[] ", 4, values), 1u); // a line feed is no separator
    EXPECT_EQ(values[0], 1.0f);
    // Two spaces in a row make no extra value, but the token x does count: 0.5, 0 and -0.002 make
    // three.
    EXPECT_EQ(fiir::readFloatList("[ 0.5  x -2e-3 ]", "[] ", 4, values), 3u);
    EXPECT_EQ(values[1], 0.0f); // no number: 0
    EXPECT_EQ(values[2], -2e-3f);
    // The third argument caps what is written, which protects the array of four when six numbers
    // are listed.
    EXPECT_EQ(fiir::readFloatList("[1 2 3 4 5 6 ]", "[] ", 4, values), 4u);
    EXPECT_EQ(fiir::readFloatList("[]", "[] ", 4, values), 0u);
    // Leading blanks and a plus sign are accepted, and reading ends at the first character that
    // cannot belong to the number.
    EXPECT_EQ(fiir::readDecimal(" +2.5e1kHz"), 25.0);

    const std::string longExtra(2000, 'x');
    RecordingCallback callback;
    const auto text = replaced(twoChannelFixture(), "Gain=1.000000;Delay=480", longExtra);
    ASSERT_EQ(fiir::parse(text.c_str(), &callback, "Halvo"), 0);
    ASSERT_EQ(callback.extras.size(), 1u);
    // Text beyond 1023 characters is cut without an error: 2000 go in, the parse still returns 0.
    EXPECT_EQ(callback.extras[0], longExtra.substr(0, 1023));
}

TEST(FiirParser, NumbersEqualThoseOfPythonsXmlReader)
{
    // Numbers in the forms a writer may produce: nine and seventeen digits, exponents, signs,
    // values that round differently through double and straight to float, subnormals.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-4.0, 4.0);
    std::string taps = "[";
    int count = 0;
    auto add = [&](const std::string& token) {
        taps += token + " ";
        ++count;
    };
    for (int i = 0; i < 300; ++i) {
        // The cast truncates, so the exponent runs from -20 to 19 and the magnitude stays at or
        // below 4e19. That is well inside the float range; a value beyond it would end the parse
        // with code 7.
        const double v = uniform(random) * std::pow(10.0, static_cast<int>(uniform(random) * 5));
        char buffer[64];
        // The three formats take turns. The longest, "%.25e" with a sign, needs about 32
        // characters, so the buffer of 64 cannot cut a number short.
        std::snprintf(buffer, sizeof buffer, i % 3 == 0 ? "%.9g" : (i % 3 == 1 ? "%.17g" : "%.25e"), v);
        add(buffer);
    }
    // Includes a subnormal, the largest finite float, and a value just below 1 + 2^-24, the
    // midpoint between 1 and the next float, where careless rounding would show.
    for (const char* token : {"+1.5", ".5", "5.", "-0", "1e-40", "3.4028235e38", "1.00000005960464477539062", "0.1"})
        add(token);
    taps += "]";
    std::string text = replaced(twoChannelFixture(), "<taps>[1 0.5 ]</taps>", "<taps>" + taps + "</taps>");
    // The announced count must follow the list, here 300 + 8 = 308: a larger one fails with 7 and
    // a smaller one would drop the last tokens.
    text = replaced(text, "NbrOfTaps=\"2\"", "NbrOfTaps=\"" + std::to_string(count) + "\"");

    RecordingCallback callback;
    ASSERT_EQ(fiir::parse(text.c_str(), &callback, "Halvo"), 0);
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "f.filter", text);
    halvo::test::runPython("filterset_reference.py",
        {"extract", (dir / "f.filter").string(), fiir::kLiveElement, (dir / "ref.f32").string()});
    const auto reference = halvo::test::readFloats(dir / "ref.f32");
    // Has to stop the test on a difference, since the comparison below reads as many bytes from
    // both arrays.
    ASSERT_EQ(reference.size(), callback.numbers.size());
    // Compares bits rather than values, so that -0 must keep its sign; an ordinary comparison
    // would take 0 for it.
    EXPECT_EQ(std::memcmp(reference.data(), callback.numbers.data(), reference.size() * sizeof(float)), 0);
}

TEST(FiirParser, HostileInputsEndWithACode)
{
    // 100,000 nested elements: refused before the XML parser recurses.
    std::string deep = "<Halvo>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    deep += "</Halvo>";
    EXPECT_EQ(fiir::parse(deep.c_str(), nullptr, "Halvo"), fiir::kMalformed);
    // The same depth hidden behind "/>" in attribute values, and behind a comment and CDATA
    // that look like closing tags, is found as well.
    for (const std::string open : {"<a x=\"/>\">", "<a><!-- </a> --><![CDATA[</a>]]>", "<a y='/>'>"}) {
        // A depth count that took the quoted "/>" or the commented "</a>" for a real end would
        // fall back at each element and let the nesting through to the recursive parser.
        std::string hidden = "<Halvo>";
        for (int i = 0; i < 100000; ++i)
            hidden += open;
        EXPECT_EQ(fiir::parse(hidden.c_str(), nullptr, "Halvo"), fiir::kMalformed) << open;
    }
    // 200 levels, within the bound, parse through (and then miss the Tunvik element).
    std::string shallow = "<Halvo>";
    // Each level also holds a real empty element, which must not add to the depth for good, or the
    // 200 levels would count as 400.
    for (int i = 0; i < 200; ++i)
        shallow += "<a x=\"/>\"><b/>";
    for (int i = 0; i < 200; ++i)
        shallow += "</a>";
    EXPECT_EQ(fiir::parse((shallow + "</Halvo>").c_str(), nullptr, "Halvo"), fiir::kNoLive);

    // A buffer without terminator is read within its length only (AddressSanitizer watches
    // the byte after it); the same text cut short by the length is malformed.
    const std::string text = twoChannelFixture();
    // A vector of exactly the text's size has no zero byte at its end, so a read past the length
    // leaves the allocation.
    std::vector<char> exact(text.begin(), text.end());
    EXPECT_EQ(fiir::parse(exact.data(), exact.size(), nullptr, "Halvo"), 0);
    EXPECT_EQ(fiir::parse(exact.data(), exact.size() - 20, nullptr, "Halvo"), fiir::kMalformed);
    // A terminator before the length ends the text.
    std::string early = text + std::string(1, '\0') + "<garbage";
    // The passed length covers the garbage as well; the result 0 shows that reading ended at the
    // zero byte, as an unclosed tag after the root would be malformed.
    EXPECT_EQ(fiir::parse(early.data(), early.size(), nullptr, "Halvo"), 0);
}

} // namespace
