/*
 * Connects std::streambuf to juce streams by moving blocks through two virtual hooks. On the
 * writing side characters collect in the put area until overflow or sync hands them to
 * writeToStream; on the reading side underflow refills the get area through readFromStream. The
 * limited reader adds a running byte total to the plain one.
 */
#include "utils/StreamAdaptors.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace halvo {

template <typename CharT>
StreamBufferHandler<CharT>::StreamBufferHandler(std::int32_t bufferSize, std::uint64_t putback)
    : putbackSize(putback), buffer(static_cast<std::size_t>(std::max(bufferSize, 0)) + putback, CharT())
{
    CharT* const begin = buffer.data();
    CharT* const end = begin + buffer.size();
    // A bufferSize of 0 or less leaves an empty put area, and overflow then writes each character
    // on its own.
    this->setp(begin, begin + std::max(bufferSize, 0));
    // An empty get area at the very end: the first read refills the whole buffer.
    this->setg(end, end, end);
}

template <typename CharT> int StreamBufferHandler<CharT>::sync()
{
    const auto pending = this->pptr() - this->pbase();
    if (pending == 0)
        return 0;
    writeToStream(this->pbase(), static_cast<std::int32_t>(pending));
    // The area is emptied only after the hook returns, so the bytes are still pending if it
    // throws.
    this->setp(this->pbase(), this->epptr());
    return 0;
}

template <typename CharT> typename StreamBufferHandler<CharT>::int_type StreamBufferHandler<CharT>::overflow(int_type c)
{
    this->sync();
    // Any value other than eof reports success to the caller, so 0 serves here and at the end.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return 0;
    const CharT ch = traits_type::to_char_type(c);
    if (this->pbase() == this->epptr()) {
        writeToStream(&ch, 1);
    } else {
        *this->pptr() = ch;
        this->pbump(1);
    }
    return 0;
}

template <typename CharT> typename StreamBufferHandler<CharT>::int_type StreamBufferHandler<CharT>::underflow()
{
    if (this->gptr() < this->egptr())
        return traits_type::to_int_type(*this->gptr());

    CharT* const begin = buffer.data();
    CharT* const end = begin + buffer.size();
    CharT* start = begin;
    // Before the first refill eback is at the buffer's end. With 4 bytes plus 1 for putback, the
    // first read asks for 5; later ones move the last byte to the front and ask for 4 behind it.
    if (this->eback() == begin) {
        // A previous block is in the buffer: keep its last bytes for putback.
        const auto keep = static_cast<std::size_t>(
            std::min<std::uint64_t>(putbackSize, static_cast<std::uint64_t>(this->egptr() - this->eback())));
        std::memmove(begin, this->egptr() - keep, keep * sizeof(CharT));
        start = begin + keep;
    }
    const std::int64_t count = readFromStream(start, static_cast<std::int32_t>(end - start));
    // The get area is left exhausted, so a later read asks the source again.
    if (count <= 0)
        return traits_type::eof();
    // The minimum keeps the get area inside the buffer whatever count the hook reports.
    this->setg(begin, start, start + std::min<std::int64_t>(count, end - start));
    return traits_type::to_int_type(*start);
}

template <typename CharT> void StreamBufferHandler<CharT>::writePendingQuietly() noexcept
{
    try {
        this->sync();
    } catch (...) {
        // A destructor must not throw; the operation that owned the stream has failed already.
        this->setp(this->pbase(), this->epptr());
    }
}

template <typename CharT> OutputStreamBuffer<CharT>::~OutputStreamBuffer()
{
    // This must happen in this destructor: once the base destructor runs, the writeToStream
    // override can no longer be reached.
    this->writePendingQuietly();
}

template <typename CharT> std::int64_t OutputStreamBuffer<CharT>::writeToStream(const CharT* data, std::int32_t count)
{
    if (count <= 0)
        return 1;
    return stream->write(data, static_cast<std::size_t>(count) * sizeof(CharT)) ? 1 : 0;
}

template <typename CharT>
std::int64_t InputStreamBuffer<CharT>::readFromStream(CharT* destination, std::int32_t capacity)
{
    if (capacity <= 0)
        return 0;
    const int count = stream->read(destination, capacity * static_cast<int>(sizeof(CharT)));
    return count > 0 ? count / static_cast<int>(sizeof(CharT)) : 0;
}

template <typename CharT>
std::int64_t LimitedInputStreamBuffer<CharT>::readFromStream(CharT* destination, std::int32_t capacity)
{
    if (capacity <= 0)
        return 0;
    // One byte more than allowed is asked for, so that a source of exactly limit bytes passes.
    const std::uint64_t allowed = limit - delivered;
    // With limit 10 and 8 delivered, 2 are allowed and 3 are asked for. Getting 2 brings the total
    // to 10; the next call asks for 1, and any byte that arrives means the source is too long.
    const auto ask
        = static_cast<std::int32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(capacity), allowed + 1));
    const std::int64_t count = InputStreamBuffer<CharT>::readFromStream(destination, ask);
    // Throwing before the total is updated keeps delivered from passing limit, so the subtraction
    // above cannot wrap.
    if (count > 0 && static_cast<std::uint64_t>(count) > allowed)
        throw std::length_error("the data is larger than " + std::to_string(limit) + " bytes");
    delivered += static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
    return count;
}

// The template bodies are in this source file, so another character type needs its own
// instantiations here.
template class StreamBufferHandler<char>;
template class OutputStreamBuffer<char>;
template class InputStreamBuffer<char>;
template class LimitedInputStreamBuffer<char>;

} // namespace halvo
