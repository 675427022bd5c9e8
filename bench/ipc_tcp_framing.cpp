// TCP event framing on loopback: PlayStimuli bodies of 1 to 8 MB answered by CmdReply, and
// QueryCaps round trips, both between two TcpConnections; beside them a raw socket echo
// that moves the same bytes (frame in, one byte back) with plain send and recv.

#include "ipc/TcpConnection.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using halvo::ipc::TcpConnection;

namespace {

/** The processor's side: answers QueryCaps and PlayStimuli. */
class Answering {
public:
    // Both handlers attach to the same connection, which must outlive this object since each keeps
    // a reference for its reply.
    explicit Answering(TcpConnection& c) : caps(c, *this), play(c, *this) { }

private:
    struct Caps : halvo::ipc::EventHandler<tunvik::QueryCaps> {
        Caps(TcpConnection& c, Answering&) : EventHandler(c), connection(c) { }
        void handleEvent(const tunvik::QueryCaps&) override
        {
            tunvik::QueryCapsReply reply;
            reply.deviceName = "bench";
            reply.numOutputChannels = 8;
            connection.send(reply);
        }
        TcpConnection& connection;
    };
    struct Play : halvo::ipc::EventHandler<tunvik::PlayStimuli> {
        Play(TcpConnection& c, Answering&) : EventHandler(c), connection(c) { }
        void handleEvent(const tunvik::PlayStimuli& e) override
        {
            tunvik::CmdReply reply;
            // True only if samples arrived, so the client's check of the result also shows that
            // the body was not empty.
            reply.result = e.stimulus.getNumSamples() > 0;
            connection.send(reply);
        }
        TcpConnection& connection;
    };
    Caps caps;
    Play play;
};

/** A connected pair of TcpConnections on loopback. */
struct Pair {
    // Port 0 lets the system choose a free port, which is read back for the client. The accept
    // runs on its own thread because it blocks while this thread connects; the join ensures that
    // the server has its socket before the pair is used.
    Pair()
    {
        juce::StreamingSocket listener;
        listener.createListener(0, "127.0.0.1");
        const int port = listener.getBoundPort();
        std::thread accepting(
            [&] { server.setSocket(std::unique_ptr<juce::StreamingSocket>(listener.waitForNextConnection())); });
        client.connect("127.0.0.1", port, 3000);
        accepting.join();
    }
    TcpConnection server {5};
    TcpConnection client {5};
};

void queryCapsRoundTrip(benchmark::State& state)
{
    Pair pair;
    // Declared after the pair, so the handlers are destroyed before the connection they refer to.
    Answering answering(pair.server);
    for (auto _ : state) {
        tunvik::QueryCapsReply reply;
        // The handler exists before the request is sent, so even a very quick reply finds it
        // waiting.
        halvo::ipc::ReplyHandler<tunvik::QueryCapsReply> handler(pair.client, reply);
        pair.client.send(tunvik::QueryCaps {});
        if (!handler.wait(1000))
            state.SkipWithError("no reply");
    }
}

void playStimuliFrame(benchmark::State& state)
{
    Pair pair;
    Answering answering(pair.server);
    tunvik::PlayStimuli play;
    // The argument is in bytes, four to a sample: 1 << 20 gives 262,144 samples on one channel.
    play.stimulus.setSize(1, static_cast<int>(state.range(0) / 4));
    play.stimulus.clear();
    play.channels = {0};
    for (auto _ : state) {
        tunvik::CmdReply reply;
        halvo::ipc::ReplyHandler<tunvik::CmdReply> handler(pair.client, reply);
        pair.client.send(play);
        if (!handler.wait(5000) || !reply.result)
            state.SkipWithError("no reply");
    }
    // Counts the sample bytes only, not the framing or the reply.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

/** Plain sockets: the client writes a frame of the size, the server reads it all and answers one byte. */
void rawSocketEcho(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // In and out: getsockname needs the buffer size here, then writes the port chosen by bind into
    // the address that connect uses.
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    ::listen(listener, 1);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Connecting first on the same thread works because the kernel completes the handshake from
    // the listen queue; accept then picks up the waiting connection.
    const int server = ::accept(listener, nullptr, nullptr);
    // Turns off Nagle's algorithm on both ends, so that small writes such as the one-byte answer
    // are not held back.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The frame is 8 bytes longer than the argument: Arg(8) sends 16 bytes, while the throughput
    // counts 8.
    const std::size_t size = static_cast<std::size_t>(state.range(0)) + 8;
    std::thread echo([&] {
        std::vector<char> in(65536);
        for (;;) {
            std::size_t got = 0;
            while (got < size) {
                // TCP keeps no frame borders, so the bytes are counted, and a read never asks for
                // more than the rest of this frame.
                const auto r = ::recv(server, in.data(), std::min(in.size(), size - got), 0);
                // The client's shutdown makes recv return 0, which is how this thread ends.
                if (r <= 0)
                    return;
                got += static_cast<std::size_t>(r);
            }
            ::send(server, "k", 1, MSG_NOSIGNAL);
        }
    });
    std::vector<char> frame(size, 0);
    for (auto _ : state) {
        // send may take only part of the frame; the next call goes on from there.
        for (std::size_t sent = 0; sent < size;)
            sent += static_cast<std::size_t>(::send(client, frame.data() + sent, size - sent, MSG_NOSIGNAL));
        char k;
        ::recv(client, &k, 1, MSG_WAITALL);
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    // The server socket is closed only after the join, so the thread never reads from a closed
    // descriptor.
    echo.join();
    ::close(server);
    ::close(listener);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

// Much of the work happens on other threads while this one waits, so wall time is measured instead
// of this thread's CPU time.
BENCHMARK(queryCapsRoundTrip)->UseRealTime();
BENCHMARK(rawSocketEcho)->Arg(8)->Arg(1 << 20)->Arg(4 << 20)->Arg(8 << 20)->UseRealTime();
BENCHMARK(playStimuliFrame)->Arg(1 << 20)->Arg(4 << 20)->Arg(8 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
