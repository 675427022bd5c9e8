#include "controller/InstanceChannel.h"

#include "utils/SystemFolders.h"
#include "utils/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool makeAddress(const juce::File& socket, sockaddr_un& address)
{
    const auto path = socket.getFullPathName().toStdString();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

juce::File privateFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && juce::File::isAbsolutePath(runtime) && juce::File(runtime).isDirectory()
        ? juce::File(runtime)
        : halvo::xdg::getUserDataFolder();
}

/** "<what> <path> cannot be <how> (<the system's reason>)", from errno. */
juce::String failure(const char* what, const juce::File& file, const char* how)
{
    return juce::String(what) + " " + file.getFullPathName() + " cannot be " + how + " ("
        + juce::String(std::strerror(errno)) + ")";
}

/** Makes folder and whatever of its parents is missing, each 0700; false with why set when one cannot be made. */
bool makeFolders(const juce::File& folder, juce::String& why)
{
    if (folder.isDirectory())
        return true;
    const juce::File parent = folder.getParentDirectory();
    if (parent != folder && !makeFolders(parent, why))
        return false;
    if (::mkdir(folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST) {
        why = failure("the folder", folder, "made");
        return false;
    }
    if (!folder.isDirectory()) {
        why = folder.getFullPathName() + " is not a folder";
        return false;
    }
    return true;
}

} // namespace

InstanceClaim::InstanceClaim(const juce::File& lockFile)
{
    if (!makeFolders(lockFile.getParentDirectory(), why))
        return;
    descriptor = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        why = failure("the lock file", lockFile, "made");
        return;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        held = true;
    else if (errno != EWOULDBLOCK)
        why = failure("the lock file", lockFile, "locked");
}

InstanceClaim::~InstanceClaim()
{
    if (descriptor >= 0)
        ::close(descriptor); // releases the lock
}

InstanceChannel::InstanceChannel(const juce::File& socketFile, Receiver onCommandLine)
    : juce::Thread("Instance channel"),
      socket(socketFile),
      receiver(std::make_shared<Receiver>(std::move(onCommandLine)))
{
    sockaddr_un address {};
    if (!makeAddress(socket, address))
        return;
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;
    // Only the instance that holds the framework's single-instance lock gets here, so a
    // socket file left at this place belongs to an instance that has ended.
    (void)::unlink(address.sun_path);
    // Connecting needs write permission on the socket: the owner's only. The peer's user is
    // checked again on every connection.
    const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::chmod(address.sun_path, 0600) == 0;
    if (!bound || ::listen(listener, 4) != 0) {
        ::close(listener);
        listener = -1;
        return;
    }
    startThread();
}

InstanceChannel::~InstanceChannel()
{
    if (listener < 0)
        return;
    // The thread looks at its flag every exitCheckMs, also while it serves a connection: it
    // is waited for, never killed (a killed thread aborts the program).
    signalThreadShouldExit();
    waitForThreadToExit(-1);
    ::close(listener);
    (void)::unlink(socket.getFullPathName().toRawUTF8());
    receiver.reset(); // command lines still on their way to the message thread are dropped
}

void InstanceChannel::run()
{
    while (!threadShouldExit()) {
        pollfd waiting {listener, POLLIN, 0};
        if (::poll(&waiting, 1, exitCheckMs) <= 0)
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve(connection);
        ::close(connection);
    }
}

void InstanceChannel::serve(int connection)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
        return;
    // One deadline for the whole line: a sender that dribbles cannot hold the listener longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(commandLineBudgetMs);
    std::string bytes;
    char buffer[512];
    // Until the sender ends its line (end of stream) or the line reaches its longest.
    while (bytes.size() < static_cast<std::size_t>(maxMessageBytes)) {
        if (threadShouldExit())
            return;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0)
            return; // not ended in time: a line cut short is no command line
        pollfd readable {connection, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(left, exitCheckMs)));
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        const auto got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(maxMessageBytes)));
    const auto commandLine = halvo::lenientUtf8ToString(bytes);
    std::weak_ptr<Receiver> target = receiver;
    juce::MessageManager::callAsync([target, commandLine] {
        if (const auto live = target.lock(); live && *live)
            (*live)(commandLine);
    });
}

bool InstanceChannel::send(const juce::File& socketFile, const juce::String& commandLine)
{
    sockaddr_un address {};
    if (!makeAddress(socketFile, address))
        return false;
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return false;
    bool sent = ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const auto text = commandLine.toStdString();
    for (std::size_t done = 0; sent && done < text.size();) {
        const auto put = ::send(connection, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        sent = put > 0;
        done += sent ? static_cast<std::size_t>(put) : 0;
    }
    ::close(connection);
    return sent;
}

juce::File InstanceChannel::socketFor(const juce::String& productId)
{
    return privateFolder().getChildFile(productId + ".instance");
}

juce::File InstanceChannel::lockFor(const juce::String& productId)
{
    return privateFolder().getChildFile(productId + ".lock");
}
