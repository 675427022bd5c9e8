/*
 * Turns an address into a connected socket, feeds received bytes to the envelope parser, and can
 * watch for a silent peer. The registry splits off the scheme and passes the rest to the matching
 * manager, whose connect returns a connection that the caller then owns. From there the reader
 * thread calls readMessage, parse and onEnvelope in turn, while other threads send under the
 * socket lock. A keep-alive, if started, belongs to the connection and shares its last receive
 * time and a Pong flag with the reader thread.
 */
#include "halvoioapi/TcpDeviceConnection.h"

#include "halvoioapi/topology/TopologyParameters.h"
#include "utils/Log.h"

#include <cerrno>
#include <sys/socket.h>

namespace halvoio {

TcpDeviceConnection::TcpDeviceConnection(const juce::String& address_)
    : halvo::ipc::TcpConnection(readerPriority), address(address_)
{
}

TcpDeviceConnection::~TcpDeviceConnection()
{
    keepAlive.reset(); // its thread sends through this connection
    endReader(); // no read and no late handler may run while the parser and the address go
}

juce::String TcpDeviceConnection::getRemoteHost() const
{
    return "TCP:" + address;
}

bool TcpDeviceConnection::readMessage()
{
    juce::StreamingSocket* socket = nullptr;
    {
        // The lock covers only the fetch of the pointer: recv runs without it, so a read does not
        // hold up sendRaw, which takes the same lock.
        const std::lock_guard<std::recursive_mutex> guard(getSocketLock());
        socket = getSocket();
    }
    if (socket == nullptr)
        return false;
    std::uint8_t bytes[maxReadBytes];
    // The socket is readable: this returns what has arrived. 0 is the peer's close.
    const auto n = ::recv(socket->getRawSocketHandle(), bytes, sizeof(bytes), 0);
    // Nothing was read but the connection still stands, so the answer is true and the receive time
    // stays as it was.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n <= 0) {
        // The peer closed or the socket failed: close our side too, so that isConnected answers
        // false and no one waits for an answer that cannot come any more.
        closeAfterBadInput();
        return false;
    }
    // Any bytes count as a sign of life, even a part of an envelope; PingHandler::run reads this
    // time to put off its next Ping.
    lastReceive.store(juce::Time::currentTimeMillis());
    return parse(bytes, static_cast<int>(n));
}

int TcpDeviceConnection::sendRaw(const void* data, int size)
{
    // Held over both the write and the close, so no other sendRaw can slip bytes in after a
    // partial write.
    const std::lock_guard<std::recursive_mutex> guard(getSocketLock());
    const int written = halvo::ipc::TcpConnection::sendRaw(data, size);
    if (written != size && getSocket() != nullptr)
        getSocket()->close(); // part of an envelope may be out: nothing may follow it
    return written == size ? written : -1;
}

void TcpDeviceConnection::onEnvelope(const juce::MemoryBlock& block)
{
    messageReceived(block);
}

void TcpDeviceConnection::setKeepAlive(std::unique_ptr<PingHandler> handler)
{
    // A handler set earlier is destroyed by this assignment, when the new one is already running;
    // the call may then wait up to stopMs for the old thread.
    keepAlive = std::move(handler);
}

// --- keep-alive ------------------------------------------------------------------------------

class PingHandler::PongHandler final : public TypedMessageHandler<Pong> {
public:
    PongHandler(halvo::ipc::Connection& connection, std::atomic<bool>& flag_)
        : TypedMessageHandler<Pong>(connection), flag(flag_)
    {
        // Registered in the body, once flag is bound, because a Pong may arrive on the reader
        // thread straight away.
        registerHandler();
    }
    // Unregisters while this class is still whole; in the base destructor handleEvent would no
    // longer be this override.
    ~PongHandler() override { unregister(); }
    void handleEvent(const Pong&) override { flag.store(true); }

private:
    std::atomic<bool>& flag;
};

struct PingHandler::State {
    State(Dispatcher& d, TcpDeviceConnection& c, std::function<void()> lost)
        : dispatcher(d), connection(c), connectionLost(std::move(lost))
    {
    }
    Dispatcher& dispatcher;
    TcpDeviceConnection& connection;
    const std::function<void()> connectionLost;
    // Set on the reader thread by PongHandler, read and cleared on the ping thread by run.
    std::atomic<bool> pongSincePing {true};
    std::atomic<bool> stop {false};
    juce::WaitableEvent wake;
    juce::WaitableEvent ended {true}; // stays signalled once the thread has ended
};

// state must be built before pongs, which binds to its flag. If the thread cannot be launched,
// ended is signalled here, so that the destructor does not wait for a thread that never ran.
PingHandler::PingHandler(
    Dispatcher& dispatcher_, TcpDeviceConnection& connection_, std::function<void()> connectionLost_)
    : state(std::make_shared<State>(dispatcher_, connection_, std::move(connectionLost_))),
      pongs(std::make_unique<PongHandler>(connection_, state->pongSincePing))
{
    // The thread holds the state itself: a destructor that stops waiting leaves it intact.
    if (!juce::Thread::launch([shared = state] {
            juce::Thread::setCurrentThreadName("HalvoIOPing");
            run(*shared);
            shared->ended.signal();
        }))
        state->ended.signal();
}

PingHandler::~PingHandler()
{
    // stop is set before the signal, so the woken loop sees it at once instead of waiting another
    // round.
    state->stop.store(true);
    state->wake.signal();
    if (!state->ended.wait(stopMs))
        HALVO_LOG(halvo::log::Error,
            "HalvoIO keep-alive thread has not ended after " << stopMs
                                                             << " ms (a send still waits); it ends on its own");
    pongs.reset();
}

// Example with a silent peer, thread started at 0 ms: the first Ping goes out at about 5,000 ms
// and cannot count as lost. At about 10,000 ms the flag is still false, so a second Ping is sent
// and connectionLost is called. Bytes received at 3,000 ms would have moved the first Ping to
// about 8,000 ms.
void PingHandler::run(State& state)
{
    std::int64_t lastPing = juce::Time::currentTimeMillis();
    bool pingSent = false;
    while (!state.stop.load()) {
        const std::int64_t now = juce::Time::currentTimeMillis();
        const std::int64_t last = std::max(lastPing, state.connection.getLastReceiveTime());
        if (now - last >= intervalMs) {
            const bool lost = pingSent && !state.pongSincePing.exchange(false);
            // Cleared before the send, so that a quick Pong is not wiped out. The first round
            // needs it too, as the exchange above is skipped while pingSent is false.
            state.pongSincePing.store(false);
            const bool sent = state.dispatcher.send(Ping()) == 0;
            lastPing = now;
            pingSent = true;
            // A destructor may have stopped waiting during the send: then nothing more is called.
            if (state.stop.load())
                break;
            // The callback runs on this thread and the loop goes on, so a lasting loss is reported
            // again with each further Ping.
            if ((lost || !sent) && state.connectionLost)
                state.connectionLost();
        }
        state.wake.wait(100);
    }
}

// --- managers and registry -------------------------------------------------------------------

std::unique_ptr<DeviceScanner> TcpDeviceConnectionManager::createScanner(
    std::function<void(const juce::String&)>, const juce::String&)
{
    return nullptr;
}

halvo::ipc::Connection* TcpDeviceConnectionManager::connect(const juce::String& address, int timeoutMs)
{
    // "[literal]:port" carries an IPv6 address whose own colons must not be taken for the port's.
    const bool bracketed = address.startsWithChar('[');
    const int close = bracketed ? address.indexOfChar(']') : -1;
    // The search starts at the bracket: "[a:b]:4000" gives close 4, colon 5 and host "a:b".
    // Without a closing bracket the host stays empty and is refused below.
    const int colon = bracketed ? (close < 0 ? -1 : address.indexOfChar(close, ':')) : address.indexOfChar(':');
    const juce::String host = bracketed ? (close < 0 ? juce::String() : address.substring(1, close))
                                        : (colon < 0 ? address : address.substring(0, colon));
    // Kept at 64 bits until the range check, so the cast to int cannot change the value. A missing
    // port becomes 0 and is refused.
    const std::int64_t port = colon < 0 ? 0 : halvo::topology::leadingInteger(address.substring(colon + 1));
    auto connection = std::make_unique<TcpDeviceConnection>(address);
    if (host.isNotEmpty() && port > 0 && port <= 65535 && timeoutMs > 0
        && connection->halvo::ipc::TcpConnection::connect(host, static_cast<int>(port), timeoutMs))
        return connection.release();
    HALVO_LOG(halvo::log::Error, "HalvoIO: Failed to connect to " << address);
    return nullptr;
}

void TcpDeviceConnectionManager::startKeepAlive(Dispatcher& dispatcher, std::function<void()> connectionLost)
{
    // With no connection or one of another type nothing starts. The handler keeps a reference to
    // dispatcher, which must therefore outlive the keep-alive.
    auto* connection = dynamic_cast<TcpDeviceConnection*>(dispatcher.getConnection());
    if (connection != nullptr)
        connection->setKeepAlive(std::make_unique<PingHandler>(dispatcher, *connection, std::move(connectionLost)));
}

DeviceManagerRegistry::DeviceManagerRegistry(std::int32_t scannerType_, const std::vector<std::uint8_t>& magic)
    : scannerType(scannerType_)
{
    setReceiveMagic(magic);
    managers.push_back(std::make_unique<TcpDeviceConnectionManager>());
}

DeviceManagerRegistry& DeviceManagerRegistry::instance()
{
    // The language guards this initialisation, so simultaneous first calls still build a single
    // registry.
    static DeviceManagerRegistry registry(0, {});
    return registry;
}

HalvoIODeviceManager* DeviceManagerRegistry::managerFor(const juce::String& scheme) const
{
    for (const auto& manager : managers)
        if (manager->getScheme().equalsIgnoreCase(scheme))
            return manager.get();
    return nullptr;
}

halvo::ipc::Connection* DeviceManagerRegistry::connect(const juce::String& url, int timeoutMs)
{
    // Only the first colon splits: "TCP:unit:4000" gives "TCP" and "unit:4000". Without a colon
    // the whole text is the scheme and the address is empty.
    const int colon = url.indexOfChar(':');
    const juce::String scheme = colon < 0 ? url : url.substring(0, colon);
    HalvoIODeviceManager* manager = managerFor(scheme);
    return manager != nullptr ? manager->connect(colon < 0 ? juce::String() : url.substring(colon + 1), timeoutMs)
                              : nullptr;
}

std::unique_ptr<DeviceScanner> DeviceManagerRegistry::createScanner(
    std::function<void(const juce::String&)> listener, const juce::String& searchTarget)
{
    for (const auto& manager : managers)
        if (manager->getScannerType() == scannerType)
            return manager->createScanner(std::move(listener), searchTarget);
    return nullptr;
}

void DeviceManagerRegistry::startKeepAlive(Dispatcher& dispatcher, std::function<void()> connectionLost)
{
    if (dispatcher.getConnection() == nullptr)
        return;
    const juce::String host = dispatcher.getConnection()->getRemoteHost();
    const int colon = host.indexOfChar(':');
    if (HalvoIODeviceManager* manager = managerFor(colon < 0 ? host : host.substring(0, colon)))
        manager->startKeepAlive(dispatcher, std::move(connectionLost));
}

} // namespace halvoio
