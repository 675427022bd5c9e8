// The progress-reporting stream adaptors of project load and save and the byte counter.

#include "model/ProjectStreamBuffers.h"
#include "ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

using namespace halvotoolbox;

namespace halvo {
namespace {

using archivetest::RecordingProgress;

/** Refuses every write. */
class FailingOutput : public juce::MemoryOutputStream {
public:
    // Returns false without calling the base class, so nothing is stored and the buffer under test
    // sees a plain failed write.
    bool write(const void*, size_t) override { return false; }
};

/** Claims a length of its choice and delivers zeros. */
class ZeroSource : public juce::InputStream {
public:
    // A claimed length of -1 is how a JUCE stream says that its length is unknown.
    explicit ZeroSource(juce::int64 claimedLength) : length(claimedLength) { }
    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return false; }
    // Fills the whole request whatever the claimed length, so any stop at the end has to come from
    // the buffer under test and not from this source.
    int read(void* destination, int count) override
    {
        std::memset(destination, 0, static_cast<size_t>(count));
        position += count;
        return count;
    }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64) override { return false; }

private:
    juce::int64 length;
    juce::int64 position = 0;
};

TEST(ProjectStreamBuffers, CounterAddsTheBytesWrittenThroughIt)
{
    std::uint64_t count = 0;
    {
        SizeofOutputStreamBuffer counter(count);
        // The null pointer shows that the counter uses only the size and must not read the data.
        EXPECT_EQ(counter.writeToStream(nullptr, 100), 1);
        EXPECT_EQ(counter.writeToStream(nullptr, 28), 1);
        EXPECT_EQ(count, 128u);
        // The seven characters of "pending" stay in the stream buffer until the inner scope ends.
        // Destroying the counter then adds them: 128 + 7 = 135.
        std::ostream out(&counter);
        out << "pending";
    }
    EXPECT_EQ(count, 135u) << "destruction counts the pending bytes";
}

TEST(ProjectStreamBuffers, WriterReportsTheClampedShareAfterSuccessfulWritesOnly)
{
    struct Case {
        std::uint64_t total;
        std::int32_t write;
        double expected;
    };
    // A total of 0 reports 1.0 instead of dividing by zero, 20 of 10 bytes is clamped from 2.0 to
    // 1.0, and 100 of 400 gives 0.25, which a double holds exactly.
    for (const Case& c : {Case {0, 1, 1.0}, Case {10, 20, 1.0}, Case {400, 100, 0.25}}) {
        juce::MemoryOutputStream sink;
        RecordingProgress progress;
        OutputStreamBufferWithCallback buffer(&sink, &progress, c.total);
        const std::string bytes(static_cast<size_t>(c.write), 'x');
        buffer.writeToStream(bytes.data(), c.write);
        ASSERT_EQ(progress.fractions.size(), 1u);
        EXPECT_EQ(progress.fractions[0], c.expected) << c.total;
        EXPECT_FALSE(buffer.hasFailed());
    }

    FailingOutput failing;
    RecordingProgress progress;
    OutputStreamBufferWithCallback buffer(&failing, &progress, 100);
    // A refused write must leave no trace of progress: no fraction is reported and the byte count
    // stays at 0, while the failure is remembered.
    buffer.writeToStream("abc", 3);
    EXPECT_TRUE(progress.fractions.empty());
    EXPECT_TRUE(buffer.hasFailed());
    EXPECT_EQ(buffer.getBytesWritten(), 0u);
}

TEST(ProjectStreamBuffers, ReaderCountsBeyondFourGibibytes)
{
    // A source longer than 4 GiB: a 32-bit length would cut it to 10 bytes.
    const juce::int64 length = (juce::int64(1) << 32) + 10;
    ZeroSource source(length);
    RecordingProgress progress;
    // With a total of 0 the share is measured against the source's own length, as the expected
    // fraction below shows.
    InputStreamBufferWithCallback buffer(&source, &progress, 0);
    char block[32768];
    EXPECT_EQ(buffer.readFromStream(block, sizeof block), 32768);
    EXPECT_EQ(buffer.remainingBytes(), static_cast<std::uint64_t>(length) - 32768);
    ASSERT_EQ(progress.fractions.size(), 1u);
    EXPECT_DOUBLE_EQ(progress.fractions[0], 32768.0 / static_cast<double>(length));

    // A known total smaller than what is read reports 1; a source of unknown length sets no limit.
    ZeroSource unknown(-1);
    RecordingProgress capped;
    // The source gives no length, so the total of 100 serves only the progress: 32768 / 100 is
    // clamped to 1.0. Reading goes on past it, and the remaining count is the largest 64-bit
    // value.
    InputStreamBufferWithCallback unbounded(&unknown, &capped, 100);
    EXPECT_EQ(unbounded.readFromStream(block, sizeof block), 32768);
    EXPECT_EQ(capped.fractions.back(), 1.0);
    EXPECT_EQ(unbounded.remainingBytes(), std::numeric_limits<std::uint64_t>::max());
}

TEST(ProjectStreamBuffers, ReaderStopsAtTheSourceLength)
{
    ZeroSource source(5);
    // A null progress is allowed; reading then goes unreported. The first read is cut from 64 to 5
    // bytes, the next one returns 0.
    InputStreamBufferWithCallback buffer(&source, nullptr, 0);
    char block[64];
    EXPECT_EQ(buffer.readFromStream(block, sizeof block), 5);
    EXPECT_EQ(buffer.readFromStream(block, sizeof block), 0);
}

} // namespace
} // namespace halvo
