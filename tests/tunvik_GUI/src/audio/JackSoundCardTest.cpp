// The sound-card plug-in's JACK kind against a private JACK server with the simulated room as
// one of its clients: the room is a device that plays and records, and the microphone channel
// the capture callback asks for is the one it gets.

#include "AudioTestSupport.h"
#include "JackRoom.h"
#include "RoomProcess.h"
#include "TestSupport.h"

#include "audio/JuceAudioDeviceImpl.h"
#include "audio/JuceAudioDevicePlugin.h"
#include "dsptoolbox/measurement/sweep.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <iostream>
#include <map>
#include <thread>

using namespace halvo::audio;
using namespace halvo::audiotest;
using namespace tunvik_io;
using halvo::test::JackRoom;

namespace {

constexpr int rate = 48000;
constexpr int period = 2048; // not the default, so that the buffer size is seen to be the server's

std::vector<std::string> texts(Device& device, bool inputs)
{
    std::vector<std::string> out;
    const std::uint32_t n = inputs ? device.getNumInputChannels() : device.getNumOutputChannels();
    for (std::uint32_t i = 0; i < n; ++i) {
        char name[64] = {};
        EXPECT_EQ(inputs ? device.getInputChannelName(i, name, sizeof(name))
                         : device.getOutputChannelName(i, name, sizeof(name)),
            Result_kOk);
        out.emplace_back(name);
    }
    return out;
}

/** Keeps the first frames of what the device delivers, and the size of each delivery. */
class Recorder : public ICaptureCallback {
public:
    Recorder(std::int32_t channel, std::size_t frames) : channel(channel), samples(frames, 0.0f) { }
    std::int32_t getCaptureChannel() override { return channel; }
    void onCaptureStarted(std::uint32_t) override { }
    std::int32_t onCapturedAudio(const float* in, std::uint32_t count) override
    {
        const std::size_t at = kept.load();
        const std::size_t n = std::min<std::size_t>(count, samples.size() - at);
        std::copy(in, in + n, samples.begin() + static_cast<std::ptrdiff_t>(at));
        kept.store(at + n);
        if (firstBlock.load() == 0)
            firstBlock.store(count);
        else if (count != firstBlock.load())
            otherBlocks.fetch_add(1);
        return 0;
    }
    bool full() const { return kept.load() == samples.size(); }

    const std::int32_t channel;
    std::vector<float> samples; // the audio thread's until full()
    std::atomic<std::size_t> kept {0};
    std::atomic<std::uint32_t> firstBlock {0};
    std::atomic<int> otherBlocks {0}; // deliveries of another size than the first
};

} // namespace

TEST(JackSoundCard, TheRoomPlaysAndRecordsOnOneDeviceAndTheChosenInputReachesTheCapture)
{
    // The framework hands JACK's connection reports to the message thread: this one, which
    // runs no loop, so that they never run on JACK's own thread.
    juce::MessageManager::getInstance();
    JackRoom room(JackRoom::Options {.position = 2, .server = {.rate = rate, .period = period}});

    JuceAudioDevicePlugin plugin(JuceAudioDevicePlugin::selfRecording, "");
    ASSERT_TRUE(plugin.hasDeviceType());
    EXPECT_STREQ(plugin.getName(), "JACK");
    LogCapture log;
    ASSERT_TRUE(plugin.scanForDevices());
    EXPECT_EQ(log.count(halvo::log::Info, "JACK"), 0); // a server runs: nothing to tell
    std::map<std::string, Device*> devices;
    Device* listed = nullptr;
    for (std::uint32_t i = 0; plugin.getDevice(i, &listed); ++i)
        devices[listed->getName()] = listed;
    ASSERT_EQ(devices.size(), 2u); // the server's own ports and the room
    ASSERT_TRUE(devices.count("system") == 1 && devices.count("Road room") == 1);
    Device& device = *devices["Road room"];
    auto& card = dynamic_cast<JuceAudioDeviceImpl&>(device);

    EXPECT_EQ(device.getCapabilities(), Capability_kAudioCapture | Capability_kStimulusBuffer | Capability_kVolume);
    EXPECT_FALSE(card.hasVolumeControl());
    EXPECT_EQ(texts(device, true), (std::vector<std::string> {"microphone", "input_2"}));
    EXPECT_EQ(texts(device, false), (std::vector<std::string> {"loudspeaker_1", "loudspeaker_2"}));
    std::int32_t offered = 0;
    EXPECT_TRUE(device.getSampleRate(0, &offered));
    EXPECT_EQ(offered, rate);
    EXPECT_FALSE(device.getSampleRate(1, &offered)); // the server's rate only
    EXPECT_EQ(device.getDefaultSampleRate(), rate);

    halvotoolbox::Vector<float> sweep;
    const std::int32_t n = rate * 2;
    ASSERT_EQ(
        halvotoolbox::generateLogSweep(sweep, n, 20.0, 20000.0, 0, 1, rate, 0.0, 1.0, -1.0, -1.0), halvotoolbox::OK);
    for (std::int32_t i = 0; i < n; ++i)
        sweep.data[i] *= 0.5f;
    const std::size_t frames = static_cast<std::size_t>(n) + rate;

    // Loudspeaker 2 at position 2, recorded once on the microphone and once on the other input.
    for (const std::int32_t input : {0, 1}) {
        Recorder recorder(input, frames);
        const std::int32_t channels[] = {0, 1};
        ASSERT_EQ(device.start(rate, channels, 2, &recorder), Result_kOk) << input;
        // The sweep starts in the block after the one the recorder has reached now.
        const std::size_t armedAt = recorder.kept.load();
        const std::int32_t loudspeaker2[] = {1};
        RecordingStimulusCallback cb;
        ASSERT_EQ(
            device.playStimulusBuffer(sweep.data, static_cast<std::uint32_t>(n), loudspeaker2, 1, &cb), Result_kOk);
        EXPECT_TRUE(cb.waitForCompletion(std::chrono::seconds(30))) << input;
        for (int wait = 0; wait < 3000 && !recorder.full(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(device.stop());
        ASSERT_TRUE(recorder.full()) << input;
        // The buffer size is the one the server offers, whatever 40 ms would be.
        EXPECT_EQ(recorder.firstBlock.load(), static_cast<std::uint32_t>(period)) << input;
        EXPECT_EQ(recorder.otherBlocks.load(), 0) << input;

        if (input == 1) {
            // Nothing but the room's noise floor (about -90 dBFS) on the input without the microphone.
            const auto peak = std::abs(*std::max_element(recorder.samples.begin(), recorder.samples.end(),
                [](float a, float b) { return std::abs(a) < std::abs(b); }));
            EXPECT_LT(peak, 1e-3f);
            continue;
        }
        std::vector<float> played(frames, 0.0f);
        ASSERT_LT(armedAt + static_cast<std::size_t>(n), frames);
        std::copy(sweep.data, sweep.data + n, played.begin() + static_cast<std::ptrdiff_t>(armedAt));
        const auto matches = halvo::test::checkAgainstRoom(rate, played, recorder.samples, JackRoom::fixturesFolder());
        ASSERT_EQ(matches.size(), 6u);
        const auto m = matches.at("p2c1");
        EXPECT_LT(m.db, 0.5);
        EXPECT_NEAR(m.peakLag, m.lag, 1);
        for (const auto& [fixture, other] : matches)
            if (fixture != "p2c1") {
                EXPECT_GT(other.db, 2.0) << fixture;
            }
        // Between the block the sweep was armed in and its arrival: one or two periods at most.
        EXPECT_GE(m.lag, 0);
        EXPECT_LE(m.lag, 3 * period);
        std::cout << "delay " << m.lag << " frames after arming; p2c1 " << m.db << " dB\n";
    }
    EXPECT_NE(room.stopRoom().find("xruns"), std::string::npos);
}

TEST(JackSoundCard, AServerThatStopsWhileTheDeviceIsOpenLeavesItNotConnected)
{
    juce::MessageManager::getInstance();
    // A stop the device asked for is no loss; a server that stops under a playing stimulus,
    // whether it shuts down or is killed, is one.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        JackRoom room(JackRoom::Options {.server = {.rate = rate, .period = period}});
        JuceAudioDevicePlugin plugin(JuceAudioDevicePlugin::selfRecording, "");
        ASSERT_TRUE(plugin.scanForDevices());
        Device* listed = nullptr;
        Device* found = nullptr;
        for (std::uint32_t i = 0; plugin.getDevice(i, &listed); ++i)
            if (std::string(listed->getName()) == "Road room")
                found = listed;
        ASSERT_NE(found, nullptr);
        auto& card = dynamic_cast<JuceAudioDeviceImpl&>(*found);
        const std::int32_t channels[] = {0, 1};
        ASSERT_EQ(card.start(rate, channels, 2, nullptr), Result_kOk);
        EXPECT_TRUE(card.stop());
        EXPECT_TRUE(card.isConnected());
        ASSERT_EQ(card.start(rate, channels, 2, nullptr), Result_kOk);
        RecordingStimulusCallback cb;
        const std::vector<float> silence(static_cast<std::size_t>(rate) * 60, 0.0f); // longer than the test
        ASSERT_EQ(card.playStimulusBuffer(silence.data(), static_cast<std::uint32_t>(silence.size()), channels, 1, &cb),
            Result_kOk);
        ASSERT_TRUE(card.isStimulusPlaying());
        EXPECT_TRUE(card.isConnected());

        ASSERT_TRUE(room.endServer(signal));
        bool gone = false;
        for (int wait = 0; wait < 1000 && !gone; ++wait) {
            gone = !card.isConnected();
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(gone);
        EXPECT_FALSE(card.isStimulusPlaying());
        EXPECT_EQ(card.getState(), JuceAudioDeviceImpl::idle);
        char text[512] = {};
        ASSERT_EQ(card.getLastErrorMessage(text, sizeof text), Result_kOk);
        EXPECT_NE(std::string(text).find("The sound server closed the playback device 'Road room'"), std::string::npos)
            << text;
        // It stays lost: nothing to open until a rescan finds a server again.
        EXPECT_NE(card.start(rate, channels, 2, nullptr), Result_kOk);
        EXPECT_FALSE(card.isConnected());
        EXPECT_FALSE(card.isStimulusPlaying());
        EXPECT_EQ(card.playStimulus(Stimulus_kNoise, channels, 2, &cb), Result_kFailed);
        EXPECT_TRUE(card.stop());
    }
}
