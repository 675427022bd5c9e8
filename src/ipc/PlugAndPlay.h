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

/** True for an address of this host: loopback (127/8) or the address of one of localInterfaces. */
bool isThisHost(const juce::IPAddress& address, const std::vector<LocalInterface>& localInterfaces);

/**
 * Bounds of one discovery. Anyone on the network may answer, so an answer only ever names
 * services on the host it came from, and a flood of answers costs a fixed amount: a processor
 * offers one service, and a network holds a handful of processors.
 */
inline constexpr std::size_t maxServicesPerAnswer = 4;
inline constexpr std::size_t maxAnswersPerSender = 4;
inline constexpr std::size_t maxAnswersPerDiscovery = 16;

/**
 * The services of an answer that may be dialled, in the answer's order: usable ones on the
 * address the answer came from, no entry twice, at most maxServicesPerAnswer. An answer from
 * this host itself (it arrives over loopback) may name any address of this host, loopback
 * included; the kernel refuses such sender addresses from any other host.
 */
std::vector<ServiceAddress> dialableServices(const std::vector<ServiceAddress>& services, const juce::IPAddress& sender,
    const std::vector<LocalInterface>& localInterfaces);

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
 * (same name and same dialable services = the same device) into results, each with only its
 * dialableServices. Blocks the caller for the whole time-out; answers without a dialable
 * service are left out, and so are answers past maxAnswersPerSender of one sender or past
 * maxAnswersPerDiscovery in all (logged once per discovery).
 */
void discover(const juce::String& serviceName, std::vector<PlugAndPlayDevice>& results, int timeoutMs);

} // namespace client

} // namespace halvo::pnp
