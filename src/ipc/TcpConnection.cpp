#include "ipc/TcpConnection.h"

#include "ipc/LittleEndian.h"
#include "utils/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace halvo::ipc {

class TcpConnection::TcpThread : public juce::Thread {
public:
    explicit TcpThread(TcpConnection& owner_) : juce::Thread("TcpThread"), owner(owner_) { }

    void run() override
    {
        running.signal();
        while (!threadShouldExit())
            if (!owner.waitForData())
                break;
    }

    juce::WaitableEvent running;

private:
    TcpConnection& owner;
};

namespace {

/** A sender waiting for room in the socket looks at the disconnect flag this often. */
constexpr int sendWaitStepMs = 100;

std::atomic<std::size_t> bodyBytesHeld {0};

/** The bytes one body's block holds of the shared budget; given back when the body is done. */
class BodyShare {
public:
    BodyShare() = default;
    BodyShare(const BodyShare&) = delete;
    BodyShare& operator=(const BodyShare&) = delete;
    ~BodyShare() { bodyBytesHeld.fetch_sub(held); }

    /** Takes bytes more of the budget; false (nothing taken) when it has no room for them. */
    bool grow(std::size_t bytes)
    {
        auto inUse = bodyBytesHeld.load();
        do {
            if (bytes > TcpConnection::sharedBodyBudgetBytes - inUse)
                return false;
        } while (!bodyBytesHeld.compare_exchange_weak(inUse, inUse + bytes));
        held += bytes;
        return true;
    }

private:
    std::size_t held = 0;
};

juce::Thread::Priority juceThreadPriority(int priority)
{
    // The old 0..10 scale: 5 is normal.
    if (priority >= 8)
        return juce::Thread::Priority::highest;
    if (priority >= 6)
        return juce::Thread::Priority::high;
    if (priority >= 3)
        return juce::Thread::Priority::normal;
    return juce::Thread::Priority::low;
}

} // namespace

TcpConnection::TcpConnection(int threadPriority_) : threadPriority(threadPriority_)
{
    if (threadPriority >= 0)
        thread = std::make_unique<TcpThread>(*this);
}

TcpConnection::~TcpConnection()
{
    endReader();
    thread.reset();
}

bool TcpConnection::isConnected() const
{
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    return socket != nullptr && socket->isConnected();
}

juce::String TcpConnection::getRemoteHost() const
{
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    return socket != nullptr ? socket->getHostName() : juce::String();
}

int TcpConnection::sendRaw(const void* data, int size)
{
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    if (socket == nullptr || !socket->isConnected() || size < 0)
        return -1;
    const int fd = socket->getRawSocketHandle();
    const char* bytes = static_cast<const char*>(data);
    int written = 0;
    // Never blocked in send(2) itself: a peer that stops reading fills the socket's buffer, and
    // the sender (a handler on the reader, a keep-alive) would then hold the socket lock for
    // ever. The wait for room goes in short steps, ends after sendStallMs without progress and
    // at once when a disconnect begins.
    auto lastProgress = std::chrono::steady_clock::now();
    while (written < size) {
        // MSG_NOSIGNAL: a peer that has gone must give an error here, not kill the process.
        const auto n
            = ::send(fd, bytes + written, static_cast<std::size_t>(size - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += static_cast<int>(n);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (full && !closing.load()
            && std::chrono::steady_clock::now() - lastProgress < std::chrono::milliseconds(sendStallMs)) {
            pollfd pfd {fd, POLLOUT, 0};
            ::poll(&pfd, 1, sendWaitStepMs);
            continue;
        }
        if (full && !closing.load())
            HALVO_LOG(log::Error, "TCP send: the peer has taken nothing for " << sendStallMs << " ms");
        else if (!full)
            lost.store(true); // the peer has gone (EPIPE, ECONNRESET) or the socket failed
        return -1;
    }
    return written;
}

bool TcpConnection::sendEvent(juce::MemoryOutputStream& frame, const pnp::ServiceAddress&)
{
    const auto total = frame.getDataSize();
    if (total < static_cast<std::size_t>(frameHeaderBytes) || total > static_cast<std::size_t>(INT32_MAX))
        return false;
    char* bytes = static_cast<char*>(const_cast<void*>(frame.getData()));
    putUint32Le(bytes, frameMagic);
    putUint32Le(bytes + 4, static_cast<std::uint32_t>(total - frameHeaderBytes));
    return sendRaw(bytes, static_cast<int>(total)) == static_cast<int>(total);
}

bool TcpConnection::connect(const juce::String& host, int port, int timeoutMs)
{
    disconnect();
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    if (readerRunning()) {
        HALVO_LOG(log::Error, "TCP connect refused: the reader of the previous socket has not ended");
        return false;
    }
    auto fresh = std::make_unique<juce::StreamingSocket>();
    if (!fresh->connect(host, port, timeoutMs))
        return false;
    setSocket(std::move(fresh));
    return true;
}

void TcpConnection::stopReader()
{
    closing.store(true); // a sender waiting for room gives up and lets go of the lock
    if (thread != nullptr)
        thread->signalThreadShouldExit();
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    if (socket != nullptr)
        socket->close(); // wakes a reader blocked in a wait or a read
}

bool TcpConnection::onReader() const
{
    return thread != nullptr && juce::Thread::getCurrentThread() == thread.get();
}

bool TcpConnection::readerRunning() const
{
    return thread != nullptr && thread->isThreadRunning();
}

void TcpConnection::disconnect()
{
    stopReader();
    // A handler that disconnects runs on the reader itself, which ends when it returns.
    if (onReader())
        return;
    const int bound = readerStopBound.load();
    if (thread != nullptr && !thread->waitForThreadToExit(bound)) {
        // Every wait and read of the reader is woken above and its sends give up: only a handler
        // that blocks on something else keeps it. It may still read the socket and send through
        // this connection, so both stay; the destructors wait for it.
        HALVO_LOG(
            log::Error, "TCP reader thread has not ended " << bound << " ms after the disconnect: left to its handler");
        return;
    }
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    socket.reset();
}

void TcpConnection::endReader()
{
    stopReader();
    // A handler that destroys its own connection cannot wait for itself.
    if (onReader())
        return;
    const int bound = readerStopBound.load();
    while (thread != nullptr && !thread->waitForThreadToExit(bound))
        HALVO_LOG(log::Error,
            "TCP reader thread has not ended " << bound << " ms into the connection's destruction: still waiting");
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    socket.reset();
}

bool TcpConnection::waitForData()
{
    juce::StreamingSocket* s = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> guard(socketLock);
        s = socket.get();
    }
    if (s == nullptr)
        return false;
    // A bounded wait: a disconnect that closes the socket between the check of the thread's
    // exit flag and this wait leaves nothing to wake it (a closed socket's handle is -1, which
    // poll ignores), and disconnect then waited for this thread for ever. Every 100 ms the
    // reader looks at the flag again.
    const int ready = s->waitUntilReady(true, 100);
    if (ready < 0) {
        notifyDisconnected();
        return false;
    }
    if (ready > 0 && !isReadingSuspended()) {
        if (shouldStopReading())
            return false;
        return readMessage();
    }
    // Data waits but reading is paused: without a pause here the wait would answer at once, again and again.
    if (ready > 0 && thread != nullptr)
        thread->wait(10);
    return true;
}

void TcpConnection::notifyConnected()
{
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    for (const auto& listener : listeners)
        listener(1);
}

void TcpConnection::notifyDisconnected()
{
    lost.store(true);
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    for (const auto& listener : listeners)
        listener(0);
}

bool TcpConnection::isReadingSuspended()
{
    return false;
}

void TcpConnection::setSocket(std::unique_ptr<juce::StreamingSocket> newSocket)
{
    bool replacing = false;
    {
        const std::lock_guard<std::recursive_mutex> guard(socketLock);
        replacing = socket != nullptr && socket != newSocket;
    }
    if (replacing)
        disconnect(); // the reader must not be left on a socket that is about to go
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    if (readerRunning()) {
        // The old reader may still read its socket: it keeps it, and this one closes unused.
        HALVO_LOG(log::Error, "TCP connection refuses a new socket: the reader of the previous one has not ended");
        return;
    }
    socket = std::move(newSocket);
    closing.store(false);
    lost.store(false);
    if (thread != nullptr && socket != nullptr) {
        thread->running.reset();
        thread->startThread(juceThreadPriority(threadPriority));
        thread->running.wait(1000);
    }
    notifyConnected();
}

void TcpConnection::reservedHook() { }

bool TcpConnection::shouldStopReading() const
{
    return thread != nullptr && thread->threadShouldExit();
}

int TcpConnection::readFully(void* dest, int size)
{
    juce::StreamingSocket* s = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> guard(socketLock);
        s = socket.get();
    }
    char* bytes = static_cast<char*>(dest);
    int got = 0;
    while (got < size) {
        if (s == nullptr || shouldStopReading())
            return -1;
        const int piece = std::min(size - got, 65536);
        const int n = s->read(bytes + got, piece, true);
        if (n <= 0)
            return got > 0 ? got : -1;
        got += n;
    }
    return got;
}

int TcpConnection::readHeader()
{
    unsigned char header[frameHeaderBytes] {};
    if (readFully(header, frameHeaderBytes) != frameHeaderBytes)
        return -1;
    if (getUint32Le(header) != frameMagic)
        return -1;
    const auto length = static_cast<std::int32_t>(getUint32Le(header + 4));
    if (length < 0)
        return -1;
    if (const std::int32_t limit = getMessageLimit(); length > limit) {
        noteRefusal("a message of " + std::to_string(length) + " bytes, more than the " + std::to_string(limit)
            + " bytes a message on this connection may have");
        return -1;
    }
    return length;
}

void TcpConnection::setMessageLimit(std::int32_t bytes)
{
    messageLimit.store(std::clamp(bytes, 0, maxBodyBytes));
}

std::string TcpConnection::getInputRefusal() const
{
    const std::lock_guard<std::mutex> guard(refusalLock);
    return inputRefusal;
}

std::size_t TcpConnection::bodyBytesInUse() noexcept
{
    return bodyBytesHeld.load();
}

void TcpConnection::noteRefusal(const std::string& why)
{
    HALVO_LOG(log::Error, "TCP event connection to " << getRemoteHost() << " closed: it sent " << why);
    const std::lock_guard<std::mutex> guard(refusalLock);
    inputRefusal = why;
}

void TcpConnection::closeAfterBadInput()
{
    {
        const std::lock_guard<std::recursive_mutex> guard(socketLock);
        if (socket != nullptr)
            socket->close();
    }
    notifyDisconnected();
}

bool TcpConnection::readMessage()
{
    const int length = readHeader();
    if (length < 0) {
        closeAfterBadInput();
        return false;
    }
    if (length == 0)
        return true;
    // The block grows with what has arrived, never ahead of it: a peer that announces a large
    // body and sends little of it, on many connections at once, holds little memory.
    BodyShare share;
    juce::MemoryBlock body;
    int got = 0;
    while (got < length) {
        const int size = got == 0 ? std::min(length, firstBodyBlockBytes) : (got > length / 2 ? length : got * 2);
        if (!share.grow(static_cast<std::size_t>(size - got))) {
            noteRefusal("a message of " + std::to_string(length) + " bytes while the messages being read take "
                + std::to_string(bodyBytesInUse()) + " of the " + std::to_string(sharedBodyBudgetBytes)
                + " bytes they may have together");
            closeAfterBadInput();
            return false;
        }
        body.setSize(static_cast<std::size_t>(size), false);
        if (readFully(static_cast<char*>(body.getData()) + got, size - got) != size - got) {
            closeAfterBadInput(); // a body cut short is never dispatched
            return false;
        }
        got = size;
    }
    messageReceived(body);
    return true;
}

void TcpConnection::addConnectionListener(std::function<void(int)> listener)
{
    const std::lock_guard<std::recursive_mutex> guard(socketLock);
    listeners.push_back(std::move(listener));
}

} // namespace halvo::ipc
