// The network plug-in's UPnP scan against a hostile host inside a network namespace the test
// makes: a flood of SSDP answers, each a processor of its own whose port accepts and never
// answers. The scan still ends within its time and dials a bounded number of processors.

#include "halvoio_api/PluginImpl.h"

#include "NetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace halvo::halvoio::test {
namespace {

using namespace std::chrono_literals;

/**
 * Answers every search it hears on the SSDP group of loopback with `count` answers, 32 at a
 * time, each naming a description of its own on the description peer; until stopped.
 */
class AnswerFlood {
public:
    AnswerFlood(int count, std::uint16_t httpPort, std::uint16_t devicePort)
    {
        listener.bind("0.0.0.0", 1900, true);
        listener.joinGroup("127.0.0.1");
        thread = std::thread([this, count, httpPort, devicePort] {
            const auto end = std::chrono::steady_clock::now() + 30s;
            while (!stop && std::chrono::steady_clock::now() < end) {
                const upnp::test::Datagram search = listener.receive(100ms);
                if (search.bytes.rfind("M-SEARCH", 0) != 0)
                    continue;
                upnp::test::UdpSocket out;
                for (int i = 0; i < count && !stop; ++i) {
                    const std::string n = std::to_string(i);
                    out.sendTo(search.address, search.port,
                        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://127.0.0.1:"
                            + std::to_string(httpPort) + "/desc/P" + n
                            + ".xml?version=1&port=" + std::to_string(devicePort)
                            + "\r\nST: upnp:rootdevice\r\nUSN: uuid:flood-" + n + "::upnp:rootdevice\r\n\r\n");
                    if (i % 32 == 31)
                        listener.receive(20ms); // paces the answers (a search meanwhile is not answered)
                }
                ++searches;
            }
        });
    }
    ~AnswerFlood()
    {
        stop = true;
        thread.join();
    }

    std::atomic<int> searches {0};

private:
    upnp::test::UdpSocket listener;
    std::atomic<bool> stop {false};
    std::thread thread;
};

TEST(HostileScan, AFloodOfSilentProcessorsEndsTheScanWithinItsTime)
{
    upnp::test::NetNamespace ns;
    upnp::test::Inside inside(ns);
    halvo::test::TempDir dir;
    upnp::test::SilentHost processors; // every answer's processor: it accepts and never answers
    const std::uint16_t httpPort = upnp::test::freeTcpPort();
    const auto peer = upnp::test::startDescriptionPeer("127.0.0.1", httpPort, dir / "peer.log");
    ASSERT_TRUE(peer);
    AnswerFlood flood(2000, httpPort, processors.port);

    constexpr int upnpTimeoutMs = 3000;
    auto settings = std::make_shared<juce::PropertySet>();
    settings->setValue(kUpnpTimeoutKey, upnpTimeoutMs);
    PluginImpl plugin(settings);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(plugin.scanForDevices());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(upnpTimeoutMs) + 5s);
    EXPECT_GE(flood.searches, 1);
    EXPECT_GT(upnp::test::requestsLogged(dir / "peer.log", "/desc/"), static_cast<int>(kMaxProcessorsPerSearch));
    const int dialled = processors.takeConnections();
    EXPECT_GT(dialled, 0);
    EXPECT_LE(dialled, static_cast<int>(kMaxSetupsPerAddress)); // every answer came from one address
}

} // namespace
} // namespace halvo::halvoio::test
