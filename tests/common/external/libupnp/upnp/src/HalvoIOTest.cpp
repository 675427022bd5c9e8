// The C discovery interface end to end inside network namespaces made by the test: our SSDP
// responder and Python's http.server as a fake version 2 processor, minidlna as an ordinary
// device, silent hosts, a flood of answers, forged answers naming other hosts, descriptions
// with hostile icon lists, and a C99 program that uses the header.

#include "upnp/halvoio.h"
#include "NetTestSupport.h"
#include "TestSupport.h"
#include "upnp/description.h"
#include "upnp/namespaces.h"
#include "upnp/service.h"
#include "utils/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using upnp::test::Child;
using upnp::test::Datagram;
using upnp::test::Inside;
using upnp::test::NetNamespace;
using upnp::test::SilentHost;
using upnp::test::UdpSocket;
using upnp::test::waitFor;

/** A device record as the callback saw it, texts and icons copied. */
struct Seen {
    std::string manufacturer, friendlyName, modelName, host, key;
    int port = 0;
    int version = 0;
    std::vector<std::string> iconData;
    std::vector<std::string> iconTypes;
};

/** Collects callback records; user value of upnp_create. */
struct Recorder {
    std::mutex mutex;
    std::vector<Seen> seen;
    std::atomic<int> calls {0};
    std::atomic<upnp_handle> reenter {nullptr}; // when set, the callback tries a search on it (release builds only)
    int reentryResult = -1;

    static void callback(const upnp_device* device, void* user)
    {
        auto& self = *static_cast<Recorder*>(user);
        Seen s {device->manufacturer, device->friendly_name, device->model_name, device->host, device->key,
            device->port, device->version, {}, {}};
        for (int i = 0; i < device->icon_count; ++i) {
            s.iconData.emplace_back(device->icons[i].data, static_cast<std::size_t>(device->icons[i].data_length));
            s.iconTypes.emplace_back(device->icons[i].mime_type);
        }
        const upnp_handle again = self.reenter;
        const int reentry = again != nullptr ? upnp_search(again, "upnp:rootdevice") : -1;
        std::lock_guard lock(self.mutex);
        self.reentryResult = reentry;
        self.seen.push_back(std::move(s));
        ++self.calls;
    }
};

/** Every log record's message, kept for the test. */
class LogCapture : public halvo::log::Logger {
public:
    LogCapture() : previous(halvo::log::getLevel()) { halvo::log::setLevel(halvo::log::Trace); }
    ~LogCapture() override { halvo::log::setLevel(previous); }

    void write(const halvo::log::Record& record) override
    {
        std::lock_guard lock(mutex);
        lines.push_back(record.message);
    }
    bool contains(const std::string& text)
    {
        std::lock_guard lock(mutex);
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    int previous;
    std::mutex mutex;
    std::vector<std::string> lines;
};

std::string v2Description(const std::string& iconUrl)
{
    return std::string("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:hv=\"")
        + upnp::halvoio_v2_namespace
        + "\"><device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
          "<friendlyName>Fake processor</friendlyName><manufacturer>Halvo test</manufacturer>"
          "<modelName>V2 fake</modelName><hv:x_port>50051</hv:x_port>"
          "<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height><url>"
        + iconUrl + "</url></icon></iconList></device></root>";
}

/** The session's receiver, found from the source of the search it sends. */
Datagram searchSource(upnp_handle handle)
{
    UdpSocket listener;
    listener.bind("0.0.0.0", 1900, true);
    listener.joinGroup("127.0.0.1");
    EXPECT_EQ(upnp_search(handle, "upnp:rootdevice"), 0);
    return listener.receive(5s);
}

std::string answer(const std::string& location, const std::string& usn)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location
        + "\r\nST: upnp:rootdevice\r\nUSN: " + usn + "\r\n\r\n";
}

TEST(HalvoIOInterface, AC99ProgramCompilesLinksAndGetsTheDocumentedResults)
{
    NetNamespace ns;
    const auto result = halvo::test::runProcess(ns.exec({UPNP_C_INTERFACE_CHECK}));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "ok\n");
}

TEST(HalvoIOInterface, FindsAFakeVersionTwoProcessorWithItsIcon)
{
    NetNamespace ns;
    halvo::test::TempDir dir;
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 5000; ++i)
        png.push_back(static_cast<char>((i * 131) ^ (i >> 3)));
    halvo::test::writeFile(dir / "icon.png", png);
    halvo::test::writeFile(dir / "desc.xml", v2Description("/icon.png"));
    const std::uint16_t port = 8123;
    Child server(ns.exec({HALVO_PYTHON, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                     dir.path().string()}),
        dir / "server.log");

    Inside inside(ns);
    ASSERT_TRUE(waitFor([&] { return upnp::test::canConnect(port); }, 10s));
    const std::string usn = "uuid:fake-processor-0001::upnp:rootdevice";
    const std::string location = "http://127.0.0.1:" + std::to_string(port) + "/desc.xml";
    auto responder = upnp::create_service({"upnp:rootdevice", usn, location, "Linux/6.1 UPnP/1.0 halvo-test/1.0"});

    Recorder recorder;
    upnp_handle handle = nullptr;
    ASSERT_EQ(upnp_create(&handle, &Recorder::callback, &recorder), 0);
#ifdef NDEBUG
    recorder.reenter = handle; // debug builds stop at an assertion instead
#endif
    ASSERT_EQ(upnp_search(handle, "upnp:rootdevice"), 0);
    EXPECT_TRUE(waitFor([&] { return recorder.calls > 0; }, 20s));
    upnp_destroy(handle);
    const int callsAtDestroy = recorder.calls;
    EXPECT_EQ(upnp_search(handle, "upnp:rootdevice"), 1);

    std::lock_guard lock(recorder.mutex);
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_EQ(static_cast<int>(recorder.seen.size()), callsAtDestroy);
#ifdef NDEBUG
    EXPECT_EQ(recorder.reentryResult, 2); // a call from inside the callback is refused, not deadlocked
#endif
    const Seen& device = recorder.seen.front();
    EXPECT_EQ(device.host, "127.0.0.1");
    EXPECT_EQ(device.port, 50051);
    EXPECT_EQ(device.version, 2);
    EXPECT_EQ(device.key, usn);
    EXPECT_EQ(device.friendlyName, "Fake processor");
    EXPECT_EQ(device.manufacturer, "Halvo test");
    EXPECT_EQ(device.modelName, "V2 fake");
    ASSERT_EQ(device.iconData.size(), 1u);
    EXPECT_TRUE(device.iconData[0] == png);
    EXPECT_EQ(device.iconTypes[0], "image/png");
}

TEST(HalvoIOInterface, MinidlnaIsProbedAndNotReported)
{
    NetNamespace ns;
    halvo::test::TempDir dir;
    const std::unique_ptr<Child> dlna = upnp::test::startMinidlna(ns, dir.path());
    ASSERT_TRUE(dlna) << "minidlna is not installed";
    Inside inside(ns);
    ASSERT_TRUE(waitFor([] { return upnp::test::canConnect(8200); }, 10s));

    LogCapture log;
    Recorder recorder;
    upnp_handle handle = nullptr;
    ASSERT_EQ(upnp_create(&handle, &Recorder::callback, &recorder), 0);
    const std::string notHalvo = "Not a halvoio device (http://127.0.0.1:8200/rootDesc.xml)";
    EXPECT_TRUE(waitFor(
        [&] {
            upnp_search(handle, "upnp:rootdevice");
            return log.contains(notHalvo) && log.contains("upnp deque error: not a halvoio endpoint device");
        },
        20s));
    EXPECT_TRUE(log.contains("Device XML parsed correctly http://127.0.0.1:8200/rootDesc.xml"));
    upnp_destroy(handle);
    EXPECT_EQ(recorder.calls, 0);
}

/**
 * A handle inside a fresh namespace with a silent host beside it; answers are sent straight
 * to the session's receiver (found from the source of its first search).
 */
class SilentHostSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(upnp_create(&handle, &Recorder::callback, &recorder), 0);
        receiver = searchSource(handle);
        ASSERT_FALSE(receiver.address.empty());
    }
    void TearDown() override { upnp_destroy(handle); } // ignored when the test destroyed it

    /** Sends an SSDP message to the session's receiver. */
    void send(const std::string& datagram) { sender.sendTo(receiver.address, receiver.port, datagram); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(silent.port) + path; }

    LogCapture log; // a sink is registered before its members are made: before any thread logs
    NetNamespace ns;
    Inside inside {ns};
    SilentHost silent;
    Recorder recorder;
    const int threadsBefore = upnp::test::threadCount();
    upnp_handle handle = nullptr;
    Datagram receiver;
    UdpSocket sender;
};

TEST_F(SilentHostSession, DestroyGivesUpProbesOfSilentHostsAtOnceAndNoCallbackFollows)
{
    for (int i = 0; i < 3; ++i)
        send(answer(url("/d" + std::to_string(i) + ".xml"), "uuid:silent-" + std::to_string(i)));
    int connections = 0;
    ASSERT_TRUE(waitFor([&] { return (connections += silent.takeConnections()) == 3; }, 5s));

    // The owner's search is over: descriptions still due would only hold it to their time-outs.
    const auto start = std::chrono::steady_clock::now();
    upnp_destroy(handle);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(recorder.calls, 0);
    EXPECT_EQ(upnp_search(handle, nullptr), 1);
    EXPECT_TRUE(log.contains("Probe given up at the end of the search: " + url("/d0.xml")));
    EXPECT_FALSE(log.contains("upnp deque error"));
}

TEST_F(SilentHostSession, IconsNeverHoldOrLoseTheirDevice)
{
    halvo::test::TempDir dir;
    const std::uint16_t port = upnp::test::freeTcpPort();
    const auto peer = upnp::test::startDescriptionPeer("127.0.0.1", port, dir / "peer.log");
    ASSERT_TRUE(peer);
    auto location = [port](const std::string& name, const std::string& icon, int count) {
        return "http://127.0.0.1:" + std::to_string(port) + "/desc/" + name + ".xml?version=2&icons=" + icon
            + "&repeat=" + std::to_string(count);
    };
    // A description listing 250 images of 4 MiB each: eight are asked for, none is kept.
    send(answer(location("Big", "/icon/ok/4194303.png", 250), "uuid:big"));
    ASSERT_TRUE(waitFor([&] { return recorder.calls == 1; }, 10s));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.seen[0].friendlyName, "Big");
        EXPECT_TRUE(recorder.seen[0].iconData.empty());
    }
    // The peer writes its log line after the request, on its own time: looked at until it has them all.
    const auto icons = [&] { return upnp::test::requestsLogged(dir / "peer.log", "/icon/ok/4194303.png"); };
    waitFor([&] { return icons() >= static_cast<int>(upnp::max_icons_per_device); }, 10s);
    EXPECT_EQ(icons(), static_cast<int>(upnp::max_icons_per_device));

    // Icons that stall when the search ends: the device is reported without them, at once.
    send(answer(location("Slow", "/icon/stall.png", 12), "uuid:slow"));
    ASSERT_TRUE(waitFor([&] { return upnp::test::requestsLogged(dir / "peer.log", "/icon/stall.png") == 1; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    upnp_destroy(handle);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[1].friendlyName, "Slow");
    EXPECT_EQ(recorder.seen[1].key, "uuid:slow");
    EXPECT_TRUE(recorder.seen[1].iconData.empty());
}

/** Answers as a forged one would come: sent from one local address, naming another host in LOCATION. */
struct ForgedAnswer {
    const char* from; // the answer's source address
    const char* host; // the host its LOCATION names
    bool fetched;
};

TEST(HalvoIOInterface, ALocationIsFetchedOnlyFromTheAnswersOwnAddress)
{
    LogCapture log;
    NetNamespace ns;
    ns.addVethPair("10.77.0.1/24", "10.77.0.2/24");
    Inside inside(ns);
    std::map<std::string, std::unique_ptr<SilentHost>> listeners;
    for (const char* host : {"127.0.0.1", "10.77.0.1", "10.77.0.2"})
        listeners[host] = std::make_unique<SilentHost>(host);
    Recorder recorder;
    upnp_handle handle = nullptr;
    ASSERT_EQ(upnp_create(&handle, &Recorder::callback, &recorder), 0);
    const Datagram receiver = searchSource(handle);
    ASSERT_FALSE(receiver.address.empty());

    // The forged ones first: the answers of each source reach the session in order, so once
    // the last one's description is asked for, every earlier one has been decided.
    const std::vector<ForgedAnswer> answers = {
        {"10.77.0.2", "127.0.0.1", false}, // a forged answer aiming at a local-only service
        {"10.77.0.2", "10.77.0.1", false}, // at another address of this host
        {"10.77.0.1", "10.77.0.2", false}, {"127.0.0.1", "10.77.0.2", false}, {"10.77.0.2", "10.77.0.2", true},
        {"10.77.0.1", "10.77.0.1", true}, {"127.0.0.1", "127.0.0.1", true}, // loopback only for an answer from loopback
    };
    std::map<std::string, int> expected;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const ForgedAnswer& a = answers[i];
        UdpSocket from;
        from.bind(a.from, 0, false);
        const std::string location = "http://" + std::string(a.host) + ":" + std::to_string(listeners[a.host]->port)
            + "/d" + std::to_string(i) + ".xml";
        from.sendTo(receiver.address, receiver.port, answer(location, "uuid:forged-" + std::to_string(i)));
        expected[a.host] += a.fetched ? 1 : 0;
    }
    std::map<std::string, int> seen;
    EXPECT_TRUE(waitFor(
        [&] {
            for (auto& [host, listener] : listeners)
                seen[host] += listener->takeConnections();
            return seen == expected;
        },
        5s));
    upnp_destroy(handle);
    for (auto& [host, listener] : listeners)
        seen[host] += listener->takeConnections();
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen["127.0.0.1"], 1);
    EXPECT_TRUE(log.contains("LOCATION not on the answer's sender 10.77.0.2, answer dropped: http://127.0.0.1:"));
    EXPECT_EQ(recorder.calls, 0);
}

TEST_F(SilentHostSession, ByebyeStartsNoProbeAndASilentDescriptionIsLoggedAsTimedOut)
{
    send("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\n"
         "USN: uuid:gone\r\nLOCATION: "
        + url("/gone.xml") + "\r\n\r\n");
    send(answer(url("/slow.xml"), "uuid:slow"));
    EXPECT_TRUE(waitFor([&] { return log.contains("upnp deque error: request timed out"); }, 10s));
    upnp_destroy(handle);
    EXPECT_EQ(silent.takeConnections(), 1); // the answer's probe only
    EXPECT_FALSE(log.contains("gone.xml"));
    EXPECT_EQ(recorder.calls, 0);
}

TEST_F(SilentHostSession, AFloodOfAnswersKeepsProbesThreadsAndTheWorkerBoundedAndSharedAmongSenders)
{
    // Five source addresses answer 100 times each, one after the other, every answer naming a
    // description on its own sender: each of the first four takes its share of the probes, the
    // fifth finds them all taken.
    std::vector<std::unique_ptr<SilentHost>> hosts;
    std::vector<std::unique_ptr<UdpSocket>> senders;
    for (int h = 1; h <= 5; ++h) {
        const std::string address = "127.0.0." + std::to_string(h);
        hosts.push_back(std::make_unique<SilentHost>(address.c_str()));
        senders.push_back(std::make_unique<UdpSocket>());
        senders.back()->bind(address, 0, false);
    }
    auto flood = [&](int h, int from, int to) {
        for (int i = from; i < to; ++i)
            senders[h]->sendTo(receiver.address, receiver.port,
                answer("http://127.0.0." + std::to_string(h + 1) + ":" + std::to_string(hosts[h]->port) + "/d"
                        + std::to_string(i) + ".xml",
                    "uuid:flood-" + std::to_string(h) + "-" + std::to_string(i)));
    };
    // The first 20 of each sender come before the rest, which may overflow the socket's queue.
    const auto floodStart = std::chrono::steady_clock::now();
    for (int h = 0; h < 5; ++h)
        flood(h, 0, 20);
    for (int h = 0; h < 5; ++h)
        flood(h, 20, 100);
    EXPECT_LT(std::chrono::steady_clock::now() - floodStart, 1s);

    // Five seconds of waiting probes: the peak thread count, and the CPU of everything but this
    // polling thread.
    const double processStart = upnp::test::processCpuSeconds();
    const double selfStart = upnp::test::threadCpuSeconds();
    int peak = 0;
    waitFor(
        [&] {
            peak = std::max(peak, upnp::test::threadCount() - threadsBefore);
            return false;
        },
        4500ms);
    const double busy = (upnp::test::processCpuSeconds() - processStart) - (upnp::test::threadCpuSeconds() - selfStart);
    EXPECT_LE(peak, 32 * 3 + 10);
    EXPECT_GT(peak, 32); // the probes did start
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)busy; // instrumented thread starts and ends cost far more CPU than the worker's waiting
#else
    EXPECT_LT(busy, 0.05 * 4.5);
#endif

    upnp_destroy(handle);
    // One transfer per probe, never more than the bounds: 8 for one sender, 32 in all.
    std::vector<int> connections;
    for (auto& host : hosts)
        connections.push_back(host->takeConnections());
    EXPECT_EQ(connections, (std::vector<int> {8, 8, 8, 8, 0}));
    EXPECT_TRUE(log.contains("Probe limit of sender 127.0.0.1 reached, answer dropped: http://127.0.0.1:"));
    EXPECT_EQ(recorder.calls, 0);
}

} // namespace
