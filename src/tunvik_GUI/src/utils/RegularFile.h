#pragma once
// Reading files that come from outside the program without letting them hold it: a FIFO or a
// device node named like a data file would block open(2) or read(2) for ever, and a file may be
// of any size. Only regular files are opened, without blocking, and every read is bounded by
// the caller's buffer.
//
// Threading: pure functions and a descriptor owned by one thread at a time.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace halvo {

/** A file descriptor closed with its scope. */
class FileDescriptor {
public:
    explicit FileDescriptor(int fd_ = -1) : fd(fd_) { }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }
    /** Hands the descriptor over without closing it. */
    int release() { return std::exchange(fd, -1); }
    /** Closes the held descriptor (if any) and holds other. */
    void reset(int other = -1);

private:
    int fd;
};

/** Why openRegularFile refused a path. */
enum class FileRefusal {
    none,
    cannotOpen, // missing, no permission, or fstat failed (why holds the system's text)
    notRegular, // a FIFO, a device node, a folder or a socket
    tooLarge, // more than maxBytes
};

/**
 * Opens path for reading only when it is a regular file of at most maxBytes: O_NONBLOCK so
 * that a FIFO or a device node cannot hold the caller in open(2), and fstat on the open
 * descriptor so that the checked file is the one read. The descriptor answered blocks again
 * (a regular file's reads never wait on a peer). On refusal answers -1 with why set and, when
 * given, refusal set to the kind.
 */
int openRegularFile(const juce::String& path, juce::int64 maxBytes, juce::String& why, FileRefusal* refusal = nullptr);

/** The bytes of a file, or why there are none. */
struct FileBytes {
    std::optional<std::string> bytes; // nothing when the file was refused or could not be read
    juce::String why; // set when there are no bytes
    // Why it was refused: by openRegularFile, or tooLarge for a file that grew past the bound
    // while it was read; none when it was opened and then could not be read.
    FileRefusal refusal = FileRefusal::none;
};

/**
 * The whole of path when it is a regular file of at most maxBytes (openRegularFile), read in
 * growing pieces so that memory follows what the file really holds (its size on disk is only
 * a hint: a file may grow while it is read, and some report 0).
 */
FileBytes readRegularFile(const juce::String& path, juce::int64 maxBytes);

/**
 * Reads from fd until size bytes are in or the file ends (interrupted reads are retried);
 * the count read, nothing on a read error.
 */
std::optional<std::size_t> readUpTo(int fd, void* into, std::size_t size);

} // namespace halvo
