/*
 * Runs a Python peer as a child process, sets up network namespaces with the ip tool, and provides
 * a bare TCP listener that can send frames built by hand. Commands reach the child through one
 * pipe; its output comes back through another into a buffer that readLine cuts into lines and
 * waitFor searches by prefix. Lines are consumed in order, so waits have to follow the order in
 * which the peer prints. Namespaces must exist before a peer is started in them and outlive it.
 */
#include "IpcTestSupport.h"
#include "ipc/LittleEndian.h"
#include "ipc/TcpConnection.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halvo::ipc::test {

// O_CLOEXEC keeps the pipe ends from leaking into other children. dup2 clears that flag on its
// copies, so the child keeps just its standard input and output. If exec fails, the child leaves
// with 127 and the parent sees the end of its output.
PeerProcess::PeerProcess(std::vector<std::string> argv)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    std::vector<char*> args; // built before the fork: the child only execs
    for (auto& a : argv)
        args.push_back(a.data());
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in = toChild[1];
    // The parent has closed its copy of the child's writing end, so read reports the end once the
    // child has gone.
    out = fromChild[0];
}

PeerProcess::~PeerProcess()
{
    // Without a child there is nothing to wait for, and kill with 0 or -1 would reach more than
    // one process.
    if (pid <= 0)
        return;
    send("quit");
    ::close(in);
    // The peer leaves on "quit" or at the end of its input; a stuck one is ended after 3 s.
    for (int i = 0; i < 300; ++i) {
        // WNOHANG returns at once, so the loop checks up to 300 times at 10 ms apart. Success also
        // collects the child, so no zombie remains.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            ::close(out);
            return;
        }
        ::poll(nullptr, 0, 10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out);
}

std::vector<std::string> PeerProcess::command(const std::vector<std::string>& args, const std::string& netns)
{
    std::vector<std::string> argv;
    // ip netns exec enters the namespace and then runs the rest of the arguments as the command.
    if (!netns.empty())
        argv = {"ip", "netns", "exec", netns};
    argv.push_back("/usr/bin/python3");
    argv.push_back(std::string(HALVO_SOURCE_DIR) + "/tools/pnp_processor.py");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Buffered lines are served first, even with a timeout of 0. Gives nullopt on timeout, on a failed
// read and at the end of output; text without a closing newline is then not returned.
std::optional<std::string> PeerProcess::readLine(int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            seen.push_back(line);
            return line;
        }
        // One deadline for the whole call: output that arrives in pieces does not extend it.
        const int left = timeoutMs - static_cast<int>(elapsedMs(start));
        if (left <= 0 || out < 0)
            return std::nullopt;
        pollfd pfd {out, POLLIN, 0};
        if (::poll(&pfd, 1, left) <= 0)
            return std::nullopt;
        char buffer[4096];
        const auto n = ::read(out, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        // One read may bring several lines or part of one; the rest waits in pending for the next
        // call.
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> PeerProcess::waitFor(const std::string& prefix, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int left = timeoutMs - static_cast<int>(elapsedMs(start));
        // At 0 the lines already buffered are still looked through after the deadline.
        auto line = readLine(std::max(left, 0));
        if (!line)
            return std::nullopt;
        if (line->rfind(prefix, 0) == 0)
            return line;
    }
}

void PeerProcess::send(const std::string& command)
{
    const std::string line = command + "\n";
    if (in >= 0 && ::write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        ADD_FAILURE() << "peer did not take " << command;
}

int PeerProcess::tcpPort()
{
    const auto line = waitFor("tcp-port ", 10000);
    // The prefix with its space has 9 characters, so "tcp-port 4000" leaves "4000".
    return line ? std::stoi(line->substr(9)) : 0;
}

bool ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv {"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return halvo::test::runProcess(argv).exitCode == 0;
}

bool linkNamespaces(const Namespace& a, const Namespace& b, const std::string& prefix)
{
    const auto here = prefix + "t", there = prefix + "p";
    // The chain stops at the first command that fails. The far end of the pair is created directly
    // in b, and both ends must be up before traffic passes.
    return ip({"-n", a.name, "link", "add", here, "type", "veth", "peer", "name", there, "netns", b.name})
        && ip({"-n", a.name, "addr", "add", "10.99.0.1/24", "dev", here})
        && ip({"-n", a.name, "link", "set", here, "up"})
        && ip({"-n", b.name, "addr", "add", "10.99.0.2/24", "dev", there})
        && ip({"-n", b.name, "link", "set", there, "up"});
}

// The process number keeps test runs at the same time apart; the remainder limits it to five
// digits.
Namespace::Namespace(const std::string& tag, const std::string& prefix)
    : name(prefix + tag + std::to_string(::getpid() % 100000))
{
    created = ip({"netns", "add", name});
    // A new namespace starts with loopback down.
    if (created)
        ip({"-n", name, "link", "set", "lo", "up"});
}

Namespace::~Namespace()
{
    // Deletes just what this object created, not a namespace of the same name that was there
    // before.
    if (created)
        ip({"netns", "del", name});
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (elapsedMs(start) > timeoutMs)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string toHex(const void* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xaf gives "af". Unsigned bytes keep the index between 0 and
        // 15.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

DeafPeer::DeafPeer()
{
    EXPECT_TRUE(listener.createListener(0, "127.0.0.1"));
    // Accepting needs a thread of its own, because the wait blocks until the test connects.
    acceptor = std::thread([this] { accepted.reset(listener.waitForNextConnection()); });
}

DeafPeer::~DeafPeer()
{
    listener.close(); // ends a wait for a connection that never came
    if (acceptor.joinable())
        acceptor.join();
}

void DeafPeer::sendFrame(const std::string& body)
{
    // The join waits for the client to connect and makes accepted readable here without a lock.
    // Later calls skip it.
    if (acceptor.joinable())
        acceptor.join();
    ASSERT_NE(accepted, nullptr);
    std::string frame(TcpConnection::frameHeaderBytes, '\0');
    putUint32Le(frame.data(), TcpConnection::frameMagic);
    // The header holds the magic at offset 0 and the body length at offset 4, without the header:
    // a body of 5 bytes gives 5.
    putUint32Le(frame.data() + 4, static_cast<std::uint32_t>(body.size()));
    frame += body;
    ASSERT_EQ(accepted->write(frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
}

} // namespace halvo::ipc::test
