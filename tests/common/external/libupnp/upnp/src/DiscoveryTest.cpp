// SSDP search session inside network namespaces made by the test: the M-SEARCH bytes on the
// wire, one datagram per local address, and the receive path fed with crafted datagrams.

#include "upnp/discovery.h"
#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using upnp::NotificationType;
using upnp::test::Datagram;
using upnp::test::Inside;
using upnp::test::NetNamespace;
using upnp::test::UdpSocket;

// The blank line that ends the request is left off, so that a test can append either "\r\n" alone
// or a USER-AGENT line first.
const std::string rootSearch = "M-SEARCH * HTTP/1.1\r\n"
                               "HOST:239.255.255.250:1900\r\n"
                               "MAN:\"ssdp:discover\"\r\n"
                               "MX:4\r\n"
                               "ST:upnp:rootdevice\r\n";

/** Every call of a subscription, in arrival order. */
class Recorder {
public:
    using Call = std::tuple<NotificationType, std::string, std::string, std::string>;

    // The returned lambda holds a bare this, so the recorder must outlive every subscription that
    // uses it. The tests declare the recorder before the token, so the token goes first even when
    // an assertion returns early.
    upnp::NotificationCallback callback()
    {
        return [this](NotificationType type, std::string location, std::string usn, std::string target,
                   asio::ip::address sender) {
            // One lock covers both vectors, so the sender at index i belongs to the call at index
            // i.
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(type, std::move(location), std::move(usn), std::move(target));
            senders.push_back(sender.to_string());
            changed.notify_all();
        };
    }

    /** The source address of every call so far. */
    std::vector<std::string> sendersSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return senders;
    }

    /** Waits (bounded) until a call with this USN has come; the calls so far. */
    std::vector<Call> waitForUsn(const std::string& usn, std::chrono::milliseconds bound)
    {
        // The predicate is tested before the first wait, so a call that came earlier is not
        // missed. A time-out is not reported as such: the calls so far are returned, and the
        // caller must notice that the wanted USN is absent.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, bound, [&] {
            return std::any_of(calls.begin(), calls.end(), [&](const Call& c) { return std::get<2>(c) == usn; });
        });
        return calls;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::vector<std::string> senders;
};

TEST(UpnpDiscovery, SearchSendsTheExactRequestByEveryLocalAddress)
{
    NetNamespace ns;
    ns.addVethPair("10.77.0.1/24", "10.77.0.2/24");
    // A socket belongs to the network namespace it is created in, so the listener and the session
    // have to be made after this line.
    Inside inside(ns);
    UdpSocket listener;
    listener.bind("0.0.0.0", 1900, true);
    // The group is joined by each address before the search goes out; a multicast datagram that
    // arrives before its join would be lost.
    for (const char* address : {"127.0.0.1", "10.77.0.1", "10.77.0.2"})
        listener.joinGroup(address);
    std::unique_ptr<upnp::Session> session = upnp::create_session();

    upnp::search(*session, "upnp:rootdevice", "");
    std::vector<std::string> sources;
    // The first wait is long because the search may take time to arrive; after that, half a second
    // of silence ends the loop. An empty address stands for nothing received.
    for (Datagram d = listener.receive(5s); !d.address.empty(); d = listener.receive(500ms)) {
        EXPECT_EQ(d.bytes, rootSearch + "\r\n");
        // Counts the literal independently of rootSearch: 21 + 27 + 21 + 6 + 20 bytes for the five
        // lines, plus 2 for the blank line, is 97.
        EXPECT_EQ(d.bytes.size(), 97u);
        sources.push_back(d.address);
    }
    // Each receiver sends by its own interface, so every address is a source, once per interface it reaches.
    for (const char* address : {"127.0.0.1", "10.77.0.1", "10.77.0.2"})
        EXPECT_NE(std::find(sources.begin(), sources.end(), address), sources.end()) << address;
}

TEST(UpnpDiscovery, UserAgentLineStandsBeforeTheBlankLine)
{
    NetNamespace ns;
    Inside inside(ns);
    UdpSocket listener;
    listener.bind("0.0.0.0", 1900, true);
    listener.joinGroup("127.0.0.1");
    std::unique_ptr<upnp::Session> session = upnp::create_session();
    upnp::search(*session, "upnp:rootdevice", "halvo-test/1.0 UPnP/1.1");
    EXPECT_EQ(listener.receive(5s).bytes, rootSearch + "USER-AGENT: halvo-test/1.0 UPnP/1.1\r\n\r\n");
    // An empty target still sends its ST line, with no value, while an empty user agent drops its
    // line altogether. The comparison also relies on one datagram per search here: a leftover from
    // the first search would be read in its place.
    upnp::search(*session, "", "");
    EXPECT_EQ(listener.receive(5s).bytes,
        "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\nMX:4\r\nST:\r\n\r\n");
}

TEST(UpnpDiscovery, NoAddressNoSession)
{
    NetNamespace ns(false);
    Inside inside(ns);
    try {
        upnp::create_session();
        // Without this the test would pass when nothing is thrown.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no interfaces found");
    }
}

TEST(UpnpDiscovery, ReceivePathReportsCompleteMessagesOnly)
{
    NetNamespace ns;
    Inside inside(ns);
    UdpSocket listener;
    listener.bind("0.0.0.0", 1900, true);
    listener.joinGroup("127.0.0.1");
    std::unique_ptr<upnp::Session> session = upnp::create_session();
    Recorder recorder;
    // Subscribed before any crafted datagram is sent, so that the first case is already counted.
    std::shared_ptr<upnp::CallbackToken> token = upnp::subscribe(*session, recorder.callback());
    // The search's source is the receiver: answers go back to it.
    upnp::search(*session, "upnp:rootdevice", "");
    const Datagram search = listener.receive(5s);
    ASSERT_EQ(search.address, "127.0.0.1");

    // Pads a head to exactly size bytes, the 4 bytes of the final line ends included. For "u13"
    // the head has 49 bytes, 56 with "X-PAD: ", so 4036 letters bring it to 4096. The size must be
    // at least the padded head plus 4, or the unsigned subtraction wraps.
    auto padded = [](std::string head, std::size_t size) {
        head += "X-PAD: ";
        head += std::string(size - head.size() - 4, 'p');
        return head + "\r\n\r\n";
    };
    // LOCATION, ST and USN all stand ahead of the padding, so only the total size can decide
    // whether the message is reported.
    const std::string bigHead = "HTTP/1.1 200 OK\r\nLOCATION: big\r\nST: s\r\nUSN: ";
    struct Case {
        const char* name;
        std::string datagram;
        bool reported;
        // Left empty when reported is false, and then not compared.
        Recorder::Call call;
    };
    // The order matters: calls are compared by position, and the marker must stay last. Header
    // names match in any case, but the NTS value and the M-SEARCH method do not. A line counts
    // only once its line feed has come: "USN: u3" has none, so that message lacks a USN, while the
    // alive case passes with bare line feeds and no blank line.
    const std::vector<Case> cases = {
        {"mixed-case names",
            "HTTP/1.1 200 OK\r\nlocation: http://10.0.0.1:80/a.xml\r\nUsN: uuid:1\r\nsT: upnp:rootdevice\r\n\r\n", true,
            {NotificationType::none, "http://10.0.0.1:80/a.xml", "uuid:1", "upnp:rootdevice"}},
        {"first duplicate wins, colons and blanks in values",
            "HTTP/1.1 200 OK\r\nLOCATION:  http://10.0.0.2:8080/b.xml \r\nLOCATION: other\r\nUSN: uuid:2::urn:x\r\n"
            "ST: s2\r\nST: s2b\r\n\r\n",
            true, {NotificationType::none, "http://10.0.0.2:8080/b.xml", "uuid:2::urn:x", "s2"}},
        {"last line without line feed", "NOTIFY * HTTP/1.1\r\nLOCATION: l3\r\nNT: n3\r\nUSN: u3", false, {}},
        {"byebye",
            "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: urn:x\r\nNTS: ssdp:byebye\r\nUSN: u4\r\n"
            "LOCATION: l4\r\n\r\n",
            true, {NotificationType::byebye, "l4", "u4", "urn:x"}},
        {"alive", "NOTIFY * HTTP/1.1\nNT: urn:y\nNTS: ssdp:alive\nUSN: u5\nLOCATION: l5\n", true,
            {NotificationType::alive, "l5", "u5", "urn:y"}},
        {"NTS in capitals", "NOTIFY * HTTP/1.1\r\nNT: n6\r\nNTS: SSDP:ALIVE\r\nUSN: u6\r\nLOCATION: l6\r\n\r\n", true,
            {NotificationType::none, "l6", "u6", "n6"}},
        {"ST wins over NT", "NOTIFY * HTTP/1.1\r\nNT: n7\r\nST: s7\r\nUSN: u7\r\nLOCATION: l7\r\n\r\n", true,
            {NotificationType::none, "l7", "u7", "s7"}},
        {"no USN", "HTTP/1.1 200 OK\r\nLOCATION: l8\r\nST: s8\r\n\r\n", false, {}},
        {"no LOCATION", "HTTP/1.1 200 OK\r\nUSN: u9\r\nST: s9\r\n\r\n", false, {}},
        {"neither ST nor NT", "HTTP/1.1 200 OK\r\nLOCATION: l10\r\nUSN: u10\r\n\r\n", false, {}},
        {"search request", "M-SEARCH * HTTP/1.1\r\nLOCATION: l11\r\nUSN: u11\r\nST: s11\r\n\r\n", false, {}},
        {"search method in lower case", "m-search * HTTP/1.1\r\nLOCATION: l12\r\nUSN: u12\r\nST: s12\r\n\r\n", true,
            {NotificationType::none, "l12", "u12", "s12"}},
        {"datagram filling the buffer", padded(bigHead + "u13\r\n", 4096), false, {}},
        {"datagram one byte short of it", padded(bigHead + "u14\r\n", 4095), true,
            {NotificationType::none, "big", "u14", "s"}},
        {"marker", "HTTP/1.1 200 OK\r\nLOCATION: end\r\nUSN: marker\r\nST: end\r\n\r\n", true,
            {NotificationType::none, "end", "marker", "end"}},
    };
    UdpSocket peer;
    for (const Case& c : cases)
        peer.sendTo(search.address, search.port, c.datagram);
    // The marker is sent last from the same socket, so its arrival shows that the earlier cases
    // have been decided, and a wrongly reported one would already be in the list.
    const std::vector<Recorder::Call> calls = recorder.waitForUsn("marker", 5s);
    std::vector<Recorder::Call> expected;
    for (const Case& c : cases)
        if (c.reported)
            expected.push_back(c.call);
    // Fatal, because the loop below indexes expected by the size of calls.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], expected[i]) << "call " << i;
    // Each call names where its datagram came from: the peer's socket on loopback.
    EXPECT_EQ(recorder.sendersSoFar(), std::vector<std::string>(calls.size(), "127.0.0.1"));
    token.reset();
}

TEST(UpnpDiscovery, ThrowingSubscriberCostsOneMessageOnly)
{
    NetNamespace ns;
    Inside inside(ns);
    UdpSocket listener;
    listener.bind("0.0.0.0", 1900, true);
    listener.joinGroup("127.0.0.1");
    std::unique_ptr<upnp::Session> session = upnp::create_session();
    Recorder recorder;
    bool thrown = false;
    std::shared_ptr<upnp::CallbackToken> thrower = upnp::subscribe(
        *session, [&thrown](NotificationType, std::string, std::string usn, std::string, asio::ip::address) {
            // Throws a single time, for the first message, so the second one tests whether
            // delivery goes on afterwards.
            if (usn == "first" && !thrown) {
                thrown = true;
                throw std::runtime_error("subscriber failed");
            }
        });
    std::shared_ptr<upnp::CallbackToken> token = upnp::subscribe(*session, recorder.callback());
    upnp::search(*session, "upnp:rootdevice", "");
    const Datagram search = listener.receive(5s);
    ASSERT_FALSE(search.address.empty());
    UdpSocket peer;
    peer.sendTo(search.address, search.port, "HTTP/1.1 200 OK\r\nLOCATION: a\r\nUSN: first\r\nST: s\r\n\r\n");
    peer.sendTo(search.address, search.port, "HTTP/1.1 200 OK\r\nLOCATION: b\r\nUSN: second\r\nST: s\r\n\r\n");
    const std::vector<Recorder::Call> calls = recorder.waitForUsn("second", 5s);
    // Guards back(), which is undefined on an empty vector. Whether the recorder also got "first"
    // is left open; only "second" has to be the last call.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::get<2>(calls.back()), "second");
    // Shows that the exception really was raised; otherwise the test could pass without trying the
    // failure.
    EXPECT_TRUE(thrown);
    token.reset();
    thrower.reset();
}

TEST(UpnpDiscovery, NotificationTypeTextsAreExact)
{
    EXPECT_EQ(upnp::to_notification_type("ssdp:alive"), NotificationType::alive);
    EXPECT_EQ(upnp::to_notification_type("ssdp:byebye"), NotificationType::byebye);
    EXPECT_EQ(upnp::to_notification_type("ssdp:update"), NotificationType::update);
    // Near misses: another case, a trailing blank, no text, and the value a search uses. None may
    // be taken for a notification.
    for (const char* other : {"", "ssdp:Alive", "ssdp:alive ", "ssdp:discover"})
        EXPECT_EQ(upnp::to_notification_type(other), NotificationType::none) << other;
    // The two mappings are not inverses: none is written as "ssdp:alive", which reads back as
    // alive.
    EXPECT_EQ(upnp::to_nts(NotificationType::none), "ssdp:alive");
    EXPECT_EQ(upnp::to_nts(NotificationType::update), "ssdp:update");
    // Values outside the enumeration, on either side, are refused with an exception instead of
    // yielding some text.
    EXPECT_THROW(upnp::to_nts(static_cast<NotificationType>(4)), std::logic_error);
    EXPECT_THROW(upnp::to_nts(static_cast<NotificationType>(-1)), std::logic_error);
}

} // namespace
