#pragma once
// TCP device connections: an address "TCP:host:port" becomes a connected TcpDeviceConnection
// whose received bytes run through the envelope parser. The process-wide registry holds one
// connection manager per address scheme (only "TCP") and sets the receive magic.
//
// Threading: each TcpDeviceConnection has one reader thread (priority 5) on which reading,
// parsing and every handler run. connect blocks the caller for up to 2,000 ms plus the
// reader's start. The registry's manager list is filled in its constructor and only read
// afterwards.

#include "halvoioapi/HalvoIODispatcher.h"
#include "halvoioapi/HalvoIOEnvelope.h"
#include "ipc/TcpConnection.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace halvoio {

class PingHandler;

/** A TCP connection of the device protocol: reads at most 1,024 bytes at a time into the parser. */
class TcpDeviceConnection : public halvo::ipc::TcpConnection, public HalvoIOEnvelopeParser {
public:
    static constexpr int readerPriority = 5;
    static constexpr int maxReadBytes = 1024;

    /** address is "host:port", as given to the manager's connect. */
    explicit TcpDeviceConnection(const juce::String& address);
    /** Ends the reader (waiting for a late handler) before the parser and the keep-alive go. */
    ~TcpDeviceConnection() override;

    /** "TCP:" + the address: the form the registry's connect accepts. */
    juce::String getRemoteHost() const override;
    /** One read of what has arrived (up to 1,024 bytes) into parse; false when the peer closed or the read failed. */
    bool readMessage() override;
    /**
     * Writes every byte or fails: a failed write closes the socket, so no half envelope is
     * followed by more bytes; later sends answer -1.
     */
    int sendRaw(const void* data, int size) override;
    /** Hands the envelope to messageReceived, i.e. to the attached Dispatcher. */
    void onEnvelope(const juce::MemoryBlock& block) override;

    /** Milliseconds-since-epoch of the last received bytes (keep-alive). */
    std::int64_t getLastReceiveTime() const { return lastReceive.load(); }
    /** Attaches a keep-alive; the connection owns it. */
    void setKeepAlive(std::unique_ptr<PingHandler> handler);

private:
    const juce::String address;
    std::atomic<std::int64_t> lastReceive {0};
    std::unique_ptr<PingHandler> keepAlive;
};

/**
 * Sends Ping when 5,000 ms passed since the last received bytes or the last Ping, and calls
 * the connection-lost callback (at most once per Ping) when no Pong came since the previous
 * Ping or a Ping cannot be sent. Nothing in the tool starts one.
 *
 * Threading: one thread of its own ("HalvoIOPing"). Its state is shared with the thread, so the
 * destructor waits for it at most stopMs: the thread only sends (which gives up when the peer
 * takes nothing for TcpConnection::sendStallMs, and at once once the connection disconnects),
 * and after its send it calls nothing more once told to stop.
 */
class PingHandler {
public:
    static constexpr int intervalMs = 5000;
    /** The destructor's wait for the thread; after it the thread ends on its own (logged). */
    static constexpr int stopMs = 1000;

    PingHandler(Dispatcher& dispatcher, TcpDeviceConnection& connection, std::function<void()> connectionLost);
    ~PingHandler();
    PingHandler(const PingHandler&) = delete;
    PingHandler& operator=(const PingHandler&) = delete;

private:
    class PongHandler;
    struct State;
    static void run(State& state);

    std::shared_ptr<State> state;
    std::unique_ptr<PongHandler> pongs;
};

/** The scanner a manager would create; discovery is done by the plug-and-play library instead. */
class DeviceScanner {
public:
    virtual ~DeviceScanner() = default;
};

/** A connection manager for one address scheme. */
class HalvoIODeviceManager {
public:
    virtual ~HalvoIODeviceManager() = default;
    virtual juce::String getScheme() const = 0;
    virtual std::int32_t getScannerType() const = 0;
    /** listener receives the addresses of the processors found. */
    virtual std::unique_ptr<DeviceScanner> createScanner(
        std::function<void(const juce::String&)> listener, const juce::String& searchTarget)
        = 0;
    /** address without the scheme, connected within timeoutMs; a connected connection that the caller owns, or null. */
    virtual halvo::ipc::Connection* connect(const juce::String& address, int timeoutMs) = 0;
    virtual void startKeepAlive(Dispatcher& dispatcher, std::function<void()> connectionLost) = 0;
};

class TcpDeviceConnectionManager : public HalvoIODeviceManager {
public:
    static constexpr int connectTimeoutMs = 2000;

    juce::String getScheme() const override { return "TCP"; }
    std::int32_t getScannerType() const override { return 0; }
    /** Not provided: processors are found by the discovery library; answers null. */
    std::unique_ptr<DeviceScanner> createScanner(
        std::function<void(const juce::String&)> listener, const juce::String& searchTarget) override;
    /** "host:port": connects within timeoutMs; on failure logs "HalvoIO: Failed to connect to <address>" and answers
     * null. */
    halvo::ipc::Connection* connect(const juce::String& address, int timeoutMs) override;
    void startKeepAlive(Dispatcher& dispatcher, std::function<void()> connectionLost) override;
};

class DeviceManagerRegistry {
public:
    /** Stores the scanner type, sets the receive magic (21 01 FF when magic is empty) and adds the TCP manager. */
    DeviceManagerRegistry(std::int32_t scannerType, const std::vector<std::uint8_t>& magic);

    /** The process-wide registry (scanner type 0, default magic), created on first use. */
    static DeviceManagerRegistry& instance();

    /** "scheme:address": the first manager of that scheme (case ignored) connects within timeoutMs; null for an unknown
     * scheme. */
    halvo::ipc::Connection* connect(
        const juce::String& url, int timeoutMs = TcpDeviceConnectionManager::connectTimeoutMs);
    /** The first manager whose scanner type is the registry's creates the scanner. */
    std::unique_ptr<DeviceScanner> createScanner(
        std::function<void(const juce::String&)> listener, const juce::String& searchTarget);
    /** Picks the manager by the scheme of the connection's getRemoteHost. */
    void startKeepAlive(Dispatcher& dispatcher, std::function<void()> connectionLost);

private:
    HalvoIODeviceManager* managerFor(const juce::String& scheme) const;

    std::int32_t scannerType;
    std::vector<std::unique_ptr<HalvoIODeviceManager>> managers;
};

} // namespace halvoio
