#pragma once
// A private sound server for the tests that need one: pulseaudio without its default
// configuration, the native protocol on a socket under a runtime folder of its own, and the
// modules a test asks for. While it lives, this process (and every client it starts, such
// as pactl) talks only to it.

#include <memory>
#include <string>
#include <vector>

namespace halvo::test {

class TempDir;
class ScopedEnv;

class PulseServer {
public:
    /** Whether pulseaudio and pactl are installed. */
    static bool available();

    /** Starts the server with `modules` ("module-null-sink sink_name=..." and so on). */
    explicit PulseServer(const std::vector<std::string>& modules);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    /** The server answers on its socket. */
    bool ready() const { return ready_; }

    /** Runs a shell command line (pactl, paplay, ...) against the server; its standard output. */
    static std::string run(const std::string& command);

private:
    std::unique_ptr<TempDir> dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    int pid_ = 0;
    bool ready_ = false;
};

} // namespace halvo::test
