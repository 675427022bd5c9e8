#pragma once
// A private JACK server for the tests that need one: jackd on its dummy back end (no sound
// hardware), under a server name of its own so that tests run side by side, started and
// stopped by its process id. While it lives, the JACK clients of this process and of the
// programs it starts find it as their default server (JACK_DEFAULT_SERVER names it).

#include <memory>
#include <string>

#include <sys/types.h>

namespace halvo::test {

class TempDir;
class ScopedEnv;

class JackServer {
public:
    struct Options {
        int rate = 48000;
        /**
         * Frames per cycle: the one buffer size the server offers its clients. Long enough
         * (85 ms) that a cycle on a machine loaded by other work is not late: the server
         * reports a late cycle to every client as an xrun, even when it lost nothing.
         */
        int period = 4096;
        /** Ports of the server's own client "system": capture_1 .. and playback_1 .. */
        int capturePorts = 2;
        int playbackPorts = 2;
    };

    /** Whether jackd and jack_lsp are installed. */
    static bool available();

    /**
     * Starts the server and waits (10 s at most) until it takes clients. It runs without
     * real-time scheduling (the machine is shared) and in synchronous mode: each cycle waits
     * for every client, so a client that is slow for a moment delays the cycle instead of
     * losing what it played.
     */
    JackServer();
    explicit JackServer(Options options);
    /** SIGTERM to the server's process, then SIGKILL when it has not ended within 5 s. */
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    /**
     * Ends the server as something else than its owner would: signal (SIGTERM, SIGKILL) to its
     * process, then waits (10 s at most, then SIGKILL) until it has ended. Its clients are not
     * told beforehand. True when it ran until then.
     */
    bool end(int signal);

    /** The server takes clients. */
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    const Options& options() const { return options_; }
    /** What the server printed so far, for failure messages. */
    std::string output() const;

private:
    Options options_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ScopedEnv> env_;
    std::string name_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace halvo::test
