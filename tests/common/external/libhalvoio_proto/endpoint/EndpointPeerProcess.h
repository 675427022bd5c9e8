#pragma once
// The Python endpoint peer (tools/endpoint_peer) as a child process of a test: started on a
// free loopback port with a scenario, its call record read back, stopped by closing its input.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TestSupport.h"

namespace halvo::test {

/** One call as the peer recorded it. */
struct PeerCall {
    std::string phase; // "start" when it arrived, "end" when it had ended
    std::string path;
    std::string requestHex;
    std::optional<double> deadlineS; // seconds left when it arrived; none without a deadline
    bool cancelled = false;
    bool deadlinePassed = false;
    int replies = 0;
};

class EndpointPeerProcess {
public:
    /**
     * Starts the peer with scenarioJson (and extraArgs on its command line, such as "--room" and
     * a room file) and waits (at most 60 s) until it serves. Throws when it does not.
     */
    explicit EndpointPeerProcess(const std::string& scenarioJson, const std::string& host = "127.0.0.1",
        const std::vector<std::string>& extraArgs = {});
    ~EndpointPeerProcess();
    EndpointPeerProcess(const EndpointPeerProcess&) = delete;
    EndpointPeerProcess& operator=(const EndpointPeerProcess&) = delete;

    /**
     * Ends the peer unasked, as a crash or a shutdown would: signal (SIGTERM, SIGKILL) to its
     * process, then waits (10 s at most, then SIGKILL) until it has ended. True when it ran until then.
     */
    bool end(int signal);

    int port() const { return listenPort; }
    std::string target() const { return "127.0.0.1:" + std::to_string(listenPort); }

    /** The peer's call record (one JSON object a line), for reference scripts that read it themselves. */
    std::filesystem::path recordFile() const { return dir / "record.jsonl"; }
    /** Every record line so far, in the order written. */
    std::vector<PeerCall> calls() const;
    /** Waits up to timeout until a record of phase for path exists; returns it. */
    std::optional<PeerCall> waitFor(
        const std::string& path, const std::string& phase, std::chrono::milliseconds timeout) const;

private:
    void stop();

    TempDir dir;
    pid_t pid = -1;
    int toChild = -1;
    int listenPort = 0;
};

/** The full method path of an endpoint call. */
inline std::string endpointPath(const std::string& name)
{
    return "/kelo.endpoint.EndpointDevice/" + name;
}

} // namespace halvo::test
