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
