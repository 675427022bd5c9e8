#pragma once
// The network of the road tests. ctest starts every road test through
// tests/scripts/in_private_network.sh, in a network namespace of its own that holds only
// loopback, so whatever the program under test sends at start-up and in its scans (SSDP
// searches, plug-and-play broadcasts) stays inside it. The processors the roads talk to are
// child processes inside it too.

#include "TestSupport.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace halvo::roadtest {

/**
 * Why the road tests cannot reach processors here (they skip), or empty: the process runs in a
 * network namespace that the process which started it is not in, and every one of its
 * threads in that one.
 */
std::string privateNetworkProblem();

/** Loopback takes multicast, so that SSDP searches and answers meet on it; false when that failed. */
bool multicastOnLoopback();

/**
 * A network beside loopback, both ends inside the namespace: a veth pair with 10.98.0.1/24
 * and broadcastPeerAddress (10.98.0.2/24). Plug-and-play discovery broadcasts on every
 * network but loopback. False when that failed.
 */
bool addBroadcastNetwork();
constexpr const char* broadcastPeerAddress = "10.98.0.2";

/**
 * A peer as a child process: its standard output and error go to a log file, commands to its
 * standard input. The destructor closes its input (the peers that read it end then), and ends it
 * by SIGTERM after 1 s and by SIGKILL after 6 s.
 */
class PeerChild {
public:
    PeerChild(const std::vector<std::string>& argv, std::filesystem::path log);
    ~PeerChild();
    PeerChild(const PeerChild&) = delete;
    PeerChild& operator=(const PeerChild&) = delete;

    /**
     * Ends it as a crash or a shutdown would, unasked: signal (SIGTERM, SIGKILL) to its process,
     * then waits (10 s at most, then SIGKILL) until it has ended. True when it ran until then.
     */
    bool end(int signal);
    /** Writes one command line to its input. */
    void send(const std::string& line);
    /** Every whole line of its log so far. */
    std::vector<std::string> lines() const;
    /** The first line from index from on that starts with prefix, waiting at most timeoutMs. */
    std::optional<std::string> waitFor(const std::string& prefix, int timeoutMs, std::size_t from = 0) const;
    /** The lines from index from on that start with prefix. */
    std::vector<std::string> linesSince(std::size_t from, const std::string& prefix) const;
    const std::filesystem::path& logFile() const { return log; }

private:
    std::filesystem::path log;
    pid_t pid = -1;
    int input = -1;
};

/**
 * One processor announced by SSDP on loopback, as a processor on the network announces itself:
 * GSSDP answers searches for "upnp:rootdevice" (tools/upnp/gssdp_peer.py) with the address
 * of its description, which an HTTP server serves (tools/upnp/description_peer.py): a
 * description of the protocol version (1 TCP, 2 gRPC endpoint) naming servicePort.
 */
class SsdpAnnouncement {
public:
    SsdpAnnouncement(
        const std::filesystem::path& folder, const std::string& friendlyName, int version, int servicePort);
    /** Both peers serve (bounded wait); false when one did not come up. */
    bool ready() const;

private:
    std::unique_ptr<PeerChild> http;
    std::unique_ptr<PeerChild> ssdp;
};

} // namespace halvo::roadtest
