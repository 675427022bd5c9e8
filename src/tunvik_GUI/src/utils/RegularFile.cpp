/*
 * Opens a path as a descriptor, checks what it refers to, and reads it into a string.
 * readRegularFile takes its descriptor from openRegularFile and fills the string piece by piece
 * through readUpTo, which hides short and interrupted reads. A refusal travels outward as a text
 * plus a kind, while FileDescriptor closes the file on the early returns.
 */
#include "utils/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace halvo {

void FileDescriptor::reset(int other)
{
    if (fd >= 0)
        ::close(fd);
    fd = other;
}

namespace {

juce::String largerThan(juce::int64 maxBytes)
{
    return "larger than " + juce::String(maxBytes) + " bytes";
}

} // namespace

int openRegularFile(const juce::String& path, juce::int64 maxBytes, juce::String& why, FileRefusal* refusal)
{
    const auto refuse = [&](FileRefusal kind, const juce::String& text) {
        why = text;
        if (refusal != nullptr)
            *refusal = kind;
        return -1;
    };
    FileDescriptor fd(::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status { };
    // fstat runs only after a successful open, so errno belongs to whichever call failed. Its text
    // is taken before fd goes out of scope, so the close cannot overwrite it.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        return refuse(FileRefusal::cannotOpen, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refuse(FileRefusal::notRegular, "not a regular file");
    if (status.st_size > maxBytes)
        return refuse(FileRefusal::tooLarge, largerThan(maxBytes));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (refusal != nullptr)
        *refusal = FileRefusal::none;
    return fd.release();
}

FileBytes readRegularFile(const juce::String& path, juce::int64 maxBytes)
{
    FileBytes result;
    const FileDescriptor fd(openRegularFile(path, maxBytes, result.why, &result.refusal));
    if (fd.get() < 0)
        return result;
    // One byte past the bound tells a file that grew beyond it from one that ends there.
    const auto limit
        = static_cast<std::size_t>(std::clamp<juce::int64>(maxBytes, 0, std::numeric_limits<juce::int64>::max() - 1));
    constexpr std::size_t firstPiece = 4096;
    constexpr std::size_t largestPiece = 1u << 20;
    std::string bytes;
    for (std::size_t piece = firstPiece;; piece = std::min(piece * 2, largestPiece)) {
        const std::size_t old = bytes.size();
        // Never 0, because old is at most limit here. With maxBytes 5000 the pieces are 4096 and
        // then 905: a file of 5000 bytes yields 904 and ends the loop, one of 5001 fills the piece
        // and is refused.
        const std::size_t wanted = std::min(piece, limit + 1 - old);
        bytes.resize(old + wanted);
        const auto got = readUpTo(fd.get(), bytes.data() + old, wanted);
        if (!got) {
            result.why = std::strerror(errno);
            return result;
        }
        bytes.resize(old + *got);
        if (bytes.size() > limit) {
            result.why = largerThan(maxBytes);
            result.refusal = FileRefusal::tooLarge;
            return result;
        }
        // readUpTo stops short only at the end of the file. A file of exactly 4096 bytes therefore
        // takes a second round that reads 0.
        if (*got < wanted)
            break;
    }
    result.bytes = std::move(bytes);
    return result;
}

std::optional<std::size_t> readUpTo(int fd, void* into, std::size_t size)
{
    auto* bytes = static_cast<char*>(into);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace halvo
