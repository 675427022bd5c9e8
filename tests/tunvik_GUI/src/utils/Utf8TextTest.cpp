#include "utils/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Text, ValidityFollowsRfc3629)
{
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true}, // two, three and four bytes
        {"\xEF\xBB\xBFsigned", true},
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {std::string("a\0b", 3), false},
        {"\x80", false}, // a continuation byte alone
        {"a\xBD"
         "1;b",
            false}, // the stray byte of a device answer
        {"\xC3", false}, // cut short at the end
        {"\xE2\x82", false},
        {"\xC0\xAF", false}, // overlong "/"
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false}, // a surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(halvo::isValidUtf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(halvo::utf8ToString(c.bytes).has_value(), c.valid) << c.bytes;
    }
    EXPECT_EQ(*halvo::utf8ToString("\xC3\xA9"), juce::String(juce::CharPointer_UTF8("\xC3\xA9")));
}

TEST(Utf8Text, DecodingNeverFailsAndKeepsEveryCharacterItCan)
{
    const juce::String replacement = juce::String::charToString(0xFFFD);
    const struct {
        std::string bytes;
        juce::String text;
    } cases[] = {
        {"a\xC3\xA9z", juce::String(juce::CharPointer_UTF8("a\xC3\xA9z"))},
        {"\xEF\xBB\xBF# comment", "# comment"}, // the signature dropped
        {"20 \xB0"
         "C\n1000 0",
            "20 " + replacement + "C\n1000 0"}, // a Latin-1 degree sign
        {"a\xBD"
         "1;b",
            "a" + replacement + "1;b"},
        {std::string("x\0y", 3), "x" + replacement + "y"}, {"end\xE2\x82", "end" + replacement + replacement},
        {"\xFF\xFE" + std::string("h\0i\0\x3C\xD8\x35\xDF", 8),
            juce::String(juce::CharPointer_UTF8("hi\xF0\x9F\x8C\xB5"))},
        {"\xFE\xFF" + std::string("\0h\xD8\x00", 4), "h" + replacement}, // an unpaired surrogate
        {"\xFF\xFE" + std::string("h\0i", 3), "h" + replacement}, // an odd byte at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(halvo::decodeText(c.bytes), c.text) << c.bytes;
}

TEST(Utf8Text, OutsideTextsEndAtTheirFirstNulAndKeepWhatIsWellFormed)
{
    const juce::String replacement = juce::String::charToString(0xFFFD);
    const struct {
        std::string bytes;
        juce::String text;
    } cases[] = {
        {"Front \xC3\xA9", juce::String(juce::CharPointer_UTF8("Front \xC3\xA9"))},
        {std::string("name\0\xFF garbage", 13), "name"}, // a C string in a fixed buffer
        {"\xFF\xFF\xFE", replacement + replacement + replacement}, // what the framework misreads
        {"\xF8\x80\x80\x80\x80", replacement + replacement + replacement + replacement + replacement},
        {"cut \xE2\x82", "cut " + replacement + replacement}, // a prefix that split a character
        {"\xEF\xBB\xBFkept", juce::String(juce::CharPointer_UTF8("\xEF\xBB\xBFkept"))}, // not a file: kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(halvo::lenientUtf8ToString(c.bytes), c.text) << c.bytes;
}

} // namespace

namespace {

TEST(Utf8Text, NamesFromOutsideShowOnOneLineAndLogWithTheirBadBytesSpelledOut)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string shown; // UTF-8 of displayName
        std::string logged;
    } cases[] = {
        {"Den", "Den", "Den"},
        {"", "", ""},
        {"K\xC3\xB6k \xE2\x82\xAC \xF0\x9F\x8E\xB5", "K\xC3\xB6k \xE2\x82\xAC \xF0\x9F\x8E\xB5",
            "K\xC3\xB6k \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"Den\r\nFAKE line", "Den" + fffd + fffd + "FAKE line", "Den\\x0D\\x0AFAKE line"},
        {"a\x1B[2Jb\x07\tc", "a" + fffd + "[2Jb" + fffd + fffd + "c", "a\\x1B[2Jb\\x07\\x09c"},
        {"del\x7F", "del" + fffd, "del\\x7F"},
        {"csi\xC2\x9B"
         "1m",
            "csi" + fffd + "1m", "csi\\xC2\\x9B1m"}, // a C1 control: one character, two bytes
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp", "\xC2\xA0nbsp"}, // the first character past the C1 block
        {"bad\xFF\xC3(", "bad" + fffd + fffd + "(", "bad\\xFF\\xC3("},
        {"\xED\xA0\x80", fffd + fffd + fffd, "\\xED\\xA0\\x80"}, // a surrogate: three stray bytes
        {std::string("nul\0after", 9), "nul" + fffd + "after", "nul\\x00after"},
        {"back\\x41slash", "back\\x41slash", "back\\x41slash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(halvo::logText(c.bytes));
        const juce::String shown = halvo::displayName(c.bytes);
        EXPECT_EQ(shown.toStdString(), c.shown);
        EXPECT_FALSE(shown.containsAnyOf("\r\n\t"));
        EXPECT_EQ(halvo::logText(c.bytes), c.logged);
        // The text forms agree with the byte forms for texts the framework can hold.
        if (halvo::isValidUtf8(c.bytes)) {
            EXPECT_EQ(halvo::displayName(*halvo::utf8ToString(c.bytes)), shown);
            EXPECT_EQ(halvo::logText(*halvo::utf8ToString(c.bytes)), c.logged);
        }
    }
}

} // namespace
