#include "utils/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace halvo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t fileBufferSize = 32768;
constexpr int maxLinkHops = 40; // as the kernel's own limit

/** A file descriptor closed on destruction. */
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

/** The process's umask, read without changing it (Linux tells it in /proc); 022 when it cannot be read. */
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    }
    return 022;
}

/** "." + the name without extension + "_temp": every temporary file of target starts so. */
std::string temporaryPrefix(const fs::path& target)
{
    return "." + target.stem().string() + "_temp";
}

bool isTemporaryOf(const std::string& name, const fs::path& target)
{
    const std::string prefix = temporaryPrefix(target);
    const std::string extension = target.extension().string();
    if (name.size() <= prefix.size() + extension.size() || name.rfind(prefix, 0) != 0
        || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    return digits.size() == 8 && digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/**
 * Removes temporary files of target that a killed save left: regular files of that name
 * pattern that no save holds locked (a live writer keeps its lock until it is done).
 */
void removeLeftovers(const fs::path& target)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
        const fs::path path = entry.path();
        if (!isTemporaryOf(path.filename().string(), target))
            continue;
        Descriptor leftover {::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        struct stat info { };
        if (leftover.fd < 0 || ::fstat(leftover.fd, &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::flock(leftover.fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
    }
}

/** Creates a new temporary file of target (mode 0600, never an existing name) and locks it. */
bool createTemporary(const fs::path& target, fs::path& path, Descriptor& descriptor)
{
    static thread_local std::mt19937 random {std::random_device {}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random() & 0xFFFFFFFFu));
        path = target.parent_path() / (temporaryPrefix(target) + digits + target.extension().string());
        descriptor.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor.fd >= 0)
            return ::flock(descriptor.fd, LOCK_EX) == 0;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

juce::File resolveSaveTarget(const juce::File& target)
{
    fs::path path = target.getFullPathName().toStdString();
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(path, error))
            return juce::File(path.lexically_normal().string());
        const fs::path next = fs::read_symlink(path, error);
        if (error)
            break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return target;
}

bool replaceFileAtomically(const juce::File& target, const std::function<bool(juce::FileOutputStream&)>& write)
{
    return replaceFileAtomicallyOwned(target, [&write](std::unique_ptr<juce::FileOutputStream> stream) {
        if (!write(*stream))
            return false;
        stream->flush(); // also syncs the file to disk
        return stream->getStatus().wasOk();
    });
}

bool replaceFileAtomicallyOwned(
    const juce::File& target, const std::function<bool(std::unique_ptr<juce::FileOutputStream>)>& write)
{
    const juce::File real = resolveSaveTarget(target);
    if (!real.getParentDirectory().createDirectory())
        return false;
    const fs::path realPath = fs::path(real.getFullPathName().toStdString()).lexically_normal();
    removeLeftovers(realPath);

    fs::path temporary;
    Descriptor lock;
    if (!createTemporary(realPath, temporary, lock))
        return false;
    // Removed unless it has replaced the target, also when write throws (a cancelled save).
    struct Discard {
        const fs::path& path;
        bool keep = false;
        ~Discard()
        {
            if (!keep)
                ::unlink(path.c_str());
        }
    } discard {temporary};

    // The stream opens the file just made (empty, mode 0600) and writes from its start.
    auto stream = std::make_unique<juce::FileOutputStream>(juce::File(temporary.string()), fileBufferSize);
    if (stream->failedToOpen() || !write(std::move(stream)))
        return false;
    // The old file's permission bits, or those of a new file; set only now, so that the
    // content is never readable by others while it is written.
    struct stat old { };
    const mode_t mode = ::stat(realPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    // rename(2) replaces the old file in one step (juce::File::moveFileTo would delete it first).
    if (::fchmod(lock.fd, mode) != 0 || ::rename(temporary.c_str(), realPath.c_str()) != 0)
        return false;
    discard.keep = true;
    // The new name is made durable too.
    Descriptor folder {::open(realPath.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    return true;
}

} // namespace halvo
