// Plug-and-play discovery inside network namespaces that the tests create and delete: a
// veth pair 10.99.0.1/24 (the tool) and 10.99.0.2/24 (the processor peer), and a namespace
// with nothing but loopback. No traffic leaves them.

#include "IpcTestSupport.h"
#include "TestSupport.h"
#include "ipc/PlugAndPlay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using halvo::ipc::test::elapsedMs;
using halvo::ipc::test::Namespace;
using halvo::ipc::test::PeerProcess;
using halvo::pnp::PlugAndPlayDevice;
using halvo::pnp::ServiceAddress;

namespace {

// What discover may take beyond its wait: binding, and starting and stopping the listening
// thread. Well below one more wait step (500 ms) either way.
#if defined(HALVO_IPC_TESTS_UNDER_TSAN)
constexpr double discoverOverheadMs = 200.0;
#else
// A 1000 ms discovery passes when it takes between 1000 and 1050 ms, or up to 1200 ms in the
// thread sanitizer build.
constexpr double discoverOverheadMs = 50.0;
#endif

/** Sends a datagram without our framing: the peer logs it as dropped, after everything sent before. */
void sendMarker(const char* address)
{
    // A socket belongs to the network namespace of the thread that creates it, so this has to be
    // called inside the namespace from which the address can be reached.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    // Has to match the server port given to setPorts and the peer's --udp-port, or the marker goes
    // unheard.
    a.sin_port = htons(32774);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    // A result of 6 says that the kernel took the datagram, not that it arrived;
    // queriesBeforeMarker finds that out.
    EXPECT_EQ(::sendto(fd, "marker", 6, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 6);
    ::close(fd);
}

/** The query lines the peer logged before the marker. */
std::vector<std::string> queriesBeforeMarker(PeerProcess& peer)
{
    std::vector<std::string> queries;
    // The 5000 ms count anew for each line, because readLine starts its own clock. The loop also
    // ends when the peer closes its output.
    while (auto line = peer.readLine(5000)) {
        // rfind with position 0 matches at the start of the line and nowhere else, so it serves as
        // a "starts with" test.
        if (line->rfind("udp-dropped", 0) == 0)
            return queries;
        if (line->rfind("query ", 0) == 0)
            queries.push_back(*line);
    }
    // Without the marker the list may be incomplete, so the test is marked as failed even if the
    // queries collected so far look right.
    ADD_FAILURE() << "the marker never reached the peer";
    return queries;
}

// Gives each test two linked namespaces of its own: the code under test runs in one through
// tool.run, the peer in the other through startPeer. The ports are state of the whole process, so
// SetUp changes them and TearDown puts the defaults back. A peer held in a local variable of the
// test ends before the namespaces are deleted with the fixture.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, while TearDown still runs and sets
        // ports that are already the defaults.
        if (!tool.created || !processor.created)
            GTEST_SKIP() << "network namespaces cannot be created here (ip netns add failed; root is needed)";
        // The prefix gives the interfaces hv41t and hv41p. A fatal failure here also keeps the
        // body from running.
        ASSERT_TRUE(linkNamespaces(tool, processor, "hv41"));
        // Queries go to 32774, where startPeer has the peer listen; answers come back to 32775.
        halvo::pnp::setPorts(32774, 32775);
    }
    void TearDown() override { halvo::pnp::setPorts(halvo::pnp::defaultServerPort, halvo::pnp::defaultClientPort); }

    // Returns once the peer has reported its ports, so that a query sent afterwards finds it
    // listening. Extra arguments go behind the common ones.
    std::unique_ptr<PeerProcess> startPeer(const std::vector<std::string>& extra)
    {
        // TCP port 0 leaves the choice to the peer's side, so the number in use has to be read
        // from its output.
        std::vector<std::string> args {"--udp-port", "32774", "--tcp-port", "0", "--tcp-host", "10.99.0.2"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto peer = std::make_unique<PeerProcess>(PeerProcess::command(args, processor.name));
        // This wait comes before the one for udp-port because waitFor drops the lines it passes
        // over: a tcp-port line printed earlier would be lost to a later wait.
        tcpPort = peer->tcpPort();
        EXPECT_TRUE(peer->waitFor("udp-port", 10000));
        return peer;
    }

    // The tags keep the two names apart, since both end in the same process number.
    Namespace tool {"t"};
    Namespace processor {"p"};
    // Stays 0 until startPeer has run, and is 0 again if the peer reports no port.
    int tcpPort = 0;
};

} // namespace

TEST(Discovery, BroadcastAddressAndUsableServices)
{
    using juce::IPAddress;
    EXPECT_EQ(halvo::pnp::broadcastAddress({IPAddress(192, 168, 1, 20), IPAddress(255, 255, 255, 0)}),
        IPAddress(192, 168, 1, 255));
    EXPECT_EQ(
        halvo::pnp::broadcastAddress({IPAddress(10, 1, 2, 3), IPAddress(255, 0, 0, 0)}), IPAddress(10, 255, 255, 255));
    struct Case {
        ServiceAddress service;
        bool usable;
    };
    // The port is an int and can hold values that no port has, so both sides of the upper limit,
    // zero and a negative number are tried. The last three rows keep a good port and vary the
    // address: unspecified, multicast and broadcast.
    const Case cases[] = {
        {{IPAddress(10, 99, 0, 2), 5000}, true},
        {{IPAddress(10, 99, 0, 2), 65535}, true},
        {{IPAddress(10, 99, 0, 2), 0}, false},
        {{IPAddress(10, 99, 0, 2), 65536}, false},
        {{IPAddress(10, 99, 0, 2), -1}, false},
        {{IPAddress(0, 0, 0, 0), 5000}, false},
        {{IPAddress(224, 0, 0, 1), 5000}, false},
        {{IPAddress(255, 255, 255, 255), 5000}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(halvo::pnp::isUsableService(c.service), c.usable)
            << c.service.address.toString() << ":" << c.service.port;
}

TEST(Discovery, OnlyServicesOnTheAnswersOwnHostAreDialable)
{
    using juce::IPAddress;
    // The loopback entry has a zero mask, the same form that getLocalInterfaces is expected to
    // return in the test below.
    const std::vector<halvo::pnp::LocalInterface> local {
        {IPAddress(127, 0, 0, 1), IPAddress(0, 0, 0, 0)}, {IPAddress(10, 99, 0, 1), IPAddress(255, 255, 255, 0)}};
    const IPAddress peerHost(10, 99, 0, 2);
    // The address called elsewhere lies in the same subnet as the peer, so sharing a subnet is not
    // enough. otherLoopback is missing from the interface list, so it has to be recognised by its
    // range.
    const ServiceAddress peer {peerHost, 4000}, peer2 {peerHost, 4001}, elsewhere {IPAddress(10, 99, 0, 3), 4000},
        loopback {IPAddress(127, 0, 0, 1), 6000}, otherLoopback {IPAddress(127, 1, 2, 3), 6000},
        self {IPAddress(10, 99, 0, 1), 6000};
    std::vector<ServiceAddress> many;
    // Ten different ports, so that dropping repeats does not shorten the list. The expected value
    // below takes the first maxServicesPerAnswer of them, which therefore must not exceed 10.
    for (int port = 5000; port < 5010; ++port)
        many.push_back({peerHost, port});
    struct Case {
        const char* name;
        IPAddress sender;
        std::vector<ServiceAddress> services;
        std::vector<ServiceAddress> expected;
    };
    // Expected lists are in the order of the answer, because the comparison is between vectors:
    // peer before peer2, although other entries stood between them.
    const Case cases[] = {
        {"another host: its own services only", peerHost, {elsewhere, peer, loopback, self, peer2}, {peer, peer2}},
        {"another host naming loopback", peerHost, {loopback, otherLoopback}, {}},
        {"a forged sender naming the real processor", IPAddress(10, 99, 0, 123), {peer}, {}},
        {"repeats once, unusable never", peerHost, {peer, peer, {peerHost, 0}, {peerHost, 70000}}, {peer}},
        {"no more than the bound", peerHost, many,
            std::vector<ServiceAddress>(many.begin(), many.begin() + halvo::pnp::maxServicesPerAnswer)},
        {"from loopback: this host's addresses", IPAddress(127, 0, 0, 1), {loopback, peer, self, otherLoopback},
            {loopback, self, otherLoopback}},
        {"from one of our own addresses (it came over loopback)", IPAddress(10, 99, 0, 1), {self, elsewhere, loopback},
            {self, loopback}},
        {"no sender known", IPAddress(), {peer}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(halvo::pnp::dialableServices(c.services, c.sender, local), c.expected) << c.name;
}

TEST_F(DiscoveryTest, OneQueryPerSubnetAndOneResultPerProcessor)
{
    auto peer = startPeer({"--answers", "2"});
    std::vector<PlugAndPlayDevice> results;
    std::vector<halvo::pnp::LocalInterface> interfaces;
    double took = 0;
    // The lambda fills locals of the test by reference, and they are read after run has returned.
    tool.run([&] {
        interfaces = halvo::pnp::getLocalInterfaces();
        const auto start = std::chrono::steady_clock::now();
        halvo::pnp::client::discover("TunvikPlugin", results, 1000);
        // Taken before the marker is sent, so that the time covers discover alone.
        took = elapsedMs(start);
        // Sent after discover has returned, so the queries it made are ahead of the marker in the
        // peer's log.
        sendMarker("10.99.0.2");
    });
    const std::vector<halvo::pnp::LocalInterface> expectedInterfaces {
        {juce::IPAddress(127, 0, 0, 1), juce::IPAddress(0, 0, 0, 0)},
        {juce::IPAddress(10, 99, 0, 1), juce::IPAddress(255, 255, 255, 0)}};
    EXPECT_EQ(interfaces, expectedInterfaces);
    const auto queries = queriesBeforeMarker(*peer);
    // Two interfaces but one query: loopback gets none.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_NE(queries[0].find("dst=10.99.0.255 name=TunvikPlugin replyTo=10.99.0.1:32775"), std::string::npos)
        << queries[0];
    ASSERT_EQ(results.size(), 1u); // answered twice, listed once
    EXPECT_EQ(results[0].name, "PeerProcessor");
    EXPECT_EQ(results[0].services, (std::vector<ServiceAddress> {{juce::IPAddress(10, 99, 0, 2), tcpPort}}));
    // The lower bound shows that discover waits its full time even though the answers come early.
    EXPECT_GE(took, 1000.0);
    EXPECT_LE(took, 1000.0 + discoverOverheadMs);
}

TEST_F(DiscoveryTest, AnswersWithoutAUsableServiceAreLeftOut)
{
    struct Case {
        const char* name;
        std::vector<std::string> services;
        std::vector<ServiceAddress> expected;
    };
    // The first row offers an unspecified address, a multicast address and two ports out of range;
    // the second puts one good service behind a bad one.
    const Case cases[] = {
        {"none usable", {"0.0.0.0:5000", "224.0.0.1:80", "10.99.0.2:0", "10.99.0.2:70000"}, {}},
        {"one usable among others", {"0.0.0.0:1", "10.99.0.2:4000"}, {{juce::IPAddress(10, 99, 0, 2), 4000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args {"--services"};
        args.insert(args.end(), c.services.begin(), c.services.end());
        // Each round has its own peer, which ends with the loop body and so frees UDP port 32774
        // for the next one.
        auto peer = startPeer(args);
        std::vector<PlugAndPlayDevice> results;
        tool.run([&] { halvo::pnp::client::discover("TunvikPlugin", results, 300); });
        if (c.expected.empty()) {
            EXPECT_TRUE(results.empty());
        } else {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].services, c.expected);
        }
    }
}

TEST_F(DiscoveryTest, AFloodOfAnswersFromOneHostTakesABoundedShare)
{
    // Forty more processors of other names, each naming services on loopback, on the tool's
    // own address and elsewhere beside the one on the peer's host.
    auto peer = startPeer(
        {"--forged", "40", "--services", "127.0.0.1:22", "10.99.0.1:22", "10.99.0.9:4000", "10.99.0.2:4000"});
    std::vector<PlugAndPlayDevice> results;
    tool.run([&] { halvo::pnp::client::discover("TunvikPlugin", results, 500); });
    // The peer's own answer and the forty forged ones make 41 from one sender, of which
    // maxAnswersPerSender are kept.
    ASSERT_EQ(results.size(), halvo::pnp::maxAnswersPerSender);
    EXPECT_EQ(results[0].name, "PeerProcessor");
    for (const auto& result : results)
        EXPECT_EQ(result.services, (std::vector<ServiceAddress> {{juce::IPAddress(10, 99, 0, 2), 4000}}))
            << result.name;
}

TEST_F(DiscoveryTest, ClientWithATimerQueriesAgainUntilStopped)
{
    auto peer = startPeer({});
    tool.run([&] {
        // The second argument is the timer interval in ms. The first query could come from the
        // start alone; the second wait needs the timer.
        halvo::pnp::client::PlugAndPlayClient client("TunvikPlugin", 50);
        EXPECT_TRUE(peer->waitFor("query ", 5000));
        EXPECT_TRUE(peer->waitFor("query ", 5000));
        client.stop();
    });
}

TEST(DiscoveryLoopbackOnly, NothingIsSent)
{
    Namespace alone("l");
    if (!alone.created)
        GTEST_SKIP() << "network namespaces cannot be created here (ip netns add failed; root is needed)";
    halvo::pnp::setPorts(32774, 32775);
    // This peer is started with TCP port -1, and the test waits for its UDP port alone.
    PeerProcess peer(PeerProcess::command({"--udp-port", "32774", "--tcp-port", "-1"}, alone.name));
    ASSERT_TRUE(peer.waitFor("udp-port", 10000));
    std::vector<PlugAndPlayDevice> results;
    std::vector<halvo::pnp::LocalInterface> interfaces;
    alone.run([&] {
        interfaces = halvo::pnp::getLocalInterfaces();
        halvo::pnp::client::discover("TunvikPlugin", results, 200);
        // The marker proves that the peer was listening, so an empty query list means that nothing
        // was sent.
        sendMarker("127.0.0.1");
    });
    // There is no fixture here to restore the ports, so it is done by hand before the checks.
    halvo::pnp::setPorts(halvo::pnp::defaultServerPort, halvo::pnp::defaultClientPort);
    EXPECT_EQ(interfaces.size(), 1u);
    EXPECT_TRUE(queriesBeforeMarker(peer).empty());
    EXPECT_TRUE(results.empty());
}

TEST(DiscoveryLoopbackOnly, AnswersFromLoopbackCountUpToTheBoundOfOneDiscovery)
{
    Namespace alone("m");
    if (!alone.created)
        GTEST_SKIP() << "network namespaces cannot be created here (ip netns add failed; root is needed)";
    halvo::pnp::setPorts(32774, 32775);
    std::vector<PlugAndPlayDevice> results;
    alone.run([&] {
        std::atomic<bool> done {false};
        // A new thread starts in the network namespace of the thread that creates it, so discover
        // sees the loopback-only namespace too.
        std::thread discovering([&] {
            halvo::pnp::client::discover("TunvikPlugin", results, 600);
            // Set after discover has returned, which ends the sending loop below.
            done = true;
        });
        // Twenty processors on as many loopback addresses, each naming its own, answer until
        // the discovery ends; the first answers may come before it listens.
        std::vector<std::unique_ptr<halvo::ipc::UdpConnection>> senders;
        for (int k = 0; k < 20; ++k)
            senders.push_back(std::make_unique<halvo::ipc::UdpConnection>(
                0, -1, juce::IPAddress(127, 0, 0, static_cast<juce::uint8>(10 + k)).toString()));
        while (!done) {
            for (int k = 0; k < 20; ++k) {
                PlugAndPlayDevice answer;
                // Name and address differ for each sender, so the answers count as separate
                // processors and the limit per sender is not the one that is reached.
                answer.name = "Loop " + juce::String(k);
                answer.services = {{juce::IPAddress(127, 0, 0, static_cast<juce::uint8>(10 + k)), 4000}};
                senders[static_cast<std::size_t>(k)]->send(answer, {juce::IPAddress(127, 0, 0, 1), 32775});
            }
            // With 600 ms of listening this gives up to about thirty rounds, so missed early
            // answers are made up for.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // After the join results is no longer written to and can be read outside the lambda.
        discovering.join();
    });
    halvo::pnp::setPorts(halvo::pnp::defaultServerPort, halvo::pnp::defaultClientPort);
    // Twenty processors are on offer, so the check needs a bound of at most 20.
    EXPECT_EQ(results.size(), halvo::pnp::maxAnswersPerDiscovery);
}
