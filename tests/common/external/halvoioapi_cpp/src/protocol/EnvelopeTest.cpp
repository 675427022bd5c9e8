// Envelope framing, reassembly, checksum test and dispatch to typed handlers.

#include "ProtocolTestSupport.h"

#include "TestSupport.h"
#include "halvoioapi/HalvoIODispatcher.h"
#include "halvoioapi/HalvoIOReports.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>

using halvoio::test::envelope;
using halvoio::test::hex;
using halvoio::test::RecordingConnection;

namespace {

// The hash is h = 31 * h + byte over unsigned bytes, wrapped to a signed 32-bit value. For "abc"
// that is 97 * 961 + 98 * 31 + 99 = 96354, and the ten-letter string has already wrapped to a
// negative number.
TEST(HashTypeName, WorkedExamplesAndAPythonReferenceOnRandomBytes)
{
    EXPECT_EQ(halvoio::hashTypeName(juce::String("abc")), 96354);
    EXPECT_EQ(halvoio::hashTypeName(juce::String("abcdefghij")), -634317659);
    const std::uint8_t ff = 0xFF;
    EXPECT_EQ(halvoio::hashTypeName(&ff, 1), 255); // never sign-extended
    EXPECT_EQ(halvoio::hashTypeName(nullptr, 0), 0);

    // Random byte strings (lengths 0..300) against Python's big-integer arithmetic.
    std::mt19937 rng(38);
    // The fixed seed above gives the same 200 strings on every run, so a reported string number
    // can be reproduced.
    halvo::test::TempDir dir;
    std::string lines;
    std::vector<std::int32_t> ours;
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> bytes(rng() % 301);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        ours.push_back(halvoio::hashTypeName(bytes.data(), bytes.size()));
        std::string h = hex(bytes);
        // hex() separates bytes with spaces; without them each string is one line of the input
        // file. A string of length 0 becomes an empty line, which must still produce one number in
        // the reply, or all later comparisons would shift.
        h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
        lines += h + "\n";
    }
    halvo::test::writeFile(dir / "strings.txt", lines);
    const auto result = halvo::test::runPython("halvoio_reference.py", {"hash", (dir / "strings.txt").string()});
    std::istringstream in(result.out);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Wider than the hash, so a reference outside the signed 32-bit range is read as it stands
        // and shows up as a mismatch.
        long long reference = 0;
        // Stops at the first number that cannot be read, which also catches a script that printed
        // nothing, as its exit code is not looked at here.
        ASSERT_TRUE(in >> reference) << "line " << i;
        EXPECT_EQ(ours[i], reference) << "string " << i;
    }
}

TEST(Dispatcher, WorkedExamplesAreByteExact)
{
    RecordingConnection connection;
    halvoio::Dispatcher dispatcher(&connection, "2101FF", true, true);
    EXPECT_EQ(dispatcher.getMagicSize(), 3);

    // The three payload bytes 61 62 63 under an id X.
    juce::MemoryOutputStream abc;
    // sendEnvelope expects the stream to begin with 15 bytes of room for the header: 3 magic, 4
    // length, 4 id and 4 checksum. It fills them in place, which is why 15 + 3 bytes go in and 18
    // come out.
    abc.writeRepeatedByte(0, 15);
    abc.write("abc", 3);
    ASSERT_EQ(dispatcher.sendEnvelope(abc, 0x12345678), 0);

    halvoio::Request request;
    request.set_requesttype(halvoio::Request::RequestType_kGetProtocolInfo);
    request.set_deviceindex(0);
    ASSERT_EQ(dispatcher.send(request), 0);

    halvoio::Volume volume;
    volume.set_deviceindex(0);
    volume.set_volume(halvoio::volumeToDevice(1.0f));

    halvoio::Request attenuation;
    attenuation.set_requesttype(halvoio::Request::RequestType_kGetChannelAttenuation);
    attenuation.set_deviceindex(0);
    attenuation.set_channel(3);

    ASSERT_EQ(connection.sent.size(), 2u);
    // The length field counts the payload alone (3), and the checksum 00 01 78 62 is 96354, the
    // hash of "abc" from the test above.
    EXPECT_EQ(hex(connection.sent[0]), "21 01 FF 00 00 00 03 12 34 56 78 00 01 78 62 61 62 63");
    // Device index 0 is still written as 10 00 because it was set explicitly. The checksum covers
    // 08 08 10 00: 8 * 29791 + 8 * 961 + 16 * 31 + 0 = 246512, or 03 C2 F0.
    EXPECT_EQ(hex(connection.sent[1]), "21 01 FF 00 00 00 04 3D 90 04 56 00 03 C2 F0 08 08 10 00");
    const auto bytesOf = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(hex(bytesOf(volume.SerializeAsString())), "08 00 15 33 33 33 3F");
    EXPECT_EQ(hex(bytesOf(attenuation.SerializeAsString())), "08 02 10 00 18 03");
}

// The result of sendEnvelope is 0 when the envelope was sent, the number of bytes over the limit
// when it was too long, and -1 when the write failed. A limit of 0 or below means no limit.
TEST(Dispatcher, SendRespectsTheMessageLimitAndReportsFailedWrites)
{
    // Payload sizes chosen so that the envelope is exactly 460 / 461 bytes (15 + 445 / 446).
    struct Case {
        std::int32_t limit;
        int envelopeBytes;
        std::int32_t result;
    };
    // 1048 bytes against a limit of 1024 gives 24; an envelope exactly as long as the limit still
    // goes out.
    const Case cases[] = {{460, 460, 0}, {460, 461, 1}, {0, 461, 0}, {-1, 30000, 0}, {1024, 1048, 24}};
    for (const Case& c : cases) {
        RecordingConnection connection;
        halvoio::Dispatcher dispatcher(&connection, "2101FF", true, true);
        dispatcher.setMessageLimit(c.limit);
        juce::MemoryOutputStream out;
        out.writeRepeatedByte(0, static_cast<std::size_t>(c.envelopeBytes));
        EXPECT_EQ(dispatcher.sendEnvelope(out, 7), c.result) << c.limit << " " << c.envelopeBytes;
        // An envelope over the limit must not reach the connection at all, not even in part.
        EXPECT_EQ(connection.sent.size(), c.result == 0 ? 1u : 0u);
        if (c.result == 0) {
            EXPECT_EQ(connection.sent[0].size(), static_cast<std::size_t>(c.envelopeBytes));
        }
    }
    RecordingConnection failing;
    failing.failWrites = true;
    halvoio::Dispatcher dispatcher(&failing, "2101FF", true, true);
    EXPECT_EQ(dispatcher.send(halvoio::Ping()), -1);
    // The third constructor argument enables the timeout, so the flag read here is its inverse.
    EXPECT_FALSE(dispatcher.isTimeoutDisabled());
    EXPECT_TRUE(halvoio::Dispatcher(&failing, "2101FF", false, true).isTimeoutDisabled());
}

// --- reassembly and dispatch ---------------------------------------------------------------

/** A parser that hands each envelope to its connection, as the TCP device connection does. */
/** Hands every envelope to the connection; each delivery advances the test's clock by handlerMs. */
class LoopParser : public halvoio::HalvoIOEnvelopeParser {
public:
    // The base is constructed before the reference members are bound, so the clock lambda captures
    // the parameter and not the member. Both refer to the caller's variable, which has to outlive
    // the parser.
    LoopParser(halvo::ipc::Connection& connection_, std::int64_t& now_)
        : HalvoIOEnvelopeParser([&now_] { return now_; }), connection(connection_), now(now_)
    {
    }
    void onEnvelope(const juce::MemoryBlock& block) override
    {
        // The clock moves only after delivery but still inside the parser's callback, so to the
        // parser the time looks spent in the handler and not between two calls of parse.
        connection.messageReceived(block);
        now += handlerMs;
    }
    std::int64_t handlerMs = 0;

private:
    halvo::ipc::Connection& connection;
    std::int64_t& now;
};

using Log = std::vector<std::string>;

// Appends one line per received message to a log shared by several recorders, so the log shows
// which handlers ran and in what order. It is registered for exactly its own lifetime, so the
// connection and the log must be declared before it.
template <typename T> class Recorder : public halvoio::TypedMessageHandler<T> {
public:
    Recorder(halvo::ipc::Connection& c, Log& log_, std::string tag_, bool throws_ = false)
        : halvoio::TypedMessageHandler<T>(c), log(log_), tag(std::move(tag_)), throws(throws_)
    {
        this->registerHandler();
    }
    ~Recorder() override { this->unregister(); }
    void handleEvent(const T& message) override
    {
        // Throws before logging, so the tag of a throwing recorder must not turn up in the log.
        if (throws)
            throw std::runtime_error("handler fault");
        log.push_back(tag + describe(message));
    }

private:
    // Keeps an unset ok apart from false, which is how the empty-payload case is told from a
    // rejection.
    static std::string describe(const halvoio::Acknowledge& m)
    {
        return m.has_ok() ? (m.ok() ? " ok" : " rejected") + (m.has_errormessage() ? " " + m.errormessage() : "")
                          : " unset";
    }
    static std::string describe(const halvoio::Volume& m) { return " " + std::to_string(m.volume()); }
    static std::string describe(const halvoio::AnyMessage&) { return ""; }

    Log& log;
    std::string tag;
    bool throws;
};

std::string ack(bool ok, const std::string& text = {})
{
    halvoio::Acknowledge a;
    // The error text stays unset when empty, so that describe() adds nothing after the state.
    a.set_ok(ok);
    if (!text.empty())
        a.set_errormessage(text);
    return a.SerializeAsString();
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// The end is clamped to the size, so 99 in the table below means "to the end"; the start is not
// clamped and must lie within the vector.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to)
{
    return {
        v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(std::min(to, v.size()))};
}

TEST(EnvelopeParser, EdgeCasesTable)
{
    const std::int32_t ackId = halvoio::IdType<halvoio::Acknowledge>::id();
    const std::int32_t volumeId = halvoio::IdType<halvoio::Volume>::id();
    const auto good = envelope(ackId, ack(true));
    const auto other = envelope(ackId, ack(false, "busy"));
    halvoio::Volume v;
    v.set_deviceindex(0);
    v.set_volume(0.5f);
    const auto volume = envelope(volumeId, v.SerializeAsString());
    // The size bound applies to the whole envelope, so the 15 header bytes are taken off to get
    // the payload length.
    const std::string largest(32767 - 15, '\0'), tooLarge(32768 - 15, '\0');
    const std::vector<std::string> both {"ack1 ok", "ack2 ok", "any"};
    const std::vector<std::string> bothOther {"ack1 rejected busy", "ack2 rejected busy", "any"};

    // One call of parse: the clock is advanced by pauseMs first, then the bytes are handed over.
    struct Step {
        std::int64_t pauseMs;
        std::vector<std::uint8_t> bytes;
        std::int64_t handlerMs = 0; // what handling each envelope of this call takes
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Log expected;
    };
    const auto concat = [](std::initializer_list<Log> logs) {
        Log out;
        for (const auto& l : logs)
            out.insert(out.end(), l.begin(), l.end());
        return out;
    };
    // The limit for a pause inside an envelope is inclusive: 999 ms keeps the partial bytes, 1,000
    // ms drops them. Time spent in a handler does not count: 1,500 ms there followed by no pause
    // keeps the rest, while another 1,000 ms discards it. After 21 21 the second 21 is not tried
    // as a new start, so that envelope is lost. An oversized length is rejected as soon as its
    // four bytes are read, hence the good envelope directly after FF FF FF FF is found.
    const std::vector<Case> cases {
        {"split over three calls", {{0, slice(good, 0, 2)}, {10, slice(good, 2, 9)}, {10, slice(good, 9, 99)}}, both},
        {"two in one call, in order", {{0, good + other}}, concat({both, bothOther})},
        {"leading garbage skipped", {{0, bytes({0x00, 0x21, 0x01, 0x7F, 0x20}) + good}}, both},
        {"21 21 01 FF loses that envelope", {{0, bytes({0x21}) + good}, {0, other}}, bothOther},
        {"32,767 bytes accepted", {{0, envelope(0x55, largest) + good}}, both},
        {"32,768 bytes discarded, hunting goes on", {{0, envelope(0x55, tooLarge) + good}}, both},
        {"length FF FF FF FF discarded", {{0, bytes({0x21, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) + good}}, both},
        {"pause of 999 ms keeps the partial envelope", {{0, slice(good, 0, 8)}, {999, slice(good, 8, 99)}}, both},
        {"pause of 1,000 ms discards it", {{0, slice(good, 0, 8)}, {1000, slice(good, 8, 99)}, {0, other}}, bothOther},
        {"pause between whole envelopes changes nothing", {{0, good}, {5000, other}}, concat({both, bothOther})},
        {"empty call after a pause still discards", {{0, slice(good, 0, 8)}, {1000, {}}, {0, slice(good, 8, 99)}}, {}},
        // A host that takes long over one envelope while the next one's rest waits in the socket.
        {"a slow handler is no pause", {{0, good + slice(other, 0, 8), 1500}, {0, slice(other, 8, 99)}},
            concat({both, bothOther})},
        {"a pause after a slow handler still counts",
            {{0, good + slice(other, 0, 8), 1500}, {1000, slice(other, 8, 99)}}, both},
        {"bad checksum dropped, next good one dispatched", {{0, envelope(ackId, ack(false, "x"), false) + good}}, both},
        {"empty payload: message with no field set", {{0, envelope(ackId, "")}}, {"ack1 unset", "ack2 unset", "any"}},
        {"throwing handler: the next one still runs", {{0, volume}}, {"vol 0.500000", "any"}},
        {"unregistered id: nobody, any-message handler included", {{0, envelope(0x0BADCAFE, "zz")}}, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConnection connection;
        halvoio::Dispatcher dispatcher(&connection, "2101FF", true, true);
        Log log;
        // Construction order is registration order, and the expected logs depend on it: ack1
        // before ack2, and the any-message recorder after both.
        Recorder<halvoio::Acknowledge> first(connection, log, "ack1");
        Recorder<halvoio::Acknowledge> second(connection, log, "ack2");
        // Registered ahead of the other volume handler, so "vol" is logged only if the exception
        // is contained per handler.
        Recorder<halvoio::Volume> thrower(connection, log, "never", true);
        Recorder<halvoio::Volume> volumeHandler(connection, log, "vol");
        Recorder<halvoio::AnyMessage> any(connection, log, "any");
        std::int64_t now = 1'000'000;
        LoopParser parser(connection, now);
        for (const Step& step : c.steps) {
            now += step.pauseMs;
            parser.handlerMs = step.handlerMs;
            // parse answers true even when it drops bytes or an envelope; discarding is not
            // reported as an error.
            EXPECT_TRUE(parser.parse(step.bytes.data(), static_cast<int>(step.bytes.size())));
        }
        EXPECT_EQ(log, c.expected);
    }
}

// No dispatcher is involved here, so the blocks show the parser's own output: magic and length are
// removed, while id and checksum stay for the receiver. The 18-byte envelope yields 4 + 4 + 3 = 11
// bytes and the empty one 8.
TEST(EnvelopeParser, BlockHandedOnIsIdChecksumAndPayload)
{
    struct Capture : halvoio::HalvoIOEnvelopeParser {
        void onEnvelope(const juce::MemoryBlock& block) override
        {
            // Copies the bytes, as the block is only lent for the duration of the call.
            blocks.emplace_back(static_cast<const std::uint8_t*>(block.getData()),
                static_cast<const std::uint8_t*>(block.getData()) + block.getSize());
        }
        std::vector<std::vector<std::uint8_t>> blocks;
    } parser;
    const auto worked = envelope(0x12345678, "abc");
    const auto empty = envelope(7, "");
    ASSERT_EQ(worked.size(), 18u);
    ASSERT_EQ(empty.size(), 15u);
    parser.parse(worked.data(), static_cast<int>(worked.size()));
    parser.parse(empty.data(), static_cast<int>(empty.size()));
    ASSERT_EQ(parser.blocks.size(), 2u);
    EXPECT_EQ(hex(parser.blocks[0]), "12 34 56 78 00 01 78 62 61 62 63");
    EXPECT_EQ(hex(parser.blocks[1]), "00 00 00 07 00 00 00 00");
}

} // namespace
