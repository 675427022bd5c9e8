// The Base64 block in which float vectors travel: padding and line breaks, decoding by an
// independent implementation (Python's base64 and numpy), and sameness with the library's own
// block writer.

#include "TestSupport.h"
#include "utils/archive/ArchivePrimitives.h"
#include "utils/archive/ProjectInputArchive.h"
#include "utils/archive/ProjectOutputArchive.h"

#include <boost/archive/xml_oarchive.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <type_traits>

using namespace halvotoolbox;

namespace halvo {
namespace {

using boost::serialization::make_nvp;

// The fixed seed gives the same values for the same count, so two calls can be compared.
std::vector<float> sampleValues(std::size_t count)
{
    std::mt19937 random(77);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::vector<float> values(count);
    for (auto& v : values)
        v = value(random);
    const float specials[] = {-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::infinity()};
    // Spreads the special values over the vector: with 20 values they land at 0, 5, 10 and 15,
    // with 3 the first three land at 0, 2 and 1. A count of 0 never enters the loop, which also
    // keeps the remainder from dividing by zero.
    for (std::size_t i = 0; i < count && i < 4; ++i)
        values[i * 5 % count] = specials[i];
    return values;
}

halvotoolbox::Vector<float> toVector(const std::vector<float>& values)
{
    halvotoolbox::Vector<float> vector;
    vector.assign(values.data(), static_cast<std::int32_t>(values.size()));
    return vector;
}

template <class Archive> std::string writeVector(const std::vector<float>& values)
{
    std::ostringstream text;
    // A new stream takes the global locale, which could group the digits of the size; the classic
    // one does not.
    text.imbue(std::locale::classic());
    auto vector = toVector(values);
    {
        // The inner scope ends the archive before the text is read, otherwise the library's
        // closing part would be absent from the result.
        Archive archive(text);
        archive << make_nvp("v", vector);
        // A compile-time choice, because the library's archive has no finish() to call.
        if constexpr (std::is_same_v<Archive, ProjectOutputArchive>)
            archive.finish(); // the library's archive writes its end in its destructor
    }
    return text.str();
}

/** The block: from the line after "</size>" up to the line feed before the end tag. */
std::string blockOf(const std::string& text)
{
    // The 8 is the length of "</size>" and its line feed, so the block starts at its first Base64
    // character.
    const auto start = text.find("</size>\n") + 8;
    const auto end = text.find("\n</v>");
    return text.substr(start, end - start);
}

TEST(ArchiveBase64, BlocksArePaddedAndBrokenAsTheFormatSaysAndDecodeIndependently)
{
    struct Case {
        std::size_t floats;
        const char* padding;
        std::size_t characters; // Base64 characters before the padding
    };
    // Each float is 4 bytes and each character carries 6 bits. One float is 32 bits, so 6
    // characters and "==" to fill the second group of four; 3 floats are 96 bits, exactly 16
    // characters; 20 floats are 640 bits, so 107 characters and one "=".
    const Case cases[] = {{1, "==", 6}, {2, "=", 11}, {3, "", 16}, {20, "=", 107}};
    halvo::test::TempDir dir;
    for (const auto& c : cases) {
        const auto values = sampleValues(c.floats);
        const std::string block = blockOf(writeVector<ProjectOutputArchive>(values));
        std::string characters = block;
        // Line feeds are taken out of a copy only, since the checks on the line length below need
        // the block as written.
        characters.erase(std::remove(characters.begin(), characters.end(), '\n'), characters.end());
        const std::string padding(c.padding);
        ASSERT_GE(characters.size(), padding.size());
        EXPECT_EQ(characters.substr(characters.size() - padding.size()), padding) << c.floats;
        EXPECT_EQ(characters.size() - padding.size(), c.characters) << c.floats;
        if (c.characters > 76) {
            // Lines hold 76 characters, so index 76 is the first break. The 108 characters of 20
            // floats leave 32 for the second line, hence a single line feed.
            EXPECT_EQ(block[76], '\n');
            EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 1);
        } else {
            EXPECT_EQ(block.find('\n'), std::string::npos);
        }

        halvo::test::writeFile(dir / "block.txt", block);
        halvo::test::writeFloats(dir / "values.f32", values);
        halvo::test::runPython("archive_base64.py", {(dir / "block.txt").string(), (dir / "values.f32").string()});

        // And back through the reader, bit for bit.
        std::istringstream input(writeVector<ProjectOutputArchive>(values));
        halvotoolbox::Vector<float> loaded;
        {
            ProjectInputArchive archive(input);
            archive >> make_nvp("v", loaded);
        }
        // Stops the test on a wrong size, as the comparison below would otherwise read beyond the
        // loaded values.
        ASSERT_EQ(loaded.size, static_cast<std::int32_t>(c.floats));
        // Compares bytes because NaN is unequal to itself and -0.0 equals 0.0, so comparing floats
        // would fail on the one and miss a lost sign on the other.
        EXPECT_EQ(std::memcmp(loaded.data, values.data(), c.floats * sizeof(float)), 0);
    }
}

TEST(ArchiveBase64, BulkWriterWritesWhatTheLibraryWrites)
{
    // The range covers the empty vector, every padding length and blocks that end exactly at a
    // line's end: 57 floats are 228 bytes, or 304 characters, which is four full lines of 76.
    for (std::size_t count = 0; count < 120; ++count) {
        const auto values = sampleValues(count);
        ASSERT_EQ(writeVector<ProjectOutputArchive>(values), writeVector<boost::archive::xml_oarchive>(values))
            << count;
    }
    const auto many = sampleValues(100000);
    EXPECT_EQ(writeVector<ProjectOutputArchive>(many), writeVector<boost::archive::xml_oarchive>(many));
}

TEST(ArchiveBase64, ReaderSkipsWhiteSpaceInsideTheBlockAndTheRestOfItsLastGroup)
{
    const auto values = sampleValues(40);
    std::string text = writeVector<ProjectOutputArchive>(values);
    // Blanks, carriage returns and an extra line break between the characters.
    const auto start = text.find("</size>\n") + 8;
    // The later position goes first, so that the insertion at 3 still counts from the untouched
    // start. Both fall inside a group of four characters, so the reader has to carry a partly read
    // group across the white space.
    text.insert(start + 10, " \r\n\t ");
    text.insert(start + 3, "\n");
    std::istringstream input(text);
    halvotoolbox::Vector<float> loaded;
    {
        ProjectInputArchive archive(input);
        archive >> make_nvp("v", loaded);
    }
    // 40 floats are 160 bytes, one more than a multiple of 3, so the last group is two characters
    // and "==", which the reader must also get past.
    ASSERT_EQ(loaded.size, 40);
    EXPECT_EQ(std::memcmp(loaded.data, values.data(), 40 * sizeof(float)), 0);
}

} // namespace
} // namespace halvo
