#pragma once
// Whether a test (or a program it starts) started a JACK server that it should not have.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace halvo::test {

class ScopedEnv;

/**
 * Catches JACK servers started from this process, by it or by a program it starts: a
 * client library allowed to start a server would start the one that $HOME/.jackdrc names,
 * which this writes (a dummy-back-end server), and the server would inherit a marker that
 * this puts into the environment. A thread looks every 5 ms for a jackd or jackdbus process
 * that carries the marker. JACK_DEFAULT_SERVER names a server that no one runs meanwhile.
 * HOME must be a private folder (the tests' own).
 */
class JackServerWatch {
public:
    JackServerWatch();
    /** Stops looking and ends every server it saw that still runs (SIGTERM, then SIGKILL). */
    ~JackServerWatch();
    JackServerWatch(const JackServerWatch&) = delete;
    JackServerWatch& operator=(const JackServerWatch&) = delete;

    /** The process ids of the servers seen so far. */
    std::vector<pid_t> serversSeen() const;

private:
    void look();

    std::string marker_;
    std::unique_ptr<ScopedEnv> markerEnv_;
    std::unique_ptr<ScopedEnv> serverEnv_;
    mutable std::mutex lock_;
    std::vector<pid_t> seen_;
    std::atomic<bool> done_ {false};
    std::thread thread_;
};

} // namespace halvo::test
