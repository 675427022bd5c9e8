#pragma once
// Standard-library streams over the GUI framework's streams. Archives, parsers and
// serialisers read and write std::istream / std::ostream; the bytes come from or go to
// juce::InputStream / juce::OutputStream (memory, file, compressor and decompressor streams).
// A user wraps an adaptor in a std::ostream or std::istream and hands that to the archive.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <streambuf>
#include <vector>

namespace halvo {

/**
 * A buffered std::basic_streambuf that moves whole blocks through two hooks: writeToStream
 * receives the written bytes in blocks of at most bufferSize bytes (each time the put area is
 * full and at every sync), readFromStream is asked to refill the get area (the first time
 * bufferSize + putbackSize bytes, afterwards bufferSize bytes behind the putbackSize bytes kept
 * from the previous block, so that one character can always be put back).
 *
 * One object serves either writing or reading, never both: the two areas share one buffer.
 * Seeking is not supported (the standard seekoff/seekpos fail). Results of writeToStream are
 * not looked at: a destination that refuses bytes is not seen by the std::ostream, so users
 * that must know check the destination themselves.
 *
 * Threading: one thread at a time, nothing is locked.
 */
template <typename CharT> class StreamBufferHandler : public std::basic_streambuf<CharT> {
public:
    using int_type = typename std::basic_streambuf<CharT>::int_type;
    using traits_type = typename std::basic_streambuf<CharT>::traits_type;

    static constexpr std::int32_t defaultBufferSize = 32768;

    /** bufferSize >= 0 bytes of put area; the buffer holds bufferSize + putbackSize zero bytes. */
    explicit StreamBufferHandler(std::int32_t bufferSize = defaultBufferSize, std::uint64_t putbackSize = 1);
    ~StreamBufferHandler() override = default;
    StreamBufferHandler(const StreamBufferHandler&) = delete;
    StreamBufferHandler& operator=(const StreamBufferHandler&) = delete;

    /** Takes count bytes; non-zero when the destination accepted them. */
    virtual std::int64_t writeToStream(const CharT* data, std::int32_t count) = 0;
    /** Fills up to capacity bytes at destination; the number delivered, 0 at the end of the data. */
    virtual std::int64_t readFromStream(CharT* destination, std::int32_t capacity) = 0;

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int sync() override;

    /** Bytes of the last refill not yet taken by the stream. */
    std::uint64_t unreadCount() const noexcept { return static_cast<std::uint64_t>(this->egptr() - this->gptr()); }
    /** For the destructors of output adaptors: hands the pending bytes on; an exception is dropped. */
    void writePendingQuietly() noexcept;

private:
    std::uint64_t putbackSize;
    std::vector<CharT> buffer;
};

/** Writes into a juce::OutputStream that outlives it; never flushes or deletes the stream. */
template <typename CharT> class OutputStreamBuffer : public StreamBufferHandler<CharT> {
public:
    explicit OutputStreamBuffer(juce::OutputStream* destination) : stream(destination) { }
    /** Writes the bytes still buffered. Destroy it (after the std::ostream) before finishing the juce stream. */
    ~OutputStreamBuffer() override;

    /** stream->write(data, count): 1 when it succeeded, else 0. */
    std::int64_t writeToStream(const CharT* data, std::int32_t count) override;
    /** Always 0: this adaptor only writes. */
    std::int64_t readFromStream(CharT*, std::int32_t) override { return 0; }

private:
    juce::OutputStream* stream;
};

/** Reads from a juce::InputStream that outlives it; never deletes the stream. */
template <typename CharT> class InputStreamBuffer : public StreamBufferHandler<CharT> {
public:
    explicit InputStreamBuffer(juce::InputStream* source) : stream(source) { }

    /** Does nothing: this adaptor only reads. */
    std::int64_t writeToStream(const CharT*, std::int32_t) override { return 0; }
    /** stream->read(destination, capacity); 0 at the end or on a failure. */
    std::int64_t readFromStream(CharT* destination, std::int32_t capacity) override;

private:
    juce::InputStream* stream;
};

/**
 * An InputStreamBuffer that delivers at most limit bytes of its source and throws
 * std::length_error when the source has more: a reader of untrusted compressed data stops at
 * the bound instead of inflating without end. remainingBytes() is an upper bound of what the
 * stream over it can still read (for the archive's size checks).
 */
template <typename CharT> class LimitedInputStreamBuffer : public InputStreamBuffer<CharT> {
public:
    LimitedInputStreamBuffer(juce::InputStream* source, std::uint64_t limitBytes)
        : InputStreamBuffer<CharT>(source), limit(limitBytes)
    {
    }

    /** Reads up to capacity bytes; throws std::length_error once more than limit bytes would be delivered. */
    std::int64_t readFromStream(CharT* destination, std::int32_t capacity) override;

    std::uint64_t remainingBytes() const noexcept { return limit - delivered + this->unreadCount(); }

private:
    std::uint64_t limit;
    std::uint64_t delivered = 0;
};

extern template class StreamBufferHandler<char>;
extern template class OutputStreamBuffer<char>;
extern template class InputStreamBuffer<char>;
extern template class LimitedInputStreamBuffer<char>;

} // namespace halvo
