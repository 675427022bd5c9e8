#include "utils/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvo {

void FileDescriptor::reset(int other)
{
    if (fd >= 0)
        ::close(fd);
    fd = other;
}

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
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        return refuse(FileRefusal::cannotOpen, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refuse(FileRefusal::notRegular, "not a regular file");
    if (status.st_size > maxBytes)
        return refuse(FileRefusal::tooLarge, "larger than " + juce::String(maxBytes) + " bytes");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (refusal != nullptr)
        *refusal = FileRefusal::none;
    return fd.release();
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
