// SSDP responder and search session against each other and against independent peers
// (GSSDP through python3-gi, minidlna), inside network namespaces made by the test.

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "upnp/service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using upnp::NotificationType;
using upnp::test::Child;
using upnp::test::Datagram;
using upnp::test::Inside;
using upnp::test::NetNamespace;
using upnp::test::UdpSocket;
using upnp::test::waitFor;

// The library and the expected texts below take type, usn, location and server from this one
// object, so a change here alters both sides alike.
const upnp::ServiceInfo info {"urn:halvo-test:service:Calibration:1",
    "uuid:7d5c1e7a-0001::urn:halvo-test:service:Calibration:1", "http://127.0.0.1:49152/description.xml",
    "Linux/6.1 UPnP/1.0 halvo-test/1.0"};

// Whole datagrams are compared, so the header order, the spaces in "max-age = 1800" and the
// closing blank line all count. bootId is 1 from creation and 2 after one update.
std::string notifyText(const std::string& nts, int bootId)
{
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age = 1800\r\nLOCATION: "
        + info.location + "\r\nNT: " + info.type + "\r\nNTS: " + nts + "\r\nSERVER: " + info.server
        + "\r\nUSN: " + info.usn + "\r\nBOOTID.UPNP.ORG: " + std::to_string(bootId) + "\r\n\r\n";
}

// Unlike a NOTIFY, the answer has no HOST or NTS line, gives the type under ST instead of NT, and
// carries EXT without a value.
std::string responseText(int bootId)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age = 1800\r\nEXT:\r\nLOCATION: " + info.location
        + "\r\nSERVER: " + info.server + "\r\nST: " + info.type + "\r\nUSN: " + info.usn
        + "\r\nBOOTID.UPNP.ORG: " + std::to_string(bootId) + "\r\n\r\n";
}

// stLine must bring its own CRLF: just the CRLF of the closing blank line is added here, which
// lets a caller pass two ST lines in one string.
std::string searchFor(const std::string& stLine)
{
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n" + stLine + "\r\n";
}

/** The next NOTIFY the listener hears, skipping search requests; empty when none came in time. */
std::string nextNotify(UdpSocket& listener, std::chrono::milliseconds bound)
{
    // One deadline covers all receives, so skipped search requests use up the time instead of
    // restarting it.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        const Datagram d = listener.receive(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        // rfind from position 0 is a prefix test. An empty datagram fails it too, and the loop
        // then ends at the deadline.
        if (d.bytes.rfind("NOTIFY", 0) == 0)
            return d.bytes;
    }
    return {};
}

// The listener joins the group before the responder exists, or the first alive could be missed.
// The steps follow the responder's life in order: alive, answers, update, byebye, with the boot id
// going from 1 to 2 at the update.
TEST(UpnpResponder, AnnouncesAndAnswersByteExactly)
{
    NetNamespace ns;
    Inside inside(ns);
    UdpSocket listener;
    listener.bind("0.0.0.0", 1900, true);
    listener.joinGroup("127.0.0.1");
    std::unique_ptr<upnp::Session> responder = upnp::create_service(info);
    EXPECT_EQ(nextNotify(listener, 5s), notifyText("ssdp:alive", 1));
    // The burst goes on: the next alive about a second later.
    EXPECT_EQ(nextNotify(listener, 3s), notifyText("ssdp:alive", 1));

    // Port 0 lets the system pick a free port. This socket joins no group, so what it receives was
    // sent to its own address.
    UdpSocket requester;
    requester.bind("127.0.0.1", 0, false);
    // Only an ST equal to the type, read from a complete line, gets an answer; the first ST line counts.
    for (const std::string& unanswered :
        {searchFor("ST: ssdp:all\r\n"), searchFor("ST: URN:halvo-test:service:Calibration:1\r\n"),
            searchFor("ST: other\r\nST: " + info.type + "\r\n"), "NOTIFY * HTTP/1.1\r\nST: " + info.type + "\r\n\r\n",
            "m-search * HTTP/1.1\r\nST: " + info.type + "\r\n\r\n", "M-SEARCH * HTTP/1.1\r\nST: " + info.type})
        requester.sendTo("239.255.255.250", 1900, unanswered);
    // The one search to be answered goes out last: header name in lower case, blanks before the
    // colon and around the value. If one of the six before it had been answered, a second datagram
    // would show up in the 300 ms check.
    requester.sendTo("239.255.255.250", 1900, searchFor("st :  " + info.type + "  \r\n"));
    const Datagram answer = requester.receive(5s);
    EXPECT_EQ(answer.bytes, responseText(1));
    EXPECT_EQ(answer.port, 1900);
    EXPECT_TRUE(requester.receive(300ms).address.empty()) << "a second answer";

    upnp::update(*responder);
    std::string notify;
    // Alives of the running burst can still arrive here, so notifications are read and dropped
    // until an update turns up. nextNotify waits up to 1 s itself, which paces the loop.
    ASSERT_TRUE(waitFor(
        [&] {
            notify = nextNotify(listener, 1s);
            return notify.find("ssdp:update") != std::string::npos;
        },
        5s));
    EXPECT_EQ(notify, notifyText("ssdp:update", 2));
    // No blank after the colon must match as well, and the answer must already carry the raised
    // boot id.
    requester.sendTo("239.255.255.250", 1900, searchFor("ST:" + info.type + "\r\n"));
    EXPECT_EQ(requester.receive(5s).bytes, responseText(2));

    // Destroying the responder is what sends the byebye; the boot id stays at 2.
    responder.reset();
    ASSERT_TRUE(waitFor(
        [&] {
            notify = nextNotify(listener, 1s);
            return notify.find("ssdp:byebye") != std::string::npos;
        },
        5s));
    EXPECT_EQ(notify, notifyText("ssdp:byebye", 2));
}

TEST(UpnpResponder, AliveGoesOutTenTimesOneSecondApart)
{
    NetNamespace ns;
    Inside inside(ns);
    UdpSocket listener;
    listener.bind("0.0.0.0", 1900, true);
    listener.joinGroup("127.0.0.1");
    std::unique_ptr<upnp::Session> responder = upnp::create_service(info);
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    // Ten in about nine seconds; the eleventh would come 850 s later, so 4 s of quiet end the burst.
    for (std::string notify = nextNotify(listener, 5s); !notify.empty(); notify = nextNotify(listener, 4s)) {
        EXPECT_EQ(notify, notifyText("ssdp:alive", 1));
        arrivals.push_back(std::chrono::steady_clock::now());
        // An eleventh alive ends the loop, so a burst that never stops fails the size check
        // instead of running on.
        if (arrivals.size() > 10)
            break;
    }
    ASSERT_EQ(arrivals.size(), 10u);
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        // The bounds are wide around one second to allow for scheduling delays. The index printed
        // on failure is that of the later arrival of the pair.
        EXPECT_GT(arrivals[i] - arrivals[i - 1], 700ms) << i;
        EXPECT_LT(arrivals[i] - arrivals[i - 1], 2500ms) << i;
    }
}

// Both kinds of session are handled through upnp::Session, so a call meant for the other kind
// compiles and is refused at run time with std::bad_cast.
TEST(UpnpResponder, UpdateNeedsAResponder)
{
    NetNamespace ns;
    Inside inside(ns);
    std::unique_ptr<upnp::Session> session = upnp::create_session();
    EXPECT_THROW(upnp::update(*session), std::bad_cast);
    std::unique_ptr<upnp::Session> responder = upnp::create_service(info);
    EXPECT_THROW(upnp::search(*responder, "upnp:rootdevice", ""), std::bad_cast);
}

// Returns an empty string when python cannot import GSSDP 1.6, so that each caller can fail with
// its own message; otherwise the path of the peer script.
std::string gssdpPeer()
{
    if (halvo::test::runProcess({HALVO_PYTHON, "-c", "import gi; gi.require_version('GSSDP', '1.6')"}).exitCode != 0)
        return {};
    return upnp::test::toolScript("gssdp_peer.py");
}

TEST(UpnpResponder, GssdpBrowserListsItAndSeesItsByebye)
{
    const std::string peer = gssdpPeer();
    ASSERT_FALSE(peer.empty()) << "GSSDP 1.6 for python3-gi is not installed (gir1.2-gssdp-1.6)";
    NetNamespace ns;
    halvo::test::TempDir dir;
    // The browser is started through the namespace and writes to a file, which is the test's one
    // view of what it saw.
    Child browser(ns.exec({HALVO_PYTHON, peer, "browse", "lo", info.type, "60"}), dir / "browser.txt");
    // The whole file is searched on each poll, so a line written before the call counts too.
    auto seen = [&](const std::string& line) {
        return waitFor([&] { return halvo::test::readFile(dir / "browser.txt").find(line) != std::string::npos; }, 20s);
    };
    // Creating the responder before the browser is ready would leave open whether it was found by
    // its announcements.
    ASSERT_TRUE(seen("ready\n"));
    {
        // The responder is declared after Inside and so destroyed before it: the byebye is sent
        // while the thread is still in the namespace.
        Inside inside(ns);
        std::unique_ptr<upnp::Session> responder = upnp::create_service(info);
        // The word "available" is also part of "unavailable"; the location behind the USN keeps
        // the two lines apart.
        EXPECT_TRUE(seen("available " + info.usn + " " + info.location + "\n"));
    }
    EXPECT_TRUE(seen("unavailable " + info.usn + "\n"));
}

/** Search results by USN, collected until a wanted one has come. */
class Finder {
public:
    // Subscribing comes last in construction because token is the last member: the mutex and the
    // map exist before the callback can use them. The callback holds this, so the object must stay
    // where it is.
    explicit Finder(upnp::Session& session)
        : token(upnp::subscribe(
            session, [this](NotificationType, std::string location, std::string usn, std::string, asio::ip::address) {
                std::lock_guard<std::mutex> lock(mutex);
                // emplace keeps the first location seen for a USN; repeated answers change
                // nothing.
                found.emplace(std::move(usn), std::move(location));
            }))
    {
    }
    // Lets go of the subscription while the mutex and the map are still alive.
    ~Finder() { token.reset(); }

    /** Searches for the target every half second until a USN holding part is found (bounded); its location. */
    std::string find(upnp::Session& session, const std::string& target, const std::string& part)
    {
        std::string location;
        waitFor(
            [&] {
                // The search is sent without the mutex held, since the callback takes the same
                // mutex.
                upnp::search(session, target, "");
                std::unique_lock<std::mutex> lock(mutex);
                // Waiting releases the mutex, which gives the callback its chance to store
                // results. An early wake-up merely brings the next search forward.
                changed.wait_for(lock, 500ms);
                for (const auto& [usn, where] : found)
                    if (usn.find(part) != std::string::npos)
                        location = where;
                return !location.empty();
            },
            15s);
        return location;
    }

private:
    std::mutex mutex;
    std::condition_variable changed; // paces the searches; never notified
    std::map<std::string, std::string> found;
    std::shared_ptr<upnp::CallbackToken> token;
};

TEST(UpnpResponder, SessionFindsAGssdpGroupAndMinidlna)
{
    const std::string peer = gssdpPeer();
    ASSERT_FALSE(peer.empty()) << "GSSDP 1.6 for python3-gi is not installed (gir1.2-gssdp-1.6)";
    NetNamespace ns;
    halvo::test::TempDir dir;
    // Both peers run before the session searches, so its results come from programs independent of
    // this library.
    Child group(ns.exec({HALVO_PYTHON, peer, "announce", "lo", "urn:halvo-test:device:Peer:1",
                    "uuid:gssdp-peer::urn:halvo-test:device:Peer:1", "http://127.0.0.1:4711/peer.xml", "60"}),
        dir / "group.txt");
    const std::unique_ptr<Child> dlna = upnp::test::startMinidlna(ns, dir.path());
    ASSERT_TRUE(dlna) << "minidlna is not installed";

    Inside inside(ns);
    std::unique_ptr<upnp::Session> session = upnp::create_session();
    Finder finder(*session);
    EXPECT_EQ(finder.find(*session, "urn:halvo-test:device:Peer:1", "gssdp-peer"), "http://127.0.0.1:4711/peer.xml");
    // Results of the first search are still in the map, so the part must pick out the wanted USN:
    // "::upnp:rootdevice" does not occur in the Peer USN.
    EXPECT_EQ(finder.find(*session, "upnp:rootdevice", "::upnp:rootdevice"), "http://127.0.0.1:8200/rootDesc.xml");
}

} // namespace
