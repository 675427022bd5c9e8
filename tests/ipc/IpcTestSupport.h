#pragma once
// Helpers of the transport tests: the scriptable processor peer (tools/pnp_processor.py)
// as a child process driven line by line, a connection that keeps what it would send, and
// bounded waits.

#include "ipc/Connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvo::ipc::test {

/** The peer process; its standard output is read line by line with a bound. */
class PeerProcess {
public:
    /** argv run as it is (no shell); stdin and stdout are pipes. */
    explicit PeerProcess(std::vector<std::string> argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    /** The peer script's command line with extra arguments, optionally inside a network namespace. */
    static std::vector<std::string> command(const std::vector<std::string>& args, const std::string& netns = {});

    /** The next output line, or nothing when none comes within timeoutMs. */
    std::optional<std::string> readLine(int timeoutMs);
    /** Reads lines until one starts with prefix (that line), or nothing after timeoutMs in all. */
    std::optional<std::string> waitFor(const std::string& prefix, int timeoutMs);
    /** Every line read so far. */
    const std::vector<std::string>& lines() const { return seen; }
    /** Sends one command line. */
    void send(const std::string& command);
    /** The number after "tcp-port " (waits for it). */
    int tcpPort();

private:
    int pid = -1;
    int in = -1;
    int out = -1;
    std::string pending;
    std::vector<std::string> seen;
};

/** A connection that keeps every frame it is asked to send. */
class RecordingConnection : public Connection {
public:
    explicit RecordingConnection(int headerBytes_ = 8) : headerBytes(headerBytes_) { }
    bool isConnected() const override { return true; }
    juce::String getRemoteHost() const override { return {}; }
    int sendRaw(const void*, int size) override { return size; }
    int getHeaderSize() const override { return headerBytes; }
    bool sendEvent(juce::MemoryOutputStream& frame, const pnp::ServiceAddress& target) override
    {
        frames.emplace_back(frame.getData(), frame.getDataSize());
        targets.push_back(target);
        return true;
    }
    /** The body of the last frame (header removed). */
    juce::MemoryBlock lastBody() const
    {
        const auto& f = frames.back();
        return juce::MemoryBlock(static_cast<const char*>(f.getData()) + headerBytes, f.getSize() - headerBytes);
    }

    std::vector<juce::MemoryBlock> frames;
    std::vector<pnp::ServiceAddress> targets;

private:
    const int headerBytes;
};

/**
 * A peer on loopback that accepts one connection and never reads from it, so that whatever is
 * sent to it fills the socket's buffers.
 */
class DeafPeer {
public:
    DeafPeer();
    ~DeafPeer();
    DeafPeer(const DeafPeer&) = delete;
    DeafPeer& operator=(const DeafPeer&) = delete;
    int port() const { return listener.getBoundPort(); }
    /** Waits until the connection is accepted, then writes one frame (magic, length, body) to it. */
    void sendFrame(const std::string& body);

private:
    juce::StreamingSocket listener;
    std::unique_ptr<juce::StreamingSocket> accepted;
    std::thread acceptor;
};

/** Runs /usr/sbin/ip with args; true when it succeeded. */
bool ip(const std::vector<std::string>& args);

/** A network namespace of this test process ("<prefix><tag><pid>", loopback up), deleted with the object. */
class Namespace {
public:
    explicit Namespace(const std::string& tag, const std::string& prefix = "hv41");
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    /** Runs f on a thread inside the namespace; sockets and threads it creates stay there. */
    template <typename F> void run(F f) const
    {
        std::thread inside([&] {
            const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
            f();
        });
        inside.join();
    }
    std::string name;
    bool created = false;
};

/**
 * Joins two namespaces by a veth pair "<prefix>t" (in a, 10.99.0.1/24) and "<prefix>p" (in b,
 * 10.99.0.2/24), both up; true when every step succeeded.
 */
bool linkNamespaces(const Namespace& a, const Namespace& b, const std::string& prefix);

/** Polls condition until it holds or timeoutMs passes; answers its last value. */
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

/** Milliseconds since start. */
inline double elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/** Bytes as lower-case hex. */
std::string toHex(const void* data, std::size_t size);

} // namespace halvo::ipc::test
