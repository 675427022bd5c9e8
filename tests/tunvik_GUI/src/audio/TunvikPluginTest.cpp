// The plug-and-play processor plug-in against the processor peer (tools/pnp_processor.py)
// inside two network namespaces the test creates and deletes: a veth pair 10.99.0.1/24 (the
// tool) and 10.99.0.2/24 (the processor). No traffic leaves them.

#include "audio/TunvikPlugin.h"
#include "AudioTestSupport.h"
#include "IpcTestSupport.h"
#include "audio/AudioManager.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using halvo::audio::TunvikPlugin;
using halvo::audio::TunvikPluginDevice;
using halvo::ipc::test::elapsedMs;
using halvo::ipc::test::Namespace;
using halvo::ipc::test::PeerProcess;
using halvo::ipc::test::toHex;
using namespace tunvik_io;

/** A frame as the peer logs it: magic, length, id, version 0, fields. */
std::string frameHex(std::int32_t id, const juce::MemoryBlock& fields)
{
    // The length field counts everything after itself: the id, the version word and the fields.
    // Four ints of fields give 8 + 16 = 24. The body is therefore built first, since its size has
    // to be known before the frame's header is written. JUCE's writeInt is little-endian, so the
    // order of the hex digits follows the wire and not the constant as it is written here.
    juce::MemoryOutputStream body;
    body.writeInt(id);
    body.writeInt(0);
    body.write(fields.getData(), fields.getSize());
    juce::MemoryOutputStream frame;
    frame.writeInt(static_cast<int>(0xF2B49E2Cu));
    frame.writeInt(static_cast<int>(body.getDataSize()));
    frame.write(body.getData(), body.getDataSize());
    return toHex(frame.getData(), frame.getDataSize());
}

// Shared set-up of the network tests: startPeer() runs the processor in its own namespace, scan()
// builds a plug-in and searches from the tool's namespace, and device() hands out what was found.
// A test that needs a second processor resets the plug-in and then the peer before it calls
// startPeer() again.
class TunvikPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs. It then
        // resets two null pointers, which does nothing.
        if (!tool.created || !processor.created)
            GTEST_SKIP() << "network namespaces cannot be created here (ip netns add failed; root is needed)";
        ASSERT_TRUE(linkNamespaces(tool, processor, "hv48"));
    }
    void TearDown() override
    {
        plugin.reset(); // connections close before the peer goes
        peer.reset();
    }

    // The ports are fixed, so the previous peer has to be reset before the next call: the
    // assignment to peer starts the new process before it destroys the old one, and both would
    // want the same ports. The ASSERTs here leave this helper and not the calling test.
    void startPeer(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args {"--udp-port", "32774", "--tcp-port", "40480", "--tcp-host", "10.99.0.2"};
        args.insert(args.end(), extra.begin(), extra.end());
        peer = std::make_unique<PeerProcess>(PeerProcess::command(args, processor.name));
        ASSERT_EQ(peer->tcpPort(), 40480);
        // The peer has to have its UDP port open before a scan starts, or the discovery query
        // could go out with nobody there to answer it.
        ASSERT_TRUE(peer->waitFor("udp-port", 10000));
    }

    /** Scans inside the tool's namespace; the number of devices. */
    std::uint32_t scan()
    {
        // Each scan starts from a new plug-in, so devices of an earlier scan are not counted.
        // References taken from device() belong to the scan before them and are fetched again
        // afterwards.
        plugin = std::make_unique<TunvikPlugin>("1.2.3");
        // An empty result is still a successful scan: the tests that expect no device pass through
        // this same check. Only the search runs inside the namespace. Later requests use
        // connections that are already open, and a socket stays in the namespace it was created
        // in.
        tool.run([this] { EXPECT_TRUE(plugin->scanForDevices()); });
        std::uint32_t n = 0;
        Device* device = nullptr;
        // The plug-in is asked for one index after another until it refuses one. The limit of 10
        // ends the loop should getDevice() accept every index.
        while (n < 10 && plugin->getDevice(n, &device))
            ++n;
        return n;
    }

    // Call this after a scan() that returned more than index. EXPECT_TRUE records a failure but
    // does not stop the dereference below, so the tests assert the device count first.
    TunvikPluginDevice& device(std::uint32_t index = 0)
    {
        Device* found = nullptr;
        EXPECT_TRUE(plugin->getDevice(index, &found));
        return *dynamic_cast<TunvikPluginDevice*>(found);
    }

    // Members are destroyed in reverse order, so the namespaces outlive the peer process and the
    // connections that live in them.
    Namespace tool {"t", "hv48"};
    Namespace processor {"p", "hv48"};
    std::unique_ptr<PeerProcess> peer;
    std::unique_ptr<TunvikPlugin> plugin;
};

// Walks one device through its whole life, in order: reported capabilities, start, stimuli,
// attenuation, host selection, topology, loss of the connection. The steps build on each other;
// the stimulus lengths further down, for instance, belong to the rate given to start().
TEST_F(TunvikPluginTest, DiscoveredProcessorAnswersItsRequests)
{
    startPeer(
        {"--device-name", "Den", "--outputs", "6", "--rate", "48000", "--slots", "2", "--max-attenuation", "40.5"});
    ASSERT_EQ(scan(), 1u);
    EXPECT_STREQ(plugin->getName(), "Plugins");
    EXPECT_STREQ(plugin->getVersion(), "1.2.3");
    EXPECT_STREQ(plugin->getBuildDate(), "Apr 17 2018");
    auto& d = device();
    EXPECT_STREQ(d.getName(), "Den");
    EXPECT_EQ(d.getNumOutputChannels(), 6u);
    EXPECT_EQ(d.getNumFilterSlots(), 2u);
    EXPECT_FLOAT_EQ(d.getMaxChannelAttenuation(), 40.5f);
    EXPECT_EQ(d.getCapabilities(), 0x6u);
    std::int32_t rate = 0;
    EXPECT_TRUE(d.getSampleRate(0, &rate));
    EXPECT_EQ(rate, 48000);
    // The processor offers a single rate, so index 0 is the last valid one.
    EXPECT_FALSE(d.getSampleRate(1, &rate));
    EXPECT_EQ(d.getDefaultSampleRate(), 48000);
    EXPECT_TRUE(d.isConnected());

    const std::int32_t channels[] = {0, 1, 2};
    EXPECT_EQ(d.start(48000, channels, 3, nullptr), Result_kOk);
    // The channel mapping goes out as a count followed by the channels: three channels 0, 1, 2
    // become 3, 0, 1, 2.
    juce::MemoryOutputStream mapping;
    for (const int v : {3, 0, 1, 2})
        mapping.writeInt(v);
    EXPECT_TRUE(peer->waitFor("frame " + frameHex(1136906758, mapping.getMemoryBlock()), 5000));

    EXPECT_FALSE(d.isStimulusPlaying());
    const float stimulus[] = {0.5f, -0.25f, 1.0f, 0.0f, -1.0f};
    const std::int32_t sequence[] = {2, 0};
    EXPECT_EQ(d.playStimulusBuffer(stimulus, 5, sequence, 2, nullptr), Result_kOk);
    // Expected fields: 5 samples, 1 channel, the samples as floats, a one-byte bool, then the
    // sequence as its count 2 and the channels 2 and 0. That is 4 + 4 + 20 + 1 + 4 + 8 = 41 bytes,
    // and 49 with the id and version. The bool takes one byte, so what follows it is not aligned
    // to four.
    juce::MemoryOutputStream play;
    play.writeInt(5);
    play.writeInt(1);
    for (const float s : stimulus)
        play.writeFloat(s);
    play.writeBool(false);
    play.writeInt(2);
    play.writeInt(2);
    play.writeInt(0);
    EXPECT_TRUE(peer->waitFor("frame " + frameHex(-299540578, play.getMemoryBlock()), 5000));
    // Five samples last about 0.1 ms at 48 kHz, yet the device has to report playing here. The
    // state is asked of the processor, and it holds until stopStimulus().
    EXPECT_TRUE(d.isStimulusPlaying());
    d.stopStimulus();
    EXPECT_FALSE(d.isStimulusPlaying());
    EXPECT_EQ(d.playStimulus(Stimulus_kSineLogSweep, sequence, 2, nullptr), Result_kFailed);
    // The built-in stimuli are checked by length: 24000 samples are half a second at the 48000 Hz
    // given to start(), and the noise below, with 48000, is one second.
    EXPECT_EQ(d.playStimulus(Stimulus_kSubwooferLevelCal, sequence, 1, nullptr), Result_kOk);
    EXPECT_TRUE(peer->waitFor("play samples=24000 channels=1 sequence=[2]", 5000));
    EXPECT_EQ(d.playStimulus(Stimulus_kNoise, sequence, 1, nullptr), Result_kOk);
    EXPECT_TRUE(peer->waitFor("play samples=48000 channels=1 sequence=[2]", 5000));

    EXPECT_TRUE(d.setChannelAttenuation(2, -6.5f));
    EXPECT_FLOAT_EQ(d.getChannelAttenuation(2), -6.5f);
    // Attenuation is kept per channel: setting channel 2 leaves channel 1 at 0 dB.
    EXPECT_FLOAT_EQ(d.getChannelAttenuation(1), 0.0f);
    d.setHostSelection(true);
    EXPECT_TRUE(peer->waitFor("host-selection 1", 5000));

    char text[64];
    EXPECT_EQ(d.getTopologyInformation("fiir", 48000, text, sizeof text), Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=1000;NbrOfIIRSections=30");
    // The topology is chosen by its name, and an unknown name gets its own result code instead of
    // an empty text.
    EXPECT_EQ(d.getTopologyInformation("FIR", 48000, text, sizeof text), Result_kTopologyNotSupported);

    // The processor goes away: the device says so from then on (the host watches for it).
    peer->send("close");
    // The close reaches the device asynchronously, so its state is polled every 10 ms for up to 2
    // s. The check after the loop decides, whichever way the loop ended.
    const auto closed = std::chrono::steady_clock::now();
    while (d.isConnected() && std::chrono::steady_clock::now() - closed < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(d.isConnected());
}

TEST_F(TunvikPluginTest, ASilentPortIsNoDeviceAndAProcessorFallingSilentEndsEveryRequestAtItsTimeout)
{
    {
        // A port that accepts and never answers would be a device of no outputs at 0 Hz.
        halvo::modeltest::LogCapture log;
        startPeer({"--silent"});
        EXPECT_EQ(scan(), 0u);
        EXPECT_EQ(
            log.count(halvo::log::Error, "is not listed: it did not answer its capabilities query within 1000 ms"), 1);
    }
    plugin.reset();
    peer.reset();
    startPeer({});
    ASSERT_EQ(scan(), 1u);
    auto& d = device();
    peer->send("silent 1");
    // The timings below mean something only once the peer has stopped answering, so its
    // confirmation is awaited first.
    ASSERT_TRUE(peer->waitFor("done silent", 5000));

    const std::int32_t channels[] = {0};
    const float sample = 0.25f;
    // One request with the result it gives on a time-out and the time it may take. The results
    // differ by call: start() fails, playStimulusBuffer() reports not implemented, and
    // getChannelAttenuation() returns 0, which is also a valid attenuation. stopStimulus() returns
    // nothing, so its duration alone is checked.
    struct Timed {
        const char* what;
        std::function<bool()> call; // true when the answer is the time-out's
        double ms;
    };
    const std::vector<Timed> cases {
        {"start", [&] { return d.start(48000, channels, 1, nullptr) == Result_kFailed; }, 2000},
        {"play", [&] { return d.playStimulusBuffer(&sample, 1, channels, 1, nullptr) == Result_kNotImplemented; },
            2000},
        {"playing", [&] { return !d.isStimulusPlaying(); }, 1000},
        {"stop",
            [&] {
                d.stopStimulus();
                return true;
            },
            1000},
        {"set attenuation", [&] { return !d.setChannelAttenuation(0, -3.0f); }, 1000},
        {"get attenuation", [&] { return d.getChannelAttenuation(0) == 0.0f; }, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.call());
        const double took = elapsedMs(start);
        // The lower bound shows that the call really waited, with 50 ms of tolerance; the upper
        // one leaves 1500 ms for a slow machine. For start() that is 1950 to 3500 ms. Later calls
        // have to wait in full too, so an earlier time-out must not make the device fail at once.
        EXPECT_GE(took, c.ms - 50);
        EXPECT_LT(took, c.ms + 1500);
    }
}

TEST_F(TunvikPluginTest, OnlyUsableServiceAddressesAreDialled)
{
    // A multicast address and port 0 come before the usable service, so bad entries must be passed
    // over without giving up on the rest of the answer.
    startPeer({"--services", "224.0.0.1:40480", "10.99.0.2:0", "10.99.0.2:40480"});
    ASSERT_EQ(scan(), 1u);
    EXPECT_TRUE(peer->waitFor("connected", 5000));
    EXPECT_STREQ(device().getName(), "PeerProcessor");
    plugin.reset();
    peer.reset();
    // With port 0 and the unspecified address as its only services, the processor leaves nothing
    // to dial, although it did answer.
    startPeer({"--services", "10.99.0.2:0", "0.0.0.0:40480"});
    EXPECT_EQ(scan(), 0u);
}

// Uses TEST and not the fixture, as checkCaps() works on a plain reply: it needs no network
// namespace and runs without root.
TEST(TunvikPluginCaps, RepliesOutsideWhatAProcessorCanHaveAreRefused)
{
    tunvik::QueryCapsReply widest;
    // Every field sits exactly on its upper limit and has to be accepted, which makes the limits
    // inclusive. Each refusal below starts from a copy of this reply.
    widest.deviceName = juce::String::repeatedString("n", static_cast<int>(TunvikPluginDevice::maxNameBytes));
    widest.numOutputChannels = TunvikPluginDevice::maxOutputChannels;
    widest.sampleRate = TunvikPluginDevice::maxSampleRateHz;
    widest.numFilterSlots = TunvikPluginDevice::maxFilterSlots;
    widest.maxChannelAttenuation = TunvikPluginDevice::maxAttenuationDb;
    EXPECT_EQ(TunvikPluginDevice::checkCaps(widest), "");
    tunvik::QueryCapsReply narrowest;
    narrowest.sampleRate = TunvikPluginDevice::minSampleRateHz;
    EXPECT_EQ(TunvikPluginDevice::checkCaps(narrowest), "") << "no outputs, no slots, no attenuation, no name";

    struct Case {
        const char* expected; // in the refusal's text
        std::function<void(tunvik::QueryCapsReply&)> change;
    };
    const Case cases[] = {
        {"2147483647 output channels (0 to 256)", [](auto& r) { r.numOutputChannels = 2147483647; }},
        {"257 output channels", [](auto& r) { r.numOutputChannels = 257; }},
        {"-1 output channels", [](auto& r) { r.numOutputChannels = -1; }},
        {"sample rate of 2147483647 Hz (8000 to 768000)", [](auto& r) { r.sampleRate = 2147483647; }},
        {"sample rate of 7999 Hz", [](auto& r) { r.sampleRate = 7999; }},
        {"sample rate of 0 Hz", [](auto& r) { r.sampleRate = 0; }},
        {"65 filter slots (0 to 64)", [](auto& r) { r.numFilterSlots = 65; }},
        {"-2147483648 filter slots", [](auto& r) { r.numFilterSlots = INT32_MIN; }},
        {"largest attenuation of", [](auto& r) { r.maxChannelAttenuation = std::nanf(""); }},
        {"largest attenuation of -1 dB", [](auto& r) { r.maxChannelAttenuation = -1.0f; }},
        {"largest attenuation of", [](auto& r) { r.maxChannelAttenuation = INFINITY; }},
        {"a name of 256 bytes (at most 255)", [](auto& r) { r.deviceName = r.deviceName + "n"; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case leaves one field out of bounds at a time, so the refusal can
        // be pinned to that field. The name case appends one byte to the 255 already there and
        // gets 256.
        tunvik::QueryCapsReply reply = widest;
        c.change(reply);
        EXPECT_NE(TunvikPluginDevice::checkCaps(reply).find(c.expected), std::string::npos)
            << c.expected << ": " << TunvikPluginDevice::checkCaps(reply);
    }
}

TEST_F(TunvikPluginTest, AReplyOutsideTheBoundsMakesNoDeviceAndIsLoggedOnce)
{
    {
        halvo::modeltest::LogCapture log;
        startPeer({"--outputs", "2147483647", "--slots", "2147483647"});
        EXPECT_EQ(scan(), 0u);
        // The plug-in is still alive at this point, so the close comes from the refusal and not
        // from the plug-in's destruction.
        EXPECT_TRUE(peer->waitFor("closed", 5000)) << "the refused processor's connection is closed";
        // Both outputs and slots are out of range, but the line names the outputs, and it has to
        // appear exactly once.
        EXPECT_EQ(log.count(halvo::log::Error, "is not listed: its capabilities give 2147483647 output channels"), 1);
    }
    plugin.reset();
    peer.reset();
    startPeer({"--outputs", "256", "--rate", "768000", "--slots", "64", "--max-attenuation", "200"});
    ASSERT_EQ(scan(), 1u);
    EXPECT_EQ(device().getNumOutputChannels(), 256u);
    EXPECT_EQ(device().getDefaultSampleRate(), 768000);
    EXPECT_EQ(device().getNumFilterSlots(), 64u);
    EXPECT_FLOAT_EQ(device().getMaxChannelAttenuation(), 200.0f);
}

TEST_F(TunvikPluginTest, AReplyLargerThanAnyTheDeviceExpectsIsRefusedBeforeItsBodyIsRead)
{
    // The largest reply is the capabilities' with a 255-byte name, 284 bytes: a processor that
    // announced 64 MiB had as much allocated, on each of its connections.
    struct Case {
        int bytes;
        bool listed;
    };
    // The limit is inclusive: 1024 bytes pass and 1025 are refused. The last case, 67108863 bytes,
    // is one byte short of 64 MiB.
    for (const Case& c : {Case {1024, true}, Case {1025, false}, Case {64 * 1024 * 1024 - 1, false}}) {
        SCOPED_TRACE(c.bytes);
        // A new capture in each round keeps the line of one case out of the next one's count.
        halvo::modeltest::LogCapture log;
        startPeer({"--caps-frame-bytes", std::to_string(c.bytes)});
        EXPECT_EQ(scan(), c.listed ? 1u : 0u);
        EXPECT_EQ(log.count(halvo::log::Error,
                      "is not listed: it answered its capabilities query with a message of " + std::to_string(c.bytes)
                          + " bytes, more than the 1024 bytes a message on this connection may have"),
            c.listed ? 0 : 1);
        if (c.listed) {
            EXPECT_EQ(device().getNumOutputChannels(), 6u) << "the fields before the padding are read";
        }
        // Checked before the plug-in is reset, so a live device must not be holding on to the body
        // of its reply either.
        EXPECT_EQ(halvo::ipc::TcpConnection::bodyBytesInUse(), 0u);
        plugin.reset();
        peer.reset();
    }
}

TEST_F(TunvikPluginTest, NamesWithControlsOrStrayBytesAreListedOnOneLineAndLoggedSpelledOut)
{
    // This setting, the message box service and the plug-in creators belong to the process and not
    // to the fixture, so they are put back once the cases are done.
    halvo::modeltest::setSetting("Soundcards", false);
    auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    halvo::setMessageBoxService(boxes);
    auto* audio = halvo::audio::AudioManager::getInstance();
    const auto plugIn = [audio] {
        audio->setProcessorPluginCreators(
            [](auto) {
                return std::make_unique<halvo::audio::PluginHolder>(
                    new TunvikPlugin("1.0"), false, tunvik_io::currentInterfaceVersion);
            },
            {});
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* nameHex; // after "VESKO|P1|", which the build's include pattern of makers passes
        std::string shown;
    };
    // Each control character becomes one replacement character and printable text stays: ESC [2J
    // loses its ESC and shows as plain "[2J". The second name ends in the byte FF, which cannot
    // occur in UTF-8, and is replaced the same way.
    const Case cases[] = {
        {"44656e0d0a46414b451b5b324a0709",
            "Den" + fffd + fffd + "FAKE" + fffd + "[2J" + fffd + fffd}, // CR LF ESC BEL TAB
        {"6eff", "n" + fffd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameHex);
        startPeer({"--device-name-hex", std::string("5645534b4f7c50317c") + c.nameHex});
        plugIn();
        tool.run([audio] { audio->rescanDevices(nullptr, true); });
        ASSERT_EQ(audio->getNumDevices(), 1);
        // The bars split the name into parts: "VESKO|P1|" followed by n and FF is displayed as P1
        // and then the cleaned rest in quotes. The maker is left out.
        EXPECT_EQ(audio->getDevice(0).getDisplayName().toStdString(), "P1 '" + c.shown + "'");

        audio->setProcessorPluginCreators({}, {});
        audio->rescanDevices(nullptr, false); // lets go of the processor before its peer goes
        peer.reset();
    }
    halvo::setMessageBoxService(nullptr);
    halvo::modeltest::removeSetting("Soundcards");

    // A refused processor's name goes into the log line spelled out: no second line to forge.
    halvo::modeltest::LogCapture log;
    // An output count of -1 gets the processor refused. scan() asks the plug-in directly, without
    // AudioManager, so this name needs no maker prefix to come this far.
    startPeer({"--device-name-hex", "44656e0d0a46414b45", "--outputs", "-1"});
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(
        log.count(halvo::log::Error, "plug-and-play processor 'Den\\x0D\\x0AFAKE' at 10.99.0.2:40480 is not listed"),
        1);
}

TEST_F(TunvikPluginTest, ForgedAnswersOfOneHostCostTheScanOneSetUpBudget)
{
    // Beside its real answer the peer answers for ten more processors, each naming two ports
    // that take no connection: dialled one after another that was a minute of scanning.
    startPeer({"--stalled-ports", "2", "--forged", "10"});
    const auto start = std::chrono::steady_clock::now();
    // The real processor has to be found among the forged answers; a scan that merely gave up
    // early would not pass.
    ASSERT_EQ(scan(), 1u);
    const double took = elapsedMs(start);
    EXPECT_STREQ(device().getName(), "PeerProcessor");
    EXPECT_LT(took, TunvikPlugin::discoveryMs + TunvikPlugin::setUpBudgetMs + 1500.0);
}

TEST_F(TunvikPluginTest, AForgedAnswerNeverMakesTheToolDialThisHost)
{
    // A service of the tool's host, listening on every address of its namespace: loopback and
    // the tool's own network address. The peer, another host, names both.
    int listener = -1;
    tool.run([&] {
        // Non-blocking, because the expected outcome is an empty queue: a blocking accept would
        // wait there forever.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in any {};
        any.sin_family = AF_INET;
        any.sin_port = htons(40485);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(::listen(listener, 16), 0);
    });
    // An ASSERT inside the lambda leaves only the lambda, so the descriptor is checked here before
    // the test goes on.
    ASSERT_GE(listener, 0);
    startPeer({"--services", "127.0.0.1:40485", "10.99.0.1:40485", "127.0.0.2:40485"});
    EXPECT_EQ(scan(), 0u);
    // Looking once after the scan is enough: the kernel completes and queues connections without
    // an accept. The call needs no tool.run(), since the listener stays in the namespace it was
    // created in.
    const int reached = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved at once, as the checks that follow may make calls that change errno.
    const int error = errno;
    EXPECT_LT(reached, 0) << "a connection reached the local service";
    EXPECT_EQ(error, EAGAIN);
    ::close(listener);
}

TEST_F(TunvikPluginTest, AudioManagerTellsTheProcessorWhenItIsChosenAndLeft)
{
    // The name passes the build's include pattern of processor makers.
    startPeer({"--device-name", "VESKO|P1|Den"});
    halvo::modeltest::setSetting("Soundcards", false);
    auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    halvo::setMessageBoxService(boxes);
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->setProcessorPluginCreators(
        [](auto) {
            return std::make_unique<halvo::audio::PluginHolder>(
                new TunvikPlugin("1.0"), false, tunvik_io::currentInterfaceVersion);
        },
        {});
    tool.run([audio] { audio->rescanDevices(nullptr, true); });
    ASSERT_EQ(audio->getNumDevices(), 1);
    EXPECT_EQ(audio->getDevice(0).getNumOutputChannels(), 6u);
    audio->setCurrentDevice(0);
    EXPECT_TRUE(peer->waitFor("host-selection 1", 5000));
    // Index -1 selects no device. The processor has to be told while its connection is still open,
    // so this comes before the rescan that drops it.
    audio->setCurrentDevice(-1);
    EXPECT_TRUE(peer->waitFor("host-selection 0", 5000));

    audio->setProcessorPluginCreators({}, {});
    audio->rescanDevices(nullptr, false); // lets go of the processor before its peer goes
    halvo::setMessageBoxService(nullptr);
    halvo::modeltest::removeSetting("Soundcards");
}

} // namespace
