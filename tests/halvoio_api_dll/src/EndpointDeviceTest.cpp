// The endpoint device against the Python endpoint peer: set-up and description texts, gains,
// filter slots and the download, capture and stimuli.
#include "halvoio_api/EndpointDeviceSession.h"
#include "halvoio_api/EndpointJson.h"

#include "CapturedLog.h"
#include "EndpointRecords.h"
#include "EndpointScenario.h"
#include "TestSupport.h"
#include "audio/DeviceDescription.h"
#include "audio/TunvikIo.h"
#include "endpoint.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace halvo::halvoio::test {
namespace {

namespace ep = kelo::endpoint;
using halvo::test::arrivedCalls;
using halvo::test::callsOf;
using halvo::test::endpointPath;
using halvo::test::EndpointPeerProcess;
using halvo::test::methodNames;
using halvo::test::requestOf;
using Clock = std::chrono::steady_clock;

// The session owns the device and `device` is only a borrowed view into it, so the pointer is dead
// once `session` is reset. Both are null when the set-up was refused, which is why the tests
// assert on `device` before they use it.
struct Device {
    std::unique_ptr<DeviceSession> session;
    tunvik_io::Device2* device = nullptr;
};

// Returns a half-filled Device instead of asserting, because several tests expect the set-up to
// fail. Moving the result out keeps `device` valid: the unique_ptr changes hands, the object it
// points to stays where it is.
Device connect(const EndpointPeerProcess& peer, juce::PropertySet* settings = nullptr)
{
    Device d;
    d.session = createEndpointDeviceSession("127.0.0.1", static_cast<std::uint16_t>(peer.port()), "ignored", settings);
    // Without a session there is nothing to ask for a device. With one, the cast gives null if the
    // device does not implement Device2.
    if (d.session)
        d.device = dynamic_cast<tunvik_io::Device2*>(d.session->getDevice());
    return d;
}

std::string lastError(tunvik_io::Device& device)
{
    // Zero-filled, so the result is an empty string when the call writes nothing; the tests
    // compare with "" to show that no error was recorded.
    char text[512] = {};
    device.getLastErrorMessage(text, sizeof text);
    return text;
}

// A filter file of n channels, each a FIIR filter at 48 kHz (channel c at rates[c] where given).
std::string filterText(int n, const std::string& name = "Room", const std::vector<int>& rates = {})
{
    // `name` goes into the attribute as raw bytes with no XML escaping. That lets a test put a
    // byte into it that is not valid UTF-8, but a quote or an ampersand would break the document.
    std::ostringstream t;
    t << R"(<?xml version="1.0" encoding="UTF-8"?>)"
      << "\n<Halvo>\n  <Tunvik ChannelCount=\"" << n << R"(" ProjectName=")" << name
      << R"(" Technology="Tunvik" Creator="QVMR">)"
      << "\n";
    // A `rates` list shorter than n is allowed: with n = 2 and rates {44100}, c0 gets 44100 and c1
    // falls back to 48000.
    for (int c = 0; c < n; ++c)
        t << "    <Channel Name=\"c" << c << "\" Number=\"" << c
          << R"(" GaindB="-1" Delayms="0.5" Subwoofer="0" xoverFreq="80" MaxFilterGaindB="2">)"
          << R"(<Coefficients Topology="FIIR" Fs=")" << (c < int(rates.size()) ? rates[c] : 48000)
          << R"(" MinPhase="0"><FIR NbrOfTaps="2"><taps>[0.5 0.25 ]</taps></FIR>)"
          << R"(<IIR NbrOfSections="1"><section>[-0.5 0.25 0.1 0.05 ]</section></IIR></Coefficients></Channel>)"
          << "\n";
    t << "  </Tunvik>\n</Halvo>\n";
    return t.str();
}

TEST(EndpointDevice, SetUpDescribesTheProcessor)
{
    EndpointPeerProcess peer(scenario());
    // Declared after the peer, so the session is torn down first and its closing calls still find
    // a processor that answers.
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    tunvik_io::Device2& dev = *d.device;

    // The description is JSON that Python reads, members in order, the odd name intact.
    halvo::test::TempDir dir;
    {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before Python opens the file.
        std::ofstream(dir / "d.json") << dev.getName();
    }
    EXPECT_EQ(halvo::test::runProcess({"/usr/bin/python3", "-m", "json.tool", (dir / "d.json").string()}).exitCode, 0);
    // The second run checks what json.tool does not: the order of the members, the name after
    // unescaping (quotes, 0x07, tab and 0x1f) and the microphone filter as values. The doubled
    // backslashes leave the escapes for Python to read.
    const auto keys = halvo::test::runProcess({"/usr/bin/python3", "-c",
        "import json,sys; d=json.load(open(sys.argv[1])); print(','.join(d)); print(d['name'] == 'Den "
        "\"A\"\\x07\\t\\x1f');"
        "print(d['mic_filter'])",
        (dir / "d.json").string()});
    EXPECT_EQ(keys.out,
        "manufacturer,name,model_name,system_name,mic_filter,volume_step_size,attenuation_step_size\nTrue\n"
        "{'fs': 48000, 'fir_taps': [0.5, -0.25]}\n")
        << dev.getName();

    // Bits 0, 2 and 4 are set. SetUpVariants shows a processor with fewer features, for which only
    // 0x10 is left.
    EXPECT_EQ(dev.getCapabilities(), 0x15u);
    std::int32_t rate = 0;
    std::vector<std::int32_t> rates;
    // getSampleRate answers false for the first index past the end, and that ends the loop; the
    // list of rates has no separate count.
    for (std::uint32_t i = 0; dev.getSampleRate(i, &rate); ++i)
        rates.push_back(rate);
    EXPECT_EQ(rates, (std::vector<std::int32_t> {44100, 48000}));
    EXPECT_EQ(dev.getDefaultSampleRate(), 48000);
    EXPECT_EQ(dev.getNumOutputChannels(), 2u);
    EXPECT_EQ(dev.getNumFilterSlots(), 3u);

    char buf[64] = {};
    EXPECT_EQ(dev.getOutputChannelName(1, buf, sizeof buf), tunvik_io::Result_kOk);
    EXPECT_STREQ(buf, R"({"name": "Sub", "subwoofer": true, "group_id": 2})");
    // Overwrites the text and the terminators of the call before. The nine characters compared
    // below can then come only from a call that cuts the text to the 10 bytes it was given and
    // writes its own terminator, even though it reports kBufferTooSmall.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(dev.getOutputChannelName(1, buf, 10), tunvik_io::Result_kBufferTooSmall);
    EXPECT_EQ(std::string(buf), R"({"name": )");
    EXPECT_EQ(dev.getOutputChannelName(2, buf, sizeof buf), tunvik_io::Result_kIndexOutOfRange);

    // Exactly large enough: seven characters and the terminator. A size check that is off by one
    // would answer kBufferTooSmall here.
    char serial[8];
    EXPECT_EQ(dev.getSerialNumber(serial, sizeof serial), tunvik_io::Result_kOk);
    EXPECT_STREQ(serial, "SN-0123");

    // No GetStimuliProgress: the streamed stimulus calls, no "skip_post_rec_delay".
    EXPECT_EQ(std::string(dev.getName()).find("skip_post_rec_delay"), std::string::npos);
}

TEST(EndpointDevice, AProcessorThatGoesAwayIsNoLongerConnected)
{
    // Held by pointer so that the processor can be ended while the device lives on.
    auto peer = std::make_unique<EndpointPeerProcess>(scenario());
    auto d = connect(*peer);
    ASSERT_NE(d.device, nullptr);
    EXPECT_TRUE(d.device->isConnected());
    peer.reset(); // the processor ends; nothing is called on the device meanwhile
    const auto gone = Clock::now();
    // Polls, since the loss of the connection is noticed in the background and not at a fixed
    // moment. The loop ends at the first false, and the 2 s bound turns a loss that is never
    // noticed into a failed check instead of a hang.
    while (d.device->isConnected() && Clock::now() - gone < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(d.device->isConnected()) << "still connected 2 s after the processor went away";
}

TEST(EndpointDevice, SetUpVariants)
{
    {
        // An old processor (answers GetStimuliProgress), no recording, an empty volume range.
        EndpointPeerProcess peer(scenario({{"GetStimuliProgress", R"({"reply": {"progress": 1}})"},
            {"GetStreamingInfo", R"({"reply": {"samplerate": 48000}})"},
            {"GetSpeakerGainInfo", R"({"reply": {"min_value": -10, "max_value": -10}})"},
            {"GetMicFilter", R"({"status": 12})"},
            {"GetStimuliInfo", R"({"reply": {"stimuli": [{"type": "LOG_SWEEP_STIMULUS", "variant": 7}]}})"},
            {"GetLogSweepInfo", R"({"reply": {"samplerate": 44000}})"}}));
        auto d = connect(peer);
        ASSERT_NE(d.device, nullptr);
        // With no recording, no microphone filter and an empty volume range, bits 0 and 2 of the
        // full processor's 0x15 are gone.
        EXPECT_EQ(d.device->getCapabilities(), 0x10u);
        // mic_filter and volume_step_size are left out altogether instead of being written as null
        // or 0, and skip_post_rec_delay appears because GetStimuliProgress was answered.
        EXPECT_EQ(std::string(d.device->getName()),
            R"({"manufacturer": "Acme", "name": "Den \"A\"\u0007\t\u001f", "model_name": "M1", "system_name": "S", )"
            R"("skip_post_rec_delay": true, "attenuation_step_size": 1})");
        // The streaming format says 48000 but recording is not supported there; the rate reported
        // is the 44000 of the sweep.
        EXPECT_EQ(d.device->getDefaultSampleRate(), 44000);
        char level[32];
        EXPECT_EQ(d.device->getVolume(level, sizeof level), -1.0f); // no division by an empty range
        // The -1 is decided from the range read at set-up, without asking the processor for its
        // gain.
        EXPECT_TRUE(callsOf(arrivedCalls(peer), "GetSpeakerGain").empty());
    }
    // Each entry changes one answer of an otherwise working processor, and that alone must prevent
    // a device. Two are calls that fail (the second speaker with INTERNAL, the stimulus list with
    // DEADLINE_EXCEEDED); the others are counts or sizes that are too large, such as 65 filter
    // slots.
    const std::map<std::string, std::string> noDevice[] {
        {{"GetSpeakerInfo", R"({"match": [{"request": {"i": 0}, "reply": {}}, {"request": {"i": 1}, "status": 13}]})"}},
        {{"GetDeviceInfo", R"({"reply": {"num_speakers": 1000}})"}},
        {{"GetDeviceInfo", R"({"reply": {"num_filter_slots": 65}})"}},
        {{"GetStreamingInfo",
            R"({"reply": {"samplerate": 48000, "buffer_size": 100000, "supports_recording": true}})"}},
        {{"GetStimuliInfo", R"({"status": 4})"}},
    };
    for (const auto& methods : noDevice) {
        EndpointPeerProcess peer(scenario(methods));
        // Each map holds one entry, so its first value is enough to name the case that failed.
        EXPECT_EQ(connect(peer).session, nullptr) << methods.begin()->second;
    }
}

TEST(EndpointDevice, AnOptionalAnswerThatFailsOtherwiseThanUnimplementedMakesNoDevice)
{
    // One optional call, the way the peer answers it, and the reason expected in the log. The
    // reason shows the status by name and adds the details in brackets when the processor sent
    // them.
    struct Case {
        const char* method;
        const char* action;
        const char* reason;
    };
    const Case cases[] {
        {"GetMicFilter", R"({"delay": 10})", "the microphone filter could not be read: DEADLINE_EXCEEDED"},
        {"GetMicFilter", R"({"status": 14})", "the microphone filter could not be read: UNAVAILABLE"},
        {"GetSpeakerGainInfo", R"({"status": 13, "details": "gain table lost"})",
            "the volume range could not be read: INTERNAL (gain table lost)"},
        {"GetStimuliGainInfo", R"({"status": 7})", "the attenuation step could not be read: PERMISSION_DENIED"},
        {"GetStreamingInfo", R"({"status": 4})", "the streaming format could not be read: DEADLINE_EXCEEDED"},
    };
    juce::PropertySet settings;
    // Half a second per call, so that the answer delayed by 10 runs into DEADLINE_EXCEEDED quickly
    // while the other calls still have time to finish.
    settings.setValue("Timeout", 500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + std::string(" ") + c.action);
        EndpointPeerProcess peer(scenario({{c.method, c.action}}));
        CapturedLog* log = nullptr;
        // A refused set-up returns only a null session, so its reason has to be read from the log.
        // The appender is in place before connect because the message is written during that call.
        auto appender = CapturedLog::install(log);
        const auto d = connect(peer, &settings);
        // Taken off before the checks, so that each case reads only its own messages. `log` is
        // still read below, while `appender` remains in scope.
        log4cplus::Logger::getRoot().removeAppender(appender);
        EXPECT_EQ(d.session, nullptr);
        const std::string expected
            = "Endpoint device @ '127.0.0.1:" + std::to_string(peer.port()) + "' not usable: " + c.reason;
        // rfind with position 0 can match only at the start, so this is a prefix test: the record
        // may go on after the reason, but it has to begin with the address and the reason.
        EXPECT_TRUE(std::any_of(log->records.begin(), log->records.end(), [&](const CapturedLog::Record& r) {
            return r.level == log4cplus::ERROR_LOG_LEVEL && r.text.rfind(expected, 0) == 0;
        })) << expected;
        // The failed call was the last one the processor got.
        ASSERT_TRUE(peer.waitFor(endpointPath(c.method), "end", std::chrono::seconds(20)));
        const auto names = methodNames(arrivedCalls(peer));
        ASSERT_FALSE(names.empty());
        // Being last shows that the set-up stops at the first failure and does not go on to
        // collect further answers.
        EXPECT_EQ(names.back(), c.method);
    }

    // UNIMPLEMENTED leaves each of them out; the older-stimulus probe falls back on any failure.
    EndpointPeerProcess peer(scenario({{"GetMicFilter", R"({"status": 12})"},
        {"GetSpeakerGainInfo", R"({"status": 12})"}, {"GetStimuliGainInfo", R"({"status": 12})"},
        {"GetStreamingInfo", R"({"status": 12})"}, {"GetStimuliProgress", R"({"status": 14})"}}));
    // GetStimuliProgress answers UNAVAILABLE here, which in the cases above would refuse the
    // device for the other optional calls. For this probe it only means that the newer, streamed
    // stimulus calls are used.
    const auto d = connect(peer, &settings);
    ASSERT_NE(d.device, nullptr);
    EXPECT_EQ(d.device->getCapabilities(), 0x10u);
    // All four optional parts are gone from the text, and skip_post_rec_delay is not there either,
    // since the probe did not succeed.
    EXPECT_EQ(std::string(d.device->getName()),
        R"({"manufacturer": "Acme", "name": "Den \"A\"\u0007\t\u001f", "model_name": "M1", "system_name": "S"})");
}

TEST(EndpointDevice, ASetWithoutCoefficientsAtTheProcessorsRatesIsRefusedBeforeAnythingIsSent)
{
    // The processor plays at 44100 and 48000 Hz; channel c1 was designed at 96 kHz only.
    EndpointPeerProcess peer(scenario({{"EndFilterTransfer", R"({"stream": [{"progress": 1}]})"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    auto& dev = *d.device;
    // The set-up has already made calls, so the check below compares against this count and not
    // against zero.
    const auto before = arrivedCalls(peer).size();
    const std::string text = filterText(2, "Room", {48000, 96000});
    // One unusable channel refuses the whole set: c0 at 48000 Hz would do, c1 at 96000 Hz does
    // not.
    EXPECT_EQ(dev.loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kFailed);
    EXPECT_EQ(lastError(dev),
        "The filter of channel 'c1' has no coefficients for 44100 or 48000 Hz; nothing was sent to the processor");
    EXPECT_EQ(arrivedCalls(peer).size(), before);
    tunvik_io::FilterSet* set = nullptr;
    // Two outcomes count as an empty slot: no set at all, or a set without a first filter. The &&
    // keeps `set` from being used when getFilterSet gave none.
    EXPECT_FALSE(dev.getFilterSet(0, 0, &set) && set->getFilter(0, nullptr));
    // Either rate is enough.
    const std::string fine = filterText(2, "Room", {44100, 48000});
    ASSERT_EQ(dev.loadFilterWithProgress(0, fine.c_str(), 0, nullptr), tunvik_io::Result_kOk) << lastError(dev);
    // Counted over the whole test, so the single transfer belongs to the second load and the
    // refused one began none.
    EXPECT_EQ(callsOf(arrivedCalls(peer), "BeginFilterTransfer").size(), 1u);
}

TEST(EndpointDevice, GainsAndAttenuation)
{
    EndpointPeerProcess peer(scenario({{"GetStimuliGain", R"({"reply": {"index": 2, "gain": -6}})"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    auto& dev = *d.device;
    char level[32];
    // The numbers fit a linear scale from -80 dB to 0 dB: (-20 + 80) / 80 = 0.75. Setting 0.75
    // further down gives -20 dB again, so reading and writing use the same scale.
    EXPECT_FLOAT_EQ(dev.getVolume(level, sizeof level), 0.75f);
    EXPECT_STREQ(level, "-20.0 dB");
    // Above the range is not an error: 1.5 is taken as 1.0 and goes out as 0 dB.
    EXPECT_TRUE(dev.setVolume(1.5f));
    EXPECT_TRUE(dev.setVolume(0.75f));
    // NaN cannot be clamped to either end, so it is refused. The count of two SetSpeakerGain calls
    // below shows that it was never sent.
    EXPECT_FALSE(dev.setVolume(std::nanf("")));
    EXPECT_NE(lastError(dev), "");
    const auto sets = callsOf(arrivedCalls(peer), "SetSpeakerGain");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(requestOf<ep::Gain>(sets[0]).gain(), 0.0);
    EXPECT_EQ(requestOf<ep::Gain>(sets[1]).gain(), -20.0);

    // The sign changes at this boundary: the host speaks of attenuation as a positive number, the
    // processor of gain. 6 dB of attenuation is sent as -6, and the processor's -6 is read back as
    // 6.
    EXPECT_TRUE(dev.setChannelAttenuation(2, 6.0f));
    const auto att = requestOf<ep::StimuliGain>(callsOf(arrivedCalls(peer), "SetStimuliGain").at(0));
    EXPECT_EQ(att.index(), 2);
    EXPECT_EQ(att.gain(), -6.0);
    EXPECT_FLOAT_EQ(dev.getChannelAttenuation(2), 6.0f);
    EXPECT_FLOAT_EQ(dev.getMaxChannelAttenuation(), 30.0f);

    dev.setFilteringEnabled(false);
    // A message whose fields all have their default takes no bytes, so the size checks every field
    // at once, including fields added to the message later.
    const auto mode = requestOf<ep::OperationMode>(callsOf(arrivedCalls(peer), "SetOperationMode").at(0));
    EXPECT_EQ(mode.ByteSizeLong(), 0u); // all fields false
}

TEST(EndpointDevice, GainFailures)
{
    EndpointPeerProcess peer(scenario({{"GetSpeakerGain", R"({"status": 12})"}, {"SetSpeakerGain", R"({"status": 14})"},
        {"GetStimuliGain", R"({"status": 13, "details": "gain broke"})"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    // A null buffer of size 0 is a valid way to ask for the number alone.
    EXPECT_EQ(d.device->getVolume(nullptr, 0), -1.0f);
    // This has to be checked before the failing calls below, because each of those replaces the
    // last error.
    EXPECT_EQ(lastError(*d.device), ""); // UNIMPLEMENTED is silent
    EXPECT_FALSE(d.device->setVolume(0.5f));
    // The processor sent no details, so the name of the status is the message. In the next failure
    // it sent some, and that text is used in place of the name.
    EXPECT_EQ(lastError(*d.device), "UNAVAILABLE");
    EXPECT_EQ(d.device->getChannelAttenuation(0), -1.0f);
    EXPECT_EQ(lastError(*d.device), "gain broke");
}

TEST(EndpointDevice, TopologyInformation)
{
    EndpointPeerProcess peer(
        scenario({{"GetCellInfo", R"([{"reply": {"filter_type": "FIIR_FILTER", "filter_variants": [0]}},
        {"reply": {"filter_type": "FIIR_FILTER", "filter_variants": [0]}},
        {"reply": {"filter_type": "DUAL_RATE_FILTER", "filter_variants": [4]}}])"},
            {"GetFIIRInfo", R"({"reply": {"samplerate": 47999.6, "num_fir_taps": 1000, "num_biquads": 30}})"},
            {"GetZKFIRInfo", R"({"reply": {"samplerate": 48000}})"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    char text[64];
    // The cells offer FIIR and dual-rate filters but no plain FIR, so the topology is refused
    // before the rate matters. Compare the last check, where FIIR is known and only the rate is
    // wrong.
    EXPECT_EQ(
        d.device->getTopologyInformation("FIR", 48000, text, sizeof text), tunvik_io::Result_kTopologyNotSupported);
    // The processor reports 47999.6 Hz, which has to count as 48000: the rates are compared after
    // rounding, not as exact numbers.
    EXPECT_EQ(d.device->getTopologyInformation("FIIR", 48000, text, sizeof text), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=1000;NbrOfIIRSections=30");
    // The text has 37 characters and needs 38 bytes with its terminator, so 20 are too few.
    EXPECT_EQ(d.device->getTopologyInformation("FIIR", 48000, text, 20), tunvik_io::Result_kBufferTooSmall);
    EXPECT_EQ(
        d.device->getTopologyInformation("FIIR", 44100, text, sizeof text), tunvik_io::Result_kSamplerateNotSupported);
}

TEST(EndpointDevice, FilterSlotsDownloadAndDiscard)
{
    halvo::test::TempDir dir;
    juce::PropertySet settings;
    // The directory does not exist yet, and the test does not create it; the dump is expected to
    // do so.
    settings.setValue("DumpPath", juce::String((dir / "dumps").string()));
    EndpointPeerProcess peer(scenario({{"GetDeviceInfo", R"({"reply": {"num_speakers": 7, "num_filter_slots": 3}})"},
        {"GetSpeakerInfo", R"({"reply": {"name": "s"}})"},
        {"DeleteSlot", R"([{"status": 13}, {"status": 5}, {"status": 12}])"},
        {"EndFilterTransfer", R"({"stream": [{"progress": 1}]})"}}));
    auto d = connect(peer, &settings);
    ASSERT_NE(d.device, nullptr);
    auto& dev = *d.device;

    // The byte 0xff never occurs in valid UTF-8. It shows which copies of the name are repaired
    // and which are left alone.
    const std::string text = filterText(5, "Room \xff");
    // Three slots are numbered 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(dev.loadFilterWithProgress(3, text.c_str(), 0, nullptr), tunvik_io::Result_kFailed);
    ASSERT_EQ(dev.loadFilterWithProgress(1, text.c_str(), 0, nullptr), tunvik_io::Result_kOk) << lastError(dev);
    std::string dumped;
    {
        std::ifstream in(dir / "dumps" / "filter.xml", std::ios::binary);
        // Read in binary and compared byte for byte: the dump is the file as the host gave it, bad
        // byte included. Only the name sent to the processor is repaired.
        dumped.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(dumped, text);
    // The set name's bad byte is repaired before it goes out.
    const auto begin = requestOf<ep::SlotInfo>(callsOf(arrivedCalls(peer), "BeginFilterTransfer").at(0));
    EXPECT_EQ(begin.name(), "Room \xef\xbf\xbd");

    tunvik_io::FilterSet* set = nullptr;
    ASSERT_TRUE(dev.getFilterSet(1, 0, &set));
    std::uint32_t filters = 0;
    // getFilter with a null target only asks whether the index exists, so counting up to the first
    // false gives the size of the set.
    while (set->getFilter(filters, nullptr))
        ++filters;
    EXPECT_EQ(filters, 12u);
    // A slot has to be emptied before it can be loaded again, even with the same filters.
    EXPECT_EQ(dev.loadFilter(1, text.c_str(), 0), tunvik_io::Result_kChannelOverlap);

    // The set is forgotten only once the processor has deleted it; dropping it after a failed
    // DeleteSlot would leave the two sides with different ideas of the slot.
    EXPECT_FALSE(dev.discardFilter(set)); // DeleteSlot INTERNAL: the set stays
    EXPECT_NE(lastError(dev), "");
    ASSERT_TRUE(dev.getFilterSet(1, 0, &set));
    EXPECT_TRUE(dev.discardFilter(set)); // NOT_FOUND counts as deleted
    EXPECT_FALSE(dev.getFilterSet(1, 0, &set));
    // The peer's DeleteSlot answers are used up in order: INTERNAL, NOT_FOUND, UNIMPLEMENTED.
    // Since nothing is sent here, the third answer is left for the discard in slot 2 below, which
    // depends on it.
    EXPECT_FALSE(dev.discardFilter(set)); // not held any more: nothing sent

    ASSERT_EQ(dev.loadFilter(2, text.c_str(), 0), tunvik_io::Result_kOk);
    ASSERT_TRUE(dev.getFilterSet(2, 0, &set));
    // Marks the end of the calls so far, so that the comparison below covers exactly what the
    // discard sends.
    const auto before = arrivedCalls(peer).size();
    EXPECT_TRUE(dev.discardFilter(set)); // no DeleteSlot: an empty transfer
    const auto after = arrivedCalls(peer);
    // After UNIMPLEMENTED the slot is overwritten instead: a transfer is begun and ended with no
    // cell set in between, which leaves the slot without filters.
    EXPECT_EQ(methodNames({after.begin() + long(before), after.end()}),
        (std::vector<std::string> {"DeleteSlot", "BeginFilterTransfer", "EndFilterTransfer"}));
}

// The HR taps a processor of this manufacturer receives for a ZKFIR cell without a cascade number.
std::vector<float> zkfirTapsFor(const std::string& manufacturer)
{
    // One speaker, one slot and only dual-rate cells, so the FIIR filter of the file has to be
    // converted to ZKFIR taps, and the manufacturer's name is the only thing that differs between
    // two calls.
    EndpointPeerProcess peer(scenario(
        {{"GetDeviceInfo",
             R"({"reply": {"manufacturer": ")" + manufacturer + R"(", "num_speakers": 1, "num_filter_slots": 1}})"},
            {"GetCellInfo", R"({"reply": {"filter_type": "DUAL_RATE_FILTER", "filter_variants": [0]}})"},
            {"GetZKFIRInfo", R"({"reply": {"samplerate": 48000, "num_fir_taps_hi": 256, "num_fir_taps_lo": 64}})"}}));
    auto d = connect(peer);
    // An empty vector stands for a failed set-up or download, since a helper that returns a value
    // cannot use ASSERT. The caller checks the first result for that.
    if (d.device == nullptr)
        return {};
    const std::string text = filterText(1);
    if (d.device->loadFilterWithProgress(0, text.c_str(), 0, nullptr) != tunvik_io::Result_kOk)
        return {};
    const auto zk = requestOf<ep::ZKFIR>(callsOf(arrivedCalls(peer), "SetCellZKFIR").at(0));
    return {zk.fir_hi().fir_taps().begin(), zk.fir_hi().fir_taps().end()};
}

TEST(EndpointDevice, OneManufacturerTakesTwoCascades)
{
    const auto oneCascade = zkfirTapsFor("Acme");
    ASSERT_FALSE(oneCascade.empty());
    // The name is matched without regard to case but as a whole: one character more, behind it or
    // in front of it, gives the ordinary taps again, so there is no prefix match and no trimming.
    EXPECT_NE(zkfirTapsFor("SkarNOVA"), oneCascade);
    EXPECT_EQ(zkfirTapsFor("skarnova!"), oneCascade);
    EXPECT_EQ(zkfirTapsFor(" skarnova"), oneCascade);
}

// Answers setProgress with `answer` and notes every value.
class Progress : public tunvik_io::IProgressCallback {
public:
    // False asks the device to cancel the download.
    bool answer = true;
    std::vector<float> values;
    bool setStatusText(const char*, std::uint32_t) override { return true; }
    bool setProgress(float fraction) override
    {
        values.push_back(fraction);
        return answer;
    }
};

TEST(EndpointDevice, CancelledDownloadForgetsTheSet)
{
    EndpointPeerProcess peer(scenario());
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    Progress progress;
    progress.answer = false;
    const std::string text = filterText(2);
    // The very first report is answered with false. As no BeginFilterTransfer is seen afterwards,
    // the device must ask for progress before it sends anything, and it has to respect that
    // answer.
    EXPECT_EQ(d.device->loadFilterWithProgress(0, text.c_str(), 0, &progress), tunvik_io::Result_kFailed);
    EXPECT_EQ(lastError(*d.device), "interrupted");
    EXPECT_TRUE(callsOf(arrivedCalls(peer), "BeginFilterTransfer").empty());
    tunvik_io::FilterSet* set = nullptr;
    EXPECT_FALSE(d.device->getFilterSet(0, 0, &set) && set->getFilter(0, nullptr));
}

// Records what the device delivers, on the capture thread.
class Capture : public tunvik_io::ICaptureCallback {
public:
    // Guards the two fields below, which the capture thread writes. While a capture runs, the test
    // reads through size(); the fields are read directly only after stop().
    std::mutex mutex;
    std::uint32_t blockLength = 0;
    std::vector<std::vector<float>> blocks;
    std::int32_t getCaptureChannel() override { return 0; }
    void onCaptureStarted(std::uint32_t n) override
    {
        const std::lock_guard lock(mutex);
        blockLength = n;
    }
    std::int32_t onCapturedAudio(const float* samples, std::uint32_t count) override
    {
        const std::lock_guard lock(mutex);
        // Copies the samples, because the test compares the blocks long after the callback has
        // returned.
        blocks.emplace_back(samples, samples + count);
        return 0;
    }
    std::size_t size()
    {
        const std::lock_guard lock(mutex);
        return blocks.size();
    }
};

// The condition is tested before the time, so it is tried at least once even with a bound of zero.
// It is called again and again, and callers use that to refresh a variable of their own on each
// try.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto until = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(EndpointDevice, StoreThatNeverEndsFailsAtItsLimitOrOnCancel)
{
    // A processor that takes the filters and never ends storing them: the store fails at its
    // limit, or as soon as the user cancels while the processor sends nothing.
    juce::PropertySet settings;
    // In milliseconds: 800 appears as "0.8 s" in the error text and as a deadline of about 0.8 s
    // on the call itself.
    settings.setValue("FilterStoreTimeout", 800);
    EndpointPeerProcess peer(scenario({{"EndFilterTransfer", R"({"silent": true})"}}));
    auto d = connect(peer, &settings);
    ASSERT_NE(d.device, nullptr);
    const std::string text = filterText(2);
    struct Case {
        const char* name;
        std::size_t cancelAtCall; // 0: never; the calls after the first three come while the store runs
        const char* error;
    };
    const Case cases[] {
        {"limit", 0, "The processor did not finish storing the filters within 0.8 s"},
        {"cancel", 4, "interrupted"},
    };
    for (const auto& c : cases) {
        // Notes each value through the base class, then ignores the base's answer. With at = 4 the
        // first three reports return true (sizes 1 to 3 are below 4) and the fourth returns false;
        // at = 0 never cancels.
        struct CancelAt : Progress {
            std::size_t at = 0;
            bool setProgress(float fraction) override
            {
                Progress::setProgress(fraction);
                return at == 0 || values.size() < at;
            }
        } progress;
        progress.at = c.cancelAtCall;
        // calls() holds a start and an end record for each call, so one more store adds two
        // records. The new ones sit at `before` and `before + 1`.
        const auto before = callsOf(peer.calls(), "EndFilterTransfer").size();
        const auto t0 = Clock::now();
        // Both cases load into slot 0. The second can get as far as its own store only because the
        // failed download before it left the slot empty.
        EXPECT_EQ(d.device->loadFilterWithProgress(0, text.c_str(), 0, &progress), tunvik_io::Result_kFailed) << c.name;
        // Generous compared with the 0.8 s limit, but far below a hang: neither the limit nor the
        // cancel may wait for the processor.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 3.0) << c.name;
        EXPECT_EQ(lastError(*d.device), c.error) << c.name;
        std::vector<halvo::test::PeerCall> store;
        // The peer may write its end record a moment after our side has given up, so the records
        // are fetched again until both are there.
        ASSERT_TRUE(waitUntil([&] {
            store = callsOf(peer.calls(), "EndFilterTransfer");
            return store.size() >= before + 2;
        })) << c.name;
        const auto& arrived = store[before];
        ASSERT_TRUE(arrived.deadlineS) << c.name;
        EXPECT_LE(*arrived.deadlineS, 0.85) << c.name; // the wire rounds a deadline up a little
        // Ended from our side either way (the peer tells a deadline from a cancel only by its own clock).
        EXPECT_TRUE(store[before + 1].cancelled || store[before + 1].deadlinePassed) << c.name;
        tunvik_io::FilterSet* set = nullptr;
        EXPECT_FALSE(d.device->getFilterSet(0, 0, &set) && set->getFilter(0, nullptr)) << c.name;
    }
}

// Builds one streamed message: {{1, 2}} becomes {"buffers": [{"index": 0, "samples":
// [1.000000,2.000000]}]}, and an empty list gives a message with no buffers. to_string keeps six
// decimals, so samples that are to be compared exactly should fit into those.
std::string buffersJson(const std::vector<std::vector<float>>& buffers)
{
    std::string t = R"({"buffers": [)";
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        t += (b ? ", " : "") + std::string(R"({"index": )") + std::to_string(b) + R"(, "samples": [)";
        for (std::size_t k = 0; k < buffers[b].size(); ++k)
            t += (k ? "," : "") + std::to_string(buffers[b][k]);
        t += "]}";
    }
    return t + "]}";
}

TEST(EndpointDevice, CaptureDeliversSumsOfBoundedBuffers)
{
    std::vector<float> a(256), b(256), c(256);
    // Whole numbers and halves are exact as floats and so are their sums, which allows the
    // comparison with == further down.
    for (int k = 0; k < 256; ++k) {
        a[std::size_t(k)] = float(k);
        b[std::size_t(k)] = 0.5f;
        c[std::size_t(k)] = -float(k % 7);
    }
    const std::vector<float> short1(100, 1.0f), short2(100, 2.0f), long1(300, 4.0f);
    // Four messages: three full buffers, two short ones, none at all, and one that is longer than
    // a block.
    const std::string messages = "[" + buffersJson({a, b, c}) + ", " + buffersJson({short1, short2}) + ", "
        + buffersJson({}) + ", " + buffersJson({long1}) + "]";
    EndpointPeerProcess peer(scenario({{"StartStreaming", R"({"close_after": 4, "messages": )" + messages + "}"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    Capture capture;
    const std::int32_t channels[] {1, 0};
    ASSERT_EQ(d.device->start(48000, channels, 2, &capture), tunvik_io::Result_kOk) << lastError(*d.device);
    // Waits until the peer has sent all four messages and closed the stream; an earlier stop could
    // cut the delivery short.
    ASSERT_TRUE(waitUntil(
        [&] { return peer.waitFor(endpointPath("StartStreaming"), "end", std::chrono::seconds(0)).has_value(); }));
    // Has to come before the checks: they read the blocks without the lock, which requires that no
    // callback is still running.
    d.device->stop();
    EXPECT_EQ(capture.blockLength, 256u);
    ASSERT_EQ(capture.blocks.size(), 3u); // the message without buffers delivers nothing
    for (std::size_t k = 0; k < 256; ++k)
        ASSERT_EQ(capture.blocks[0][k], a[k] + b[k] + c[k]) << k;
    ASSERT_EQ(capture.blocks[1].size(), 256u);
    // The two short buffers hold 100 samples each: index 99 is 1 + 2 = 3, and from index 100 on
    // the block is filled with zeros.
    EXPECT_EQ(capture.blocks[1][99], 3.0f);
    EXPECT_EQ(capture.blocks[1][100], 0.0f); // no stale sample of the block before
    EXPECT_EQ(capture.blocks[1][255], 0.0f);
    EXPECT_EQ(capture.blocks[2], std::vector<float>(256, 4.0f)); // one buffer, cut to the block

    // 44100 is among the rates that the processor of the first test lists, but a start with a
    // capture at that rate is refused. The stream's own rate, as used above, is the one that
    // works.
    EXPECT_EQ(d.device->start(44100, channels, 2, &capture), tunvik_io::Result_kSamplerateNotSupported);
    EXPECT_EQ(d.device->start(96000, channels, 2, &capture), tunvik_io::Result_kSamplerateNotSupported);
}

TEST(EndpointDevice, StartFailsWhenTheStreamGivesNothing)
{
    {
        EndpointPeerProcess peer(scenario({{"StartStreaming", R"({"close_after": 0, "status": 14})"}}));
        auto d = connect(peer);
        ASSERT_NE(d.device, nullptr);
        Capture capture;
        // The stream ends before any block arrives, so start reports the status of the stream at
        // once instead of sitting out the wait for the first block.
        EXPECT_EQ(d.device->start(48000, nullptr, 0, &capture), tunvik_io::Result_kFailed);
        EXPECT_EQ(lastError(*d.device), "UNAVAILABLE");
    }
    // The wait for the first block is max(5 s, 2 x "Timeout"): 1000 ms keeps it at 5 s and leaves
    // the set-up calls before it time enough on a loaded machine.
    juce::PropertySet settings;
    settings.setValue("Timeout", 1000);
    EndpointPeerProcess peer(scenario({{"StartStreaming", R"({"silent": true})"}}));
    auto d = connect(peer, &settings);
    ASSERT_NE(d.device, nullptr);
    Capture capture;
    const auto t0 = Clock::now();
    EXPECT_EQ(d.device->start(48000, nullptr, 0, &capture), tunvik_io::Result_kFailed);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // The lower bound shows that the wait really ran: max(5, 2 x 1) = 5 s, less a little for the
    // clocks. The upper bound shows that nothing was added on top.
    EXPECT_GE(s, 4.9);
    EXPECT_LT(s, 7.0);
    EXPECT_EQ(lastError(*d.device), "no audio from the processor for 5 s");
    // A start that gives up must also end its stream; otherwise the processor would go on serving
    // a call that nobody reads.
    const auto end = peer.waitFor(endpointPath("StartStreaming"), "end", std::chrono::seconds(5));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->cancelled);
}

TEST(EndpointDevice, SetUpStaysBoundedWithoutTimeouts)
{
    // "Timeout" 0 lifts the limit of the device's calls, but a processor that never answers
    // its description must not hold the device scan.
    juce::PropertySet settings;
    settings.setValue("Timeout", 0);
    EndpointPeerProcess peer(scenario({{"GetDeviceInfo", R"({"delay": 30})"}}));
    const auto t0 = Clock::now();
    auto d = connect(peer, &settings);
    EXPECT_EQ(d.device, nullptr);
    // Well below the delay of 30 in the answer, so the set-up must have ended by a limit of its
    // own.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 10.0);
}

TEST(EndpointDevice, ManyCallsEachInTimeStillEndAtTheSetUpBudget)
{
    // 256 speakers asked for one by one, each answer well inside "Timeout": the set-up as a
    // whole ends at the deadline it was given (a scan's), not after 256 answers.
    EndpointPeerProcess peer(scenario({{"GetDeviceInfo", R"({"reply": {"num_speakers": 256, "num_filter_slots": 1}})"},
        {"GetSpeakerInfo", R"({"delay": 0.1, "reply": {"name": "s"}})"}}));
    const auto t0 = Clock::now();
    // Takes a point in time instead of a duration, so all calls of the set-up draw on the same
    // budget.
    auto session = createEndpointDeviceSessionUntil(
        "127.0.0.1", static_cast<std::uint16_t>(peer.port()), "", nullptr, t0 + std::chrono::milliseconds(1500));
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(session, nullptr);
    // The lower bound excludes an early failure for some other reason. Asking all 256 speakers at
    // 0.1 s each would take 25.6 s.
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 4.0);
    // About 15 answers of 0.1 s fit into 1.5 s. The bound of 30 allows for calls that overlap or a
    // slow start, and is still far from 256.
    EXPECT_LT(callsOf(arrivedCalls(peer), "GetSpeakerInfo").size(), 30u);
}

TEST(EndpointDevice, TeardownIsBoundedWithoutTimeouts)
{
    // "Timeout" 0: a processor that never answers the teardown's calls holds its end for the
    // teardown's own budget only.
    juce::PropertySet settings;
    settings.setValue("Timeout", 0);
    EndpointPeerProcess peer(scenario({{"SetOperationMode", R"({"silent": true})"}}));
    auto d = connect(peer, &settings);
    ASSERT_NE(d.device, nullptr);
    const auto t0 = Clock::now();
    // Destroys the device as well, so `d.device` must not be touched from here on.
    d.session.reset();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    // The teardown waits for about 2 s, its full budget, because the processor stays silent; then
    // it gives up.
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 5.0);
    // The deadline travels with the call even though "Timeout" is 0, so the limit applies to this
    // call and not just to the thread that waits for it.
    const auto call = peer.waitFor(endpointPath("SetOperationMode"), "start", std::chrono::seconds(5));
    ASSERT_TRUE(call && call->deadlineS);
    EXPECT_LE(*call->deadlineS, 2.05); // the wire rounds a deadline up a little
}

TEST(EndpointDevice, StimulusStreamLimitFollowsWhatThePlayTakes)
{
    // Sweeps of (length + silence) x periods samples on each speaker in turn, plus a margin of
    // 15 s; the processor's numbers never give more than 600 s.
    struct Case {
        const char* name;
        std::string sweep; // the LogSweepInfo reply at 48 kHz
        int speakers;
        double expectS;
    };
    // First case: 262144 + 48000 = 310144 samples, 6.46 s for each of two speakers, so about 27.9
    // s with the margin. Second: a negative silence counts as 0, so 2 x 48000 samples make 2 s,
    // plus 15. Third: some 805,000 s are cut to 600; the sum of length and silence already exceeds
    // 32 bits, so the calculation needs a wider type.
    const Case cases[] {
        {"two speakers", R"("length": 262144, "silence": 48000, "num_periods": 1)", 2, 2 * 310144 / 48000.0 + 15},
        {"two periods", R"("length": 48000, "silence": -5, "num_periods": 2)", 1, 2.0 + 15},
        {"endless", R"("length": 2147483647, "silence": 2147483647, "num_periods": 9)", 1, 600},
    };
    for (const auto& c : cases) {
        EndpointPeerProcess peer(scenario({{"GetLogSweepInfo", R"({"reply": {"samplerate": 48000, )" + c.sweep + "}}"},
            {"GetStimuliInfo", R"({"reply": {"stimuli": [{"type": "LOG_SWEEP_STIMULUS", "variant": 1}]}})"},
            {"StartStimuli", R"({"silent": true})"}}));
        auto d = connect(peer);
        ASSERT_NE(d.device, nullptr) << c.name;
        const std::int32_t channels[] {0, 1};
        // No callback means that nothing is captured. The start is still needed, because
        // playStimulus takes its rate and its list of channels from it.
        ASSERT_EQ(d.device->start(48000, channels, 2, nullptr), tunvik_io::Result_kOk) << c.name;
        // Positions in the `channels` list given to start, not speaker numbers. `speakers` decides
        // how many of them are used.
        const std::int32_t positions[] {0, 1};
        ASSERT_EQ(d.device->playStimulus(
                      tunvik_io::Stimulus_kSineLogSweep, positions, static_cast<std::uint32_t>(c.speakers), nullptr),
            tunvik_io::Result_kOk)
            << c.name;
        const auto call = peer.waitFor(endpointPath("StartStimuli"), "start", std::chrono::seconds(5));
        ASSERT_TRUE(call && call->deadlineS) << c.name;
        // The wire carries a deadline this long in whole seconds, rounded up.
        EXPECT_LE(*call->deadlineS, c.expectS + 1.0) << c.name;
        EXPECT_GT(*call->deadlineS, c.expectS - 1.5) << c.name;
        // The peer never ends the stimulus by itself, so it is stopped here before the peer of
        // this case goes away.
        d.device->stopStimulus();
        EXPECT_FALSE(d.device->isStimulusPlaying()) << c.name;
    }
}

TEST(EndpointDevice, StopCancelsASilentStream)
{
    EndpointPeerProcess peer(
        scenario({{"StartStreaming", R"({"replies_then_silent": 1, "blocks": {"mics": 1, "samples": 256}})"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    Capture capture;
    // The one block that the peer sends before it falls silent is what lets start succeed.
    ASSERT_EQ(d.device->start(48000, nullptr, 0, &capture), tunvik_io::Result_kOk);
    const auto t0 = Clock::now();
    EXPECT_FALSE(d.device->stop());
    // The capture is waiting for a message that never comes, so stop has to cancel the stream to
    // return this quickly.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.0);
    EXPECT_EQ(capture.size(), 1u);
    const auto end = peer.waitFor(endpointPath("StartStreaming"), "end", std::chrono::seconds(5));
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->cancelled);
    EXPECT_EQ(lastError(*d.device), ""); // a cancel after stop is no failure
}

TEST(EndpointDevice, StimulusProgressAndStop)
{
    EndpointPeerProcess peer(scenario({{"StartStimuli",
        R"([{"stream": [{"progress": 0}, {"progress": 0.5}, {"progress": 1}], "interval": 0.3},
            {"stream": [{"progress": 0.25}], "status": 13}, {"silent": true}])"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    auto& dev = *d.device;
    // Speaker numbers that differ from their positions, so a mix-up of the two would show in the
    // request checked below.
    const std::int32_t channels[] {5, 6, 7};
    ASSERT_EQ(dev.start(48000, channels, 3, nullptr), tunvik_io::Result_kOk);
    const std::int32_t outside[] {3};
    // Three channels allow the positions 0 to 2. The position is checked before any call is made,
    // so the processor is not left with a stimulus prepared but never started.
    EXPECT_EQ(
        dev.playStimulus(tunvik_io::Stimulus_kSineLogSweep, outside, 1, nullptr), tunvik_io::Result_kIndexOutOfRange);
    EXPECT_TRUE(callsOf(arrivedCalls(peer), "PrepareStimuli").empty());

    const std::int32_t positions[] {2, 0};
    ASSERT_EQ(dev.playStimulus(tunvik_io::Stimulus_kSineLogSweep, positions, 2, nullptr), tunvik_io::Result_kOk);
    // The scripted values come 0.3 apart, so the stream is still running when this is asked.
    EXPECT_TRUE(dev.isStimulusPlaying());
    EXPECT_TRUE(waitUntil([&] { return !dev.isStimulusPlaying(); }));
    const auto prepare = requestOf<ep::StimuliPrepare>(callsOf(arrivedCalls(peer), "PrepareStimuli").at(0));
    EXPECT_EQ(prepare.stimulus().type(), ep::LOG_SWEEP_STIMULUS);
    EXPECT_EQ(prepare.stimulus().variant(), 2);
    // Position 2 is speaker 7 and position 0 is speaker 5; the order of the request is kept.
    EXPECT_EQ(
        std::vector<int>(prepare.speaker_idxs().begin(), prepare.speaker_idxs().end()), (std::vector<int> {7, 5}));

    // A stream that fails on its own has ended too; stopping it afterwards records nothing.
    ASSERT_EQ(dev.playStimulus(tunvik_io::Stimulus_kSineLogSweep, positions, 2, nullptr), tunvik_io::Result_kOk);
    // The stream ends with INTERNAL at a progress of 0.25. Playing must turn false for any end of
    // the stream, not just for a progress of 1, or a host that waits for it would never go on.
    EXPECT_TRUE(waitUntil([&] { return !dev.isStimulusPlaying(); }));
    dev.stopStimulus();
    EXPECT_EQ(lastError(dev), "");

    // The third stream never sends: stop still returns at once and the peer sees the cancel.
    ASSERT_EQ(dev.playStimulus(tunvik_io::Stimulus_kSineLogSweep, positions, 2, nullptr), tunvik_io::Result_kOk);
    EXPECT_TRUE(dev.isStimulusPlaying());
    // Makes sure that the call has reached the peer. A cancel that overtook it might leave no
    // record of the call to check.
    ASSERT_TRUE(peer.waitFor(endpointPath("StartStimuli"), "start", std::chrono::seconds(5)));
    const auto t0 = Clock::now();
    dev.stopStimulus();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.0);
    EXPECT_FALSE(dev.isStimulusPlaying());
    EXPECT_EQ(lastError(dev), "");
    bool cancelled = false;
    ASSERT_TRUE(waitUntil([&] {
        const auto ends = callsOf(peer.calls(), "StartStimuli");
        // The ends of the two earlier streams are in the list too, but neither was cancelled, so a
        // hit can only come from the third.
        for (const auto& c : ends)
            cancelled = cancelled || (c.phase == "end" && c.cancelled);
        return cancelled;
    }));
}

TEST(EndpointDevice, StimulusDescriptions)
{
    EndpointPeerProcess peer(scenario());
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    char text[128];
    EXPECT_EQ(
        d.device->queryStimulus(tunvik_io::Stimulus_kSineLogSweep, 48000, text, sizeof text), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "StartFreq=20;EndFreq=24000;Length=262144;Silence=48000;Periods=1;FadeOutTailHz=20000.5");
    // A text that is cut here still answers kOk, unlike the channel name and the topology text,
    // which report kBufferTooSmall. The nine characters and the terminator fill the 10 bytes.
    EXPECT_EQ(d.device->queryStimulus(tunvik_io::Stimulus_kNoise, 48000, text, 10), tunvik_io::Result_kOk);
    EXPECT_STREQ(text, "Length=26");
    EXPECT_EQ(d.device->queryStimulus(tunvik_io::Stimulus_kNoise, 96000, text, sizeof text),
        tunvik_io::Result_kSamplerateNotSupported);
    EXPECT_EQ(d.device->queryStimulus(7, 48000, text, sizeof text), tunvik_io::Result_kNotImplemented);
    // A null buffer with a size above 0 is an error, not a request for the length.
    EXPECT_EQ(d.device->queryStimulus(0, 48000, nullptr, 4), tunvik_io::Result_kParameterNull);
    // Before any start the rate is 0: no variant, nothing prepared.
    const std::int32_t none[] {0};
    EXPECT_EQ(d.device->playStimulus(0, none, 0, nullptr), tunvik_io::Result_kSamplerateNotSupported);
}

TEST(EndpointDevice, OldStimulusCalls)
{
    EndpointPeerProcess peer(scenario({{"GetStimuliProgress", R"([{"reply": {}}, {"reply": {"progress": 0.5}},
        {"reply": {"progress": 1}}])"},
        {"StartStimuli", R"({"stream": [{}]})"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    const std::int32_t channels[] {4};
    ASSERT_EQ(d.device->start(48000, channels, 1, nullptr), tunvik_io::Result_kOk);
    const std::int32_t positions[] {0};
    ASSERT_EQ(d.device->playStimulus(tunvik_io::Stimulus_kNoise, positions, 1, nullptr), tunvik_io::Result_kOk)
        << lastError(*d.device);
    // Each question costs one GetStimuliProgress. The first of the three scripted answers was used
    // up by the probe at set-up, so this one gets 0.5 and the next gets 1, which means finished.
    EXPECT_TRUE(d.device->isStimulusPlaying());
    EXPECT_FALSE(d.device->isStimulusPlaying());
    // StopStimuli is sent even though the progress has already reached 1; the list of calls below
    // ends with it.
    d.device->stopStimulus();
    const auto calls = arrivedCalls(peer);
    const auto names = methodNames(calls);
    // Only the last five calls matter; how many calls the set-up and start make before them is
    // left open.
    const std::vector<std::string> tail(names.end() - 5, names.end());
    EXPECT_EQ(tail,
        (std::vector<std::string> {
            "PrepareStimuli", "StartStimuli", "GetStimuliProgress", "GetStimuliProgress", "StopStimuli"}));
    const auto prepare = requestOf<ep::StimuliPrepare>(callsOf(calls, "PrepareStimuli").at(0));
    EXPECT_EQ(prepare.stimulus().type(), ep::PINK_NOISE_STIMULUS);
    EXPECT_EQ(prepare.speaker_idxs(0), 4);
}

TEST(EndpointJson, EscapesEveryControlCharacterAndRepairsBadBytes)
{
    struct Case {
        std::string bytes;
        std::string json;
    };
    // Control characters with a short JSON form use it, the others become four lower-case hex
    // digits, and so does 0x7f, which JSON would allow as it is. Valid UTF-8 passes unchanged, and
    // a stray byte becomes U+FFFD.
    const Case cases[] {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\a\b\f\n\r\t\x01\x1f\x7f", R"("\u0007\b\f\n\r\t\u0001\u001f\u007f")"},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"a\xff", "\"a\xef\xbf\xbd\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonQuote(c.bytes), c.json) << c.json;
    JsonObjectWriter json;
    const float taps[] {0.1f, -2.0f};
    // JSON has no NaN, so it is written as null. A float is written with just the digits it needs:
    // 0.1f becomes 0.1 and not the longer decimal of its value as a double.
    json.addNumber("n", std::nan("")).addFloatArray("t", taps).addInteger("i", -3);
    EXPECT_EQ(json.toString(), R"({"n": null, "t": [0.1, -2], "i": -3})");
}

/** The description text as the host reads it (the reader of every device's name text). */
halvo::audio::DeviceDescription hostReading(const std::string& text)
{
    // "Plug-in" is the manufacturer to fall back on. A text that cannot be read as JSON comes back
    // with it, so checking for "Acme" tells a real reading from the fallback.
    return halvo::audio::parseDeviceDescription(halvo::audio::fromDeviceText(text), "Plug-in");
}

TEST(EndpointJson, EveryFiniteNumberReadsBackThroughTheHostsReaderAsTheSameValue)
{
    using D = std::numeric_limits<double>;
    using F = std::numeric_limits<float>;
    // Picked where number formatting tends to break: both zeros, the smallest normal and subnormal
    // values, the neighbourhood of 2^53, 2^63 and 2^64 where integers stop being exact or stop
    // fitting, and the largest magnitudes.
    std::vector<double> doubles {0.0, -0.0, 1.0, -1.0, 48000.0, 0.1, 1.0 / 3.0, D::max(), -D::max(), D::min(),
        -D::min(), D::denorm_min(), -D::denorm_min(), 3 * D::denorm_min(), std::nextafter(D::min(), 0.0), 1e-308,
        1e-310, 1e-320, 1.2345678901234567e19, 9223372036854775808.0, 18446744073709551616.0, 9999999999999998.0, 1e16,
        123456789012345680.0, 1e18, 0.0012345678901234567, 0.00012345678901234568, 1e-5, 1e308, 1.7e-307};
    std::vector<float> floats {0.0f, -0.0f, 0.1f, -2.0f, F::max(), -F::max(), F::min(), F::denorm_min(),
        -F::denorm_min(), 16777216.0f, 1e10f, 3.4e38f, 1.17e-38f, 0.00012345678f};
    // A fixed seed, so a value that fails comes up again on the next run.
    std::mt19937_64 random(56);
    while (doubles.size() < 20000) {
        // Random bit patterns spread over all exponents, whereas a uniform range would hardly ever
        // give a tiny number. Infinities and NaN are skipped because JSON cannot carry them.
        const auto v = std::bit_cast<double>(random());
        if (std::isfinite(v))
            doubles.push_back(v);
    }
    while (floats.size() < 20000) {
        const auto v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (std::isfinite(v))
            floats.push_back(v);
    }
    // Compares bit patterns, since == would accept 0.0 for -0.0 and hide a lost sign. The integer
    // type follows the size of the value, 64 bits for a double and 32 for a float.
    const auto bits
        = [](auto v) { return std::bit_cast<std::conditional_t<sizeof(v) == 8, std::uint64_t, std::uint32_t>>(v); };
    for (const double v : doubles) {
        JsonObjectWriter mic;
        mic.addNumber("fs", v).addFloatArray("fir_taps", {});
        const auto text = JsonObjectWriter().addString("manufacturer", "Acme").addObject("mic_filter", mic).toString();
        const auto read = hostReading(text);
        // Checked first: if the number made the text unreadable as JSON, the reader would have
        // returned its fallback, and the sample rate would say nothing about the cause.
        ASSERT_EQ(read.manufacturer, "Acme") << text;
        ASSERT_EQ(bits(read.micFilter.sampleRate), bits(v)) << text;
    }
    // Floats are tested as taps, 500 to a text, so 20000 of them need 40 texts. The min covers a
    // last group that is not full.
    for (std::size_t at = 0; at < floats.size(); at += 500) {
        const std::span<const float> some(floats.data() + at, std::min<std::size_t>(500, floats.size() - at));
        JsonObjectWriter mic;
        mic.addNumber("fs", 48000).addFloatArray("fir_taps", some);
        const auto text = JsonObjectWriter().addString("manufacturer", "Acme").addObject("mic_filter", mic).toString();
        const auto read = hostReading(text);
        // Also protects the loop below, which indexes both lists by the same i.
        ASSERT_EQ(read.micFilter.taps.size(), some.size()) << text;
        for (std::size_t i = 0; i < some.size(); ++i)
            ASSERT_EQ(bits(read.micFilter.taps[i]), bits(some[i])) << some[i] << " in " << text;
    }
}

TEST(EndpointDevice, ALargeStepSizeKeepsTheWholeDescription)
{
    // The processor's stimulus step of 1.2345678901234567e19 was written as 20 integer digits,
    // more than the host's reader takes: the whole description became a model name. The text
    // that the old writer made is still refused as JSON, cleanly.
    juce::MemoryBlock old;
    ASSERT_TRUE(juce::File(std::string(HALVO_SOURCE_DIR)
        + "/tests/tunvik_GUI/src/utils/fixtures/hostile/endpoint_description_large_step.json")
                    .loadFileAsData(old));
    const auto refused = hostReading(old.toString().toStdString());
    // The fallback name shows that the old text is refused as a whole and not read in part.
    EXPECT_EQ(refused.manufacturer, "Plug-in");

    EndpointPeerProcess peer(
        scenario({{"GetStimuliGainInfo", R"({"reply": {"min_value": -30, "step_size": 1.2345678901234567e19}})"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    const auto read = hostReading(d.device->getName());
    EXPECT_EQ(read.manufacturer, "Acme") << d.device->getName();
    EXPECT_EQ(read.modelName, "M1");
    // The field is a float, so the expected value is rounded to float in the same way; the double
    // itself would not compare equal.
    EXPECT_EQ(read.attenuationStepSize, static_cast<float>(1.2345678901234567e19));
    EXPECT_EQ(read.micFilter.taps, (std::vector<float> {0.5f, -0.25f}));
}

int threadCount()
{
    // Linux lists one directory per thread of the process under /proc/self/task, so this counts
    // all threads, including those of libraries.
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST(EndpointDevice, RepeatedStartStopLeavesNoThread)
{
    EndpointPeerProcess peer(scenario({{"StartStreaming", R"({"blocks": {"mics": 2, "samples": 256}})"}}));
    auto d = connect(peer);
    ASSERT_NE(d.device, nullptr);
    const std::int32_t channels[] {0};
    int afterFirst = 0;
    // High compared with the tolerance of 10 below: one thread left behind per cycle would add
    // about 199.
    constexpr int kCycles = 200;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // A new callback per cycle, destroyed when the cycle ends. stop must therefore have
        // finished with it before returning, or a late block would reach an object that is gone.
        Capture capture;
        ASSERT_EQ(d.device->start(48000, channels, 1, &capture), tunvik_io::Result_kOk) << cycle;
        d.device->stop();
        EXPECT_GE(capture.size(), 1u); // the first block came before start answered
        // Taken after the first cycle and not before it, because the first start may bring up
        // threads that gRPC then keeps for later calls.
        if (cycle == 0)
            afterFirst = threadCount();
    }
    // gRPC keeps its own pool; a capture thread left behind per cycle would show here.
    EXPECT_LT(threadCount(), afterFirst + 10);
    EXPECT_EQ(lastError(*d.device), "");
}

} // namespace
} // namespace halvo::halvoio::test
