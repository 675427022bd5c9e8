// The TCP-protocol device against the processor emulator on loopback: connection sequence,
// exchanges, control, measurement capture and the filter download.

#include "TcpDeviceTestSupport.h"

#include "CapturedLog.h"

#include "halvoio_api/FIIRSourceImpl.h"
#include "halvoioapi/topology/ITopology.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace halvo::halvoio::test {
namespace {

using Clock = std::chrono::steady_clock;
using halvo::ipc::test::elapsedMs;
using halvo::ipc::test::waitUntil;

/** The size of the FilterChannel envelope the device sends for a filter named name (fields as the download sets them).
 */
std::size_t filterChannelEnvelopeBytes(const std::string& name)
{
    ::halvoio::FilterChannel message;
    message.set_channelindex(0);
    message.set_name(name);
    message.set_gain_db(-1.5f);
    message.set_delay_ms(0.25f);
    message.set_maxgain_db(6.0f);
    message.set_latency_ms(10.0f);
    message.set_noeq(false);
    return 15 + message.ByteSizeLong();
}

TEST_F(TcpDeviceTest, ConnectionSequenceDescribesTheDevice)
{
    auto parts = baseScenario();
    // Rates 44,100 and 48,000 (twice) come from the stimulus entries, sorted, each once.
    parts["stimulusInfo"]
        = R"("stimulusLatencyMilliseconds: 20 stimulusInformation { stimulus: Stimulus_kSineLogSweep sampleRate: 48000 information: 'a=1' } )"
          R"(stimulusInformation { stimulus: Stimulus_kNoise sampleRate: 44100 information: 'b=2' } stimulusInformation { stimulus: Stimulus_kNoise sampleRate: 48000 information: 'c=3' }")";
    connectTo(parts);

    EXPECT_STREQ(device->getName(), "Maker|Model|Main");
    EXPECT_EQ(device->getCapabilities(), 0x15u);
    ASSERT_EQ(device->getNumOutputChannels(), 4u);
    char text[64];
    ASSERT_EQ(device->getOutputChannelName(0, text, sizeof text), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "FL#IDX00");
    ASSERT_EQ(device->getOutputChannelName(1, text, sizeof text), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "Sub#SUB#IDX0a#NOEQ");
    EXPECT_EQ(device->getOutputChannelName(4, text, sizeof text), tunvik_io::Result_kIndexOutOfRange);
    std::int32_t rate = 0;
    ASSERT_TRUE(device->getSampleRate(0, &rate));
    EXPECT_EQ(rate, 44100);
    ASSERT_TRUE(device->getSampleRate(1, &rate));
    EXPECT_EQ(rate, 48000);
    EXPECT_FALSE(device->getSampleRate(2, &rate));
    EXPECT_EQ(device->getDefaultSampleRate(), 48000);
    ASSERT_EQ(device->getSerialNumber(text, sizeof text), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "SN-1");
    EXPECT_DOUBLE_EQ(device->getLatency(), 20.0);

    // Only the occupied slot 1 holds a placeholder set: the slot's name, one filter per output channel.
    EXPECT_EQ(device->getNumFilterSlots(), 3u);
    tunvik_io::FilterSet* set = nullptr;
    EXPECT_FALSE(device->getFilterSet(0, 0, &set));
    ASSERT_TRUE(device->getFilterSet(1, 0, &set));
    EXPECT_STREQ(set->getName(), "Old");
    tunvik_io::Filter* filter = nullptr;
    ASSERT_TRUE(set->getFilter(3, &filter));
    EXPECT_STREQ(filter->getName(), "R");
    EXPECT_FALSE(set->getFilter(4, &filter));
    EXPECT_FALSE(device->getFilterSet(1, 1, &set));

    ASSERT_EQ(device->queryStimulus(tunvik_io::Stimulus_kNoise, 44100, text, sizeof text), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "b=2");
    EXPECT_EQ(device->queryStimulus(tunvik_io::Stimulus_kNoise, 96000, nullptr, 0),
        tunvik_io::Result_kSamplerateNotSupported);
    EXPECT_EQ(device->queryStimulus(tunvik_io::Stimulus_kSubwooferLevelCal, 48000, text, sizeof text),
        tunvik_io::Result_kFailed);

    // Topology information: the processor's entries, else the FIIR default.
    EXPECT_EQ(device->getTopologyInformation("FIR", 48000, text, sizeof text), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=1250");
    EXPECT_EQ(
        device->getTopologyInformation("FIR", 44100, text, sizeof text), tunvik_io::Result_kSamplerateNotSupported);
    EXPECT_EQ(device->getTopologyInformation("fir", 48000, text, sizeof text), tunvik_io::Result_kTopologyNotSupported);
    ASSERT_EQ(device->getTopologyInformation("fiir", 44100, text, sizeof text), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=918;NbrOfIIRSections=30");
    EXPECT_EQ(device->getTopologyInformation("FIIR", 48000, text, 10), tunvik_io::Result_kBufferTooSmall);
    EXPECT_EQ(device->getTopologyInformation(nullptr, 48000, text, 10), tunvik_io::Result_kParameterNull);

    // The four requests of the sequence, each for device 0.
    const auto requests = linesSince(0, "recv Request");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "recv Request requestType: RequestType_kGetProtocolInfo deviceIndex: 0");
    EXPECT_EQ(requests[3], "recv Request requestType: RequestType_kGetStimulusInfo deviceIndex: 0");
}

TEST_F(TcpDeviceTest, MessageLimitFollowsTheProtocolInformation)
{
    // A channel name that makes its FilterChannel envelope exactly 461 bytes.
    std::string longName(400, 'n');
    while (filterChannelEnvelopeBytes(longName) < 461)
        longName += 'n';
    ASSERT_EQ(filterChannelEnvelopeBytes(longName), 461u);
    const std::string filterText = replaced(twoChannelFixture(), "Name=\"Left\"", "Name=\"" + longName + "\"");

    struct Case {
        const char* name;
        const char* protocolInfo; // empty: the processor ignores the request
        bool arrives;
    };
    for (const Case& c : {Case {"no protocol information: 460", "", false},
             Case {"protocol information without a limit: 460", R"("versionInfo: 8")", false},
             Case {"limit 600", R"("versionInfo: 8 messageLimit: 600")", true}}) {
        SCOPED_TRACE(c.name);
        auto parts = baseScenario();
        parts.erase("protocolInfo");
        if (*c.protocolInfo != '\0')
            parts["protocolInfo"] = c.protocolInfo;
        else
            parts["ignoreRequests"] = R"(["protocolInfo"])";
        const auto begin = Clock::now();
        connectTo(parts);
        if (*c.protocolInfo == '\0') {
            EXPECT_GE(elapsedMs(begin), 990.0); // the unanswered request costs its whole wait
        }
        const auto from = mark();
        const auto result = device->loadFilterWithProgress(0, filterText.c_str(), 0, nullptr);
        const auto channels = linesSince(from, "recv FilterChannel");
        if (c.arrives) {
            EXPECT_EQ(result, tunvik_io::Result_kOk);
            ASSERT_EQ(channels.size(), 2u);
        } else {
            // The envelope is refused before it is written: the emulator never sees it, the download fails.
            EXPECT_EQ(result, tunvik_io::Result_kFailed);
            EXPECT_TRUE(channels.empty());
            EXPECT_EQ(linesSince(from, "recv LoadFilter").size(), 1u);
        }
        session.reset();
        peer.reset();
    }
}

TEST_F(TcpDeviceTest, ProcessorsWithoutAUsableUnitGiveNoDevice)
{
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        double minMs;
    };
    for (const Case& c : {Case {"unit not answered", "ignoreRequests", R"(["unit"])", 1990.0},
             Case {"acknowledge instead of the unit", "ackRequests", R"(["unit"])", 0.0},
             Case {"unit without devices", "unit",
                 R"("manufacturer: 'Maker' name: 'Model' capabilities: 15 maxChannelAttenuation_dB: 20")", 0.0},
             Case {"topology not answered", "ignoreRequests", R"(["topologyInfo"])", 1990.0},
             Case {"stimuli refused", "ackRequests", R"(["stimulusInfo"])", 0.0}}) {
        SCOPED_TRACE(c.name);
        auto parts = baseScenario();
        parts[c.key] = c.value;
        startEmulator(parts);
        const auto begin = Clock::now();
        EXPECT_EQ(connect(), nullptr);
        EXPECT_GE(elapsedMs(begin), c.minMs);
        EXPECT_LT(elapsedMs(begin), c.minMs + 1500.0);
        EXPECT_TRUE(peer->waitFor("closed", 5000).has_value()); // the connection is closed, not left open
        peer.reset();
    }
}

TEST_F(TcpDeviceTest, UnitLargerThanOneEnvelopeIsNamedInTheLog)
{
    // 10,000 outputs: the Unit is several envelopes long, which no parser takes. It was dropped
    // without a word and the scan read like a processor that never answered.
    std::string unitText = "manufacturer: 'Maker' name: 'Model' capabilities: 15 maxChannelAttenuation_dB: 20 "
                           "devices { name: 'Main' configurations { sampleRates: 48000 channels: 2 } ";
    for (int i = 0; i < 10000; ++i)
        unitText += "outputChannels { name: 'O" + std::to_string(i)
            + "' type: Type_kLarge channelIndex: " + std::to_string(i) + " } ";
    unitText += "}";
    ::halvoio::Unit unit;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(unitText, &unit));
    const std::size_t envelopeBytes = 15 + unit.ByteSizeLong(); // magic, length, type id and checksum in front
    ASSERT_GT(envelopeBytes, 32767u);

    auto parts = baseScenario();
    parts["unit"] = "\"" + unitText + "\"";
    startEmulator(parts);
    CapturedLog* log = nullptr;
    auto appender = CapturedLog::install(log);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::ERROR_LOG_LEVEL); // the program's default "LogLevel"
    EXPECT_EQ(connect(), nullptr);
    log4cplus::Logger::getRoot().removeAppender(appender);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    std::vector<std::string> errors;
    for (const auto& record : log->records)
        if (record.level == log4cplus::ERROR_LOG_LEVEL)
            errors.push_back(record.text);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
        "Error retrieving Unit information: the processor's Unit information is larger than one message ("
            + std::to_string(envelopeBytes) + " bytes, at most 32767)");
}

TEST_F(TcpDeviceTest, ControlScalesAndReadsBack)
{
    connectTo(baseScenario());
    auto from = mark();
    ASSERT_TRUE(device->setVolume(0.5f));
    char text[32] = "untouched";
    EXPECT_FLOAT_EQ(device->getVolume(text, sizeof text), 0.5f);
    EXPECT_STREQ(text, "untouched"); // the reply carries no description
    ASSERT_TRUE(device->setVolume(1.5f)); // clamped to the top
    EXPECT_FALSE(device->setVolume(std::nanf(""))); // refused, nothing sent
    ASSERT_TRUE(device->setChannelAttenuation(2, 30.0f)); // above the maximum of 20 dB
    ASSERT_TRUE(device->setChannelAttenuation(3, -5.0f));
    ASSERT_TRUE(device->setChannelAttenuation(1, 5.0f));
    const auto volumes = linesSince(from, "recv Volume");
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0], "recv Volume deviceIndex: 0 volume: 0.35");
    EXPECT_EQ(volumes[1], "recv Volume deviceIndex: 0 volume: 0.7");
    const auto attenuations = linesSince(from, "recv ChannelAttenuation");
    ASSERT_EQ(attenuations.size(), 3u);
    EXPECT_EQ(attenuations[0], "recv ChannelAttenuation deviceIndex: 0 channel: 2 attenuation: 1.0");
    EXPECT_EQ(attenuations[1], "recv ChannelAttenuation deviceIndex: 0 channel: 3 attenuation: 0.0");
    EXPECT_EQ(attenuations[2], "recv ChannelAttenuation deviceIndex: 0 channel: 1 attenuation: 0.25");
    EXPECT_FLOAT_EQ(device->getChannelAttenuation(1), 5.0f); // the emulator reports what it was sent last
    EXPECT_FLOAT_EQ(device->getMaxChannelAttenuation(), 20.0f);

    // Slots: the slot count itself is refused without a message; a valid one is acknowledged.
    from = mark();
    EXPECT_FALSE(device->setActiveFilterSlot(3));
    EXPECT_FALSE(device->setActiveFilterSlot(-1));
    EXPECT_TRUE(device->setActiveFilterSlot(2));
    EXPECT_EQ(device->getActiveFilterSlot(), 2);
    const auto slots = linesSince(from, "recv ActiveFilterSlot");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0], "recv ActiveFilterSlot deviceIndex: 0 slotIndex: 2");

    EXPECT_TRUE(device->isFilteringEnabled());
    device->setFilteringEnabled(false);
    EXPECT_FALSE(device->isFilteringEnabled());
    EXPECT_EQ(device->reloadFilter(0, ""), tunvik_io::Result_kNotImplemented);

    // A query answered by an Acknowledge fails; a removal not acknowledged keeps the set.
    command("noack-for RemoveFilter 1");
    tunvik_io::FilterSet* old = nullptr;
    ASSERT_TRUE(device->getFilterSet(1, 0, &old));
    EXPECT_FALSE(device->discardFilter(old));
    ASSERT_TRUE(device->getFilterSet(1, 0, &old));
    EXPECT_TRUE(device->discardFilter(old));
    EXPECT_FALSE(device->getFilterSet(1, 0, &old));
    EXPECT_EQ(linesSince(from, "recv RemoveFilter deviceIndex: 0 slotIndex: 1").size(), 2u);
}

TEST_F(TcpDeviceTest, RequestAnsweredByAnAcknowledgeReadsZero)
{
    auto parts = baseScenario();
    parts["ackRequests"] = R"(["volume", "activeFilterSlot"])";
    connectTo(parts);
    EXPECT_EQ(device->getVolume(nullptr, 0), 0.0f);
    EXPECT_EQ(device->getActiveFilterSlot(), 0);
}

TEST_F(TcpDeviceTest, ConcurrentExchangesNeverTakeEachOthersAnswers)
{
    auto parts = baseScenario();
    parts["rejectCommands"] = R"({"ChannelAttenuation": "attenuation locked"})";
    connectTo(parts);
    command("quiet 1");
    constexpr int rounds = 1000;
    std::atomic<int> mismatches {0};
    // One thread's commands are always refused, the other's always acknowledged; each also reads a report.
    std::thread refused([&] {
        for (int i = 0; i < rounds; ++i) {
            if (device->setChannelAttenuation(0, 10.0f))
                ++mismatches;
            if (device->getVolume(nullptr, 0) != 0.5f)
                ++mismatches;
        }
    });
    std::thread accepted([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!device->setVolume(0.5f))
                ++mismatches;
            if (!device->isFilteringEnabled())
                ++mismatches;
        }
    });
    refused.join();
    accepted.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(TcpDeviceTest, WaitsEndWhenThePeerIsGoneAlsoWithoutTimeouts)
{
    settings.setValue(kTcpTimeoutKey, "0");
    connectTo(baseScenario());
    command("noack 1");
    std::atomic<bool> done {false};
    bool result = true;
    std::thread caller([&] {
        result = device->setVolume(0.25f);
        done = true;
    });
    ASSERT_TRUE(peer->waitFor("noack", 5000).has_value());
    EXPECT_FALSE(done.load()); // no time-out: still waiting
    command("close");
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, 3000));
    caller.join();
    EXPECT_FALSE(result);
}

TEST_F(TcpDeviceTest, ConnectionSequenceStaysBoundedWithoutTimeouts)
{
    // A processor that takes the connection and then says nothing must not hold a device scan.
    settings.setValue(kTcpTimeoutKey, "0");
    startEmulator(baseScenario());
    command("stall 20000");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(8000));
}

TEST_F(TcpDeviceTest, MeasurementStreamsTheRoomResponseInOrder)
{
    connectTo(baseScenario());
    CaptureRecorder capture;
    const std::int32_t channels[] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
    // Outside measurement mode a stimulus has no rate to be played at: refused, nothing sent.
    auto from = mark();
    EXPECT_EQ(device->playStimulus(tunvik_io::Stimulus_kSineLogSweep, channels, 1, nullptr), tunvik_io::Result_kFailed);
    EXPECT_EQ(device->start(96000, channels, 1, &capture), tunvik_io::Result_kSamplerateNotSupported);
    EXPECT_EQ(device->start(48000, channels, 5, &capture), tunvik_io::Result_kNoOfChannelsNotSupported);
    EXPECT_TRUE(linesSince(from, "recv StartStimulus").empty());
    EXPECT_TRUE(linesSince(from, "recv OperationModeInfo").empty());

    // The unit's outputs by their own numbers.
    const std::int32_t outputs[] = {0, 10, 2, 3};
    ASSERT_EQ(device->start(48000, outputs, 4, &capture), tunvik_io::Result_kOk);
    ASSERT_EQ(device->playStimulus(tunvik_io::Stimulus_kSineLogSweep, channels, 10, nullptr), tunvik_io::Result_kOk);
    ASSERT_TRUE(peer->waitFor("audio packets=", 20000).has_value());
    const std::size_t total = 960 + 4800 + 4;
    const std::size_t expectedPackets = (total + 479) / 480;
    ASSERT_TRUE(waitUntil([&] { return capture.packetCount() == expectedPackets; }, 10000)) << capture.packetCount();
    EXPECT_FALSE(device->isStimulusPlaying());
    ASSERT_TRUE(device->stop());

    const auto starts = linesSince(from, "recv StartStimulus");
    ASSERT_EQ(starts.size(), 1u); // ten channels on four outputs: the first eight
    EXPECT_EQ(starts[0],
        "recv StartStimulus deviceIndex: 0 stimulusType: Stimulus_kSineLogSweep sampleRate: 48000 channels: 0 "
        "channels: 10 channels: 2 channels: 3 channels: 0 channels: 10 channels: 2 channels: 3");
    const auto modes = linesSince(from, "recv OperationModeInfo");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0], "recv OperationModeInfo mode: OperationMode_kMeasurement sampleRate: 48000");
    EXPECT_EQ(modes[1], "recv OperationModeInfo mode: OperationMode_kAudition");

    ASSERT_EQ(capture.started, std::vector<std::uint32_t> {480});
    EXPECT_EQ(capture.startedAtPacket, std::vector<std::size_t> {0});
    std::vector<float> samples;
    for (std::size_t i = 0; i < capture.packets.size(); ++i) {
        EXPECT_EQ(capture.packets[i].size(), i + 1 < capture.packets.size() ? 480u : total % 480) << i;
        samples.insert(samples.end(), capture.packets[i].begin(), capture.packets[i].end());
    }
    ASSERT_EQ(samples.size(), total);
    // The sweep (fStart 20, fStop 20000, 4800 samples) through y[n] = x[n] + 0.5 x[n-2] - 0.25 x[n-4], 960 late.
    const double k = std::log(20000.0 / 20.0);
    const auto sweep = [&](long i) {
        return i < 0 || i >= 4800
            ? 0.0
            : std::sin(2 * M_PI * 20.0 * 4800 / 48000.0 / k * (std::exp(double(i) / 4800 * k) - 1));
    };
    for (std::size_t n = 0; n < total; ++n) {
        const long i = long(n) - 960;
        ASSERT_NEAR(samples[n], sweep(i) + 0.5 * sweep(i - 2) - 0.25 * sweep(i - 4), 1e-5) << n;
    }
    EXPECT_EQ(impl->getMissingPackets(), 0u);
}

TEST_F(TcpDeviceTest, StimulusChannelsArePositionsInTheStartedOutputList)
{
    connectTo(baseScenario());
    CaptureRecorder capture;
    // The processor's own output numbers, as the window's channels name them, crossed.
    const std::int32_t outputs[] = {10, 0, 3, 2};
    ASSERT_EQ(device->start(48000, outputs, 4, &capture), tunvik_io::Result_kOk);
    auto from = mark();
    const std::int32_t positions[] = {0, 1, 2, 3, 0};
    ASSERT_EQ(device->playStimulus(tunvik_io::Stimulus_kSineLogSweep, positions, 5, nullptr), tunvik_io::Result_kOk);
    const auto starts = linesSince(from, "recv StartStimulus");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0],
        "recv StartStimulus deviceIndex: 0 stimulusType: Stimulus_kSineLogSweep sampleRate: 48000 channels: 10 "
        "channels: 0 channels: 3 channels: 2 channels: 10");
    device->stopStimulus();

    // A position the list does not have is refused before anything is sent.
    from = mark();
    const std::int32_t outside[] = {0, 4};
    EXPECT_EQ(device->playStimulus(tunvik_io::Stimulus_kSineLogSweep, outside, 2, nullptr), tunvik_io::Result_kFailed);
    char text[256] = {};
    device->getLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Stimulus channel 4 is not in the channel list of 4 channels");
    const std::int32_t negative[] = {-1};
    EXPECT_EQ(device->playStimulus(tunvik_io::Stimulus_kSineLogSweep, negative, 1, nullptr), tunvik_io::Result_kFailed);
    EXPECT_TRUE(linesSince(from, "recv StartStimulus").empty());
    ASSERT_TRUE(device->stop());
}

TEST_F(TcpDeviceTest, AProcessorRefusesAStimulusOnANumberNoOutputCarries)
{
    // The unit's outputs carry 0, 10, 2 and 3: a start list naming 1 reaches it as 1, and is refused.
    connectTo(baseScenario());
    const std::int32_t outputs[] = {0, 1};
    ASSERT_EQ(device->start(48000, outputs, 2, nullptr), tunvik_io::Result_kOk);
    const auto from = mark();
    const std::int32_t positions[] = {0, 1};
    EXPECT_EQ(
        device->playStimulus(tunvik_io::Stimulus_kSineLogSweep, positions, 2, nullptr), tunvik_io::Result_kFailed);
    char text[256] = {};
    device->getLastErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "Output 1 is not an output of this processor");
    ASSERT_EQ(linesSince(from, "recv StartStimulus").size(), 1u);
    EXPECT_TRUE(linesSince(from, "audio packets=").empty());
    EXPECT_FALSE(device->isStimulusPlaying());
    ASSERT_TRUE(device->stop());
}

TEST_F(TcpDeviceTest, CaptureSkipsEmptyPacketsCountsGapsAndEndsAtStop)
{
    connectTo(baseScenario());
    CaptureRecorder capture;
    const std::int32_t channels[] = {0};
    ASSERT_EQ(device->start(48000, channels, 1, &capture), tunvik_io::Result_kOk);
    command("send AudioData packetNumber: 0");
    command("send AudioData packetNumber: 1 data: 0.5 data: 0.25");
    command("send AudioData packetNumber: 5 data: 1");
    ASSERT_TRUE(waitUntil([&] { return capture.packetCount() == 2; }, 5000));
    // The empty first packet announced nothing; after the gap the stream is announced afresh,
    // so that the host knows the blocks from there on do not continue the first one.
    EXPECT_EQ(capture.started, (std::vector<std::uint32_t> {2, 1}));
    EXPECT_EQ(capture.startedAtPacket, (std::vector<std::size_t> {0, 1}));
    EXPECT_EQ(impl->getMissingPackets(), 3u); // 2, 3 and 4 never came

    // A stop that is never acknowledged still ends the delivery at once.
    command("noack-for OperationModeInfo 1");
    EXPECT_FALSE(device->stop());
    EXPECT_EQ(lastError(), "Timeout");
    command("send AudioData packetNumber: 6 data: 2");
    EXPECT_FLOAT_EQ(device->getVolume(nullptr, 0), 0.5f); // answered after the packet: the packet has been handled
    EXPECT_EQ(capture.packetCount(), 2u);

    // A new start counts afresh and announces the block size again; a rejection's text is the last error.
    ASSERT_EQ(device->start(48000, channels, 1, &capture), tunvik_io::Result_kOk);
    command("send AudioData packetNumber: 0 data: 3 data: 4 data: 5");
    ASSERT_TRUE(waitUntil([&] { return capture.packetCount() == 3; }, 5000));
    EXPECT_EQ(capture.started, (std::vector<std::uint32_t> {2, 1, 3}));
    command("reject " + std::string(3000, 'x'));
    EXPECT_EQ(device->playStimulus(tunvik_io::Stimulus_kNoise, channels, 1, nullptr), tunvik_io::Result_kFailed);
    EXPECT_EQ(lastError(), std::string(kMaxLastErrorBytes, 'x'));
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(device->playStimulus(7, channels, 1, nullptr), tunvik_io::Result_kFailed);
}

TEST_F(TcpDeviceTest, CaptureKeepsUpWithTenThousandPacketsASecond)
{
    connectTo(baseScenario());
    CaptureRecorder capture;
    const std::int32_t channels[] = {0};
    ASSERT_EQ(device->start(48000, channels, 1, &capture), tunvik_io::Result_kOk);
    // The full rate in every build: a reader slower than the stream (the sanitizer builds on a
    // loaded machine) makes the processor wait for room in the socket, which costs time and
    // must cost no packet.
    const std::size_t packets = 50000;
    command("burst 10000 5 480");
    ASSERT_TRUE(peer->waitFor("burst packets=" + std::to_string(packets), 60000).has_value());
    ASSERT_TRUE(waitUntil([&] { return capture.packetCount() == packets; }, 30000))
        << capture.packetCount() << " delivered, " << impl->getMissingPackets() << " missing";
    EXPECT_EQ(impl->getMissingPackets(), 0u);
    EXPECT_EQ(impl->getCapturedPackets(), packets);
    EXPECT_EQ(capture.started, std::vector<std::uint32_t> {480});
    ASSERT_TRUE(device->stop());
}

TEST_F(TcpDeviceTest, CaptureLosesNothingWhenTheHostFallsBehindTheStream)
{
    // A host that takes 10 ms a packet, against 400 packets of 24 kB in one second: the
    // stream backs up through both socket buffers and the processor has to wait for room for
    // seconds. Every packet still arrives, whole and in order.
    struct SlowCapture : CaptureRecorder {
        std::int32_t onCapturedAudio(const float* samples, std::uint32_t count) override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return CaptureRecorder::onCapturedAudio(samples, count);
        }
    };
    connectTo(baseScenario());
    SlowCapture capture;
    const std::int32_t channels[] = {0};
    ASSERT_EQ(device->start(48000, channels, 1, &capture), tunvik_io::Result_kOk);
    command("burst 400 1 4800");
    ASSERT_TRUE(peer->waitFor("burst packets=400", 60000).has_value());
    ASSERT_TRUE(waitUntil([&] { return capture.packetCount() == 400; }, 30000))
        << capture.packetCount() << " delivered, " << impl->getMissingPackets() << " missing";
    EXPECT_EQ(impl->getMissingPackets(), 0u);
    ASSERT_TRUE(device->stop());
    const std::lock_guard<std::mutex> guard(capture.lock);
    for (const std::size_t n : {std::size_t {0}, std::size_t {399}}) {
        ASSERT_EQ(capture.packets[n].size(), 4800u) << n;
        for (std::size_t i = 0; i < 4800; ++i)
            ASSERT_FLOAT_EQ(capture.packets[n][i], ((int(i) % 97) - 48) / 64.0f) << n << " " << i;
    }
}

/**
 * The scenario of a one-channel download at 48 kHz of taps FIR taps (a block of taps x 4 bytes),
 * on outputs numbered as the fixture's channels name them.
 */
std::map<std::string, std::string> firDownloadScenario(int taps)
{
    auto parts = baseScenario();
    parts["topologyInfo"]
        = "\"topologies { name: 'FIR' sampleRate: 48000 information: 'NbrOfFIRTaps=" + std::to_string(taps) + "' }\"";
    parts["unit"]
        = R"("manufacturer: 'Maker' name: 'Model' capabilities: 15 maxChannelAttenuation_dB: 20 )"
          R"(devices { name: 'Main' configurations { sampleRates: 48000 channels: 2 } filterSlots { isOccupied: false } )"
          R"(outputChannels { name: 'FL' type: Type_kLarge channelIndex: 2 } outputChannels { name: 'FR' type: Type_kLarge channelIndex: 3 } }")";
    return parts;
}

/** The CRC-32 of the block the FIR topology makes from the fixture's Left filter at 48 kHz. */
std::string expectedBlockCrc(const std::string& filterText, int taps)
{
    FilterSetsImpl set(false, {}, {}, nullptr);
    EXPECT_EQ(parser::FIIR::parse(filterText.c_str(), &set, "Halvo"), 0);
    std::vector<std::uint32_t> channels {2};
    auto source = makeFIIRSource(&set, channels, 48000);
    std::unique_ptr<topology::ITopology> handler(topology::createTopology("FIR", {}));
    juce::StringPairArray parameters;
    parameters.set("NbrOfFIRTaps", juce::String(taps));
    juce::MemoryBlock blob;
    EXPECT_TRUE(handler->createBlob(*source, parameters, 48000, blob, nullptr).wasOk());
    char text[16];
    std::snprintf(text, sizeof text, "%08lX",
        crc32(0, static_cast<const Bytef*>(blob.getData()), static_cast<uInt>(blob.getSize())));
    return text;
}

TEST_F(TcpDeviceTest, DownloadChunksFollowTheTotalAndTheMessageLimit)
{
    struct Case {
        int taps;
        bool limit460;
        std::size_t firstChunk;
        std::size_t firstEnvelope;
    };
    // Totals 10,000, 40,000 and 20,460 bytes (the twentieth of 20,479 as well: 1,023); 40,000 under 460; 20 bytes,
    // whose twentieth would be 1: chunks of at least 4 bytes.
    for (const Case& c : {Case {2500, false, 500, 0}, Case {10000, false, 1024, 0}, Case {5115, false, 1023, 0},
             Case {10000, true, 432, 456}, Case {5, false, 4, 0}}) {
        SCOPED_TRACE(c.taps);
        auto parts = firDownloadScenario(c.taps);
        if (c.limit460)
            parts.erase("protocolInfo");
        connectTo(parts);
        ProgressRecorder progress;
        const std::string text = twoChannelFixture();
        const auto from = mark();
        ASSERT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, &progress), tunvik_io::Result_kOk) << lastError();
        const auto chunks = linesSince(from, "recv FilterDataChunk");
        const std::size_t total = std::size_t(c.taps) * 4;
        ASSERT_EQ(chunks.size(), (total + c.firstChunk - 1) / c.firstChunk);
        std::size_t offset = 0;
        for (const auto& line : chunks) {
            EXPECT_EQ(fieldOf(line, "slot"), 0);
            EXPECT_EQ(fieldOf(line, "offset"), static_cast<long long>(offset));
            EXPECT_EQ(fieldOf(line, "size"), static_cast<long long>(std::min(c.firstChunk, total - offset)));
            EXPECT_LE(fieldOf(line, "envelope"), c.limit460 ? 460 : 1100);
            offset += std::size_t(fieldOf(line, "size"));
        }
        if (c.firstEnvelope != 0) {
            EXPECT_EQ(fieldOf(chunks[0], "envelope"), static_cast<long long>(c.firstEnvelope));
        }
        const auto blocks = linesSince(from, "block ");
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_NE(blocks[0].find("size=" + std::to_string(total) + " crc=" + expectedBlockCrc(text, c.taps)),
            std::string::npos)
            << blocks[0];
        // Progress: the bytes acknowledged before each chunk over the total, from 0.
        ASSERT_EQ(progress.fractions.size(), chunks.size());
        EXPECT_EQ(progress.fractions[0], 0.0f);
        EXPECT_FLOAT_EQ(progress.fractions[1], float(c.firstChunk) / float(total));
        EXPECT_EQ(progress.statusTexts.front(), "#Preprocessing filters...");
        tunvik_io::FilterSet* set = nullptr;
        ASSERT_TRUE(device->getFilterSet(0, 0, &set)); // the downloaded set stays in its slot
        EXPECT_STREQ(set->getName(), "Room");
        session.reset();
        peer.reset();
    }
}

TEST_F(TcpDeviceTest, DownloadAnnouncesTheSetAndCompensatesNoEqChannels)
{
    // The no-EQ flag belongs to the output the filter plays on (R, channel 3), not to the output
    // listed at the filter's position in the set (Sub, the unit's second output).
    auto parts = baseScenario();
    parts["unit"] = replaced(parts["unit"], "channelIndex: 10 noEq: true", "channelIndex: 10");
    parts["unit"] = replaced(parts["unit"], "channelIndex: 3 }", "channelIndex: 3 noEq: true }");
    connectTo(parts);
    // A 34-character name of which the last three are two-byte characters: cut after 32 characters.
    const std::string name = std::string(30, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9" + "z";
    std::string text = replaced(twoChannelFixture(), "ProjectName=\"Room\"", "ProjectName=\"" + name + "\"");
    text = replaced(text, "MaxFilterGaindB=\"6\"", "MaxFilterGaindB=\"12\"");
    auto from = mark();
    ASSERT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kOk) << lastError();
    auto loads = linesSince(from, "recv LoadFilter");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_NE(loads[0].find("name: \"" + std::string(30, 'a')
                  + "\\303\\251\\303\\251\" technology: \"Tunvik\" "
                    "noOfChannels: 2 totalNoOfBytes: 10000"),
        std::string::npos)
        << loads[0];
    auto channels = linesSince(from, "recv FilterChannel");
    ASSERT_EQ(channels.size(), 2u);
    // Without the setting every channel keeps its own gain.
    EXPECT_NE(channels[0].find("channelIndex: 0 name: \"Left\" gain_dB: -1.5 "), std::string::npos) << channels[0];
    EXPECT_NE(channels[0].find("noEq: false"), std::string::npos);
    EXPECT_NE(channels[1].find("channelIndex: 1 name: \"Sub\" gain_dB: 2.0 "), std::string::npos) << channels[1];
    EXPECT_NE(channels[1].find("noEq: true"), std::string::npos);
    const auto data = linesSince(from, "recv FilterData ");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0],
        "recv FilterData deviceIndex: 0 slotIndex: 0 sampleRate: 48000 channelIndices: 2 channelIndices: 3 "
        "sizeBytes: 10000");

    // With "-10;10" and a largest maxGain of 12 dB: +10 dB for equalised channels, -2 dB for the no-EQ one.
    settings.setValue(kNoEqCompensateLimitsKey, "-10;10");
    tunvik_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device->getFilterSet(0, 0, &set));
    ASSERT_TRUE(device->discardFilter(set));
    from = mark();
    ASSERT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kOk) << lastError();
    channels = linesSince(from, "recv FilterChannel");
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_NE(channels[0].find("gain_dB: 8.5 "), std::string::npos) << channels[0];
    EXPECT_NE(channels[1].find("gain_dB: 0.0 "), std::string::npos) << channels[1];

    // A set sharing a channel with the one in the slot is refused; slot 8 is out of range.
    EXPECT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kChannelOverlap);
    EXPECT_EQ(device->loadFilter(8, text.c_str(), 0), tunvik_io::Result_kFailed);
    EXPECT_EQ(device->loadFilter(2, "<Halvo>", 0), tunvik_io::Result_kParsingFailed);
}

TEST_F(TcpDeviceTest, UnacknowledgedChunksAreSentAgainThenTheDownloadFails)
{
    settings.setValue(kFilterDataChunkRetriesKey, 2);
    settings.setValue(kFilterDataChunkTimeoutKey, 300);
    connectTo(baseScenario());
    command("noack-for FilterDataChunk 2");
    const auto from = mark();
    const std::string text = twoChannelFixture();
    EXPECT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kFailed);
    EXPECT_EQ(lastError(), "Filter data send failed, timeout");
    const auto chunks = linesSince(from, "recv FilterDataChunk");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(fieldOf(chunks[0], "offset"), 0);
    EXPECT_EQ(fieldOf(chunks[1], "offset"), 0);
    // The second attempt follows the chunk's time-out and the 500 ms pause.
    const double gap = secondsOf(chunks[1]) - secondsOf(chunks[0]);
    EXPECT_GE(gap, 0.79);
    EXPECT_LT(gap, 2.0);
    tunvik_io::FilterSet* set = nullptr;
    EXPECT_FALSE(device->getFilterSet(0, 0, &set)); // the failed set left the slot
}

TEST_F(TcpDeviceTest, AProcessorRefusesAFilterBlockForANumberNoOutputCarries)
{
    // The fixture's channels play on outputs 2 and 3; this processor's carry 0 and 1.
    auto parts = firDownloadScenario(1250);
    parts["unit"]
        = replaced(replaced(parts["unit"], "channelIndex: 2", "channelIndex: 0"), "channelIndex: 3", "channelIndex: 1");
    connectTo(parts);
    const auto from = mark();
    const std::string text = twoChannelFixture();
    EXPECT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kFailed);
    EXPECT_NE(lastError().find("Output 2 is not an output of this processor"), std::string::npos) << lastError();
    EXPECT_EQ(linesSince(from, "recv FilterData ").size(), 1u);
    EXPECT_TRUE(linesSince(from, "block ").empty());
    tunvik_io::FilterSet* set = nullptr;
    EXPECT_FALSE(device->getFilterSet(0, 0, &set));
}

TEST_F(TcpDeviceTest, CancelFinishesTheBlockThenStopsTheDownload)
{
    auto parts = baseScenario();
    parts["unit"]
        = R"("manufacturer: 'Maker' name: 'Model' capabilities: 15 maxChannelAttenuation_dB: 20 )"
          R"(devices { name: 'Main' configurations { sampleRates: 48000 sampleRates: 44100 channels: 2 channels: 3 } )"
          R"(filterSlots { isOccupied: false } filterSlots { isOccupied: false } filterSlots { isOccupied: false } )"
          R"(outputChannels { name: 'FL' type: Type_kLarge channelIndex: 2 } )"
          R"(outputChannels { name: 'FR' type: Type_kLarge channelIndex: 3 } }")";
    parts["topologyInfo"] = R"("topologies { name: 'FIR' sampleRate: 48000 information: 'NbrOfFIRTaps=1250' } )"
                            R"(topologies { name: 'FIR' sampleRate: 44100 information: 'NbrOfFIRTaps=1250' }")";
    connectTo(parts);
    ProgressRecorder progress;
    progress.cancelAt = 1;
    const auto from = mark();
    const std::string text = twoChannelFixture();
    EXPECT_EQ(device->loadFilterWithProgress(2, text.c_str(), 0, &progress), tunvik_io::Result_kFailed);
    EXPECT_EQ(lastError(), "interrupted");
    // Total 20,000 bytes: chunks of 1,000; the first block's ten all go out, then the cancel with its slot.
    const auto chunks = linesSince(from, "recv FilterDataChunk");
    EXPECT_EQ(chunks.size(), 10u);
    const auto blocks = linesSince(from, "recv FilterData ");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NE(blocks[0].find("sampleRate: 48000"), std::string::npos);
    const auto cancels = linesSince(from, "recv DownloadCancelled");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0], "recv DownloadCancelled deviceIndex: 0 slotIndex: 2");
    tunvik_io::FilterSet* set = nullptr;
    EXPECT_FALSE(device->getFilterSet(2, 0, &set));
}

TEST_F(TcpDeviceTest, DisconnectMidDownloadFailsPromptly)
{
    connectTo(firDownloadScenario(10000));
    command("disconnect-after 3");
    const std::string text = twoChannelFixture();
    const auto begin = Clock::now();
    EXPECT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kFailed);
    EXPECT_LT(elapsedMs(begin), 2000.0);
    EXPECT_FALSE(lastError().empty());
    tunvik_io::FilterSet* set = nullptr;
    EXPECT_FALSE(device->getFilterSet(0, 0, &set));
    // Later exchanges fail at once.
    const auto after = Clock::now();
    EXPECT_FALSE(device->setVolume(0.5f));
    EXPECT_LT(elapsedMs(after), 200.0);
}

} // namespace
} // namespace halvo::halvoio::test

namespace halvo::halvoio::test {
namespace {

/** The fixture with only the channel named kept ("Left" or "Sub"); the other one is cut out. */
std::string oneChannelFixture(const std::string& kept)
{
    std::string text = twoChannelFixture();
    const std::string dropped = kept == "Left" ? "<Channel Name=\"Sub\"" : "<Channel Name=\"Left\"";
    const auto begin = text.find(dropped);
    const auto end = text.find("</Channel>", begin) + std::string("</Channel>").size();
    text.erase(begin, end - begin);
    return replaced(text, "ChannelCount=\"2\"", "ChannelCount=\"1\"");
}

TEST_F(TcpDeviceTest, DownloadSendsTheSetThisCallAddedAndDumpsItsText)
{
    settings.setValue(kDumpPathKey, juce::String((dir / "dumps").string()));
    connectTo(baseScenario());
    const std::string left = oneChannelFixture("Left");
    const std::string sub = oneChannelFixture("Sub");
    ASSERT_EQ(device->loadFilter(0, left.c_str(), 0), tunvik_io::Result_kOk); // held, not downloaded
    // A progress callback may ask the device something itself: its report comes between exchanges.
    struct AskingProgress : ProgressRecorder {
        tunvik_io::Device2* device = nullptr;
        int answered = 0;
        bool setProgress(float fraction) override
        {
            answered += device->isFilteringEnabled() ? 1 : 0;
            return ProgressRecorder::setProgress(fraction);
        }
    } progress;
    progress.device = device;
    auto from = mark();
    ASSERT_EQ(device->loadFilterWithProgress(0, sub.c_str(), 0, &progress), tunvik_io::Result_kOk) << lastError();
    EXPECT_EQ(progress.answered, 20); // 5,000 bytes in chunks of 250
    EXPECT_EQ(halvo::test::readFile(dir / "dumps" / "filter.xml"), sub);
    const auto channels = linesSince(from, "recv FilterChannel");
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_NE(channels[0].find("name: \"Sub\""), std::string::npos) << channels[0];
    const auto data = linesSince(from, "recv FilterData ");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_NE(data[0].find("channelIndices: 3 sizeBytes: 5000"), std::string::npos) << data[0];
    tunvik_io::FilterSet* set = nullptr;
    ASSERT_TRUE(device->getFilterSet(0, 1, &set));
    tunvik_io::Filter* filter = nullptr;
    ASSERT_TRUE(set->getFilter(0, &filter));
    EXPECT_STREQ(filter->getName(), "Sub");

    // A rejected announcement fails the download and takes out only the set this call added.
    ASSERT_TRUE(device->discardFilter(set));
    command("reject slot busy");
    EXPECT_EQ(device->loadFilterWithProgress(0, sub.c_str(), 0, nullptr), tunvik_io::Result_kFailed);
    EXPECT_EQ(lastError(), "slot busy");
    EXPECT_FALSE(device->getFilterSet(0, 1, &set));
    ASSERT_TRUE(device->getFilterSet(0, 0, &set));
    ASSERT_TRUE(set->getFilter(0, &filter));
    EXPECT_STREQ(filter->getName(), "Left");
}

TEST_F(TcpDeviceTest, ASetWithoutCoefficientsAtTheProcessorsRateIsRefusedBeforeAnythingIsSent)
{
    // The processor takes 48 kHz; the second channel was designed at 96 kHz only.
    connectTo(baseScenario());
    std::string text = twoChannelFixture();
    text.replace(text.find("Fs=\"48000\"", text.find("Name=\"Sub\"")), 10, "Fs=\"96000\"");
    command("quiet 0"); // every line of the connection is in
    const auto from = mark();
    EXPECT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kFailed);
    EXPECT_EQ(
        lastError(), "The filter of channel 'Sub' has no coefficients for 48000 Hz; nothing was sent to the processor");
    EXPECT_EQ(linesSince(from, "recv "), std::vector<std::string> {});
    tunvik_io::FilterSet* set = nullptr;
    EXPECT_FALSE(device->getFilterSet(0, 0, &set));
    // With the rate for every channel the set goes out.
    const std::string fine = twoChannelFixture();
    ASSERT_EQ(device->loadFilterWithProgress(0, fine.c_str(), 0, nullptr), tunvik_io::Result_kOk) << lastError();
    EXPECT_EQ(linesSince(from, "recv LoadFilter").size(), 1u);
}

} // namespace
} // namespace halvo::halvoio::test
