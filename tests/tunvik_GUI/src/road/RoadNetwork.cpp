/*
 * Checks that the test process is isolated in its own network namespace, configures that namespace
 * through the ip tool, and runs helper programs as child processes. The ip calls change whichever
 * namespace the process is in, so the isolation check belongs before them. Each child is driven
 * through a pipe and observed only through its log file, which waitFor polls for a line prefix.
 * The SSDP announcement builds on two such children, and its ready() turns their first log lines
 * into one answer.
 */
#include "RoadNetwork.h"

#include "upnp/namespaces.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo::roadtest {

namespace {

// Target of a symbolic link, or empty when it cannot be read. readlink writes no terminating zero,
// so the string is built from the returned length.
std::string linkOf(const std::string& path)
{
    char buffer[256] = {};
    const auto n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv {"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return halvo::test::runProcess(argv).exitCode == 0;
}

} // namespace

std::string privateNetworkProblem()
{
    // The launcher made the namespace for this process alone: whoever started it (ctest, a
    // shell) is outside it.
    const auto own = linkOf("/proc/thread-self/ns/net");
    // The link text names the namespace by type and inode number, so equal texts mean the same
    // namespace.
    const auto starter = linkOf("/proc/" + std::to_string(::getppid()) + "/ns/net");
    if (own.empty() || starter.empty())
        return "the network namespaces cannot be read";
    if (own == starter)
        return "the test runs in the network namespace of the process that started it: start it through ctest or "
               "tests/scripts/in_private_network.sh";
    const std::filesystem::path tasks("/proc/self/task");
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        // A network namespace belongs to a thread, not to the process, so each one is compared. A
        // thread that ends during the walk gives an empty link and is passed over.
        const auto id = linkOf((task.path() / "ns" / "net").string());
        if (!id.empty() && id != own)
            return "thread " + task.path().filename().string()
                + " of the test process is outside its network namespace";
    }
    return {};
}

bool multicastOnLoopback()
{
    return ip({"link", "set", "lo", "multicast", "on"}) && ip({"route", "replace", "239.0.0.0/8", "dev", "lo"});
}

bool addBroadcastNetwork()
{
    // Made once per namespace; a second road in the same process finds it there.
    if (!ip({"link", "add", "hv53a", "type", "veth", "peer", "name", "hv53b"}) && !ip({"link", "show", "hv53a"}))
        return false;
    // "replace" succeeds whether or not the address is already set, which lets a repeated call
    // pass.
    return ip({"addr", "replace", "10.98.0.1/24", "dev", "hv53a"})
        && ip({"addr", "replace", std::string(broadcastPeerAddress) + "/24", "dev", "hv53b"})
        && ip({"link", "set", "hv53a", "up"}) && ip({"link", "set", "hv53b", "up"});
}

PeerChild::PeerChild(const std::vector<std::string>& argv, std::filesystem::path log_) : log(std::move(log_))
{
    // Truncated, so that waitFor cannot match a line left by an earlier run.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in[2];
    // Close-on-exec matters for the write end: a peer started later would otherwise inherit it,
    // and closing input here would no longer give this peer end of file.
    if (out < 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        if (out >= 0)
            ::close(out);
        throw std::runtime_error("cannot set up the peer's log " + log.string());
    }
    // Built before the fork, since a child forked from a threaded process should not allocate. The
    // pointers refer to argv's own strings; execv wants a null pointer last and searches no PATH,
    // so argv[0] must be a path.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
        // The peer ends with the test process, also when that dies without running its
        // destructors (a sanitizer's halt): a peer left behind would keep the test's ports.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out);
    input = in[1];
    // The destructor does not run for a constructor that throws, so the pipe is closed here.
    if (pid < 0) {
        ::close(input);
        throw std::runtime_error("cannot start " + argv.front());
    }
}

PeerChild::~PeerChild()
{
    ::close(input);
    if (pid < 0)
        return; // ended already
    int status = 0;
    for (int step = 0; step < 600; ++step) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        // Reached after 100 sleeps of 10 ms, about 1 s after the input was closed.
        if (step == 100)
            ::kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

bool PeerChild::end(int signal)
{
    if (pid < 0)
        return false;
    const bool ran = ::kill(pid, signal) == 0;
    int status = 0;
    for (int step = 0; step < 1000; ++step) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The child is reaped and its id may be reused, so -1 keeps the destructor and a
            // second end() from signalling a stranger.
            pid = -1;
            return ran;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
    return ran;
}

void PeerChild::send(const std::string& line)
{
    // A peer that has gone must not end the test by SIGPIPE: the write fails instead.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const std::string text = line + "\n";
    if (::write(input, text.data(), text.size()) < 0 && errno == EPIPE) {
        // The blocked SIGPIPE is still pending on this thread. A zero timeout takes it without
        // waiting; otherwise restoring the mask would deliver it.
        const timespec none {};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::vector<std::string> PeerChild::lines() const
{
    std::vector<std::string> result;
    const std::string text = halvo::test::readFile(log);
    std::size_t begin = 0;
    // Text after the last newline is left out, as the peer may still be writing it: "a\nb\nc"
    // gives "a" and "b".
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
        result.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

// from counts all lines of the log, not just matching ones, so lines().size() taken before a
// command selects what follows it. An index past the end gives an empty result.
std::vector<std::string> PeerChild::linesSince(std::size_t from, const std::string& prefix) const
{
    std::vector<std::string> found;
    const auto all = lines();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].rfind(prefix, 0) == 0)
            found.push_back(all[i]);
    return found;
}

std::optional<std::string> PeerChild::waitFor(const std::string& prefix, int timeoutMs, std::size_t from) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The log is read before the deadline is tested, so even a timeout of 0 looks once.
        const auto found = linesSince(from, prefix);
        if (!found.empty())
            return found.front();
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

constexpr int descriptionPort = 40481;
constexpr int announcementSeconds = 900;

} // namespace

// Starts both peers without waiting for them; ready() does that. The location handed to the SSDP
// peer carries the description's parameters: version 2 and servicePort 5000 end it in
// "?version=2&port=5000".
SsdpAnnouncement::SsdpAnnouncement(
    const std::filesystem::path& folder, const std::string& friendlyName, int version, int servicePort)
{
    const std::string tools = HALVO_ROAD_UPNP_TOOLS;
    http = std::make_unique<PeerChild>(
        std::vector<std::string> {HALVO_ROAD_PYTHON, tools + "/description_peer.py", "127.0.0.1",
            std::to_string(descriptionPort), std::to_string(announcementSeconds), upnp::network_module_namespace,
            upnp::halvoio_v2_namespace},
        folder / "description.log");
    const std::string location = "http://127.0.0.1:" + std::to_string(descriptionPort) + "/desc/" + friendlyName
        + ".xml?version=" + std::to_string(version) + "&port=" + std::to_string(servicePort);
    ssdp = std::make_unique<PeerChild>(
        std::vector<std::string> {HALVO_ROAD_PYTHON, tools + "/gssdp_peer.py", "announce", "lo", "upnp:rootdevice",
            "uuid:road-" + friendlyName + "::upnp:rootdevice", location, std::to_string(announcementSeconds)},
        folder / "ssdp.log");
}

bool SsdpAnnouncement::ready() const
{
    // The waits run one after the other, so this can take about 40 s; if the first fails, the
    // second is skipped.
    return http->waitFor("listening", 20000).has_value() && ssdp->waitFor("ready", 20000).has_value();
}

} // namespace halvo::roadtest
