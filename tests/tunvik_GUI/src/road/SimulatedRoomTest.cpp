// The simulated room through JUCE's ALSA device type, as the program sees it: only the room's
// loudspeakers and microphone are listed, and a sweep played on one loudspeaker comes back
// through the microphone as that loudspeaker's impulse response at the current position.

#include "SimulatedRoom.h"
#include "RoomProcess.h"
#include "TestSupport.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <thread>

using halvo::roadtest::SimulatedRoom;

namespace {

constexpr int rate = 48000;
constexpr int block = 960; // the room's microphone block: one capture read each
constexpr std::int64_t sweepFrames = rate * 5 / 2;

/** An exponential sweep of 0.5 from 20 Hz to 22 kHz with 10 ms half-Hann fades at both ends. */
std::vector<float> sweep()
{
    const double f1 = 20.0;
    const double f2 = 22000.0;
    const double t = static_cast<double>(sweepFrames) / rate;
    const double k = std::log(f2 / f1);
    const int fade = rate / 100;
    std::vector<float> x(static_cast<std::size_t>(sweepFrames));
    for (std::int64_t i = 0; i < sweepFrames; ++i) {
        const double time = static_cast<double>(i) / rate;
        double v = 0.5 * std::sin(2.0 * std::numbers::pi * f1 * t / k * (std::exp(time / t * k) - 1.0));
        const std::int64_t edge = std::min(i, sweepFrames - 1 - i);
        if (edge < fade)
            v *= 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(edge) / fade));
        x[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    return x;
}

/**
 * Plays a fixed programme (per output channel, from the first callback on) and records
 * input channel 0 over the same frames.
 */
class ProgrammeCallback : public juce::AudioIODeviceCallback {
public:
    explicit ProgrammeCallback(std::vector<std::vector<float>> programme_)
        : programme(std::move(programme_)), recorded(programme.front().size())
    {
    }

    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
        int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        const auto at = static_cast<std::size_t>(frames.load());
        const std::size_t length = recorded.size();
        for (int i = 0; i < numSamples; ++i) {
            const std::size_t f = at + static_cast<std::size_t>(i);
            if (f < length && numInputs > 0)
                recorded[f] = inputs[0][i];
            for (int c = 0; c < numOutputs; ++c)
                outputs[c][i] = f < length && static_cast<std::size_t>(c) < programme.size() ? programme[c][f] : 0.0f;
        }
        frames.store(static_cast<std::int64_t>(at) + numSamples);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override { }
    void audioDeviceStopped() override { }

    /** Waits until the callbacks passed frame; false after the timeout. */
    bool waitFor(std::int64_t frame, std::chrono::seconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (frames.load() < frame) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    const std::vector<std::vector<float>> programme;
    std::vector<float> recorded; // the callback's until the device stopped
    std::atomic<std::int64_t> frames {0};
};

std::vector<std::string> names(const juce::StringArray& list)
{
    std::vector<std::string> out;
    for (const auto& name : list)
        out.push_back(name.toStdString());
    return out;
}

/** The room_check script's comparison of one loudspeaker's part against every fixture channel. */
std::map<std::string, halvo::test::RoomMatch> compare(
    const std::vector<float>& played, const std::vector<float>& recorded, std::int64_t from, std::int64_t to)
{
    const auto matches = halvo::test::checkAgainstRoom(rate, {played.begin() + from, played.begin() + to},
        {recorded.begin() + from, recorded.begin() + to}, SimulatedRoom::fixturesFolder());
    EXPECT_EQ(matches.size(), 6u);
    return matches;
}

} // namespace

TEST(SimulatedRoom, ASweepComesBackAsTheLoudspeakersResponseAtTheCurrentPosition)
{
    SimulatedRoom room(SimulatedRoom::Options {.position = 2});
    EXPECT_EQ(std::getenv("ALSA_CONFIG_PATH"), room.configFile().string());

    std::unique_ptr<juce::AudioIODeviceType> type(juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    ASSERT_NE(type, nullptr);
    type->scanForDevices();
    EXPECT_EQ(names(type->getDeviceNames(false)), std::vector<std::string> {"Road loudspeakers"});
    EXPECT_EQ(names(type->getDeviceNames(true)), std::vector<std::string> {"Road microphone"});

    std::unique_ptr<juce::AudioIODevice> device(type->createDevice("Road loudspeakers", "Road microphone"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getOutputChannelNames().size(), 2);
    EXPECT_EQ(device->getInputChannelNames().size(), 2);
    EXPECT_TRUE(device->getAvailableSampleRates().contains(static_cast<double>(rate)));

    // Half a second to settle, loudspeaker 0's sweep at position 2, a second of its ring-out
    // and the stream's delay, then the move to position 3, a second more, loudspeaker 1's sweep.
    const std::int64_t firstSweep = rate / 2;
    const std::int64_t move = firstSweep + sweepFrames + rate;
    const std::int64_t secondSweep = move + rate;
    const std::int64_t end = secondSweep + sweepFrames + rate;
    const auto x = sweep();
    std::vector<std::vector<float>> programme(2, std::vector<float>(static_cast<std::size_t>(end), 0.0f));
    std::copy(x.begin(), x.end(), programme[0].begin() + firstSweep);
    std::copy(x.begin(), x.end(), programme[1].begin() + secondSweep);
    ProgrammeCallback callback(programme);

    juce::BigInteger both;
    both.setRange(0, 2, true);
    ASSERT_EQ(device->open(both, both, rate, block), juce::String());
    EXPECT_EQ(device->getCurrentSampleRate(), rate);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), block);
    EXPECT_EQ(device->getCurrentBitDepth(), 32); // 32-bit float: the format of the FIFOs
    device->start(&callback);
    const bool movedInTime = callback.waitFor(move, std::chrono::seconds(30));
    room.setPosition(3);
    const bool ranToEnd = callback.waitFor(end, std::chrono::seconds(30));
    device->stop();
    device->close();
    ASSERT_TRUE(movedInTime);
    ASSERT_TRUE(ranToEnd);
    EXPECT_EQ(room.report(), ""); // a busy machine makes the room wait, never slip the stream

    const auto first = compare(programme[0], callback.recorded, 0, move);
    const auto second = compare(programme[1], callback.recorded, move, end);
    const auto a = first.at("p2c0");
    const auto b = second.at("p3c1");
    // The response is the fixture's, delayed by the streams: the same shape within 0.5 dB at
    // 1/6 octave, its peak where the fixture's is, and every other fixture channel further off.
    EXPECT_LT(a.db, 0.5);
    EXPECT_LT(b.db, 0.5);
    EXPECT_NEAR(a.peakLag, a.lag, 1);
    EXPECT_NEAR(b.peakLag, b.lag, 1);
    for (const auto& [fixture, m] : first)
        if (fixture != "p2c0") {
            EXPECT_GT(m.db, 2.0) << fixture;
        }
    for (const auto& [fixture, m] : second)
        if (fixture != "p3c1") {
            EXPECT_GT(m.db, 2.0) << fixture;
        }
    // The delay of the streams stays the same while the device runs, and is short.
    EXPECT_NEAR(b.lag, a.lag, 1);
    EXPECT_GT(a.lag, 0);
    EXPECT_LT(a.lag, rate / 2);
    std::cout << "stream delay " << a.lag << " frames; p2c0 " << a.db << " dB, p3c1 " << b.db << " dB\n";
}

TEST(SimulatedRoom, PacesALoudspeakerAndAMicrophoneDeviceOpenedApartAndPassesTheSweepWhole)
{
    // As the program opens them: the loudspeakers and the microphone as two devices with
    // block sizes of their own (40 ms for the loudspeakers). Nothing but the room paces the
    // null PCMs under them, and the played stream must reach the microphone without a gap.
    SimulatedRoom room;
    std::unique_ptr<juce::AudioIODeviceType> type(juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    type->scanForDevices();
    std::unique_ptr<juce::AudioIODevice> output(type->createDevice("Road loudspeakers", {}));
    std::unique_ptr<juce::AudioIODevice> input(type->createDevice({}, "Road microphone"));
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);

    const std::int64_t sweepAt = rate;
    const std::int64_t end = sweepAt + sweepFrames + 2 * rate;
    const auto x = sweep();
    std::vector<std::vector<float>> programme(2, std::vector<float>(static_cast<std::size_t>(end), 0.0f));
    std::copy(x.begin(), x.end(), programme[1].begin() + sweepAt);
    ProgrammeCallback played(programme);
    ProgrammeCallback recorded({std::vector<float>(static_cast<std::size_t>(end), 0.0f)});

    juce::BigInteger both;
    both.setRange(0, 2, true);
    // The microphone first, so that the sweep comes later in its recording than in what was played.
    ASSERT_EQ(input->open(both, {}, rate, block), juce::String());
    input->start(&recorded);
    ASSERT_EQ(output->open({}, both, rate, rate / 25), juce::String());
    EXPECT_EQ(output->getCurrentBufferSizeSamples(), rate / 25);
    output->start(&played);

    // Past the start, where the FIFOs and ALSA's buffers fill, two seconds of pace.
    ASSERT_TRUE(played.waitFor(rate / 2, std::chrono::seconds(10)));
    const auto from = std::chrono::steady_clock::now();
    const std::int64_t playedFrom = played.frames.load();
    const std::int64_t recordedFrom = recorded.frames.load();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double playedRate = static_cast<double>(played.frames.load() - playedFrom) / seconds;
    const double recordedRate = static_cast<double>(recorded.frames.load() - recordedFrom) / seconds;
    const bool ranToEnd
        = played.waitFor(end, std::chrono::seconds(30)) && recorded.waitFor(end, std::chrono::seconds(30));
    output->close();
    input->close();
    ASSERT_TRUE(ranToEnd);
    EXPECT_EQ(room.report(), "");
    // Loose bounds: unpaced, the null PCMs would run hundreds of times too fast.
    EXPECT_GT(playedRate, 0.8 * rate);
    EXPECT_LT(playedRate, 1.2 * rate);
    EXPECT_GT(recordedRate, 0.8 * rate);
    EXPECT_LT(recordedRate, 1.2 * rate);

    const auto m = compare(programme[1], recorded.recorded, 0, end).at("p1c1");
    EXPECT_LT(m.db, 0.5);
    EXPECT_NEAR(m.peakLag, m.lag, 1);
    std::cout << "played " << playedRate << " recorded " << recordedRate << " frames/s; delay " << m.lag
              << " frames; p1c1 " << m.db << " dB\n";
}

TEST(SimulatedRoom, WaitsForALatePlayerOrReaderAndReportsALongerWait)
{
    // The room program on FIFOs of its own, played and read directly: a player and a reader
    // that each stop for 0.4 s leave the stream whole, a 1.5 s stop is a glitch, and nothing
    // played while no capture device reads reaches one that opens later; the microphone FIFO
    // takes each block whole or drops it whole.
    const auto result = halvo::test::runPython("road_room_pacing.py", {HALVO_ROAD_ROOM});
    std::cout << result.out;
}
