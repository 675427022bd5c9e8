#pragma once
// The stream adaptors of project load and save: a reader and a writer that report progress,
// and a writer that only counts the bytes (to learn the total for the progress fraction).

#include "utils/IProgressCallback.h"
#include "utils/StreamAdaptors.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvo {

/**
 * Reads from source and reports the share of totalLength read so far after every refill.
 * The counters are 64-bit, so archives above 4 GiB are read whole. Reading stops at the
 * source's own length when it reports one (a length of -1, unknown, sets no limit).
 * Threading: one thread; the callback runs on it and may throw TaskCancelledException.
 */
class InputStreamBufferWithCallback : public StreamBufferHandler<char> {
public:
    /** total: bytes that count as 100 %; 0 means the source's length. source and callback (may be null) must outlive
     * this. */
    InputStreamBufferWithCallback(juce::InputStream* source, IProgressCallback* callback, std::uint64_t total);

    /** Does nothing: this adaptor only reads. */
    std::int64_t writeToStream(const char*, std::int32_t) override { return 0; }
    /** Reads up to capacity bytes (never past the source length), then reports min(1, read / total). */
    std::int64_t readFromStream(char* destination, std::int32_t capacity) override;

    /**
     * An upper bound of the bytes a reader of this buffer can still get: what the source
     * length leaves plus what the buffer holds unread. Sizes read from the data are checked
     * against it before anything is allocated for them.
     */
    std::uint64_t remainingBytes() const noexcept;
    std::uint64_t getBytesRead() const noexcept { return bytesRead; }

private:
    juce::InputStream* source;
    std::uint64_t bytesRead = 0;
    std::uint64_t sourceLength;
    std::uint64_t totalLength;
    IProgressCallback* callback;
};

/**
 * Writes to destination and, after every block that was written successfully, reports
 * min(1, written / totalLength) (1 also for a total of 0). A failed write is remembered
 * (hasFailed) and reports nothing.
 * Threading: one thread; the callback runs on it and may throw TaskCancelledException.
 */
class OutputStreamBufferWithCallback : public StreamBufferHandler<char> {
public:
    /** destination and callback (may be null) must outlive this. */
    OutputStreamBufferWithCallback(juce::OutputStream* destination, IProgressCallback* callback, std::uint64_t total);
    /** Writes the pending bytes (without reporting an exception). */
    ~OutputStreamBufferWithCallback() override;

    std::int64_t writeToStream(const char* data, std::int32_t count) override;
    /** Always 0: this adaptor only writes. */
    std::int64_t readFromStream(char*, std::int32_t) override { return 0; }

    /** True once a write to the destination has failed. */
    bool hasFailed() const noexcept { return failed; }
    std::uint64_t getBytesWritten() const noexcept { return bytesWritten; }

private:
    juce::OutputStream* destination;
    IProgressCallback* callback;
    std::uint64_t totalLength;
    std::uint64_t bytesWritten = 0;
    bool failed = false;
};

/** Counts the bytes written through it into the caller's counter (which the caller zeroes first); writes nothing. */
class SizeofOutputStreamBuffer : public StreamBufferHandler<char> {
public:
    explicit SizeofOutputStreamBuffer(std::uint64_t& counter) : byteCount(counter) { }
    /** Counts the pending bytes. */
    ~SizeofOutputStreamBuffer() override;

    /** Adds count to the counter. */
    std::int64_t writeToStream(const char* data, std::int32_t count) override;
    std::int64_t readFromStream(char*, std::int32_t) override { return 0; }

private:
    std::uint64_t& byteCount;
};

} // namespace halvo
