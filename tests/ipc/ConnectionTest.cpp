// Dispatch rules of the abstract connection: ids, versions, all-event handlers, the raw
// callback, reply handlers, and a handler that outlives its connection.

#include "ipc/Connection.h"
#include "IpcTestSupport.h"
#include "utils/Log.h"

#include <gtest/gtest.h>

#include <thread>

using halvo::ipc::EventHandler;
using halvo::ipc::EventHandlerBase;
using halvo::ipc::test::RecordingConnection;

namespace {

/** Body of id and version followed by one int32. */
juce::MemoryBlock body(std::int32_t id, std::int32_t version, std::int32_t value)
{
    // Two int32 header fields come first, so the body is 12 bytes long and the value starts at
    // offset 8. Other tests rely on that offset.
    juce::MemoryOutputStream s;
    s.writeInt(id);
    s.writeInt(version);
    s.writeInt(value);
    return s.getMemoryBlock();
}

/** Records the first int32 field of every message it gets. */
class Probe : public EventHandlerBase {
public:
    Probe(halvo::ipc::Connection& c, std::int32_t id, std::int32_t version, std::vector<std::string>& log_,
        std::string name_)
        : EventHandlerBase(c, id, version), log(log_), name(std::move(name_))
    {
        // Registers last, once log and name are set, because a message may be dispatched to
        // handleMessage as soon as the handler is in the connection's lists.
        registerHandler();
    }
    // Leaves the connection while log and name still exist. Left to the base destructor, a
    // delivery could reach a half-destroyed object.
    ~Probe() override { unregister(); }
    // Reads from wherever the stream stands, so a log entry such as "a:5" also proves that id and
    // version were already consumed and that no earlier handler moved this one's position.
    void handleMessage(juce::InputStream& s) override { log.push_back(name + ":" + std::to_string(s.readInt())); }

private:
    // Held by reference: the vector has to outlive the probe.
    std::vector<std::string>& log;
    std::string name;
};

class CollectingSink : public halvo::log::Logger {
public:
    void write(const halvo::log::Record& record) override
    {
        // Lower levels are dropped, so a test can count errors without other log output getting in
        // the way.
        if (record.level >= halvo::log::Error)
            errors.push_back(record.message);
    }
    std::vector<std::string> errors;
};

} // namespace

TEST(Connection, DispatchFollowsIdVersionAndAllEventRules)
{
    struct Case {
        const char* name;
        std::int32_t id, version;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"two handlers of one id and version both read from the first field", 10, 0, {"a:5", "b:5", "all:5"}},
        {"only the handlers of the message's version", 10, 3, {"old:5", "all:5"}},
        {"no handler of the version: the all-event handler still gets it", 10, 7, {"all:5"}},
        {"an id without handlers reaches nobody, all-event handlers included", 99, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the probes and so destroyed after them. A connection that goes first
        // waits for its handlers to leave, as the last test shows.
        RecordingConnection connection;
        std::vector<std::string> log;
        Probe a(connection, 10, 0, log, "a");
        // Id 0 marks the all-event handler. It is registered between a and b on purpose: the
        // expected "a:5", "b:5", "all:5" shows that it runs after the handlers of the id, whatever
        // the registration order.
        Probe all(connection, 0, 0, log, "all");
        Probe b(connection, 10, 0, log, "b");
        Probe old(connection, 10, 3, log, "old");
        connection.messageReceived(body(c.id, c.version, 5));
        EXPECT_EQ(log, c.expected);
    }
}

TEST(Connection, HandlersRegisteredTwiceAreCalledTwiceAndLeaveInOrder)
{
    RecordingConnection connection;
    std::vector<std::string> log;
    Probe a(connection, 10, 0, log, "a");
    Probe b(connection, 10, 0, log, "b");
    // The constructor has already registered a, so the list now holds a, b, a. addHandler does not
    // filter duplicates.
    connection.addHandler(&a);
    connection.messageReceived(body(10, 0, 1));
    EXPECT_EQ(log, (std::vector<std::string> {"a:1", "b:1", "a:1"}));
    log.clear();
    // Takes out one entry, the earliest: a, b, a becomes b, a. The remaining entry is removed by
    // the probe's destructor.
    connection.removeHandler(&a);
    connection.messageReceived(body(10, 0, 2));
    EXPECT_EQ(log, (std::vector<std::string> {"b:2", "a:2"}));
}

TEST(Connection, RawCallbackTakesEveryBodyInsteadOfTheHandlers)
{
    RecordingConnection connection;
    std::vector<std::string> log;
    Probe a(connection, 10, 0, log, "a");
    std::vector<juce::MemoryBlock> raw;
    connection.setRawMessageCallback([&](const juce::MemoryBlock& b) { raw.push_back(b); });
    connection.messageReceived(body(10, 0, 1));
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(raw.size(), 1u);
    // The raw callback receives the whole body, id and version included, not just the fields after
    // them.
    EXPECT_EQ(raw[0], body(10, 0, 1));
    // A protocol with its own framing dispatches with ids of its own.
    const auto foreign = body(0, 0, 4);
    // The false means the stream does not copy the data, so foreign must stay alive while fields
    // is read.
    juce::MemoryInputStream fields(foreign, false);
    // Skips the two header ints, which leaves the stream at the value 4. The zeros in the header
    // play no part, since the id and version are passed to dispatchEvent.
    fields.setPosition(8);
    // Reaches the handlers although the raw callback is still set; that callback only diverts
    // messageReceived.
    connection.dispatchEvent(fields, 10, 0);
    connection.clearRawMessageCallback();
    connection.messageReceived(body(10, 0, 3));
    EXPECT_EQ(log, (std::vector<std::string> {"a:4", "a:3"}));
}

TEST(Connection, ShortBodiesReachNobody)
{
    RecordingConnection connection;
    std::vector<std::string> log;
    Probe all(connection, 0, 0, log, "all");
    // All sizes are below the 8 bytes of id and version; with 7 the id is complete and the version
    // lacks its last byte.
    for (std::size_t size : {0u, 3u, 7u}) {
        const auto full = body(10, 0, 1);
        connection.messageReceived(juce::MemoryBlock(full.getData(), size));
    }
    EXPECT_TRUE(log.empty());
}

TEST(Connection, ReplyHandlerFillsTheCallersRecordWithTheFirstReplyOnlyAndSignals)
{
    RecordingConnection connection;
    tunvik::ChannelAttenuation reply;
    halvo::ipc::ReplyHandler<tunvik::ChannelAttenuation> handler(connection, reply);
    // A zero timeout only polls: nothing has been delivered yet, so the handler must not be
    // signalled.
    EXPECT_FALSE(handler.wait(0));
    const auto attenuation = [](std::int32_t channel, float db) {
        juce::MemoryOutputStream s;
        s.writeInt(tunvik::ChannelAttenuation::fixedId);
        s.writeInt(0);
        s.writeInt(channel);
        s.writeFloat(db);
        return s.getMemoryBlock();
    };
    // A peer that answers twice (or floods) does not rewrite the answer the request took.
    std::thread reader([&] {
        connection.messageReceived(attenuation(2, 6.5f));
        connection.messageReceived(attenuation(3, 12.0f));
    });
    EXPECT_TRUE(handler.wait(5000));
    // wait may return after the first reply. Joining ensures the second has been delivered too, so
    // the checks below would notice an overwrite and do not race with the reader.
    reader.join();
    EXPECT_EQ(reply.channel, 2);
    EXPECT_EQ(reply.attenuation, 6.5f);
}

TEST(Connection, TypedHandlerGetsAFreshEvent)
{
    struct Mapping : EventHandler<tunvik::ChannelMapping> {
        explicit Mapping(halvo::ipc::Connection& c) : EventHandler(c) { registerHandler(); }
        ~Mapping() override { unregister(); }
        void handleEvent(const tunvik::ChannelMapping& e) override { seen.push_back(e.channels); }
        std::vector<std::vector<std::int32_t>> seen;
    };
    RecordingConnection connection;
    Mapping handler(connection);
    tunvik::ChannelMapping first;
    first.channels = {1, 2};
    connection.send(first);
    connection.messageReceived(connection.lastBody());
    // An empty mapping after {1, 2} must arrive empty. An event object reused without clearing
    // would still show the old channels.
    connection.send(tunvik::ChannelMapping {});
    connection.messageReceived(connection.lastBody());
    EXPECT_EQ(handler.seen, (std::vector<std::vector<std::int32_t>> {{1, 2}, {}}));
}

TEST(Connection, AHandlerTakesMessagesOnlyBetweenItsRegistrationAndItsLeaving)
{
    // A reader thread may deliver at any moment; here the deliveries come from inside the
    // handler's own constructor and destructor, where its derived parts are not (or no
    // longer) complete.
    struct Late : EventHandler<tunvik::ChannelMapping> {
        Late(RecordingConnection& c, std::vector<std::int32_t>& seen_) : EventHandler(c), seen(seen_)
        {
            deliver(c, 1); // the bases are built, this class is not: not registered yet
            registerHandler();
            registerHandler(); // once registered, registering again changes nothing
            deliver(c, 2);
        }
        ~Late() override
        {
            // Fetched before leaving, because the delivery after unregister still needs the
            // connection.
            auto& c = static_cast<RecordingConnection&>(*getConnection());
            unregister();
            deliver(c, 3);
        }
        static void deliver(RecordingConnection& c, std::int32_t channel)
        {
            tunvik::ChannelMapping mapping;
            mapping.channels = {channel};
            c.send(mapping);
            // Feeds the body just sent back in as if a peer had written it, on the calling thread,
            // so any handler has run before deliver returns.
            c.messageReceived(c.lastBody());
        }
        void handleEvent(const tunvik::ChannelMapping& e) override
        {
            seen.insert(seen.end(), e.channels.begin(), e.channels.end());
        }
        std::vector<std::int32_t>& seen;
    };
    RecordingConnection connection;
    std::vector<std::int32_t> seen;
    // The temporary is built and destroyed in this one statement, so channels 1, 2 and 3 are all
    // delivered here. Only 2 falls inside the registration, and it appears once despite the second
    // registerHandler.
    std::make_unique<Late>(connection, seen).reset();
    EXPECT_EQ(seen, std::vector<std::int32_t> {2});
}

TEST(Connection, DestroyedWhileAHandlerLivesLogsAndKeepsTheListsForIt)
{
    CollectingSink sink;
    std::vector<std::string> log;
    // Both objects are on the heap so that the connection can be destroyed before its handler, the
    // reverse of the usual scope order.
    auto connection = std::make_unique<RecordingConnection>();
    auto survivor = std::make_unique<Probe>(*connection, 10, 0, log, "late");
    const auto start = std::chrono::steady_clock::now();
    connection.reset(); // waits its 5000 ms for the handler to leave, then gives up
    // The bound sits 100 ms below the 5000 ms wait to allow for timer inaccuracy.
    EXPECT_GE(halvo::ipc::test::elapsedMs(start), 4900.0);
    // Stops the test here when the count is wrong, as the next line indexes the first error.
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_NE(sink.errors[0].find("handlers are still registered"), std::string::npos);
    survivor.reset(); // removes itself from the lists it still shares: no use after free
}
