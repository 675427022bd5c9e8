/*
 * Builds filters through the fiir_ C functions, turns them into text with fiirToString and back
 * with fiirFromString, and checks both directions. The expected text comes from blocks assembled
 * here word by word, so an error shared by encoder and decoder cannot hide. Such a block holds the
 * tap count, the section count, the taps and then four values per section. Values are compared by
 * bit pattern, not with ==. Damaged texts must give a null filter, while surplus bytes at the end
 * are accepted.
 */
#include "model/FiirText.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace halvotoolbox;

namespace {

using Section = std::array<float, 4>;

// Lets a unique_ptr own a filter from the C interface. A unique_ptr does not call its deleter for
// null, so a failed fiirFromString can be wrapped directly.
struct FiirDeleter {
    void operator()(Fiir* f) const { fiir_release(f); }
};
using FiirPtr = std::unique_ptr<Fiir, FiirDeleter>;

// Returns a cooked filter that the caller owns. The EXPECT checks only record a failure and carry
// on, so a filter is returned even when one of the calls has failed.
FiirPtr makeFiir(const std::vector<float>& taps, const std::vector<Section>& sections)
{
    Fiir* f = nullptr;
    EXPECT_TRUE(fiir_create(0, &f));
    // An empty vector's data() may be null, so with zero taps the address of this dummy is passed
    // along with the count 0.
    const float none = 0.0f;
    EXPECT_TRUE(fiir_setFir(f, taps.empty() ? &none : taps.data(), static_cast<std::uint32_t>(taps.size())));
    for (const auto& s : sections)
        EXPECT_TRUE(fiir_addBq(f, s.data()));
    // Cooked last, when the taps and all sections are in place.
    EXPECT_TRUE(fiir_cook(f));
    return FiirPtr(f);
}

// Gives the raw bits of a float, for example 0x3f800000 for 1.0f. Comparing these tells -0.0 from
// 0.0, which == treats as equal.
std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

/** The block as the format defines it, built independently of the encoder: little-endian words. */
juce::MemoryBlock referenceBlock(const std::vector<float>& taps, const std::vector<Section>& sections)
{
    juce::MemoryBlock block;
    const auto put = [&](std::uint32_t word) {
        // Shifting out the low byte first makes the result independent of the host's byte order:
        // the word 3 becomes the bytes 03 00 00 00.
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
        block.append(b, 4);
    };
    put(static_cast<std::uint32_t>(taps.size()));
    put(static_cast<std::uint32_t>(sections.size()));
    for (float t : taps)
        put(bits(t));
    for (const auto& s : sections)
        for (float v : s)
            put(bits(v));
    return block;
}

// The sizes are asserted before the loops, so the indexes stay within both lists. A failed ASSERT
// leaves only this function; the calling test goes on.
void expectSameFilter(const Fiir* a, const std::vector<float>& taps, const std::vector<Section>& sections)
{
    ASSERT_TRUE(fiir_isValid(a));
    float* t = nullptr;
    ASSERT_EQ(fiir_getFir(a, &t), taps.size());
    for (std::size_t i = 0; i < taps.size(); ++i)
        EXPECT_EQ(bits(t[i]), bits(taps[i])) << "tap " << i;
    ASSERT_EQ(fiir_getNumBq(a), sections.size());
    for (std::uint32_t s = 0; s < sections.size(); ++s) {
        float* q = nullptr;
        ASSERT_TRUE(fiir_getBq(a, s, &q));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bits(q[k]), bits(sections[s][static_cast<std::size_t>(k)])) << "section " << s << " value " << k;
    }
}

TEST(FiirText, RoundTripIsBitIdenticalAndMatchesTheFrameworkEncoding)
{
    // The fixed seed repeats the same values on each run, so a failing shape can be reproduced.
    std::mt19937 rng(1234);
    std::normal_distribution<float> dist(0.0f, 0.3f);
    const float specials[] = {-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::max(), -1.0f / 3.0f};

    struct Shape {
        std::size_t taps, sections;
    };
    // A block takes 8 + 4 * taps + 16 * sections bytes, so {3, 2} gives 52 and {1000, 30} gives
    // 4488. {1, 0} and {0, 1} cover a filter with one of the two parts absent.
    for (const auto shape : {Shape {3, 2}, Shape {1, 0}, Shape {0, 1}, Shape {1000, 30}, Shape {5, 7}}) {
        std::vector<float> taps(shape.taps);
        for (auto& t : taps)
            t = dist(rng);
        // Overwrites up to five leading taps with values that a detour through decimal text or
        // arithmetic could alter. Shape {3, 2} gets the first three; {5, 7} and {1000, 30} get all
        // five.
        for (std::size_t i = 0; i < taps.size() && i < std::size(specials); ++i)
            taps[i] = specials[i];
        std::vector<Section> sections(shape.sections);
        for (auto& s : sections)
            for (auto& v : s)
                v = dist(rng);
        if (!sections.empty())
            sections.front() = {0, 0, 0, 0}; // zero sections are kept in the list

        const auto filter = makeFiir(taps, sections);
        const juce::String text = fiirToString(filter.get());
        const auto expectedBlock = referenceBlock(taps, sections);
        EXPECT_EQ(text, expectedBlock.toBase64Encoding()) << shape.taps << " taps";
        // The text starts with the block's size in bytes and a dot; the encoded data follows.
        EXPECT_TRUE(text.startsWith(juce::String(expectedBlock.getSize()) + "."));

        const FiirPtr back(fiirFromString(text));
        ASSERT_NE(back, nullptr) << shape.taps << " taps";
        expectSameFilter(back.get(), taps, sections);
        EXPECT_EQ(fiirToString(back.get()), text);
    }
}

TEST(FiirText, ThreeTapsTwoSectionsMakeA52ByteBlock)
{
    // Two counts of 4 bytes, three taps of 4 and two sections of 16 make 8 + 12 + 32 = 52.
    const auto f = makeFiir({0.5f, 0.25f, -0.125f}, {{-0.9f, 0.2f, 1.0f, 0.5f}, {0.1f, 0.0f, 0.3f, 0.0f}});
    EXPECT_TRUE(fiirToString(f.get()).startsWith("52."));
}

TEST(FiirText, NothingToWrite)
{
    EXPECT_TRUE(fiirToString(nullptr).isEmpty());
    // With neither taps nor sections the result is an empty string, not an encoded block of two
    // zero counts.
    const auto empty = makeFiir({}, {});
    EXPECT_TRUE(fiirToString(empty.get()).isEmpty());
}

/** Encodes an arbitrary block in the framework's base-64 form. */
juce::String encode(const std::vector<std::uint32_t>& words, std::size_t extraBytes = 0)
{
    juce::MemoryBlock block;
    for (auto w : words) {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
        block.append(b, 4);
    }
    for (std::size_t i = 0; i < extraBytes; ++i)
        block.append("\0", 1);
    return block.toBase64Encoding();
}

TEST(FiirText, MalformedTextsGiveNull)
{
    // The temporary filter lives until the end of this statement, long enough for the conversion.
    // Its block has 8 + 12 + 16 = 36 bytes, which the count cases below alter.
    const juce::String good = fiirToString(makeFiir({1, 2, 3}, {{0.5f, 0.1f, 1, 0}}).get());
    ASSERT_TRUE(good.startsWith("36."));
    const auto oneF = bits(1.0f);
    struct Case {
        const char* name;
        juce::String text;
    };
    // The first group damages the text, the second encodes blocks whose counts don't fit their
    // data. {3, 0, ...} needs 20 bytes but has 16. In the overflow case 0x40000000 * 4 and
    // 0x10000000 * 16 are both 2^32, which is 0 in 32 bits, so a size computed in 32 bits would
    // come to 8 and pass.
    const Case cases[] = {
        {"empty", ""},
        {"no dot", good.fromFirstOccurrenceOf(".", false, false)},
        {"truncated by one character", good.dropLastCharacters(1)},
        {"truncated by half", good.substring(0, good.length() / 2)},
        {"count larger than the data", "37" + good.fromFirstOccurrenceOf(".", true, false)},
        {"count smaller than the data", "30" + good.fromFirstOccurrenceOf(".", true, false)},
        {"negative count", "-36" + good.fromFirstOccurrenceOf(".", true, false)},
        {"count with a blank", " 36" + good.fromFirstOccurrenceOf(".", true, false)},
        {"huge count", "99999999999." + good.fromFirstOccurrenceOf(".", false, false)},
        {"character outside the alphabet", good.replaceSection(good.length() - 2, 1, "=")},
        {"wide character", good.replaceSection(good.length() - 2, 1, juce::String::charToString(0x012e))},
        {"block shorter than 8 bytes", encode({3})},
        {"taps beyond the block", encode({3, 0, oneF, oneF})},
        {"sections beyond the block", encode({1, 2, oneF, 0, 0, 0, 0})},
        {"10^9 taps claimed", encode({1000000000u, 0, oneF})},
        {"10^9 sections claimed", encode({0, 1000000000u, 0, 0, 0, 0})},
        {"counts that overflow 32 bits", encode({0x40000000u, 0x10000000u, oneF, oneF})},
        {"all-ones counts", encode({0xffffffffu, 0xffffffffu}, 16)},
    };
    for (const auto& c : cases) {
        Fiir* f = fiirFromString(c.text);
        EXPECT_EQ(f, nullptr) << c.name << ": '" << c.text << "'";
        // Reached only when a case has failed; the filter is then released so that it does not
        // leak.
        if (f != nullptr)
            fiir_release(f);
    }
}

TEST(FiirText, ExtraBytesAfterTheSectionsAreIgnored)
{
    // The block has 15 bytes, of which the counts and the single tap use 12.
    const FiirPtr f(fiirFromString(encode({1, 0, bits(0.75f)}, 3)));
    ASSERT_NE(f, nullptr);
    expectSameFilter(f.get(), {0.75f}, {});
}

} // namespace
