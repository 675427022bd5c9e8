/*
 * Broadcasts a service query on the local IPv4 networks and gathers the answers that pass its
 * address checks. discover builds a PnpReplyHandler, which is listening before query sends
 * anything, then sleeps in the calling thread while handleEvent fills the result list on the
 * listening thread. An answer goes through dialableServices, which judges its services against the
 * sender's address and the interfaces read at construction. The result list has no lock, so
 * listening must have ended before the caller reads it.
 */
#include "ipc/PlugAndPlay.h"

#include "utils/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>

namespace halvo::pnp {

namespace {

// Atomic because the timer thread of a PlugAndPlayClient reads both ports in query while another
// thread may call setPorts.
std::atomic<int> serverPort {defaultServerPort};
std::atomic<int> clientPort {defaultClientPort};

juce::IPAddress fromSockaddr(const sockaddr* address)
{
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const std::uint32_t host = ntohl(in->sin_addr.s_addr);
    return juce::IPAddress(static_cast<juce::uint8>(host >> 24), static_cast<juce::uint8>(host >> 16),
        static_cast<juce::uint8>(host >> 8), static_cast<juce::uint8>(host));
}

/**
 * The client that discover runs: collects distinct answers, each with only its dialable
 * services, into the caller's list, within the bounds of one discovery.
 */
class PnpReplyHandler : public client::PlugAndPlayClient {
public:
    PnpReplyHandler(const juce::String& name, std::vector<PlugAndPlayDevice>& results_)
        : PlugAndPlayClient(name, 0, DeferListening {}), results(results_), localInterfaces(getLocalInterfaces())
    {
        // Comes last, once results and localInterfaces are set: from here on handleEvent may run
        // on the listening thread and use them.
        startListening(listeningPriority);
    }
    // Stops here and not just in the base destructor, because by then the members that handleEvent
    // uses would be gone.
    ~PnpReplyHandler() override { stop(); }

    void handleEvent(const PlugAndPlayDevice& answer) override
    {
        // The address the datagram came from, not one the answer claims, decides which services
        // are kept.
        const juce::IPAddress sender = getMessageSender().address;
        PlugAndPlayDevice usable;
        usable.name = answer.name;
        usable.address = answer.address;
        usable.services = dialableServices(answer.services, sender, localInterfaces);
        if (usable.services.size() < answer.services.size() && !servicesCutLogged) {
            servicesCutLogged = true;
            HALVO_LOG(log::Error,
                "plug-and-play answer from " << sender.toString() << " names " << answer.services.size()
                                             << " services, of which " << usable.services.size()
                                             << " are dialled (usable, on its own host, at most "
                                             << maxServicesPerAnswer << ")");
        }
        if (usable.services.empty())
            return;
        // Repeats are dropped before the limits are tested, so a device that answers several times
        // uses up one place and causes no log entry.
        const bool known = std::any_of(results.begin(), results.end(),
            [&](const PlugAndPlayDevice& d) { return d.name == usable.name && d.services == usable.services; });
        if (known)
            return;
        // A sender is counted only once its answer is taken, so the table stays as short as the results.
        const auto counted = answersBySender.find(sender.toString());
        const std::size_t fromSender = counted == answersBySender.end() ? 0 : counted->second;
        if (fromSender >= maxAnswersPerSender || results.size() >= maxAnswersPerDiscovery) {
            if (!answersCutLogged) {
                answersCutLogged = true;
                HALVO_LOG(log::Error,
                    "plug-and-play discovery: more answers than "
                        << maxAnswersPerSender << " from " << sender.toString() << " or " << maxAnswersPerDiscovery
                        << " in all; the others are left out");
            }
            return;
        }
        answersBySender[sender.toString()] = fromSender + 1;
        results.push_back(std::move(usable));
    }

private:
    // Owned by the caller of discover and written on the listening thread. Entries already in it
    // count as known devices and towards maxAnswersPerDiscovery.
    std::vector<PlugAndPlayDevice>& results;
    const std::vector<LocalInterface> localInterfaces;
    std::map<juce::String, std::size_t> answersBySender;
    bool servicesCutLogged = false;
    bool answersCutLogged = false;
};

} // namespace

void setPorts(int server, int client)
{
    serverPort = server;
    clientPort = client;
}

int getServerPort()
{
    return serverPort;
}

int getClientPort()
{
    return clientPort;
}

std::vector<LocalInterface> getLocalInterfaces()
{
    // The loopback entry is put in by hand, so the list is never empty, even when getifaddrs
    // fails.
    std::vector<LocalInterface> list {{juce::IPAddress(127, 0, 0, 1), juce::IPAddress(0, 0, 0, 0)}};
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return list;
    for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const LocalInterface local {fromSockaddr(entry->ifa_addr), fromSockaddr(entry->ifa_netmask)};
        if (local.address == juce::IPAddress(0, 0, 0, 0))
            continue;
        if (std::find(list.begin(), list.end(), local) == list.end())
            list.push_back(local);
    }
    ::freeifaddrs(all);
    return list;
}

juce::IPAddress broadcastAddress(const LocalInterface& local)
{
    juce::uint8 bytes[4] {};
    for (int i = 0; i < 4; ++i)
        bytes[i]
            = static_cast<juce::uint8>(local.address.address[i] | static_cast<juce::uint8>(~local.mask.address[i]));
    return juce::IPAddress(bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool isUsableService(const ServiceAddress& service)
{
    const auto* a = service.address.address;
    if (service.address.isIPv6 || service.port < 1 || service.port > 65535)
        return false;
    // The whole 0/8 block counts as unspecified, not just 0.0.0.0. Loopback passes here; whether
    // it may be dialled is settled in dialableServices.
    const bool unspecified = a[0] == 0;
    const bool multicastOrReserved = a[0] >= 224; // 224/4 multicast, 240/4 reserved and broadcast
    return !unspecified && !multicastOrReserved;
}

bool isThisHost(const juce::IPAddress& address, const std::vector<LocalInterface>& localInterfaces)
{
    if (address.isIPv6)
        return false;
    return address.address[0] == 127
        || std::any_of(localInterfaces.begin(), localInterfaces.end(),
            [&](const LocalInterface& local) { return local.address == address; });
}

std::vector<ServiceAddress> dialableServices(const std::vector<ServiceAddress>& services, const juce::IPAddress& sender,
    const std::vector<LocalInterface>& localInterfaces)
{
    const bool fromThisHost = isThisHost(sender, localInterfaces);
    std::vector<ServiceAddress> dialable;
    for (const ServiceAddress& service : services) {
        if (dialable.size() >= maxServicesPerAnswer)
            break;
        if (!isUsableService(service))
            continue;
        const bool onSender = fromThisHost ? isThisHost(service.address, localInterfaces) : service.address == sender;
        if (onSender && std::find(dialable.begin(), dialable.end(), service) == dialable.end())
            dialable.push_back(service);
    }
    return dialable;
}

namespace client {

PlugAndPlayClient::PlugAndPlayClient(const juce::String& serviceName_, int timerIntervalMs)
    : PlugAndPlayClient(serviceName_, timerIntervalMs, DeferListening {})
{
    startListening(listeningPriority);
}

PlugAndPlayClient::PlugAndPlayClient(const juce::String& serviceName_, int timerIntervalMs, DeferListening)
    : ipc::UdpConnection(getClientPort(), -1, juce::String()),
      ipc::EventHandler<PlugAndPlayDevice>(static_cast<ipc::Connection&>(*this)),
      serviceName(serviceName_)
{
    // Registered before any thread of ours runs: answers are read only by the listening
    // thread, which starts once the most-derived class is complete.
    registerHandler();
    // The first timed query goes out after one full interval, not at once. The wait tests
    // timerStop, so stop ends it early instead of letting the interval run out.
    if (timerIntervalMs > 0) {
        timer = std::thread([this, timerIntervalMs] {
            std::unique_lock<std::mutex> lock(timerLock);
            while (
                !timerWake.wait_for(lock, std::chrono::milliseconds(timerIntervalMs), [this] { return timerStop; })) {
                // The lock is released while sending, so that stop can set timerStop meanwhile;
                // its join then waits for this query to finish.
                lock.unlock();
                query(0);
                lock.lock();
            }
        });
    }
}

PlugAndPlayClient::~PlugAndPlayClient()
{
    stop();
}

void PlugAndPlayClient::stop()
{
    {
        // The flag is set under the lock so that it cannot change between the timer thread's test
        // and its sleep, where the wake-up would be lost.
        const std::lock_guard<std::mutex> lock(timerLock);
        timerStop = true;
    }
    timerWake.notify_all();
    if (timer.joinable())
        timer.join();
    // Answers must stop before the derived handler goes: the listening thread calls it.
    stopListening();
}

void PlugAndPlayClient::query(int waitMs)
{
    std::vector<juce::IPAddress> queried;
    for (const LocalInterface& local : getLocalInterfaces()) {
        if (local.address == juce::IPAddress(127, 0, 0, 1))
            continue;
        const juce::IPAddress broadcast = broadcastAddress(local);
        if (std::find(queried.begin(), queried.end(), broadcast) != queried.end())
            continue;
        queried.push_back(broadcast);
        ipc::UdpConnection sender(0, -1, juce::String());
        QueryPlugAndPlay request;
        request.name = serviceName;
        request.replyTo.push_back({local.address, getClientPort()});
        sender.send(request, {broadcast, getServerPort()});
    }
    // A wait of 1200 ms sleeps 500, 500 and 200 ms; zero or less returns at once.
    while (waitMs > 0) {
        const int step = std::min(waitMs, 500);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        waitMs -= step;
    }
}

void discover(const juce::String& serviceName, std::vector<PlugAndPlayDevice>& results, int timeoutMs)
{
    // The handler's destructor ends listening before discover returns, so results is no longer
    // written to when the caller gets it back.
    PnpReplyHandler handler(serviceName, results);
    handler.query(timeoutMs);
}

} // namespace client

} // namespace halvo::pnp
