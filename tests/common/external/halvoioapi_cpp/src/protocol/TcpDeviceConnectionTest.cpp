// TCP device connections against the processor emulator (tools/halvoio_processor) on loopback.

#include "halvoioapi/TcpDeviceConnection.h"
#include "IpcTestSupport.h"
#include "ProtocolTestSupport.h"
#include "TestSupport.h"
#include "halvoioapi/HalvoIOReports.h"
#include "utils/Log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using halvo::ipc::test::PeerProcess;
using halvo::ipc::test::waitUntil;

// The tests below check values that come from this scenario. The message limit of 2048 becomes the
// dispatcher's limit, the Sub channel at index 5 yields "IDX05", and the response with nonzero
// taps at 0, 2 and 4 shapes the measured samples. Changing the latency, the packet size or the
// sweep length also changes the packet count expected by the measurement test.
const char* scenarioJson = R"({
  "protocolInfo": "versionInfo: 8 messageLimit: 2048",
  "unit": "manufacturer: 'Maker' name: 'Model' capabilities: 15 maxChannelAttenuation_dB: 20 devices { name: 'Main' configurations { sampleRates: 48000 channels: 0 channels: 1 } filterSlots { isOccupied: false } outputChannels { name: 'L' type: Type_kLarge channelIndex: 0 } outputChannels { name: 'Sub' type: Type_kSubWoofer channelIndex: 5 } }",
  "topologyInfo": "topologies { name: 'FIR' sampleRate: 48000 information: 'NbrOfFIRTaps=1024' }",
  "stimulusInfo": "stimulusLatencyMilliseconds: 20 stimulusInformation { stimulus: Stimulus_kSineLogSweep sampleRate: 48000 information: 'fStart=20;fStop=20000;length=4800;a=1;b=2' }",
  "roomImpulseResponse": [1.0, 0.0, 0.5, 0.0, -0.25],
  "latencySamples": 960,
  "packetSamples": 480
})";

/** Keeps every message of T that arrives. */
template <typename T> class Collector : public halvoio::TypedMessageHandler<T> {
public:
    // Registration happens on construction, so a collector has to exist before the request whose
    // answer it should catch; messages delivered earlier are not kept.
    explicit Collector(halvo::ipc::Connection& c) : halvoio::TypedMessageHandler<T>(c) { this->registerHandler(); }
    // Unregistering here, not in the base class, ends delivery while the mutex and the vector
    // still exist: members are destroyed before a base destructor runs.
    ~Collector() override { this->unregister(); }
    void handleEvent(const T& m) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        messages.push_back(m);
    }
    std::size_t count()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return messages.size();
    }
    // Returns a copy made under the lock, because a reference into the vector could dangle once a
    // later message makes it grow. An index past the end throws std::out_of_range.
    T at(std::size_t i)
    {
        const std::lock_guard<std::mutex> guard(lock);
        return messages.at(i);
    }

private:
    std::mutex lock;
    std::vector<T> messages;
};

// The vector has no lock, so the tests read it after the connect calls that log have returned. For
// records written by another thread while the test polls, CountingSink further down is used.
class CollectingSink : public halvo::log::Logger {
public:
    void write(const halvo::log::Record& record) override { lines.push_back(record.message); }
    std::vector<std::string> lines;
};

// Gives each test its own emulator process, scenario file and port, so faults armed in one test
// cannot reach the next. The directory is declared before the process and is therefore destroyed
// after it.
class Emulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scenario and the block directory have to exist before the process starts, since
        // their paths are passed on its command line.
        halvo::test::writeFile(dir / "scenario.json", scenarioJson);
        std::filesystem::create_directories(dir / "blocks");
        peer = std::make_unique<PeerProcess>(std::vector<std::string> {HALVOIO_PYTHON, HALVOIO_EMULATOR, "--proto",
            HALVOIO_PROTO_DIR "/halvoio.proto", "--scenario", (dir / "scenario.json").string(), "--record-dir",
            (dir / "blocks").string(), "--max-seconds", "60"});
        port = peer->tcpPort();
        ASSERT_GT(port, 0);
    }

    /** Connects through the registry and wraps the connection like the device plug-in does. */
    std::unique_ptr<halvoio::Dispatcher> connect()
    {
        // The scheme is written in lower case here while the remote host is expected in upper case
        // below, so this also checks that the registry accepts "tcp" and reports "TCP".
        const juce::String url = "tcp:127.0.0.1:" + juce::String(port);
        halvo::ipc::Connection* connection = halvoio::DeviceManagerRegistry::instance().connect(url);
        // gtest's ASSERT macros need a void function, so failure is passed on as null and the
        // calling test stops with its own ASSERT_NE.
        if (connection == nullptr)
            return nullptr;
        EXPECT_EQ(connection->getRemoteHost(), "TCP:127.0.0.1:" + juce::String(port));
        // The dispatcher takes over the raw pointer: nothing here deletes the connection, and it
        // goes when the dispatcher is destroyed.
        auto dispatcher = std::make_unique<halvoio::Dispatcher>(connection, "2101FF", true);
        dispatcher->setMessageLimit(halvoio::defaultMessageLimit);
        // Waits until the emulator has seen the connection too, so that commands a test sends to
        // it next act on an established link.
        EXPECT_TRUE(peer->waitFor("connected", 5000).has_value());
        return dispatcher;
    }

    // Device index 0 is the one device in the scenario, "Main".
    static halvoio::Request request(halvoio::Request::RequestType type)
    {
        halvoio::Request r;
        r.set_requesttype(type);
        r.set_deviceindex(0);
        return r;
    }

    halvo::test::TempDir dir;
    std::unique_ptr<PeerProcess> peer;
    int port = 0;
};

// Follows the order a client needs: protocol information first, then the limit it announces, then
// the three larger descriptions. The helper functions are checked on what really arrived, not on
// hand-built messages.
TEST_F(Emulator, ConnectionSequenceOverTheRegistry)
{
    auto dispatcher = connect();
    ASSERT_NE(dispatcher, nullptr);
    auto& connection = *dispatcher->getConnection();
    // The collectors are in place before the first send, so no answer can slip past. Being
    // declared after the dispatcher, they are destroyed before it and unregister from a connection
    // that still exists.
    Collector<halvoio::ProtocolInfo> info(connection);
    Collector<halvoio::Unit> unit(connection);
    Collector<halvoio::TopologyInfo> topologies(connection);
    Collector<halvoio::StimulusInfo> stimuli(connection);

    // A send answers 0 when the message went out, -1 when the connection is gone, and a positive
    // number when the message is over the limit, as the download test below uses it.
    ASSERT_EQ(dispatcher->send(request(halvoio::Request::RequestType_kGetProtocolInfo)), 0);
    ASSERT_TRUE(waitUntil([&] { return info.count() == 1; }, 5000));
    dispatcher->setMessageLimit(halvoio::messageLimitFrom(info.at(0)));
    EXPECT_EQ(dispatcher->getMessageLimit(), 2048);
    // The three requests go out back to back and their answers are awaited together, so the test
    // does not depend on the order in which the answers come.
    for (auto type : {halvoio::Request::RequestType_kGetUnit, halvoio::Request::RequestType_kGetTopologyInfo,
             halvoio::Request::RequestType_kGetStimulusInfo})
        ASSERT_EQ(dispatcher->send(request(type)), 0);
    ASSERT_TRUE(waitUntil([&] { return unit.count() == 1 && topologies.count() == 1 && stimuli.count() == 1; }, 5000));
    EXPECT_EQ(halvoio::deviceDescription(unit.at(0), "x"), "Maker|Model|Main");
    EXPECT_EQ(halvoio::checkReportsUsable(unit.at(0), stimuli.at(0)), "");
    // The 1 is the position in the list of output channels, not the channel index: entry 1 is
    // "Sub", whose channelIndex of 5 is what appears as IDX05.
    EXPECT_EQ(halvoio::channelText(unit.at(0), 1).information, "Sub#SUB#IDX05");
    EXPECT_EQ(halvoio::topologyInformation(topologies.at(0), "FIR", 48000).information, "NbrOfFIRTaps=1024");
    EXPECT_TRUE(peer->waitFor("recv Request requestType: RequestType_kGetStimulusInfo", 5000).has_value());
}

// Envelopes may be split at any byte when the peer writes in fragments, so the reader has to join
// partial frames. Number and payload both depend on i, which makes a lost, repeated or reordered
// packet visible: packet 7 carries 0.5 and -7.
TEST_F(Emulator, EnvelopesWrittenInRandomFragmentsAllArrive)
{
    auto dispatcher = connect();
    ASSERT_NE(dispatcher, nullptr);
    Collector<halvoio::AudioData> audio(*dispatcher->getConnection());
    peer->send("fragments 1");
    constexpr int packets = 40;
    for (int i = 0; i < packets; ++i)
        peer->send("send AudioData packetNumber: " + std::to_string(i) + " data: 0.5 data: -" + std::to_string(i));
    ASSERT_TRUE(waitUntil([&] { return audio.count() == packets; }, 10000)) << audio.count();
    for (int i = 0; i < packets; ++i) {
        EXPECT_EQ(audio.at(std::size_t(i)).packetnumber(), std::uint32_t(i));
        // The size is asserted before the second value is read, as indexing a repeated field past
        // its end is not a recoverable test failure.
        ASSERT_EQ(audio.at(std::size_t(i)).data_size(), 2);
        EXPECT_EQ(audio.at(std::size_t(i)).data(1), -float(i));
    }
}

// Covers four ways to get null from the registry: a refused port, a missing address, a missing
// port and an unknown scheme. The first three must leave exactly one log line apiece.
TEST_F(Emulator, FailedConnectionsAreLoggedAndAnswerNull)
{
    // A port that was just free: bound, then closed again.
    juce::StreamingSocket probe;
    ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
    // The number has to be read while the socket is still bound; after the close there is no port
    // left to ask for.
    const int closedPort = probe.getBoundPort();
    probe.close();

    CollectingSink sink;
    auto& registry = halvoio::DeviceManagerRegistry::instance();
    const juce::String closed = "127.0.0.1:" + juce::String(closedPort);
    EXPECT_EQ(registry.connect("TCP:" + closed), nullptr);
    EXPECT_EQ(registry.connect("TCP"), nullptr);
    EXPECT_EQ(registry.connect("TCP:127.0.0.1"), nullptr);
    // The lines are copied before the next call so that the size comparison shows whether that
    // call logged anything. It uses the emulator's live port, so its null comes from the scheme
    // and not from a dead address.
    const auto logged = sink.lines;
    EXPECT_EQ(registry.connect("UDP:127.0.0.1:" + juce::String(port)), nullptr); // unknown scheme: no log
    EXPECT_EQ(sink.lines.size(), logged.size());
    // The address is logged without its scheme, and a bare "TCP" leaves it empty, which is why the
    // second text ends in a space.
    const std::vector<std::string> expected {"HalvoIO: Failed to connect to " + closed.toStdString(),
        "HalvoIO: Failed to connect to ", "HalvoIO: Failed to connect to 127.0.0.1"};
    EXPECT_EQ(logged, expected);
}

/** Sends a command and answers the Acknowledge that came for it (nothing within waitMs). */
std::optional<halvoio::Acknowledge> command(halvoio::Dispatcher& dispatcher, const halvoio::Volume& volume, int waitMs)
{
    // A collector made for this call starts empty, so acknowledgements collected for earlier
    // commands are not counted. It is registered before the send because the answer may come at
    // once.
    Collector<halvoio::Acknowledge> acks(*dispatcher.getConnection());
    // A failed send gives the same empty result as silence, so a caller cannot tell the two apart
    // from the return value.
    if (dispatcher.send(volume) != 0)
        return std::nullopt;
    if (!waitUntil([&] { return acks.count() > 0; }, waitMs))
        return std::nullopt;
    return acks.at(0);
}

// Runs through three kinds of trouble on one connection: damaged frames, unusual answers and
// finally a closing peer. Each stage relies on the connection having survived the one before, so
// the close has to stay last.
TEST_F(Emulator, FaultCommandsLeaveTheReaderAliveOrCleanlyEnded)
{
    auto dispatcher = connect();
    ASSERT_NE(dispatcher, nullptr);
    halvoio::Volume volume;
    volume.set_deviceindex(0);
    volume.set_volume(halvoio::volumeToDevice(0.5f));

    // Frame faults: afterwards the reader still delivers envelopes.
    for (const char* fault : {"truncated", "badsum", "overlong", "raw 2101FFFFFFFFFF", "stall 300"}) {
        // Adds the fault's name to any failure inside the loop, which would otherwise look the
        // same for all five.
        SCOPED_TRACE(fault);
        // A new collector per fault restarts the count at zero, so Pongs gathered for one fault
        // cannot satisfy the check of the next.
        Collector<halvoio::Pong> pongs(*dispatcher->getConnection());
        peer->send(fault);
        // The emulator confirms the command first; the AudioData sent afterwards is then the frame
        // that meets the fault.
        ASSERT_TRUE(peer->waitFor("done", 5000).has_value());
        // The AudioData takes the fault; a cut-short one eats the first Pong, the others arrive.
        peer->send("send AudioData packetNumber: 1 data: 1 data: 2 data: 3");
        for (int i = 0; i < 4; ++i)
            peer->send("send Pong");
        // Two of the four Pongs are enough, because how many are swallowed depends on the fault.
        // What matters is that the reader has found the start of a frame again.
        EXPECT_TRUE(waitUntil([&] { return pongs.count() >= 2; }, 5000)) << pongs.count();
    }

    // Answer faults.
    peer->send("noack 1");
    ASSERT_TRUE(peer->waitFor("done noack", 5000).has_value());
    // Silence can be shown only by waiting the time out in full, hence the short 500 ms. The later
    // calls allow 5,000 ms but return as soon as the answer is there.
    EXPECT_FALSE(command(*dispatcher, volume, 500).has_value());
    peer->send("reject no volume here");
    ASSERT_TRUE(peer->waitFor("done reject", 5000).has_value());
    auto rejected = command(*dispatcher, volume, 5000);
    // A rejection is still an Acknowledge: it arrives, with ok false and the peer's text, unlike
    // the missing answer above.
    ASSERT_TRUE(rejected.has_value());
    EXPECT_FALSE(rejected->ok());
    EXPECT_EQ(rejected->errormessage(), "no volume here");
    peer->send("lateack 200");
    ASSERT_TRUE(peer->waitFor("done lateack", 5000).has_value());
    auto late = command(*dispatcher, volume, 5000);
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(late->ok());

    // The peer goes: the reader ends without a signal, later sends fail, teardown is prompt.
    peer->send("close");
    ASSERT_TRUE(peer->waitFor("closed", 5000).has_value());
    // Polled because TCP may accept a write after the peer has closed; the error shows up on a
    // later one. A single send could still return 0.
    EXPECT_TRUE(waitUntil([&] { return dispatcher->send(volume) == -1; }, 5000));
    dispatcher.reset();
}

// The first chunk is acknowledged, the second goes out but the peer closes instead of answering. A
// return of 0 from send therefore says that the bytes left, not that they were processed.
TEST_F(Emulator, DisconnectAfterChunksEndsTheDownloadCleanly)
{
    auto dispatcher = connect();
    ASSERT_NE(dispatcher, nullptr);
    Collector<halvoio::Acknowledge> acks(*dispatcher->getConnection());
    peer->send("disconnect-after 1");
    ASSERT_TRUE(peer->waitFor("done", 5000).has_value());
    halvoio::FilterDataChunk chunk;
    chunk.set_deviceindex(0);
    chunk.set_slotindex(0);
    chunk.set_dataoffset(0);
    chunk.add_data("abcd");
    EXPECT_EQ(dispatcher->send(chunk), 0);
    ASSERT_TRUE(waitUntil([&] { return acks.count() == 1; }, 5000));
    EXPECT_EQ(dispatcher->send(chunk), 0);
    ASSERT_TRUE(peer->waitFor("closed", 5000).has_value());
    EXPECT_TRUE(waitUntil([&] { return dispatcher->send(chunk) == -1; }, 5000));
    // Checked once the connection is known to be down, when no further answer can come: neither
    // the unanswered chunk nor the repeated sends above produced an acknowledgement.
    EXPECT_EQ(acks.count(), 1u);
}

// Drives a whole download and then a measurement over one connection. The acknowledgements are
// counted across both halves, so each step waits for a running total and a new step has to raise
// expectedAcks.
TEST_F(Emulator, DownloadIsReassembledAndMeasurementStreamsTheRoomResponse)
{
    auto dispatcher = connect();
    ASSERT_NE(dispatcher, nullptr);
    auto& connection = *dispatcher->getConnection();
    Collector<halvoio::Acknowledge> acks(connection);
    Collector<halvoio::StimulusInfo> stimuli(connection);
    Collector<halvoio::AudioData> audio(connection);
    dispatcher->setMessageLimit(halvoio::defaultMessageLimit);
    // Waits for at least n acknowledgements since the start of the test, not for n new ones.
    const auto acked = [&](std::size_t n) { return waitUntil([&] { return acks.count() >= n; }, 5000); };

    // A download of one 2,000-byte block, chunked by the rules under the 460-byte limit.
    std::string blob(2000, '\0');
    // Byte i is (7i + 3) mod 256, so 3, 10, 17 and so on, repeating every 256 bytes. Two different
    // multiples of 100 below 2,000 never differ by a multiple of 256, so swapped chunks would
    // change the block.
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    halvoio::LoadFilter load;
    load.set_deviceindex(0);
    load.set_slotindex(0);
    // The full name has 38 characters; the emulator is expected to report the first 32, ending in
    // "two o".
    load.mutable_filter()->set_name(
        halvoio::filterSetNameForDevice("Living room, evening, seat two of four").toStdString());
    load.mutable_filter()->set_noofchannels(0);
    load.mutable_filter()->set_totalnoofbytes(2000);
    ASSERT_EQ(dispatcher->send(load), 0);
    ASSERT_TRUE(acked(1));
    halvoio::FilterData data;
    data.set_deviceindex(0);
    data.set_slotindex(0);
    data.set_samplerate(48000);
    data.add_channelindices(0);
    data.set_sizebytes(2000);
    ASSERT_EQ(dispatcher->send(data), 0);
    ASSERT_TRUE(acked(2));
    std::int64_t chunkSize = halvoio::initialChunkSize(blob.size());
    std::size_t expectedAcks = 2;
    // The header has no increment because the offset moves on only after a chunk is acknowledged.
    // At 100 bytes this makes 20 chunks at offsets 0 to 1900 and brings the total to 22
    // acknowledgements.
    for (std::size_t offset = 0; offset < blob.size();) {
        // The last chunk takes what remains. With a size of 300, for example, the seventh would
        // start at 1800 and carry 200 bytes.
        const std::size_t n = std::min<std::size_t>(std::size_t(chunkSize), blob.size() - offset);
        halvoio::FilterDataChunk chunk;
        chunk.set_deviceindex(0);
        chunk.set_slotindex(0);
        chunk.set_dataoffset(static_cast<std::uint32_t>(offset));
        chunk.add_data(blob.substr(offset, n));
        const std::int32_t result = dispatcher->send(chunk);
        ASSERT_GE(result, 0);
        // A positive result means that the chunk was too large for the limit. The size shrinks by
        // what the result calls for, and the same offset is tried again.
        if (result > 0) {
            chunkSize = halvoio::shrinkChunkSize(chunkSize, result);
            // Without this check a size that reached zero would repeat the same offset for ever.
            ASSERT_GT(chunkSize, 0);
            continue;
        }
        // One chunk is outstanding at a time: the next is built after this one's answer, the first
        // of them being acknowledgement 3.
        ASSERT_TRUE(acked(++expectedAcks));
        offset += n;
    }
    EXPECT_EQ(chunkSize, 100); // 2,000 / 20 = 100 fits the limit unshrunk
    const auto line = peer->waitFor("block ", 5000);
    ASSERT_TRUE(line.has_value());
    // Eight hexadecimal digits and the terminating null.
    char crcText[9];
    std::snprintf(crcText, sizeof(crcText), "%08lX",
        crc32(0, reinterpret_cast<const Bytef*>(blob.data()), static_cast<uInt>(blob.size())));
    EXPECT_NE(line->find("slot=0 name=Living room, evening, seat two o rate=48000 size=2000"), std::string::npos)
        << *line;
    EXPECT_NE(line->find(std::string("crc=") + crcText), std::string::npos) << *line;
    // The checksum above covers what the emulator reported; this compares the stored bytes
    // themselves.
    EXPECT_EQ(halvo::test::readFile(dir / "blocks" / "block_1.bin"), blob);

    // Measurement: the sweep of 4,800 samples through a 5-tap room, 960 samples late.
    ASSERT_EQ(dispatcher->send(request(halvoio::Request::RequestType_kGetStimulusInfo)), 0);
    ASSERT_TRUE(waitUntil([&] { return stimuli.count() == 1; }, 5000));
    halvoio::OperationModeInfo mode;
    mode.set_mode(halvoio::OperationMode_kMeasurement);
    mode.set_samplerate(48000);
    ASSERT_EQ(dispatcher->send(mode), 0);
    ASSERT_TRUE(acked(++expectedAcks));
    halvoio::StartStimulus start;
    start.set_deviceindex(0);
    start.set_stimulustype(halvoio::Stimulus_kSineLogSweep);
    start.set_samplerate(48000);
    start.add_channels(0);
    ASSERT_EQ(dispatcher->send(start), 0);
    ASSERT_TRUE(peer->waitFor("audio ", 10000).has_value());
    // Latency, sweep and the tail of a 5-tap response, which is 5 - 1 = 4 samples: 5,764 in all.
    const std::size_t total = 960 + 4800 + 4;
    std::vector<float> samples;
    // Rounded up to whole packets: (5764 + 479) / 480 = 13. Twelve full packets hold 5,760 samples
    // and the last one holds the remaining 4.
    ASSERT_TRUE(waitUntil([&] { return audio.count() == (total + 479) / 480; }, 10000)) << audio.count();
    for (std::size_t i = 0; i < audio.count(); ++i) {
        const halvoio::AudioData packet = audio.at(i);
        // Samples are joined in order of arrival, so the numbers must run from 0 without a gap for
        // the positions checked below to mean anything.
        EXPECT_EQ(packet.packetnumber(), i);
        samples.insert(samples.end(), packet.data().begin(), packet.data().end());
    }
    ASSERT_EQ(samples.size(), total);
    for (std::size_t i = 0; i < 960; ++i)
        ASSERT_EQ(samples[i], 0.0f) << i;
    // y[n] = x[n] + 0.5 x[n-2] - 0.25 x[n-4]: the sweep starts at sin(0) = 0, so the first
    // nonzero sample is x[1], and the tail ends with -0.25 x[4799].
    EXPECT_EQ(samples[960], 0.0f);
    EXPECT_NE(samples[961], 0.0f);
    EXPECT_NE(samples[total - 1], 0.0f);
}

} // namespace

namespace {

TEST(TcpDeviceKeepAlive, AKeepAliveWhosePingWaitsForAPeerThatDoesNotReadEndsWithItsConnection)
{
    // The peer stops reading and what was sent before fills the socket's buffer: the Ping, due
    // 5 s after the start, waits for room. The keep-alive's destructor waited for its thread for
    // ever (and the Ping's send in the socket for ever too).
    halvo::ipc::test::DeafPeer peer;
    // The registry answers the base type, while the test needs the TCP class to reach its plain
    // send. A failed connect and a wrong type both end as null here.
    auto* connection = dynamic_cast<halvoio::TcpDeviceConnection*>(
        halvoio::DeviceManagerRegistry::instance().connect("TCP:127.0.0.1:" + juce::String(peer.port())));
    ASSERT_NE(connection, nullptr);
    auto dispatcher = std::make_unique<halvoio::Dispatcher>(connection, "2101FF", false);
    // The callback refers to this counter, which is declared after the dispatcher and would go
    // first at the end of the scope. The explicit reset below ends the keep-alive while the
    // counter still exists.
    std::atomic<int> lost {0};
    halvoio::DeviceManagerRegistry::instance().startKeepAlive(*dispatcher, [&] { ++lost; });
    // 64 MiB, meant to exceed what the socket buffers on both sides take in, so that the send gets
    // stuck with the buffer full.
    const std::string big(64 << 20, 'x');
    std::atomic<int> filled {0};
    // The plain transport's send, which leaves the socket open when it gives up.
    std::thread filler([&] { filled = connection->halvo::ipc::TcpConnection::sendRaw(big.data(), int(big.size())); });
    filler.join(); // the peer took nothing for 5 s
    EXPECT_EQ(filled.load(), -1);
    // The filler has already used up the 5 s until the Ping; the fifth of an interval gives the
    // keep-alive's thread time to get into its send.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(halvoio::PingHandler::intervalMs / 5)); // the Ping is due now and waits for room
    const auto begin = std::chrono::steady_clock::now();
    dispatcher.reset(); // with its connection and keep-alive
    // The bound is generous, since the alternative it guards against is a wait without end.
    EXPECT_LT(halvo::ipc::test::elapsedMs(begin), 3000.0);
}

TEST(TcpDeviceHandshake, APeerThatNeverAnswersFailsWithinTheConnectTimeout)
{
    // Inside a namespace of this test, with only loopback: a listener that never accepts and
    // whose accept queue is full drops every further SYN, so the handshake never completes.
    halvo::ipc::test::Namespace alone("h", "hv38");
    if (!alone.created)
        GTEST_SKIP() << "network namespaces cannot be created here (ip netns add failed; root is needed)";
    alone.run([] {
        juce::StreamingSocket listener;
        ASSERT_TRUE(listener.createListener(0, "127.0.0.1"));
        const int port = listener.getBoundPort();
        // Calling listen again on a listening socket changes its backlog. Linux admits one
        // connection more than the number given, so 0 leaves room for one.
        ASSERT_EQ(::listen(listener.getRawSocketHandle(), 0), 0); // queue of one
        std::vector<std::unique_ptr<juce::StreamingSocket>> fillers;
        // The first filler takes the single place and the second makes sure that the queue is
        // full. Their results are ignored, as the second may well time out, and the vector keeps
        // both open during the timed attempt.
        for (int i = 0; i < 2; ++i) {
            fillers.push_back(std::make_unique<juce::StreamingSocket>());
            fillers.back()->connect("127.0.0.1", port, 200);
        }
        CollectingSink sink;
        const auto start = std::chrono::steady_clock::now();
        const juce::String address = "127.0.0.1:" + juce::String(port);
        halvo::ipc::Connection* c = halvoio::DeviceManagerRegistry::instance().connect("TCP:" + address);
        const double ms = halvo::ipc::test::elapsedMs(start);
        EXPECT_EQ(c, nullptr);
        // Null when the test passes, and deleting null does nothing; it matters when the
        // expectation above failed and a connection came back.
        delete c;
        // The lower bound shows that the attempt really waited. A refused port on loopback would
        // answer at once and pass the null check just the same.
        EXPECT_GE(ms, 1900.0);
        EXPECT_LT(ms, 3000.0);
        EXPECT_EQ(sink.lines, std::vector<std::string> {"HalvoIO: Failed to connect to " + address.toStdString()});
    });
}

} // namespace

namespace {

/** Counts the log records that contain a text; safe to read while another thread logs. */
class CountingSink : public halvo::log::Logger {
public:
    explicit CountingSink(std::string text_) : text(std::move(text_)) { }
    // May run on any logging thread: the text never changes after construction and the counter is
    // atomic, so no lock is needed.
    void write(const halvo::log::Record& record) override
    {
        if (record.message.find(text) != std::string::npos)
            ++count;
    }
    std::atomic<int> count {0};

private:
    const std::string text;
};

/**
 * A device connection to a loopback peer, its disconnect bound 100 ms, whose reader is held in
 * the first envelope's handler until release; the handler then answers through the connection.
 */
class HeldReader : public ::testing::Test {
protected:
    static constexpr int boundMs = 100;

    // When this returns, the reader thread is inside the callback and stays there, so a test can
    // start from a known state. The callback is set before connecting so that the first envelope
    // cannot arrive without it.
    void SetUp() override
    {
        ASSERT_TRUE(listener.createListener(0, "127.0.0.1"));
        port = listener.getBoundPort();
        connection = std::make_unique<halvoio::TcpDeviceConnection>("127.0.0.1:" + juce::String(port));
        connection->setReaderStopMs(boundMs);
        // The callback uses this plain pointer because unique_ptr::reset clears its own pointer
        // before it deletes the object. In the destructor test, going through the member would
        // give the handler null while the connection is still there.
        halvoio::TcpDeviceConnection* live = connection.get();
        connection->setRawMessageCallback([this, live](const juce::MemoryBlock&) {
            // The first envelope alone is held; later ones are just counted, which is how the
            // reconnect test sees that reading works again.
            if (calls++ > 0)
                return;
            entered.signal();
            // The limit of 20 s keeps a test that never signals from blocking the reader for ever.
            release.wait(20000);
            const auto answer = halvoio::test::envelope(7, "late");
            replied = live->sendRaw(answer.data(), int(answer.size()));
            done.signal();
        });
        ASSERT_TRUE(connection->connect("127.0.0.1", port, 2000));
        // The connect above completes from the listener's queue before anyone accepts, which lets
        // one thread do both in turn.
        peer.reset(listener.waitForNextConnection());
        ASSERT_NE(peer, nullptr);
        // Two envelopes in one write: the parser goes on to the second once the handler returns.
        auto bytes = halvoio::test::envelope(7, "first");
        const auto second = halvoio::test::envelope(7, "second");
        bytes.insert(bytes.end(), second.begin(), second.end());
        ASSERT_EQ(peer->write(bytes.data(), int(bytes.size())), int(bytes.size()));
        ASSERT_TRUE(entered.wait(10000));
    }

    // Frees the handler when a test stopped early, since destroying the connection waits for it. A
    // second signal after the test's own does no harm.
    void TearDown() override { release.signal(); }

    juce::StreamingSocket listener;
    int port = 0;
    std::unique_ptr<juce::StreamingSocket> peer;
    std::unique_ptr<halvoio::TcpDeviceConnection> connection;
    std::atomic<int> calls {0};
    // Starts at -2 so that a handler that never replied cannot be mistaken for one whose send
    // failed with -1.
    std::atomic<int> replied {-2};
    // These events reset themselves: a successful wait consumes the signal.
    juce::WaitableEvent entered, release, done;
};

TEST_F(HeldReader, DisconnectKeepsItsBoundAndTheLateHandlerAnswersThroughTheLiveConnection)
{
    const auto begin = std::chrono::steady_clock::now();
    connection->disconnect();
    // Staying under the constant shows that the 100 ms set by the fixture took effect; the reader
    // is still held, so disconnect had to give up waiting for it.
    EXPECT_LT(halvo::ipc::test::elapsedMs(begin), double(halvo::ipc::TcpConnection::readerStopMs));
    EXPECT_FALSE(connection->isConnected());

    // The held reader still owns the closed socket: a new one is refused and never dialled.
    EXPECT_FALSE(connection->connect("127.0.0.1", port, 2000));
    // A listening socket becomes readable when a connection is waiting to be accepted. A poll with
    // no timeout that finds nothing therefore proves that no connection attempt got through.
    pollfd pending {listener.getRawSocketHandle(), POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0);

    release.signal();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(replied.load(), -1); // the socket is closed; the connection itself is intact

    // Once the handler has returned the reader ends, and the connection connects and reads again.
    const int before = calls.load();
    // Repeated because the handler signals just before it returns, and until the reader has really
    // ended a connect is still refused.
    ASSERT_TRUE(waitUntil([&] { return connection->connect("127.0.0.1", port, 2000); }, 10000));
    std::unique_ptr<juce::StreamingSocket> again(listener.waitForNextConnection());
    ASSERT_NE(again, nullptr);
    const auto bytes = halvoio::test::envelope(7, "again");
    ASSERT_EQ(again->write(bytes.data(), int(bytes.size())), int(bytes.size()));
    EXPECT_TRUE(waitUntil([&] { return calls.load() > before; }, 10000));
}

TEST_F(HeldReader, TheDestructorWaitsForTheLateHandlerLoggingAtEachBound)
{
    CountingSink sink("TCP reader thread has not ended");
    juce::WaitableEvent destroyed;
    // The destructor blocks until the handler returns, so it runs on a second thread and leaves
    // this one free to watch the log and release the handler.
    std::thread destroyer([&] {
        connection.reset();
        destroyed.signal();
    });
    // Two bounds passed and the connection is still there for its handler. No assertion may
    // leave before the join.
    EXPECT_TRUE(waitUntil([&] { return sink.count.load() >= 2; }, 10000));
    // A wait of zero just looks: the destructor has not finished although its bound has passed
    // twice.
    EXPECT_FALSE(destroyed.wait(0));
    release.signal();
    EXPECT_TRUE(done.wait(10000));
    EXPECT_EQ(replied.load(), -1);
    EXPECT_TRUE(destroyed.wait(10000));
    // A std::thread that is destroyed while still joinable terminates the whole program.
    destroyer.join();
}

} // namespace
