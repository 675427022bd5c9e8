// The call handle against the Python endpoint peer: paths, deadlines, fail-fast, streams,
// cancellation, and the texts of failed calls.
#include "endpoint/client/StubHandle.h"
#include "endpoint/client/StreamCancel.h"

#include "EndpointPeerProcess.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

namespace {

namespace ep = kelo::endpoint;
using halvo::test::endpointPath;
using halvo::test::EndpointPeerProcess;
using kelo::client::grpc_exception;
using kelo::client::make_stub;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A stream limit no test here comes near unless it means to.
constexpr auto kStreamLimit = std::chrono::milliseconds(30s);

// The monotonic clock keeps the time bounds below unaffected by a change of the system time during
// a run.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs f and returns the exception it throws (fails the test when it throws none).
template <class F> grpc_exception thrownBy(F&& f)
{
    try {
        f();
    } catch (const grpc_exception& e) {
        // The exception is returned by value, so a test can check code and what() after the call
        // and its handler are over.
        return e;
    }
    // ADD_FAILURE does not end the test, so a value must still be returned. Its code is OK (0), so
    // a caller that goes on to expect 1, 4 or 14 reports a mismatch as well.
    ADD_FAILURE() << "no grpc_exception";
    return grpc_exception(grpc::Status(grpc::StatusCode::OK, ""));
}

TEST(StatusText, NamesAndMessages)
{
    struct Case {
        int code;
        const char* message;
        const char* expect;
    };
    // A message wins over the name: {14, "x"} gives "x", while {4, ""} falls back to the name of
    // code 4. Code 0 and numbers without a name (17, -2, 31) give empty text, but -1 does have an
    // enumerator in gRPC and yields its name.
    const Case cases[] {
        {4, "", "DEADLINE_EXCEEDED"},
        {14, "x", "x"},
        {0, "", ""},
        {17, "", ""},
        {-1, "", "DO_NOT_USE"},
        {1, "", "CANCELLED"},
        {16, "", "UNAUTHENTICATED"},
        {-2, "", ""},
        {31, "", ""},
        {12, "", "UNIMPLEMENTED"},
    };
    for (const auto& c : cases) {
        const grpc::Status status(static_cast<grpc::StatusCode>(c.code), c.message);
        EXPECT_EQ(kelo::client::statusText(status), c.expect) << c.code;
        // The exception must carry the same text as statusText() and the number unchanged, even
        // when no name exists for it. Callers compare e.code with plain integers.
        const grpc_exception e(status);
        EXPECT_STREQ(e.what(), c.expect) << c.code;
        EXPECT_EQ(e.code, c.code);
    }
}

TEST(StubHandleTarget, Ipv6LiteralIsBracketed)
{
    // The last colon separates the port: "::1:50051" is host ::1 and port 50051. A host that still
    // contains colons gets brackets; one already bracketed, an IPv4 address or a plain name passes
    // through unchanged.
    EXPECT_EQ(kelo::client::channelTarget("::1:50051"), "[::1]:50051");
    // The trailing 7000 could be read as one more address group; the rule takes it as the port, so
    // a port must always be given with an IPv6 literal.
    EXPECT_EQ(kelo::client::channelTarget("fe80::2a:1:7000"), "[fe80::2a:1]:7000");
    EXPECT_EQ(kelo::client::channelTarget("[::1]:50051"), "[::1]:50051");
    EXPECT_EQ(kelo::client::channelTarget("192.168.1.20:50051"), "192.168.1.20:50051");
    EXPECT_EQ(kelo::client::channelTarget("host:1"), "host:1");
}

TEST(StubHandleTarget, CallsReachAPeerOnIpv6Loopback)
{
    // Held by pointer so that the peer can be constructed inside the try block and still live for
    // the calls after it.
    std::unique_ptr<EndpointPeerProcess> peer;
    try {
        peer = std::make_unique<EndpointPeerProcess>(
            R"({"methods": {"GetDeviceInfo": {"reply": {"name": "six"}}}})", "::1");
    } catch (const std::exception& e) {
        // A peer that cannot start on ::1 counts as a machine without IPv6, not as a failure.
        // GTEST_SKIP returns from the test, so peer is not null below.
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    // The target goes in without brackets, in the form that channelTarget() has to rewrite.
    const auto handle = make_stub("::1:" + std::to_string(peer->port()), 2000);
    EXPECT_EQ(handle.getDeviceInfo().name(), "six");
}

TEST(StubHandleCalls, RequestsAsFilledAndRepliesAsSent)
{
    // GetFIIRInfo and SetOperationMode are called below without an entry here. The peer has to
    // answer those too, since a failed status would be thrown and end the test.
    EndpointPeerProcess peer(R"({"methods": {
        "GetSpeakerInfo": {"reply": {"name": "Left", "type": "SUBWOOFER_SPEAKER", "key_values": {"a": "b"}}},
        "GetCellInfo": {"reply": {"filter_type": "FIIR_FILTER", "filter_variants": [1, 2]}}}})");
    const auto handle = make_stub(peer.target(), 2000);

    const auto speaker = handle.getSpeakerInfo(5);
    EXPECT_EQ(speaker.name(), "Left");
    EXPECT_EQ(speaker.type(), ep::SUBWOOFER_SPEAKER);
    EXPECT_EQ(speaker.key_values().at("a"), "b");
    handle.getFIIRInfo(-1);
    handle.getSpeakerInfo(); // empty filler: all fields at their defaults
    // A filler receives the request message to set its fields before the call is sent. Both
    // indices are set to 3 here so that two fields show up in the recorded bytes.
    const auto cell = handle.getCellInfo([](ep::CellIndex& c) {
        c.set_input_idx(3);
        c.set_output_idx(3);
    });
    EXPECT_EQ(cell.filter_variants_size(), 2);
    handle.setOperationMode([](ep::OperationMode& m) { m.set_filtering_enabled(true); });

    // The peer records a call at its start and at its end. Taking the end records gives one entry
    // per call, in the order the calls were made, because each one blocks until it is answered.
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& c : peer.calls())
        if (c.phase == "end")
            sent.emplace_back(c.path, c.requestHex);
    // These are protobuf wire bytes. 0805 is field 1 as a varint with value 5, and 08031003 is
    // fields 1 and 2, both 3. The value -1 is sign-extended to 64 bits and takes ten bytes, ff
    // nine times and then 01. Fields at their defaults are not written, so the call without a
    // filler sends an empty request.
    const std::vector<std::pair<std::string, std::string>> expected {
        {endpointPath("GetSpeakerInfo"), "0805"},
        {endpointPath("GetFIIRInfo"), "08ffffffffffffffffff01"},
        {endpointPath("GetSpeakerInfo"), ""},
        {endpointPath("GetCellInfo"), "08031003"},
        {endpointPath("SetOperationMode"), "1801"},
    };
    EXPECT_EQ(sent, expected);
}

TEST(StubHandleCalls, StartStimuliOldIsAUnaryCallOnTheStartStimuliPath)
{
    // The peer answers StartStimuli with exactly one empty message: a unary call reads it as Void.
    EndpointPeerProcess peer(R"({"methods": {"StartStimuli": {"stream": [{}]}}})");
    const auto handle = make_stub(peer.target(), 2000);
    handle.startStimuliOld([](ep::StimuliStart& s) { s.set_start_time(7); });
    const auto calls = peer.calls();
    // One call leaves two records, start at index 0 and end at index 1; the request bytes are
    // checked on the second. The ASSERT guards the indexing.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].path, endpointPath("StartStimuli"));
    EXPECT_EQ(calls[1].requestHex, "0807");
}

TEST(StubHandleCalls, FailedStatusIsThrownWithCodeAndText)
{
    // The first status has no details, so its text falls back to the name of the code; the second
    // has details, which replace the name.
    EndpointPeerProcess peer(R"({"methods": {
        "GetStimuliProgress": {"status": 12},
        "GetCellInfo": {"status": 5, "details": "no such cell"}}})");
    const auto handle = make_stub(peer.target(), 2000);
    const auto probe = thrownBy([&] { handle.getStimuliProgress(); });
    EXPECT_EQ(probe.code, 12);
    EXPECT_STREQ(probe.what(), "UNIMPLEMENTED");
    const auto cell = thrownBy([&] { handle.getCellInfo(); });
    EXPECT_EQ(cell.code, 5);
    EXPECT_STREQ(cell.what(), "no such cell");
}

TEST(StubHandleDeadline, UnaryCallEndsAtTheTimeout)
{
    // The reply is delayed by 5 s, far beyond the 2 s limit, so a call that returns in time can
    // have been ended only by its deadline.
    EndpointPeerProcess peer(R"({"methods": {"GetSpeakerGain": {"delay": 5, "reply": {"gain": -3}}}})");
    const auto handle = make_stub(peer.target(), 2000);
    const auto start = Clock::now();
    const auto e = thrownBy([&] { handle.getSpeakerGain(); });
    const double took = secondsSince(start);
    EXPECT_EQ(e.code, 4);
    // The lower bound shows that the call waited out its full limit and did not fail early for
    // another reason.
    EXPECT_GE(took, 2.0);
    EXPECT_LE(took, 2.5);
    // The start record holds the time left as the peer saw it. It is at most 2.0 s, and a little
    // less because the request needed time to arrive; above 1.5 s it is clearly this handle's
    // limit.
    const auto seen = peer.waitFor(endpointPath("GetSpeakerGain"), "start", std::chrono::seconds(5));
    ASSERT_TRUE(seen && seen->deadlineS);
    EXPECT_GT(*seen->deadlineS, 1.5);
    EXPECT_LE(*seen->deadlineS, 2.0);
}

TEST(StubHandleDeadline, NoTimeoutSendsNoDeadline)
{
    EndpointPeerProcess peer(R"({"methods": {"GetSpeakerGain": {"reply": {"gain": -3}}}})");
    // Zero and negative timeouts both mean no limit. Sent as a real deadline, either would have
    // expired before the call began.
    for (const int timeoutMs : {0, -5}) {
        const auto handle = make_stub(peer.target(), timeoutMs);
        EXPECT_EQ(handle.getSpeakerGain().gain(), -3.0);
    }
    const auto calls = peer.calls();
    // Two calls with a start and an end record each; none of the four may carry a deadline.
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& c : calls)
        EXPECT_FALSE(c.deadlineS.has_value());
}

TEST(StubHandleDeadline, StreamLongerThanTheTimeoutIsNotCut)
{
    // Six messages one second apart take five intervals, about 5 s, which is well over the 2000 ms
    // given to the handle for unary calls.
    EndpointPeerProcess peer(R"({"methods": {"StartStimuli": {"interval": 1.0, "stream":
        [{"progress": 0}, {"progress": 0.2}, {"progress": 0.4}, {"progress": 0.6}, {"progress": 0.8},
         {"progress": 1}]}}})");
    const auto handle = make_stub(peer.target(), 2000);
    std::vector<float> seen;
    const auto start = Clock::now();
    handle.startStimuli(
        {},
        [&](float p) {
            // Returning false lets the stream go on; true would cancel it.
            seen.push_back(p);
            return false;
        },
        kStreamLimit);
    EXPECT_GE(secondsSince(start), 5.0);
    EXPECT_EQ(seen, (std::vector<float> {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
    // The stream carries its own limit, not the one of the unary calls.
    const auto seenStart = peer.waitFor(endpointPath("StartStimuli"), "start", std::chrono::seconds(5));
    ASSERT_TRUE(seenStart && seenStart->deadlineS);
    // The limit is 30 s, less the time the request took to arrive. The lower bound of 25 tells it
    // apart from the 2 s limit of the handle.
    EXPECT_GT(*seenStart->deadlineS, 25.0);
    EXPECT_LE(*seenStart->deadlineS, 30.0);
}

TEST(StubHandleDeadline, SilentStreamEndsAtItsLimit)
{
    // Both ways the device reads a progress stream: through the handle and through a StreamCancel.
    EndpointPeerProcess peer(R"({"methods": {"EndFilterTransfer": {"silent": true}}})");
    // With timeout 0 the handle adds no limit of its own, so the 500 ms passed to each form must
    // be what ends the stream.
    const auto handle = make_stub(peer.target(), 0);
    kelo::client::StreamCancel cancel;
    // std::function gives the two lambdas, which have different types, one type that fits in an
    // array. Both forms must fail with the same code and text.
    const std::function<void()> forms[] {
        [&] { handle.endFilterTransfer({}, {}, 500ms); },
        [&] {
            cancel.readStream<ep::Index>(handle, &ep::EndpointDevice::StubInterface::EndFilterTransfer, {}, {}, 500ms);
        },
    };
    for (const auto& form : forms) {
        const auto start = Clock::now();
        const auto e = thrownBy(form);
        const double took = secondsSince(start);
        EXPECT_EQ(e.code, 4);
        // The text names the limit in seconds, so 500 ms reads as 0.5 s; it replaces the plain
        // name of code 4.
        EXPECT_STREQ(e.what(), "the processor did not end the call within 0.5 s");
        // The bound lies slightly under 0.5 s because the library may report a deadline a moment
        // early.
        EXPECT_GE(took, 0.45);
        EXPECT_LT(took, 3.0);
    }
}

TEST(StubHandleDeadline, OneBudgetLimitsASeriesOfCalls)
{
    EndpointPeerProcess peer(R"({"methods": {"GetSpeakerGain": {"delay": 5, "reply": {"gain": -3}},
        "GetDeviceInfo": {"reply": {"name": "n"}}}})");
    const auto handle = make_stub(peer.target(), 0); // no limit of the calls' own
    // The budget is a point in time, not a duration per call, so calls made one after the other
    // use up the same 700 ms.
    const auto budgetEnd = Clock::now() + 700ms;
    handle.limitCallsUntil(budgetEnd);
    auto start = Clock::now();
    EXPECT_EQ(thrownBy([&] { handle.getSpeakerGain(); }).code, 4);
    EXPECT_GE(secondsSince(start), 0.6);
    // Well below the peer's delay of 5 s, so the call was ended by the budget and not by a reply.
    EXPECT_LT(secondsSince(start), 2.5);
    // Spent (the library may report the deadline a moment early): the next call fails at once,
    // without reaching the processor (which would answer this one at once).
    while (Clock::now() <= budgetEnd)
        std::this_thread::sleep_for(5ms);
    start = Clock::now();
    EXPECT_EQ(thrownBy([&] { handle.getDeviceInfo(); }).code, 4);
    EXPECT_LT(secondsSince(start), 0.5);
    // Counts records of either phase, so a call that had merely started at the peer would already
    // make it non-zero.
    const auto infoCalls = [&] {
        const auto calls = peer.calls();
        return std::count_if(calls.begin(), calls.end(),
            [](const halvo::test::PeerCall& c) { return c.path.ends_with("GetDeviceInfo"); });
    };
    EXPECT_EQ(infoCalls(), 0);
    // Clearing the budget makes the handle usable again; without this the spent budget would fail
    // every later call.
    handle.limitCallsUntil(std::nullopt);
    EXPECT_EQ(handle.getDeviceInfo().name(), "n");
    const auto ends = peer.calls();
    ASSERT_FALSE(ends.empty());
    // The last record is the end of the getDeviceInfo() call just made. It has no deadline because
    // the handle was made with timeout 0 and the budget is gone.
    EXPECT_FALSE(ends.back().deadlineS.has_value());

    // A budget further off than the call's own limit leaves that limit.
    const auto limited = make_stub(peer.target(), 1000);
    limited.limitCallsUntil(Clock::now() + 60s);
    start = Clock::now();
    EXPECT_EQ(thrownBy([&] { limited.getSpeakerGain(); }).code, 4);
    // The call's own limit of 1 s applies, as the earlier of the two ends; the 60 s budget would
    // have let the reply arrive after 5 s.
    EXPECT_LT(secondsSince(start), 2.0);
}

TEST(StubHandleDeadline, CaptureThatFallsSilentEndsAfterItsSilenceLimit)
{
    {
        // Blocks keep coming: the conversation outlives its silence limit many times over.
        EndpointPeerProcess peer(R"({"methods": {"StartStreaming": {"blocks": {"mics": 1, "samples": 4}}}})");
        const auto handle = make_stub(peer.target(), 2000);
        auto call = handle.openStreaming(300ms);
        ep::AudioBuffers block;
        // 1200 ms is four times the silence limit of 300 ms. A limit on the whole conversation
        // would end it after the first quarter, while one that restarts with each block lets it
        // run.
        const auto until = Clock::now() + 1200ms;
        while (Clock::now() < until) {
            // The peer sends one block for each block written, so a write has to come before each
            // read or the read would wait.
            ASSERT_TRUE(call.write(ep::AudioBuffers()));
            ASSERT_TRUE(call.read(&block));
            std::this_thread::sleep_for(20ms);
        }
        // The peer is still waiting for the next block, so the call is cancelled before finish()
        // asks for its status.
        call.cancel();
        EXPECT_EQ(call.finish().error_code(), grpc::StatusCode::CANCELLED);
    }
    EndpointPeerProcess peer(
        R"({"methods": {"StartStreaming": {"replies_then_silent": 2, "blocks": {"mics": 1, "samples": 4}}}})");
    const auto handle = make_stub(peer.target(), 2000);
    auto call = handle.openStreaming(500ms);
    ep::AudioBuffers block;
    int blocks = 0;
    const auto start = Clock::now();
    // The third write gets no answer, so its read waits until the silence limit ends the call and
    // then returns false.
    while (call.write(ep::AudioBuffers()) && call.read(&block))
        ++blocks;
    EXPECT_EQ(blocks, 2);
    EXPECT_GE(secondsSince(start), 0.45);
    EXPECT_LT(secondsSince(start), 3.0);
    const grpc::Status status = call.finish();
    // The status is that of a deadline and not of a cancel, which lets the caller tell silence
    // from a stop it asked for itself.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
    EXPECT_EQ(status.error_message(), "no audio from the processor for 0.5 s");
    const auto end = peer.waitFor(endpointPath("StartStreaming"), "end", std::chrono::seconds(5));
    ASSERT_TRUE(end);
    // The peer must see the call end too; otherwise it would keep the conversation open after the
    // client has given up.
    EXPECT_TRUE(end->cancelled);
}

TEST(StubHandleDeadline, ClosedPortFailsFastWithUnavailable)
{
    // A port that was free a moment ago: bind, read it back, close.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port field is still zero, so the system picks a free port; getsockname() then tells
    // which one.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    // The timeout of 10 s is long on purpose: an answer within 2 s with code 14 must come from the
    // refused connection and not from the deadline.
    const auto handle = make_stub("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), 10000);
    const auto start = Clock::now();
    const auto e = thrownBy([&] { handle.getDeviceInfo(); });
    EXPECT_EQ(e.code, 14);
    EXPECT_LT(secondsSince(start), 2.0);
}

TEST(StubHandleStreams, ProgressIsClampedBeforeTheCallbackSeesIt)
{
    // NaN and Infinity are written as strings because JSON has no number for them. Values below 0
    // and NaN become 0, values above 1 become 1, and 0.25 passes unchanged.
    EndpointPeerProcess peer(R"({"methods": {"EndFilterTransfer": {"stream":
        [{"progress": "NaN"}, {"progress": -0.5}, {"progress": 1.5}, {"progress": "Infinity"},
         {"progress": 0.25, "message": "m"}]}}})");
    const auto handle = make_stub(peer.target(), 2000);
    std::vector<float> values;
    handle.endFilterTransfer([](ep::Index& i) { i.set_i(1); },
        [&](float p) {
            values.push_back(p);
            return false;
        },
        kStreamLimit);
    // NaN is unequal even to itself, so this comparison can hold only if the first value was
    // replaced before the callback saw it.
    EXPECT_EQ(values, (std::vector<float> {0.0f, 0.0f, 1.0f, 1.0f, 0.25f}));
    // The reply form sees the clamped value too, and the message text as sent.
    std::vector<ep::Progress> replies;
    handle.readStream(
        &ep::EndpointDevice::StubInterface::EndFilterTransfer, {},
        [&](const ep::Progress& p) {
            replies.push_back(p);
            return false;
        },
        kStreamLimit);
    ASSERT_EQ(replies.size(), 5u);
    // This is the NaN message again, now read as a whole reply, so the clamped value has to be in
    // the message itself.
    EXPECT_EQ(replies[0].progress(), 0.0f);
    EXPECT_EQ(replies[4].message(), "m");
}

TEST(StubHandleStreams, EmptyStreamAndEmptyCallbackReturnNormally)
{
    // A list gives the answers to successive calls: the first stream ends without a message, the
    // second sends one.
    EndpointPeerProcess peer(R"({"methods": {"StartStimuli": [{"stream": []}, {"stream": [{"progress": 0.5}]}]}})");
    const auto handle = make_stub(peer.target(), 2000);
    int calls = 0;
    // The callback would cancel at its first run, so a normal return also shows that it was not
    // run.
    handle.startStimuli(
        {}, [&](float) { return ++calls > 0; }, kStreamLimit);
    EXPECT_EQ(calls, 0);
    // This stream does carry a message, so an empty std::function has to be passed over; calling
    // it would throw.
    handle.startStimuli({}, {}, kStreamLimit);
}

TEST(StubHandleCancel, CallbackAnsweringTrueCancelsTheStream)
{
    // After its three messages the peer keeps the stream open without a word, so the stream does
    // not end by itself.
    EndpointPeerProcess peer(R"({"methods": {"StartStimuli": {"interval": 0.05, "silent_after": true,
        "stream": [{"progress": 0.1}, {"progress": 0.2}, {"progress": 0.3}]}}})");
    const auto handle = make_stub(peer.target(), 2000);
    int calls = 0;
    const auto e = thrownBy([&] {
        handle.startStimuli(
            {}, [&](float) { return ++calls == 1; }, kStreamLimit);
    });
    EXPECT_EQ(e.code, 1);
    EXPECT_STREQ(e.what(), "CANCELLED");
    // Two more messages were on their way, but after the answer true the callback must not run
    // again.
    EXPECT_EQ(calls, 1);
    const auto end = peer.waitFor(endpointPath("StartStimuli"), "end", std::chrono::seconds(5));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->cancelled);
}

TEST(StubHandleCancel, CancelFromAnotherThreadEndsASilentStream)
{
    EndpointPeerProcess peer(R"({"methods": {"EndFilterTransfer": {"silent": true}}})");
    const auto handle = make_stub(peer.target(), 2000);
    // startStimuli and endFilterTransfer block until their stream ends, so the read needs its own
    // thread. The future of std::async waits for that thread when destroyed, so a failed ASSERT
    // below may hold the test until the stream limit.
    auto reader = std::async(std::launch::async, [&] {
        return thrownBy([&] { handle.endFilterTransfer([](ep::Index& i) { i.set_i(1); }, {}, kStreamLimit); });
    });
    // Cancelling before the call has begun could find no stream to end, so the test first waits
    // until the peer has seen it.
    ASSERT_TRUE(peer.waitFor(endpointPath("EndFilterTransfer"), "start", std::chrono::seconds(10)));
    const auto start = Clock::now();
    handle.cancelStreams();
    // One second is far below the 30 s stream limit, so the end comes from the cancel; code 1
    // below confirms it.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(reader.get().code, 1);
    const auto end = peer.waitFor(endpointPath("EndFilterTransfer"), "end", std::chrono::seconds(5));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->cancelled);
}

TEST(StubHandleCancel, CaptureStreamEndsOnCancelFromAnotherThread)
{
    EndpointPeerProcess peer(R"({"methods": {"StartStreaming": {"blocks": {"mics": 2, "samples": 4}}}})");
    const auto handle = make_stub(peer.target(), 2000);
    auto call = handle.openStreaming(kStreamLimit);
    ep::AudioBuffers block;
    ASSERT_TRUE(call.write(ep::AudioBuffers()));
    ASSERT_TRUE(call.read(&block));
    EXPECT_EQ(block.buffers_size(), 2);
    EXPECT_EQ(block.buffers(1).samples_size(), 4);
    // The peer now stays silent until we write; a read waits until another thread cancels.
    auto reader = std::async(std::launch::async, [&] { return call.read(&block); });
    // Still waiting after 50 ms shows that the read is really blocked when the cancel arrives.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    handle.cancelStreams();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    // The result is taken before finish(), so the reading thread is done with both call and block
    // by then.
    EXPECT_FALSE(reader.get());
    EXPECT_EQ(call.finish().error_code(), grpc::StatusCode::CANCELLED);
}

} // namespace
