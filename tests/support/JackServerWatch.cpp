/*
 * A background thread scans /proc for server processes whose environment carries this object's
 * marker and gathers their ids in seen_, which lock_ guards because callers read it meanwhile. The
 * start-up file and both variables are in place before the thread starts. On destruction the
 * thread is joined first, so the list is final when the servers on it are ended.
 */
#include "JackServerWatch.h"

#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace halvo::test {

namespace {

// Keeps the markers of several watches in one process distinct, so that none counts another's
// servers.
std::atomic<int> counter {0};

} // namespace

JackServerWatch::JackServerWatch()
    : marker_("halvo-watch-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)))
{
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        throw std::runtime_error("JackServerWatch needs HOME");
    std::ofstream(std::filesystem::path(home) / ".jackdrc")
        << "/usr/bin/jackd --no-realtime -d dummy --rate 48000 --period 1024\n";
    markerEnv_ = std::make_unique<ScopedEnv>("HALVO_JACK_WATCH", marker_);
    serverEnv_ = std::make_unique<ScopedEnv>("JACK_DEFAULT_SERVER", marker_);
    thread_ = std::thread([this] {
        while (!done_.load()) {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

JackServerWatch::~JackServerWatch()
{
    done_.store(true);
    thread_.join();
    for (const pid_t pid : serversSeen())
        if (kill(pid, SIGTERM) == 0)
            for (int step = 0; step < 250 && kill(pid, 0) == 0; ++step)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const pid_t pid : serversSeen())
        kill(pid, SIGKILL); // no effect on one that has ended
    serverEnv_.reset();
    markerEnv_.reset();
    if (const char* home = std::getenv("HOME")) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove(std::filesystem::path(home) / ".jackdrc", ignored);
    }
}

std::vector<pid_t> JackServerWatch::serversSeen() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return seen_;
}

void JackServerWatch::look()
{
    const std::string wanted = "HALVO_JACK_WATCH=" + marker_;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process folders have purely numeric names; this also keeps the std::stol below from
        // meeting other text.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command;
        // If the process has ended by now, command stays empty and the entry is skipped.
        std::getline(std::ifstream(entry.path() / "comm"), command);
        if (command != "jackd" && command != "jackdbus")
            continue;
        std::string environment;
        try {
            environment = readFile(entry.path() / "environ");
        } catch (const std::exception&) {
            continue; // it ended meanwhile
        }
        std::size_t at = 0;
        bool marked = false;
        while (!marked && at < environment.size()) {
            // Entries are separated by NUL bytes; without a final one, npos is cut down to the
            // size and the loop ends after this entry. Whole entries are compared, so a marker
            // ending in "-1" does not match one ending in "-10".
            const std::size_t end = std::min(environment.find('\0', at), environment.size());
            marked = environment.compare(at, end - at, wanted) == 0;
            at = end + 1;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const std::lock_guard<std::mutex> guard(lock_);
        // A running server turns up again in every pass but is listed once.
        if (marked && std::find(seen_.begin(), seen_.end(), pid) == seen_.end())
            seen_.push_back(pid);
    }
}

} // namespace halvo::test
