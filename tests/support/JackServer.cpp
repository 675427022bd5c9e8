#include "JackServer.h"

#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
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

} // namespace

bool JackServer::available()
{
    return std::system("command -v jackd >/dev/null 2>&1 && command -v jack_lsp >/dev/null 2>&1") == 0;
}

JackServer::JackServer() : JackServer(Options {}) { }

JackServer::JackServer(Options options) : options_(options), dir_(std::make_unique<TempDir>()), name_(uniqueName())
{
    const std::vector<std::string> argv {"/usr/bin/jackd", "--no-realtime", "--sync", "--timeout", "5000", "--name",
        name_, "-d", "dummy", "--rate", std::to_string(options_.rate), "--period", std::to_string(options_.period),
        "--capture", std::to_string(options_.capturePorts), "--playback", std::to_string(options_.playbackPorts)};
    const pid_t pid = startTiedChild(argv, *dir_ / "jackd.log");
    if (pid < 0)
        return;
    pid_ = pid;
    env_ = std::make_unique<ScopedEnv>("JACK_DEFAULT_SERVER", name_);

    // Up once its socket exists and a client gets through (before the socket, a client's
    // attempt would only print the client library's complaints).
    const std::string socket = "/dev/shm/jack_" + name_ + "_" + std::to_string(getuid()) + "_0";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        if (std::filesystem::exists(socket) && runProcess({"/usr/bin/jack_lsp", "--server", name_}).exitCode == 0) {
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
    kill(pid_, SIGTERM);
    for (int step = 0; step < 250; ++step) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool JackServer::end(int signal)
{
    env_.reset();
    if (pid_ <= 0)
        return false;
    const bool ran = kill(pid_, signal) == 0;
    for (int step = 0; step < 500; ++step) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return ran;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return ran;
}

std::string JackServer::output() const
{
    return readFile(*dir_ / "jackd.log");
}

} // namespace halvo::test
