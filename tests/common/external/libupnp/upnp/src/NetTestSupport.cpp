/*
 * Holds network namespaces, child processes and sockets in objects that release them on
 * destruction. A test typically builds a NetNamespace, enters it with Inside and then opens
 * sockets or starts a Child, which take the namespace of the calling thread; NetNamespace::exec
 * instead wraps a command so that it can be started from outside. Inside has to end on the thread
 * that created it. Failed set-up throws std::runtime_error, while a wait that runs out is reported
 * through the return value.
 */
#include "NetTestSupport.h"

#include "TestSupport.h"
#include "upnp/namespaces.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace upnp::test {

namespace {

// Namespace names are shared by the whole machine, so the process id separates test processes and
// this counter separates the namespaces of one process: hv42-1234-0, then hv42-1234-1.
std::atomic<int> namespaceCount {0};

// Gives the exit code of the command, or -1 when the shell could not be started or was killed by a
// signal. Callers take any value but 0 as failure.
int runShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

NetNamespace::NetNamespace(bool loopbackUp)
    : nsName("hv42-" + std::to_string(getpid()) + "-" + std::to_string(namespaceCount++))
{
    if (runShell("ip netns add " + nsName) != 0)
        throw std::runtime_error("cannot create network namespace " + nsName);
    // A new namespace starts with lo down and without multicast, and multicast sends need a route.
    // The chain stops at the first command that fails.
    if (loopbackUp
        && (ip("link set lo up") != 0 || ip("link set lo multicast on") != 0
            || ip("route add 239.0.0.0/8 dev lo") != 0))
        throw std::runtime_error("cannot set up loopback in " + nsName);
}

NetNamespace::~NetNamespace()
{
    // This removes the name. The kernel keeps the namespace itself while a process or an open
    // socket still uses it.
    runShell("ip netns del " + nsName);
}

int NetNamespace::ip(const std::string& args) const
{
    return runShell("ip -n " + nsName + " " + args);
}

void NetNamespace::addVethPair(const std::string& address0, const std::string& address1) const
{
    // The order matters: addresses need the pair to exist, and a route is refused while its device
    // is down. "replace" is used because the constructor may already have routed the same prefix
    // to lo, where "add" would fail.
    if (ip("link add hv0 type veth peer name hv1") != 0 || ip("addr add " + address0 + " dev hv0") != 0
        || ip("addr add " + address1 + " dev hv1") != 0 || ip("link set hv0 up") != 0 || ip("link set hv1 up") != 0
        || ip("route replace 239.0.0.0/8 dev hv0") != 0)
        throw std::runtime_error("cannot add a veth pair in " + nsName);
}

std::vector<std::string> NetNamespace::exec(std::vector<std::string> command) const
{
    // {"prog", "-d"} becomes {"/usr/sbin/ip", "netns", "exec", name, "prog", "-d"}.
    std::vector<std::string> argv {"/usr/sbin/ip", "netns", "exec", nsName};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

Inside::Inside(const NetNamespace& ns)
{
    // Opened before the switch, because afterwards the path would name the new namespace. The
    // descriptor also keeps the old one reachable. It is thread-self and not self, since setns
    // moves only the calling thread.
    previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    if (previous < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        if (target >= 0)
            close(target);
        throw std::runtime_error("cannot enter network namespace " + ns.name());
    }
    // The thread itself now holds the namespace, so the descriptor is no longer needed.
    close(target);
}

Inside::~Inside()
{
    // setns acts on the calling thread, so the destructor must run on the thread that ran the
    // constructor.
    setns(previous, CLONE_NEWNET);
    close(previous);
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& output)
{
    // The output file exists before the constructor returns, so a test may read it at once.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        throw std::runtime_error("cannot create " + output.string());
    pid = fork();
    if (pid < 0) {
        close(out);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The copy made by dup2 survives the exec, while out itself closes there because of
        // O_CLOEXEC. Only stdout is redirected here; a command that needs stderr in the file adds
        // 2>&1.
        dup2(out, STDOUT_FILENO);
        halvo::test::execOrExit(argv);
    }
    close(out);
}

Child::~Child()
{
    // A reaped pid may already belong to another process, so it must not be signalled. Otherwise
    // the child gets 3 s to end after SIGTERM, then SIGKILL, and the blocking waitpid leaves no
    // zombie.
    if (!reaped) {
        kill(pid, SIGTERM);
        if (waitExit(std::chrono::milliseconds(3000)) < 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
}

// Polls with WNOHANG so that the timeout can apply. Once the child is reaped, later calls return
// the stored result at once.
int Child::waitExit(std::chrono::milliseconds timeout)
{
    if (!reaped)
        waitFor(
            [this] {
                if (waitpid(pid, &status, WNOHANG) == pid)
                    reaped = true;
                return reaped;
            },
            timeout);
    if (!reaped)
        return -1;
    // A normal exit gives its own code; death by a signal gives 128 plus its number, as shells do:
    // SIGTERM, 15, becomes 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

UdpSocket::UdpSocket() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    if (fd < 0)
        throw std::runtime_error("cannot open a UDP socket");
}

UdpSocket::~UdpSocket()
{
    close(fd);
}

void UdpSocket::bind(const std::string& address, std::uint16_t port, bool reuse)
{
    const int one = 1;
    // The option has an effect only when set before the bind. Sockets that share a port each need
    // it.
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port));
}

void UdpSocket::joinGroup(const std::string& interfaceAddress)
{
    ip_mreq request {};
    inet_pton(AF_INET, "239.255.255.250", &request.imr_multiaddr);
    // The interface is chosen by its local address. The membership ends when the socket is closed.
    inet_pton(AF_INET, interfaceAddress.c_str(), &request.imr_interface);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0)
        throw std::runtime_error("cannot join the group on " + interfaceAddress);
}

void UdpSocket::sendTo(const std::string& address, std::uint16_t port, const std::string& bytes)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // A datagram goes out whole or not at all, so any other count, including -1, is an error.
    if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to))
        != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot send to " + address);
}

Datagram UdpSocket::receive(std::chrono::milliseconds bound)
{
    Datagram datagram;
    pollfd p {fd, POLLIN, 0};
    // A timeout leaves address empty. Callers should test that and not bytes, since a datagram
    // without content is valid.
    if (poll(&p, 1, static_cast<int>(bound.count())) <= 0)
        return datagram;
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so nothing is cut off.
    std::string buffer(65536, '\0');
    sockaddr_in from {};
    socklen_t length = sizeof(from);
    const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0)
        return datagram;
    buffer.resize(static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    datagram.bytes = std::move(buffer);
    datagram.address = text;
    datagram.port = ntohs(from.sin_port);
    return datagram;
}

SilentHost::SilentHost(const char* host)
{
    // Non-blocking, so that takeConnections() stops at an empty queue. The kernel completes
    // connections up to the queue's limit without an accept, so clients connect and then wait for
    // an answer.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host, &address.sin_addr);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4096) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("silent host on ") + host);
    port = ntohs(address.sin_port);
}

SilentHost::~SilentHost()
{
    close(fd);
}

// Empties the queue, so each connection is counted once: a second call returns only those that
// came in since the first.
int SilentHost::takeConnections()
{
    int count = 0;
    for (int client; (client = accept(fd, nullptr, nullptr)) >= 0; ++count)
        close(client);
    return count;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    // Paced polling for conditions outside this process (a peer's port, a file): a condition
    // variable nobody notifies gives the pause without a sleep call.
    std::mutex mutex;
    std::condition_variable never;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before the deadline, so even a bound of 0 tests it once. A slow
    // condition can make the call last longer than the bound.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        never.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

std::uint16_t freeTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Port 0 lets the kernel choose, and getsockname reads the choice back before the socket is
    // closed.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

// Makes a real connection and closes it, so a server that accepts just one would spend it on this
// probe.
bool canConnect(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

std::string findProgram(const std::string& name)
{
    // The first executable match in this order wins; PATH is not consulted.
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

std::string toolScript(const std::string& name)
{
    return std::string(HALVO_SOURCE_DIR) + "/tools/upnp/" + name;
}

// Returns without waiting for the server to answer, so callers must poll before they use it. The
// command goes through ns.exec, so the calling thread need not be inside the namespace.
std::unique_ptr<Child> startMinidlna(const NetNamespace& ns, const std::filesystem::path& folder)
{
    const std::string minidlna = findProgram("minidlnad");
    if (minidlna.empty())
        return nullptr;
    for (const char* sub : {"media", "db", "log"})
        std::filesystem::create_directory(folder / sub);
    halvo::test::writeFile(folder / "minidlna.conf",
        "media_dir=" + (folder / "media").string() + "\ndb_dir=" + (folder / "db").string() + "\nlog_dir="
            + (folder / "log").string() + "\nnetwork_interface=lo\nport=8200\nfriendly_name=halvo-test\n");
    // With -d the daemon stays in the foreground, so the Child holds the process that it has to
    // stop.
    return std::make_unique<Child>(
        ns.exec({minidlna, "-f", (folder / "minidlna.conf").string(), "-P", (folder / "minidlna.pid").string(), "-d"}),
        folder / "minidlna.txt");
}

std::unique_ptr<Child> startDescriptionPeer(
    const std::string& address, std::uint16_t port, const std::filesystem::path& log, int seconds)
{
    auto peer = std::make_unique<Child>(
        std::vector<std::string> {HALVO_PYTHON, toolScript("description_peer.py"), address, std::to_string(port),
            std::to_string(seconds), upnp::network_module_namespace, upnp::halvoio_v2_namespace},
        log);
    // The line break is part of the search, so a half-written line does not count as ready. When
    // the wait fails, destroying peer on return stops the process.
    const bool ready = waitFor([&log] { return halvo::test::readFile(log).find("listening\n") != std::string::npos; },
        std::chrono::seconds(10));
    return ready ? std::move(peer) : nullptr;
}

int requestsLogged(const std::filesystem::path& log, const std::string& prefix)
{
    const std::string text = halvo::test::readFile(log);
    const std::string wanted = "GET " + prefix;
    int count = 0;
    // Only matches at the start of a line count: with prefix "/a", the lines "GET /a.xml", "GET
    // /b" and "GET /ab" give 2.
    for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1))
        count += at == 0 || text[at - 1] == '\n' ? 1 : 0;
    return count;
}

int threadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(tasks);
    }
    return count;
}

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    // 2 s and 500000000 ns give 2.5. Only the difference between two readings of the same clock is
    // meaningful as a cost.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

double processCpuSeconds()
{
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Has to be called on the thread being measured, before and after the work.
double threadCpuSeconds()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

} // namespace upnp::test
