/*
 * Runs a private pulseaudio as a child process and points this process's environment at its
 * socket. The variables are set before the child starts, so that the server and each pactl probe
 * inherit the same folders and address. The constructor then polls until the server answers, exits
 * or runs out of time, and only an answer sets ready_.
 */
#include "PulseServer.h"

#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halvo::test {

bool PulseServer::available()
{
    return std::system("command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1") == 0;
}

// Returns what the command wrote to standard output. A pipe that cannot be opened gives an empty
// string, which the start-up loop treats like a server that is not up yet.
std::string PulseServer::run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        // A line longer than 255 characters arrives in several chunks, which the appending joins
        // again.
        while (std::fgets(chunk, sizeof chunk, pipe))
            out += chunk;
        pclose(pipe);
    }
    return out;
}

PulseServer::PulseServer(const std::vector<std::string>& modules) : dir_(std::make_unique<TempDir>())
{
    const auto home = dir_->path() / "home";
    std::filesystem::create_directories(home);
    const auto socket = dir_->path() / "pulse" / "native";
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home.string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir_->path().string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home / ".config").string()));
    env_.push_back(std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:" + socket.string()));
    // With -n the default start-up script is not loaded, so the modules come from the -L arguments
    // alone, and the protocol module is what opens the socket for clients.
    std::vector<std::string> args {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-level=error",
        "--disable-shm=yes", "-L", "module-native-protocol-unix auth-anonymous=1"};
    for (const auto& module : modules) {
        args.push_back("-L");
        args.push_back(module);
    }
    const pid_t pid = startTiedChild(args);
    if (pid < 0)
        return;
    pid_ = pid;
    // The server is up once pactl gets an answer through the socket; bounded at 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(socket) && run("pactl info 2>/dev/null").find("Server Name") != std::string::npos) {
            ready_ = true;
            break;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // waitpid has already reaped the child, so the id is dropped to keep the destructor
            // from signalling a process that may have reused it.
            pid_ = 0;
            break;
        }
        std::this_thread::yield();
    }
}

PulseServer::~PulseServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for the exit, so the server is gone before the variables are released.
        waitpid(pid_, nullptr, 0);
    }
    env_.clear();
}

} // namespace halvo::test
