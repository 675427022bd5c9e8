#pragma once
// Plug-and-play discovery: a client broadcasts a QueryPlugAndPlay for a service name to the
// server port of every local IPv4 network; processors offering the service answer with a
// PlugAndPlayDevice sent to the query's reply address (the client port).

#include "ipc/Connection.h"
#include "ipc/UdpConnection.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace halvo::pnp {

inline constexpr int defaultServerPort = 11990;
inline constexpr int defaultClientPort = 11991;

/** Sets the ports of every later client and query, process-wide (set once, before any discovery). */
void setPorts(int serverPort, int clientPort);
int getServerPort();
int getClientPort();

/** One local IPv4 interface: its address and net mask. */
struct LocalInterface {
    juce::IPAddress address;
    juce::IPAddress mask;
    bool operator==(const LocalInterface& other) const { return address == other.address && mask == other.mask; }
};

/**
 * (127.0.0.1, 0.0.0.0), then every IPv4 address of the interfaces that are up and not
 * loopback, with its mask, in the system's order; 0.0.0.0 and repeated pairs left out.
 */
std::vector<LocalInterface> getLocalInterfaces();

/** The directed broadcast address of an interface: address OR NOT mask. */
juce::IPAddress broadcastAddress(const LocalInterface& local);

/** True when an answer's service entry can be connected to: an IPv4 unicast address and a port 1..65535. */
bool isUsableService(const ServiceAddress& service);

namespace client {

/**
 * Listens on the client port (thread "UdpServer" at priority 3) for PlugAndPlayDevice
 * answers and sends queries for one service name. handleEvent (the answers) runs on that
 * thread.
 */
class PlugAndPlayClient : public ipc::UdpConnection, public ipc::EventHandler<PlugAndPlayDevice> {
public:
    /** timerIntervalMs > 0 sends the query again every interval (wait 0) until destruction. */
    PlugAndPlayClient(const juce::String& serviceName, int timerIntervalMs);
    ~PlugAndPlayClient() override;

    /**
     * Sends one query per distinct broadcast address of the local interfaces (none for
     * 127.0.0.1), each from its own sending connection with replyTo = the interface's address
     * and the client port, then sleeps waitMs in steps of at most 500 ms.
     */
    void query(int waitMs);

    /** Ends the timer and the listening thread; answers stop arriving. Safe to call twice. */
    void stop();

protected:
    static constexpr int listeningPriority = 3;
    struct DeferListening { };
    /** For subclasses: listens only once the subclass calls startListening(listeningPriority). */
    PlugAndPlayClient(const juce::String& serviceName, int timerIntervalMs, DeferListening);

private:
    const juce::String serviceName;
    std::thread timer;
    std::mutex timerLock;
    std::condition_variable timerWake;
    bool timerStop = false;
};

/**
 * Broadcasts a query for serviceName and collects, for timeoutMs, every distinct answer
 * (same name and same usable services = the same device) into results. Blocks the caller
 * for the whole time-out; answers without a usable service are left out.
 */
void discover(const juce::String& serviceName, std::vector<PlugAndPlayDevice>& results, int timeoutMs);

} // namespace client

} // namespace halvo::pnp
