/*
 * Moves archive text between standard streams and JUCE streams block by block, counting bytes and
 * reporting progress as it goes. The reader caps each request at the source's length and returns 0
 * at the end or on a failed read; the writers return 1 for an accepted block and 0 for a failure.
 * When a save reports progress, the counting writer runs first, and its total becomes the divisor
 * of the real writer's fraction.
 */
#include "model/ProjectStreamBuffers.h"

#include <algorithm>
#include <limits>

namespace halvo {

InputStreamBufferWithCallback::InputStreamBufferWithCallback(
    juce::InputStream* sourceStream, IProgressCallback* progress, std::uint64_t total)
    : source(sourceStream), callback(progress)
{
    const juce::int64 length = source->getTotalLength();
    // An unknown length becomes the largest 64-bit value, so the arithmetic below needs no special
    // case to read without a limit.
    sourceLength = length >= 0 ? static_cast<std::uint64_t>(length) : std::numeric_limits<std::uint64_t>::max();
    totalLength = total != 0 ? total : sourceLength;
}

std::int64_t InputStreamBufferWithCallback::readFromStream(char* destination, std::int32_t capacity)
{
    // The inner min keeps the unsigned subtraction from wrapping. With a length of 100000 and
    // 98304 bytes read, 1696 are left, so a capacity of 32768 asks for 1696.
    const std::uint64_t left = sourceLength - std::min(bytesRead, sourceLength);
    const auto wanted
        = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(capacity, 0)), left));
    if (wanted == 0)
        return 0;
    const int count = source->read(destination, wanted);
    if (count <= 0)
        return 0;
    bytesRead += static_cast<std::uint64_t>(count);
    const double fraction
        = bytesRead >= totalLength ? 1.0 : static_cast<double>(bytesRead) / static_cast<double>(totalLength);
    if (callback != nullptr)
        callback->reportProgress(fraction);
    return count;
}

std::uint64_t InputStreamBufferWithCallback::remainingBytes() const noexcept
{
    if (sourceLength == std::numeric_limits<std::uint64_t>::max())
        return sourceLength; // a source of unknown length: no bound
    const std::uint64_t left = sourceLength - std::min(bytesRead, sourceLength);
    const std::uint64_t unread = unreadCount();
    // Saturates, since a wrapped sum would give a far too small bound.
    return left > std::numeric_limits<std::uint64_t>::max() - unread ? std::numeric_limits<std::uint64_t>::max()
                                                                     : left + unread;
}

OutputStreamBufferWithCallback::OutputStreamBufferWithCallback(
    juce::OutputStream* destinationStream, IProgressCallback* progress, std::uint64_t total)
    : destination(destinationStream), callback(progress), totalLength(total)
{
}

OutputStreamBufferWithCallback::~OutputStreamBufferWithCallback()
{
    // Must happen in this destructor: once it ends, virtual calls no longer reach this class's
    // writeToStream.
    writePendingQuietly();
}

std::int64_t OutputStreamBufferWithCallback::writeToStream(const char* data, std::int32_t count)
{
    if (count <= 0)
        return 1;
    if (!destination->write(data, static_cast<std::size_t>(count))) {
        failed = true;
        return 0;
    }
    bytesWritten += static_cast<std::uint64_t>(count);
    if (callback != nullptr) {
        // A total of 0 stands for an infinite quotient, which the clamp would turn into 1.
        const double fraction
            = totalLength == 0 ? 1.0 : static_cast<double>(bytesWritten) / static_cast<double>(totalLength);
        callback->reportProgress(std::clamp(fraction, 0.0, 1.0));
    }
    return 1;
}

SizeofOutputStreamBuffer::~SizeofOutputStreamBuffer()
{
    writePendingQuietly();
}

std::int64_t SizeofOutputStreamBuffer::writeToStream(const char*, std::int32_t count)
{
    if (count > 0)
        byteCount += static_cast<std::uint64_t>(count);
    return 1;
}

} // namespace halvo
