#pragma once
// Network fixtures of the discovery tests: a network namespace made and deleted by the test
// (loopback up with multicast and a 239.0.0.0/8 route, optionally a veth pair inside it), a
// scope that moves the calling thread into it, background peer processes, and small socket
// helpers. Nothing here touches an address outside loopback or the test's own namespace.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace upnp::test {

/** A fresh namespace "hv42-<pid>-<n>"; deleted (with every interface in it) on destruction. */
class NetNamespace {
public:
    /** loopbackUp false leaves the namespace with its loopback down and nothing else. */
    explicit NetNamespace(bool loopbackUp = true);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return nsName; }

    /** Runs "ip -n <name> <args>"; returns its exit code. */
    int ip(const std::string& args) const;

    /** A veth pair hv0/hv1, both ends inside, with the given addresses (CIDR), up, multicast routed by hv0. */
    void addVethPair(const std::string& address0, const std::string& address1) const;

    /** Prefix that runs a command inside: ip netns exec <name>. */
    std::vector<std::string> exec(std::vector<std::string> command) const;

private:
    std::string nsName;
};

/** Moves the calling thread into a namespace; moves it back on destruction. Threads started inside stay inside. */
class Inside {
public:
    explicit Inside(const NetNamespace& ns);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    int previous = -1;
};

/** A background process; SIGTERM and reaped on destruction. Its stdout goes to a file. */
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& output);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /** Waits up to timeout for the child to exit; its exit code, or -1 when it still runs. */
    int waitExit(std::chrono::milliseconds timeout);

private:
    int pid = -1;
    bool reaped = false;
    int status = 0;
};

/** One received datagram and its source. */
struct Datagram {
    std::string bytes;
    std::string address;
    std::uint16_t port = 0;
};

/** A plain IPv4 UDP socket of the calling thread's namespace. */
class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    /** Binds address:port, with address reuse when asked (the SSDP port is shared). */
    void bind(const std::string& address, std::uint16_t port, bool reuse);
    /** Joins the SSDP group on the interface of a local address. */
    void joinGroup(const std::string& interfaceAddress);
    void sendTo(const std::string& address, std::uint16_t port, const std::string& bytes);
    /** The next datagram, or an empty source address when none came within the bound. */
    Datagram receive(std::chrono::milliseconds bound);

private:
    int fd = -1;
};

/**
 * A TCP listener on host (127.0.0.1 unless named) of the calling thread's namespace that
 * accepts nothing and answers nothing: connections wait in its queue until taken.
 */
class SilentHost {
public:
    explicit SilentHost(const char* host = "127.0.0.1");
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    /** Connections that reached it so far (taken from the queue and closed). */
    int takeConnections();

    std::uint16_t port = 0;

private:
    int fd = -1;
};

/** Polls a condition until it holds or the bound passes; true when it held. */
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound);

/** A TCP port on 127.0.0.1 that was free a moment ago. */
std::uint16_t freeTcpPort();

/** True when a TCP connect to 127.0.0.1:port succeeds. */
bool canConnect(std::uint16_t port);

/** Installed peer programs (tools of Debian packages); empty when missing. */
std::string findProgram(const std::string& name);

/**
 * minidlna serving an empty media folder on lo:8200 inside ns, its files under folder; null
 * when minidlnad is not installed. Its description is http://127.0.0.1:8200/rootDesc.xml.
 */
std::unique_ptr<Child> startMinidlna(const NetNamespace& ns, const std::filesystem::path& folder);

/**
 * tools/upnp/description_peer.py serving on address:port of the calling thread's namespace for
 * seconds, ready when this returns (null when it did not come up); its request lines go to log.
 */
std::unique_ptr<Child> startDescriptionPeer(
    const std::string& address, std::uint16_t port, const std::filesystem::path& log, int seconds = 60);

/** Requests the description peer has logged so far whose path begins with prefix. */
int requestsLogged(const std::filesystem::path& log, const std::string& prefix);

/** Threads of this process now (entries of /proc/self/task). */
int threadCount();

/** CPU time of this whole process, and of the calling thread, in seconds. */
double processCpuSeconds();
double threadCpuSeconds();

/** Path of a peer script in tools/upnp. */
std::string toolScript(const std::string& name);

} // namespace upnp::test
