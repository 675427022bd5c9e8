// The TCP event connection on loopback against the processor peer (tools/pnp_processor.py).

#include "ipc/TcpConnection.h"
#include "IpcTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using halvo::ipc::TcpConnection;
using halvo::ipc::test::DeafPeer;
using halvo::ipc::test::elapsedMs;
using halvo::ipc::test::PeerProcess;
using halvo::ipc::test::toHex;
using halvo::ipc::test::waitUntil;

namespace {

// Writes the four bytes low byte first, as they stand in a frame, so 4242 (0x1092) gives
// "92100000". The cast to unsigned comes before the shift so that negative ids give their two's
// complement bytes.
std::string leHex(std::int32_t value)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    return toHex(bytes, 4);
}

/** A connection to a fresh peer, with the bodies it receives (raw) and its state changes. */
class TcpPeerTest : public ::testing::Test {
protected:
    // Brings up peer, port and connection in that order. A failed ASSERT here returns from start
    // only, not from the test that called it.
    void start(const std::vector<std::string>& args = {})
    {
        // No port is fixed in advance: the peer is given 0 and the number it really listens on is
        // read back from its output.
        std::vector<std::string> all {"--tcp-port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        peer = std::make_unique<PeerProcess>(PeerProcess::command(all));
        port = peer->tcpPort();
        ASSERT_GT(port, 0);
        // Added before connect so that the state change of connecting itself is logged; the
        // reconnect test expects 1 as the first entry.
        connection.addConnectionListener([this](int state) {
            const std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state);
        });
        ASSERT_TRUE(connection.connect("127.0.0.1", port, 3000));
        // TCP can complete a connect before the other program has accepted it. Waiting for the
        // peer's own line makes sure that a command sent next finds a connection to write to.
        ASSERT_TRUE(peer->waitFor("connected", 5000));
    }

    // Call it before telling the peer to send: a body that arrives while no callback is set would
    // be missing from the list.
    void collectRaw()
    {
        connection.setRawMessageCallback([this](const juce::MemoryBlock& body) {
            const std::lock_guard<std::mutex> lock(mutex);
            bodies.push_back(body);
        });
    }

    // Takes the mutex itself, so it must not be called by a test that already holds it: std::mutex
    // is not recursive.
    std::size_t bodyCount()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return bodies.size();
    }

    // Answers a copy, so the caller can look at it without the lock while the connection goes on
    // adding states.
    std::vector<int> stateLog()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return states;
    }

    std::unique_ptr<PeerProcess> peer;
    int port = 0;
    // Guards bodies and states, which the connection's callbacks fill while the test polls them.
    std::mutex mutex;
    std::vector<juce::MemoryBlock> bodies;
    std::vector<int> states;
    TcpConnection connection {5}; // last, so that it goes first: its reader calls into the members above
};

} // namespace

TEST_F(TcpPeerTest, EventWithoutFieldsIsMagicLengthIdAndVersion)
{
    start({"--silent"});
    ASSERT_TRUE(connection.send(tunvik::QueryCaps {}));
    const auto frame = peer->waitFor("frame ", 5000);
    ASSERT_TRUE(frame);
    // The length counts the body alone: 4 bytes of id and 4 of version make 8, and the 8 header
    // bytes are left out. The id is written out as a number, so a changed id fails here.
    EXPECT_EQ(*frame, "frame 2c9eb4f208000000" + leHex(-692288722) + "00000000");
}

TEST_F(TcpPeerTest, LargeBodyArrivesOnceAndWhole)
{
    start();
    collectRaw();
    peer->send("big 4242 100000");
    // A small event behind the large one shows that the reader found the next frame exactly where
    // the large body ended; with exactly two bodies at the end, the large one was not delivered
    // twice.
    peer->send("event 77");
    ASSERT_TRUE(waitUntil([&] { return bodyCount() >= 2; }, 5000));
    const std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(bodies.size(), 2u);
    ASSERT_EQ(bodies[0].getSize(), 100000u);
    const auto* bytes = static_cast<const unsigned char*>(bodies[0].getData());
    EXPECT_EQ(toHex(bytes, 8), leHex(4242) + "00000000");
    // The filler after the 8 bytes of id and version counts 0 to 250 and starts again, so
    // bytes[258] is 250 and bytes[259] is 0. One flag gathers the result, so damage gives one
    // failure instead of thousands.
    bool pattern = true;
    for (std::size_t i = 8; i < 100000; ++i)
        pattern = pattern && bytes[i] == (i - 8) % 251;
    EXPECT_TRUE(pattern);
    EXPECT_EQ(bodies[1].getSize(), 8u);
}

TEST_F(TcpPeerTest, QueryCapsAnsweredFillsTheReplyRecord)
{
    start(
        {"--device-name", "Room box", "--outputs", "6", "--rate", "48000", "--slots", "2", "--max-attenuation", "40"});
    tunvik::QueryCapsReply reply;
    // Created before the request goes out, so that even an immediate reply finds its handler. The
    // reply record is declared first because the handler writes into it and must be gone before
    // it.
    halvo::ipc::ReplyHandler<tunvik::QueryCapsReply> handler(connection, reply);
    ASSERT_TRUE(connection.send(tunvik::QueryCaps {}));
    ASSERT_TRUE(handler.wait(1000));
    EXPECT_EQ(reply.deviceName, "Room box");
    EXPECT_EQ(reply.numOutputChannels, 6);
    EXPECT_EQ(reply.sampleRate, 48000);
    EXPECT_EQ(reply.numFilterSlots, 2);
    EXPECT_EQ(reply.maxChannelAttenuation, 40.0f);
}

TEST_F(TcpPeerTest, SilentPeerLeavesTheReplyRecordAsConstructed)
{
    start({"--silent"});
    tunvik::QueryCapsReply reply;
    halvo::ipc::ReplyHandler<tunvik::QueryCapsReply> handler(connection, reply);
    ASSERT_TRUE(connection.send(tunvik::QueryCaps {}));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(handler.wait(1000));
    // The lower bound shows that the wait really lasted its time; 10 ms are allowed for
    // differences between timers.
    EXPECT_GE(elapsedMs(begin), 990.0);
    EXPECT_TRUE(reply.deviceName.isEmpty());
    EXPECT_EQ(reply.numOutputChannels, 0);
    EXPECT_EQ(reply.sampleRate, 0);
}

TEST_F(TcpPeerTest, RequestsOfThePluginGetTheirReplies)
{
    start();
    tunvik::CmdReply done;
    {
        halvo::ipc::ReplyHandler<tunvik::CmdReply> handler(connection, done);
        // The value set here is asked for again below, so the second reply shows that the peer
        // stored it. 9.5 has an exact binary form, which is why the floats can be compared for
        // equality.
        tunvik::ChannelAttenuation set;
        set.channel = 2;
        set.attenuation = 9.5f;
        ASSERT_TRUE(connection.send(set));
        ASSERT_TRUE(handler.wait(1000));
        EXPECT_TRUE(done.result);
    }
    tunvik::ChannelAttenuation answer;
    halvo::ipc::ReplyHandler<tunvik::ChannelAttenuation> handler(connection, answer);
    tunvik::QueryChannelAttenuation query;
    query.channel = 2;
    ASSERT_TRUE(connection.send(query));
    ASSERT_TRUE(handler.wait(1000));
    EXPECT_EQ(answer.channel, 2);
    EXPECT_EQ(answer.attenuation, 9.5f);
}

TEST_F(TcpPeerTest, EmptyFrameDispatchesNothingAndReadingGoesOn)
{
    start();
    collectRaw();
    // A header whose length is 0. One TCP stream keeps its order, so once event 5 has arrived the
    // empty frame has been read too, and the first body being that of event 5 proves that it
    // dispatched nothing.
    peer->send("raw 2c9eb4f200000000");
    peer->send("event 5");
    ASSERT_TRUE(waitUntil([&] { return bodyCount() >= 1; }, 5000));
    peer->send("event 6");
    ASSERT_TRUE(waitUntil([&] { return bodyCount() >= 2; }, 5000));
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(toHex(bodies[0].getData(), 4), leHex(5));
}

TEST_F(TcpPeerTest, BadFramesCloseTheConnectionAndDispatchNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> commands;
    };
    // Lengths are low byte first: ffffff7f is 2147483647, feffffff is -2, and 64000000 is 100, of
    // which only 12 bytes follow before the peer closes. The last case ends after 4 of the 8
    // header bytes.
    const Case cases[] = {
        {"bad magic", {"raw 2d9eb4f208000000" + leHex(5) + "00000000"}},
        {"length above the cap", {"raw 2c9eb4f2ffffff7f0102030405060708"}},
        {"negative length", {"raw 2c9eb4f2feffffff0102030405060708"}},
        {"peer closing mid-body", {"raw 2c9eb4f264000000" + leHex(5) + "0000000001020304", "close"}},
        {"peer closing mid-header", {"raw 2c9eb4f2", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied between connections, when no callback is adding to them. A final 0 left from the
        // case before would otherwise end the wait below at once.
        bodies.clear();
        states.clear();
        start();
        collectRaw();
        for (const auto& command : c.commands)
            peer->send(command);
        ASSERT_TRUE(waitUntil([&] { return !stateLog().empty() && stateLog().back() == 0; }, 5000));
        EXPECT_FALSE(connection.isConnected());
        EXPECT_TRUE(connection.hasLostConnection()); // what a watcher asks, without the socket's lock
        EXPECT_EQ(bodyCount(), 0u);
        // Checked before the test's own disconnect, so it is the handling of the bad input, or the
        // peer's own close, that ended the connection.
        EXPECT_TRUE(peer->waitFor("closed", 5000)); // the peer sees the connection go
        connection.disconnect();
        peer.reset();
    }
}

TEST_F(TcpPeerTest, DisconnectReturnsPromptlyAndAReconnectReadsAgain)
{
    start();
    // The reader is waiting for data that does not come, so a short time here means that
    // disconnect wakes it.
    const auto begin = std::chrono::steady_clock::now();
    connection.disconnect();
    EXPECT_LT(elapsedMs(begin), 200.0);
    EXPECT_FALSE(connection.isConnected());
    ASSERT_FALSE(stateLog().empty());
    EXPECT_EQ(stateLog().front(), 1);
    EXPECT_FALSE(connection.send(tunvik::QueryCaps {}));

    ASSERT_TRUE(connection.connect("127.0.0.1", port, 3000));
    EXPECT_FALSE(connection.hasLostConnection()); // a new socket starts afresh
    tunvik::CmdReply reply;
    halvo::ipc::ReplyHandler<tunvik::CmdReply> handler(connection, reply);
    // The reply can only come in through a reader working on the new socket, so this checks more
    // than that the second connect succeeded.
    ASSERT_TRUE(connection.send(tunvik::QueryStimuliPlaying {}));
    EXPECT_TRUE(handler.wait(1000));
}

TEST(TcpConnection, DisconnectReturnsPromptlyWhileASendWaitsForAPeerThatDoesNotRead)
{
    // A peer that stops reading fills the socket's buffer: the sender waited in send(2) for ever
    // holding the socket lock, and disconnect waited for that lock (another thread's send) or for
    // the reader (a handler's send) for ever.
    const std::string big(64 << 20, 'x');
    for (const bool fromHandler : {false, true}) {
        SCOPED_TRACE(fromHandler ? "a handler on the reader sends" : "another thread sends");
        DeafPeer peer;
        TcpConnection connection(5);
        std::atomic<int> sent {0};
        std::atomic<bool> sending {false};
        // Set in both rounds, but it runs only when the peer sends a frame, which happens in the
        // handler round.
        connection.setRawMessageCallback([&](const juce::MemoryBlock&) {
            sending = true;
            sent = connection.sendRaw(big.data(), static_cast<int>(big.size()));
        });
        ASSERT_TRUE(connection.connect("127.0.0.1", peer.port(), 3000));
        std::thread sender;
        if (fromHandler) {
            peer.sendFrame("go");
        } else {
            sender = std::thread([&] {
                sending = true;
                sent = connection.sendRaw(big.data(), static_cast<int>(big.size()));
            });
        }
        ASSERT_TRUE(waitUntil([&] { return sending.load(); }, 5000));
        // The flag goes up just before sendRaw is entered, so seeing it does not yet mean that the
        // send is stuck.
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the buffer fills, the send waits
        const auto begin = std::chrono::steady_clock::now();
        connection.disconnect();
        EXPECT_LT(elapsedMs(begin), 1000.0);
        if (sender.joinable())
            sender.join();
        // A send that is cut off answers -1 even if part of the 64 MiB went out. In the handler
        // round there is no thread to join, so the result has to be there when disconnect returns;
        // the initial 0 would show that it is not.
        EXPECT_EQ(sent.load(), -1);
        EXPECT_FALSE(connection.isConnected());
    }
}

TEST(TcpConnection, ConnectWhereNothingListensFailsWithinItsTimeOut)
{
    // A port that was free a moment ago.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which makes bind choose a free one; getsockname then tells which. Closing
    // the socket leaves that port with no listener.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    TcpConnection connection(5);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.connect("127.0.0.1", ntohs(address.sin_port), 500));
    EXPECT_LT(elapsedMs(begin), 1000.0);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(connection.sendRaw("x", 1), -1);
}

namespace {

/** A connection to a listener of the test on loopback, whose far end the test writes raw bytes to. */
struct RawLink {
    // One thread can play both ends because the system completes the connect for a listening
    // socket before it is accepted. The callback is set before connecting so that no body is
    // missed. EXPECT is used since a constructor cannot return from a failed ASSERT.
    RawLink()
    {
        EXPECT_TRUE(listener.createListener(0, "127.0.0.1"));
        connection.setRawMessageCallback([this](const juce::MemoryBlock& body) { dispatched += body.getSize(); });
        EXPECT_TRUE(connection.connect("127.0.0.1", listener.getBoundPort(), 3000));
        far.reset(listener.waitForNextConnection());
        EXPECT_NE(far, nullptr);
    }
    /** Writes a frame header announcing length, then fill body bytes. */
    void send(std::int32_t length, std::size_t fill)
    {
        // The length announced and the bytes that follow are independent, so a test can promise
        // more than it sends. Four zero bytes hold the place of the length, which the loop fills
        // low byte first: 300 becomes 2c 01 00 00.
        std::string bytes = "\x2c\x9e\xb4\xf2" + std::string(4, '\0') + std::string(fill, 'b');
        for (int i = 0; i < 4; ++i)
            bytes[4 + static_cast<std::size_t>(i)]
                = static_cast<char>((static_cast<std::uint32_t>(length) >> (8 * i)) & 0xFF);
        ASSERT_EQ(far->write(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    }
    /** Writes count more body bytes. */
    void write(std::size_t count)
    {
        const std::string bytes(count, 'c');
        ASSERT_EQ(far->write(bytes.data(), static_cast<int>(count)), static_cast<int>(count));
    }

    juce::StreamingSocket listener;
    std::unique_ptr<juce::StreamingSocket> far;
    // The sum of the body sizes dispatched, not their number. Declared before the connection,
    // whose callback adds to it, so that it outlives the connection.
    std::atomic<std::size_t> dispatched {0};
    TcpConnection connection {5};
};

TEST(TcpConnectionBodies, TheBlockGrowsWithWhatArrivesNotWithWhatIsAnnounced)
{
    RawLink link;
    link.send(TcpConnection::maxBodyBytes, 100000);
    // 64 KiB first, doubled once when they are full: 128 KiB for 100,000 bytes of a 64 MiB body.
    EXPECT_TRUE(waitUntil([] { return TcpConnection::bodyBytesInUse() == 128u * 1024; }, 5000))
        << TcpConnection::bodyBytesInUse();
    // The total is now 1,048,577 bytes. From 128 KiB the block doubles to 256 KiB, 512 KiB, 1 MiB
    // and, for the last byte, 2 MiB.
    link.write(1024 * 1024 + 1 - 100000); // one byte past 1 MiB: the block doubles to 2 MiB
    EXPECT_TRUE(waitUntil([] { return TcpConnection::bodyBytesInUse() == 2u * 1024 * 1024; }, 5000))
        << TcpConnection::bodyBytesInUse();
    link.far->close();
    EXPECT_TRUE(waitUntil([&] { return link.connection.hasLostConnection(); }, 5000));
    EXPECT_TRUE(waitUntil([] { return TcpConnection::bodyBytesInUse() == 0; }, 5000));
    EXPECT_EQ(link.dispatched.load(), 0u) << "a body cut short is not dispatched";

    // A body below the first block's size takes only its own size; it is dispatched whole.
    RawLink small;
    small.send(300, 300);
    // Waits for the dispatch first: the bytes in use are also 0 before the body arrives, so the
    // next check alone could pass too early.
    EXPECT_TRUE(waitUntil([&] { return small.dispatched.load() == 300; }, 5000));
    EXPECT_TRUE(waitUntil([] { return TcpConnection::bodyBytesInUse() == 0; }, 5000)); // given back after dispatch
}

TEST(TcpConnectionBodies, AConnectionTakesNoMessageAboveItsLimit)
{
    struct Case {
        std::int32_t limit; // 0: not set
        std::int32_t length;
        bool taken;
    };
    // The limit itself is still allowed and one byte more is not. The third case is below the
    // general maximum and is refused by the connection's own limit alone.
    const Case cases[] = {
        {1024, 1024, true}, {1024, 1025, false}, {1024, TcpConnection::maxBodyBytes - 1, false},
        {0, TcpConnection::maxBodyBytes + 1, false},
        {TcpConnection::maxBodyBytes + 5, TcpConnection::maxBodyBytes + 1, false}, // clamped to the largest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.length));
        RawLink link;
        if (c.limit != 0)
            link.connection.setMessageLimit(c.limit);
        // A refused message gets only 16 body bytes, so the refusal has to come from the announced
        // length; a reader waiting for the whole body would never get there.
        link.send(c.length, c.taken ? static_cast<std::size_t>(c.length) : 16);
        if (c.taken) {
            EXPECT_TRUE(waitUntil([&] { return link.dispatched.load() == static_cast<std::size_t>(c.length); }, 5000));
            EXPECT_FALSE(link.connection.hasLostConnection());
            EXPECT_EQ(link.connection.getInputRefusal(), "");
            continue;
        }
        EXPECT_TRUE(waitUntil([&] { return link.connection.hasLostConnection(); }, 5000));
        EXPECT_EQ(link.connection.getInputRefusal(),
            "a message of " + std::to_string(c.length) + " bytes, more than the "
                + std::to_string(
                    std::min(c.limit == 0 ? TcpConnection::maxBodyBytes : c.limit, TcpConnection::maxBodyBytes))
                + " bytes a message on this connection may have");
        EXPECT_EQ(link.dispatched.load(), 0u);
        EXPECT_EQ(TcpConnection::bodyBytesInUse(), 0u) << "nothing was allocated for it";
    }
}

TEST(TcpConnectionBodies, AllConnectionsShareOneBudgetOfTwoLargestBodies)
{
    // Two bodies past half of the largest size hold its whole block each: the budget is spent.
    auto first = std::make_unique<RawLink>();
    RawLink second;
    // 33,554,433 bytes, one more than a 32 MiB block holds, so each body's block doubles to 64
    // MiB. Two of them make the 134,217,728 bytes of the budget.
    const std::size_t half = TcpConnection::maxBodyBytes / 2 + 1;
    first->send(TcpConnection::maxBodyBytes, half);
    second.send(TcpConnection::maxBodyBytes, half);
    ASSERT_TRUE(
        waitUntil([] { return TcpConnection::bodyBytesInUse() == TcpConnection::sharedBodyBudgetBytes; }, 20000))
        << TcpConnection::bodyBytesInUse();

    RawLink third;
    // Even ten bytes are refused now, although they are far below the limit for one message: it is
    // the shared total that counts.
    third.send(10, 10);
    EXPECT_TRUE(waitUntil([&] { return third.connection.hasLostConnection(); }, 5000));
    EXPECT_EQ(third.dispatched.load(), 0u);
    EXPECT_EQ(third.connection.getInputRefusal(),
        "a message of 10 bytes while the messages being read take 134217728 of the 134217728 bytes they may have "
        "together");
    EXPECT_FALSE(second.connection.hasLostConnection()) << "the bodies under way are not touched";

    first.reset(); // its body's block goes back to the budget
    // Half remains in use because second still holds its block of 64 MiB.
    ASSERT_TRUE(
        waitUntil([] { return TcpConnection::bodyBytesInUse() == TcpConnection::sharedBodyBudgetBytes / 2; }, 5000));
    RawLink fourth;
    fourth.send(10, 10);
    EXPECT_TRUE(waitUntil([&] { return fourth.dispatched.load() == 10; }, 5000));
    // The missing 33,554,431 bytes. Nothing of second's body was dispatched until now, so its
    // count goes from 0 to the full size in one step.
    second.write(TcpConnection::maxBodyBytes - half); // second's body goes on to its end
    EXPECT_TRUE(waitUntil(
        [&] { return second.dispatched.load() == static_cast<std::size_t>(TcpConnection::maxBodyBytes); }, 20000));
    EXPECT_TRUE(waitUntil([] { return TcpConnection::bodyBytesInUse() == 0; }, 5000));
}

} // namespace
