// The stream adaptors between standard streams and the GUI framework's streams: block sizes,
// putback, end of data and what destruction writes.

#include "utils/StreamAdaptors.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace halvo {
namespace {

/** Records the size of every write it receives. */
class RecordingOutput : public juce::MemoryOutputStream {
public:
    // The size is noted before the base class stores the bytes, so a test can check both how the
    // data was cut into writes and, through getData(), what arrived.
    bool write(const void* data, size_t count) override
    {
        writes.push_back(count);
        return juce::MemoryOutputStream::write(data, count);
    }
    std::vector<size_t> writes;
};

/** Delivers a fixed text and records what it is asked for. */
class RecordingInput : public juce::MemoryInputStream {
public:
    // The last argument makes the stream copy the text. That is needed where a test passes a
    // literal such as "abc": the temporary string is gone once the declaration ends.
    explicit RecordingInput(const std::string& text) : juce::MemoryInputStream(text.data(), text.size(), true) { }
    int read(void* destination, int count) override
    {
        // Notes the count asked for, not the count delivered, so a request made at the end of the
        // data is recorded too.
        requests.push_back(count);
        return juce::MemoryInputStream::read(destination, count);
    }
    std::vector<int> requests;
};

TEST(StreamAdaptors, OutputIsWrittenInFullBlocksAndTheRestOnDestruction)
{
    RecordingOutput destination;
    {
        OutputStreamBuffer<char> buffer(&destination);
        std::ostream out(&buffer);
        const std::string block(32768, 'a');
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        EXPECT_TRUE(destination.writes.empty()) << "32768 bytes fit in the buffer";
        // The 32769th character no longer fits: the full block goes out and 'b' waits in the
        // buffer until the scope ends.
        out.put('b');
        EXPECT_EQ(destination.writes, std::vector<size_t>({32768}));
    }
    EXPECT_EQ(destination.writes, std::vector<size_t>({32768, 1}));
    EXPECT_EQ(destination.getDataSize(), 32769u);
    EXPECT_EQ(static_cast<const char*>(destination.getData())[32768], 'b');

    // A buffer that never received a character must not issue a write of zero bytes when
    // destroyed.
    RecordingOutput untouched;
    {
        OutputStreamBuffer<char> buffer(&untouched);
        std::ostream out(&buffer);
    }
    EXPECT_TRUE(untouched.writes.empty());
}

TEST(StreamAdaptors, FlushWritesWhatIsPending)
{
    RecordingOutput destination;
    OutputStreamBuffer<char> buffer(&destination);
    std::ostream out(&buffer);
    out << "abc" << std::flush;
    EXPECT_EQ(destination.writes, std::vector<size_t>({3}));
    // Nothing is pending now, so a second flush must leave the list of writes as it was.
    out << std::flush;
    EXPECT_EQ(destination.writes.size(), 1u);
}

TEST(StreamAdaptors, InputIsReadInBlocksKeepingOneByteForPutback)
{
    std::string text(40000, '\0');
    // The letters repeat every 26 characters, so neighbours differ: text[32768] is 'i' and
    // text[32769] is 'j'. A position off by one therefore fails the comparisons.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    RecordingInput source(text);
    InputStreamBuffer<char> buffer(&source);
    std::istream in(&buffer);
    std::string first(32769, '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    EXPECT_EQ(first, text.substr(0, 32769));
    EXPECT_EQ(source.requests, std::vector<int>({32769}));

    // The next read refills behind the byte kept from the first block, which can be put back.
    EXPECT_EQ(in.get(), text[32769]);
    EXPECT_EQ(source.requests, std::vector<int>({32769, 32768}));
    // The position was 32770 after get(). The first unget() returns to 32769, the start of the
    // refilled part, and the second to 32768, the byte kept from the first block.
    EXPECT_TRUE(in.unget());
    EXPECT_TRUE(in.unget()) << "the kept byte";
    EXPECT_EQ(in.get(), text[32768]);

    // Starts at 32769, so 7231 characters remain, all of them delivered by the second request.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, text.substr(32769));
    EXPECT_EQ(source.requests.back(), 32768) << "a last request that delivered nothing";
}

TEST(StreamAdaptors, PuttingBackTwoCharactersAfterARefillFails)
{
    const std::string text(40000, 'x');
    RecordingInput source(text);
    InputStreamBuffer<char> buffer(&source);
    std::istream in(&buffer);
    in.ignore(32769);
    in.get();
    EXPECT_TRUE(in.unget());
    EXPECT_TRUE(in.unget());
    EXPECT_FALSE(in.unget());
}

TEST(StreamAdaptors, EmptySourceEndsAtOnceAndPositionsCannotBeAsked)
{
    RecordingInput source("");
    InputStreamBuffer<char> buffer(&source);
    std::istream in(&buffer);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());

    RecordingInput other("abc");
    InputStreamBuffer<char> otherBuffer(&other);
    // A fresh stream is used because tellg() on one that has already failed returns -1 whatever
    // its buffer supports.
    std::istream position(&otherBuffer);
    EXPECT_EQ(position.tellg(), std::streampos(-1));

    juce::MemoryOutputStream sink;
    OutputStreamBuffer<char> output(&sink);
    std::ostream out(&output);
    EXPECT_EQ(out.tellp(), std::streampos(-1));
}

} // namespace
} // namespace halvo
