#include "JackServer.h"

#include "TestSupport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halvo::test {

namespace {

std::string uniqueName()
{
    static std::atomic<int> counter {0};
    return "halvo-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

std::vector<std::string> serverArgs(const std::string& name, const JackServer::Options& options)
{
    return {"/usr/bin/jackd", "--no-realtime", "--sync", "--timeout", "5000", "--name", name, "-d", "dummy", "--rate",
        std::to_string(options.rate), "--period", std::to_string(options.period), "--capture",
        std::to_string(options.capturePorts), "--playback", std::to_string(options.playbackPorts)};
}

/** The server takes clients (one look). */
bool takesClients(const std::string& name)
{
    const std::string socket = "/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0";
    return std::filesystem::exists(socket) && runProcess({"/usr/bin/jack_lsp", "--server", name}).exitCode == 0;
}

/**
 * JACK's registry of servers (shared by every server of the machine) has room for a few, and a
 * server that was killed, or ended with a client attached, stays in it: after a few, no server
 * starts on the machine any more. A server of the same name, started and stopped here without
 * clients, takes the entry over and gives it back.
 */
void releaseRegistration(const std::string& name, const JackServer::Options& options, const std::filesystem::path& log)
{
    const auto registered
        = [&] { return readFile("/dev/shm/jack-shm-registry").find(":" + name + ":") != std::string::npos; };
    if (!std::filesystem::exists("/dev/shm/jack-shm-registry") || !registered())
        return;
    const pid_t pid = startTiedChild(serverArgs(name, options), log);
    if (pid < 0)
        return;
    for (int step = 0; step < 250 && !takesClients(name) && waitpid(pid, nullptr, WNOHANG) == 0; ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    for (int step = 0; step < 250; ++step) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

/**
 * Gives back the entries of this support's servers whose test process is gone (killed at its
 * time-out, or by a run stopped half-way): JACK reclaims an entry only for a server of the same
 * name, so left-overs of earlier runs would fill the registry for every later one.
 */
void releaseLeftOverRegistrations(const JackServer::Options& options, const std::filesystem::path& log)
{
    if (!std::filesystem::exists("/dev/shm/jack-shm-registry"))
        return;
    const std::string registry = readFile("/dev/shm/jack-shm-registry");
    const std::string prefix = ":halvo-";
    for (std::size_t at = registry.find(prefix); at != std::string::npos; at = registry.find(prefix, at + 1)) {
        const std::size_t start = at + 1;
        const std::size_t end = registry.find(':', start);
        if (end == std::string::npos || end - start > 40)
            continue;
        const std::string name = registry.substr(start, end - start);
        const std::size_t dash = name.find('-', 6);
        if (dash == std::string::npos)
            continue;
        const std::string owner = name.substr(6, dash - 6);
        if (owner.empty() || owner.size() > 9 || owner.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t ownerPid = static_cast<pid_t>(std::stol(owner));
        if (ownerPid == getpid() || kill(ownerPid, 0) == 0 || errno != ESRCH)
            continue; // ours, or its test still runs
        releaseRegistration(name, options, log);
    }
}

} // namespace

bool JackServer::available()
{
    return std::system("command -v jackd >/dev/null 2>&1 && command -v jack_lsp >/dev/null 2>&1") == 0;
}

JackServer::JackServer() : JackServer(Options {}) { }

JackServer::JackServer(Options options) : options_(options), dir_(std::make_unique<TempDir>()), name_(uniqueName())
{
    releaseLeftOverRegistrations(options_, *dir_ / "reclaim.log");
    const pid_t pid = startTiedChild(serverArgs(name_, options_), *dir_ / "jackd.log");
    if (pid < 0)
        return;
    pid_ = pid;
    env_ = std::make_unique<ScopedEnv>("JACK_DEFAULT_SERVER", name_);

    // Up once its socket exists and a client gets through (before the socket, a client's
    // attempt would only print the client library's complaints).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        if (takesClients(name_)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

JackServer::~JackServer()
{
    env_.reset();
    if (pid_ <= 0)
        return;
    end(SIGTERM);
}

bool JackServer::end(int signal)
{
    env_.reset();
    if (pid_ <= 0)
        return false;
    const bool ran = kill(pid_, signal) == 0;
    bool ended = false;
    for (int step = 0; step < 500 && !ended; ++step) {
        ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    releaseRegistration(name_, options_, *dir_ / "jackd-release.log");
    return ran;
}

std::string JackServer::output() const
{
    return readFile(*dir_ / "jackd.log");
}

} // namespace halvo::test
