// The sound-card device over a framework device double whose audio callback the tests run
// block by block.

#include "AudioTestSupport.h"
#include "FakeAudioIODevice.h"
#include "PulseServer.h"

#include "audio/AudioDeviceTopology.h"
#include "audio/JuceAudioDeviceImpl.h"
#include "audio/VolumeControl.h"
#include "model/HalvoDocument.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>

using namespace halvo::audio;
using namespace halvo::audiotest;
using namespace tunvik_io;

namespace {

// In numbers: 10^-3.3 is 0.000501187, and half of it is 0.000250594. It serves as the upper limit
// for outputs that carry nothing but dither.
constexpr float ditherPeak = 0.000251f; // 10^-3.3 / 2, rounded up

// Pairs the device under test with the framework double it drives. The tests arm the device and
// then run its audio callback through the double, block by block, so it is known exactly which
// sample falls where.
struct SoundCard {
    explicit SoundCard(int outputs = 8, int inputs = 0, bool recordsItself = false,
        juce::Array<double> rates = {22050.0, 44100.0, 48000.0, 96000.0}, juce::Array<int> buffers = {})
    {
        auto owned = std::make_unique<FakeAudioIODevice>("Fake Card", outputs, inputs, rates, buffers);
        // The address is taken before ownership moves into the device. From then on this pointer
        // is valid only as long as the device lives.
        fake = owned.get();
        device = std::make_unique<JuceAudioDeviceImpl>(std::move(owned), recordsItself);
        // A fixed seed makes the dither repeat from run to run and be the same in two cards.
        device->setRandomSeed(12345);
    }
    ~SoundCard()
    {
        // A sequence still armed is stopped by the device's destructor, which waits for the audio thread.
        if (device->isStimulusPlaying() && fake->isPlaying())
            fake->startAudioThread(64);
    }
    FakeAudioIODevice* fake;
    std::unique_ptr<JuceAudioDeviceImpl> device;
};

// Answers an empty string for any result but Ok, so a message too long for the 256 bytes would
// also look like no message.
std::string lastError(Device& device)
{
    char text[256] = {};
    return device.getLastErrorMessage(text, sizeof(text)) == Result_kOk ? text : "";
}

// Rises in equal steps to 0.5: with n = 100 from 0.005 to 0.5. No sample is zero and no two
// neighbours are equal, so a shift by one sample or a gap shows in an exact comparison.
std::vector<float> ramp(std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0.5f * static_cast<float>(i + 1) / static_cast<float>(n);
    return v;
}

} // namespace

// Runs one sequence over three outputs and checks sample positions, silence elsewhere and the
// order of reports. Sequence entries are positions in the channel list given to start, not output
// numbers.
TEST(SoundCardDevice, SequenceOfThreeChannelsReportsInOrderAndPlaysOnTheListedOutputs)
{
    SoundCard card;
    const std::int32_t channels[] = {5, 1, 2}; // stimulus index 0 plays on output 5
    ASSERT_EQ(card.device->start(48000, channels, 3, nullptr), Result_kOk);
    EXPECT_EQ(card.fake->openedOutputs.countNumberOfSetBits(), 8); // every output is opened
    // 48000 frames a second x 0.040 s = 1920 frames.
    EXPECT_EQ(card.fake->openedBufferSize, 1920); // 40 ms

    const auto stimulus = ramp(100);
    RecordingStimulusCallback cb;
    const std::int32_t sequence[] = {0, 1, 2};
    ASSERT_EQ(card.device->playStimulusBuffer(stimulus.data(), 100, sequence, 3, &cb), Result_kOk);
    // The first report comes from within the arming call, before any block has run; the later ones
    // follow as blocks are processed.
    EXPECT_EQ(cb.events(), std::vector<std::string> {"started 0"});
    EXPECT_EQ(cb.firstThread(), std::this_thread::get_id()); // the first report on the caller's thread

    // 300 stimulus samples in blocks of 64: output 5 carries samples 0..63 in the first block.
    card.fake->runBlock(64);
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(card.fake->outputs[5][k], stimulus[k]) << k; // gain 1, no attenuation: exact
    // These outputs include 1 and 2, whose turn is still to come, and five that are not in the
    // list. Their peak must stay within the dither limit, while the sum that is not zero shows
    // that dither is really there.
    for (int c : {0, 1, 2, 3, 4, 6, 7}) {
        const auto& out = card.fake->outputs[c];
        EXPECT_LE(std::abs(*std::max_element(
                      out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); })),
            ditherPeak)
            << "output " << c;
        EXPECT_NE(std::accumulate(out.begin(), out.end(), 0.0), 0.0) << "dither on output " << c;
    }
    // The second block covers samples 64 to 127 of the sequence. Output 5 needs 36 more to reach
    // 100, and the next channel follows in the same block without a gap.
    card.fake->runBlock(64); // the rest of output 5, then output 1 starts at offset 36
    for (int k = 0; k < 36; ++k)
        ASSERT_EQ(card.fake->outputs[5][k], stimulus[64 + k]);
    for (int k = 36; k < 64; ++k)
        ASSERT_EQ(card.fake->outputs[1][k], stimulus[k - 36]);
    // With the two blocks above this makes six, or 384 samples. The 300 of the sequence end 44
    // samples into the fifth.
    for (int i = 0; i < 4; ++i)
        card.fake->runBlock(64);

    EXPECT_EQ(cb.events(),
        (std::vector<std::string> {
            "started 0", "finished 0", "started 1", "finished 1", "started 2", "finished 2", "completed"}));
    EXPECT_FALSE(card.device->isStimulusPlaying());
}

// The cards run in the order a, b, b, a. With a shared generator, b's two blocks would shift what
// a draws next and the last comparison would fail.
TEST(SoundCardDevice, DitherComesFromTheDevicesOwnGenerator)
{
    // Two devices with the same seed make the same dither, whatever the other one does in between.
    SoundCard a(2);
    SoundCard b(2);
    const std::int32_t channels[] = {0};
    ASSERT_EQ(a.device->start(48000, channels, 1, nullptr), Result_kOk);
    ASSERT_EQ(b.device->start(48000, channels, 1, nullptr), Result_kOk);
    a.fake->runBlock(64);
    const auto a1 = a.fake->outputs;
    b.fake->runBlock(64);
    EXPECT_EQ(b.fake->outputs, a1);
    b.fake->runBlock(64);
    const auto b2 = b.fake->outputs;
    a.fake->runBlock(64);
    EXPECT_EQ(a.fake->outputs, b2);
    // Guards against a generator that stands still, which would pass the other comparisons.
    EXPECT_NE(b2, a1);
}

// Each refused call must leave the device as it was: nothing armed after a bad sequence, and a
// running sequence undisturbed by a second request.
TEST(SoundCardDevice, ArmingCallsThatAreRefused)
{
    SoundCard card;
    const std::int32_t channels[] = {0, 1, 2};
    const auto stimulus = ramp(1000);
    const std::int32_t one[] = {0};

    // Playing needs an open stream, so this call comes before start on purpose.
    EXPECT_EQ(card.device->playStimulusBuffer(stimulus.data(), 1000, one, 1, nullptr), Result_kFailed);
    EXPECT_EQ(lastError(*card.device), "Device is not streaming");
    ASSERT_EQ(card.device->start(48000, channels, 3, nullptr), Result_kOk);

    struct Case {
        std::int32_t entry;
        EResult expected;
    };
    // 3 is inside the open outputs but past the channel list: it would index past the list.
    for (const Case c :
        {Case {3, Result_kIndexOutOfRange}, Case {8, Result_kIndexOutOfRange}, Case {-1, Result_kIndexOutOfRange}}) {
        // The first entry is valid and the second is not, so the whole sequence has to be checked
        // before anything is armed; otherwise channel 0 would begin to play.
        const std::int32_t sequence[] = {0, c.entry};
        EXPECT_EQ(card.device->playStimulusBuffer(stimulus.data(), 1000, sequence, 2, nullptr), c.expected) << c.entry;
        EXPECT_EQ(card.device->playStimulus(Stimulus_kNoise, sequence, 2, nullptr), c.expected) << c.entry;
        EXPECT_FALSE(card.device->isStimulusPlaying());
    }
    // A sequence of length 0 is refused as well, so there is no run without a first channel to
    // report.
    EXPECT_EQ(card.device->playStimulusBuffer(stimulus.data(), 1000, one, 0, nullptr), Result_kFailed);
    // The device offers the log sweep neither for playing nor for querying, and says so without
    // arming anything.
    EXPECT_EQ(card.device->playStimulus(Stimulus_kSineLogSweep, one, 1, nullptr), Result_kNotImplemented);
    EXPECT_EQ(card.device->queryStimulus(Stimulus_kSineLogSweep, 48000, nullptr, 0), Result_kNotImplemented);

    RecordingStimulusCallback cb;
    ASSERT_EQ(card.device->playStimulusBuffer(stimulus.data(), 1000, one, 1, &cb), Result_kOk);
    EXPECT_EQ(card.device->playStimulusBuffer(stimulus.data(), 1000, one, 1, nullptr), Result_kFailed);
    EXPECT_TRUE(card.device->isStimulusPlaying()); // the running sequence goes on
    // 15 x 64 = 960, so the 1000 samples end 40 samples into the sixteenth block. When a sequence
    // ends inside a block, its completion is reported within that same block.
    for (int i = 0; i < 16; ++i)
        card.fake->runBlock(64);
    EXPECT_EQ(cb.events().back(), "completed");
}

// Checks both limits of the channel list: at most 128 entries, and each of them an output of the
// device. Duplicates are allowed, as the list of 128 sevens shows.
TEST(SoundCardDevice, StartRefusesChannelListsTheTableCannotHold)
{
    SoundCard card(8);
    // Every entry is the valid output 0, so only the count of 129 can be the reason for the
    // refusal.
    std::vector<std::int32_t> tooMany(129, 0);
    EXPECT_EQ(card.device->start(48000, tooMany.data(), 129, nullptr), Result_kIndexOutOfRange);
    EXPECT_NE(lastError(*card.device).find("at most 128"), std::string::npos);
    for (std::int32_t bad : {8, 200, -1}) {
        const std::int32_t channels[] = {0, bad};
        EXPECT_EQ(card.device->start(48000, channels, 2, nullptr), Result_kIndexOutOfRange) << bad;
        // The list is checked before the framework device is opened, so a refusal leaves nothing
        // to close.
        EXPECT_FALSE(card.fake->isOpen());
    }
    // The loop ends with -1, and each failure replaces the message of the one before.
    EXPECT_EQ(lastError(*card.device), "Channel -1 is not an output of 'Fake Card' (outputs 0 to 7)");
    std::vector<std::int32_t> full(128, 7);
    SoundCard wide(130); // the device has more outputs than the table: 128 are offered
    EXPECT_EQ(wide.device->getNumOutputChannels(), 128u);
    EXPECT_EQ(wide.device->start(48000, full.data(), 128, nullptr), Result_kOk);
}

// An error from opening is passed on in the framework's own words and stays readable until
// something replaces it.
TEST(SoundCardDevice, FailedOpenKeepsTheDeviceTextPending)
{
    SoundCard card;
    card.fake->openError = "Could not open the PCM";
    const std::int32_t channels[] = {0};
    EXPECT_EQ(card.device->start(48000, channels, 1, nullptr), Result_kFailed);
    char text[64];
    // Reads the message twice to show that reading does not clear it.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(card.device->getLastErrorMessage(text, sizeof(text)), Result_kOk);
        EXPECT_STREQ(text, "Could not open the PCM");
    }
    // Eight bytes take seven characters and the terminator, so the text ends after "Could n".
    char shortText[8];
    EXPECT_EQ(card.device->getLastErrorMessage(shortText, sizeof(shortText)), Result_kBufferTooSmall);
    EXPECT_STREQ(shortText, "Could n");
    EXPECT_EQ(card.device->getLastErrorMessage(nullptr, 8), Result_kParameterNull);
    // A device that has had no error answers NoErrors, which is a different result from Ok with an
    // empty text.
    SoundCard fresh;
    EXPECT_EQ(fresh.device->getLastErrorMessage(text, sizeof(text)), Result_kNoErrors);
}

// Collects the answers that need no stream: nothing here calls start. Attenuation is clamped while
// invalid calls are refused, and the volume works on a position scale whose upper end lies below
// full gain.
TEST(SoundCardDevice, AttenuationVolumeAndTopologyAnswers)
{
    SoundCard card;
    // Values outside 0 to 24 dB are pulled to the nearer end and the call still succeeds: 30
    // becomes 24 and -5 becomes 0. Channel 128, one past the table, and a value that is not a
    // number answer false.
    EXPECT_TRUE(card.device->setChannelAttenuation(3, 30.0f));
    EXPECT_FLOAT_EQ(card.device->getChannelAttenuation(3), 24.0f);
    EXPECT_TRUE(card.device->setChannelAttenuation(4, -5.0f));
    EXPECT_FLOAT_EQ(card.device->getChannelAttenuation(4), 0.0f);
    EXPECT_FALSE(card.device->setChannelAttenuation(128, 3.0f));
    EXPECT_FALSE(card.device->setChannelAttenuation(2, std::nanf("")));
    EXPECT_EQ(card.device->getChannelAttenuation(128), 0.0f);
    EXPECT_EQ(card.device->getMaxChannelAttenuation(), 24.0f);

    // The fake card has no mixer control: the software gain takes over.
    EXPECT_FALSE(card.device->hasVolumeControl());
    // Position 1.0 stands for 0.70 of the scale: 3 x (0.70 - 1) x 20 dB = -18 dB. At position 0.5
    // it is half of that, 0.35.
    ASSERT_TRUE(card.device->setVolume(1.0f));
    char text[32];
    EXPECT_FLOAT_EQ(card.device->getVolume(text, sizeof(text)), 1.0f);
    EXPECT_STREQ(text, "-18.0 dB");
    card.device->setVolume(0.5f);
    EXPECT_NEAR(card.device->getVolume(text, sizeof(text)), 0.5f, 1e-6f);
    EXPECT_STREQ(text, "-39.0 dB"); // 0.35 of the scale: 3 x (0.35 - 1) x 20 dB

    struct Case {
        std::uint32_t rate;
        const char* expected;
    };
    // The number of taps grows with the rate: 48000 / 48 = 1000 and 96000 / 48 = 2000. For 44100
    // the quotient is 918.75 and the answer is 920, so it is rounded more coarsely than to a whole
    // number.
    for (const Case c :
        {Case {44100, "NbrOfFIRTaps=920;NbrOfIIRSections=30"}, Case {48000, "NbrOfFIRTaps=1000;NbrOfIIRSections=30"},
            Case {96000, "NbrOfFIRTaps=2000;NbrOfIIRSections=30"}}) {
        char answer[64];
        EXPECT_EQ(card.device->getTopologyInformation("FIIR", c.rate, answer, sizeof(answer)), Result_kOk);
        EXPECT_STREQ(answer, c.expected);
    }
    // The topology name is matched without regard to case. Sixteen bytes take 15 characters, which
    // cuts the 1000 after its second digit, so a caller must heed the result code before it reads
    // numbers from the text.
    char answer[16];
    EXPECT_EQ(card.device->getTopologyInformation("fiir", 48000, answer, sizeof(answer)), Result_kBufferTooSmall);
    EXPECT_STREQ(answer, "NbrOfFIRTaps=10");
    EXPECT_EQ(card.device->getTopologyInformation("FIR", 48000, answer, sizeof(answer)), Result_kTopologyNotSupported);
    EXPECT_EQ(card.device->getTopologyInformation(nullptr, 48000, answer, sizeof(answer)), Result_kParameterNull);
    EXPECT_EQ(card.device->getTopologyInformation("FIIR", 48000, nullptr, 16), Result_kParameterNull);
}

// The setting's entry is found by device name, ignoring case, and then by exact rate. The other
// card lists 48000 with 4 taps; the answer of 1000 for that rate shows that its entry is not used
// for this card.
TEST(SoundCardDevice, TopologySettingAnswersForItsDeviceAndRates)
{
    setSetting("TopologyInformation",
        "<Topologies><Device name=\"Other Card\"><SampleRate value=\"48000\">NbrOfFIRTaps=4</SampleRate></Device>"
        "<Device name=\"fake card\"><SampleRate value=\"44100\">NbrOfFIRTaps=512;NbrOfIIRSections=12</SampleRate>"
        "</Device></Topologies>");
    SoundCard card;
    char answer[64];
    EXPECT_EQ(card.device->getTopologyInformation("FIIR", 44100, answer, sizeof(answer)), Result_kOk);
    EXPECT_STREQ(answer, "NbrOfFIRTaps=512;NbrOfIIRSections=12");
    EXPECT_EQ(card.device->getTopologyInformation("FIIR", 48000, answer, sizeof(answer)), Result_kOk);
    EXPECT_STREQ(answer, "NbrOfFIRTaps=1000;NbrOfIIRSections=30"); // no entry for the rate: the default
    // Settings outlive the test, so the entry is removed, or later topology tests would get its
    // 512 taps.
    removeSetting("TopologyInformation");
}

// Lets a document collect the topology through a device entry, the way a project does. The last
// argument of each lookup, -1, is the value for a missing entry, so 920 and 30 can only come from
// the device.
TEST(SoundCardDevice, AnswersTheProjectsTopologyQueryThroughItsEntry)
{
    const auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    halvo::setMessageBoxService(boxes);
    SoundCard card;
    AudioDeviceTopology topology(AudioDeviceInfo(
        nullptr, card.device.get(), card.device.get(), false, true, parseDeviceDescription("Fake Card", "Cards")));
    halvo::HalvoDocument document;
    document.queryTopologyInformation(topology);
    EXPECT_EQ(document.getTopologyIntValue("FIIR", 44100, "NbrOfFIRTaps", -1), 920);
    EXPECT_EQ(document.getTopologyIntValue("FIIR", 96000, "NbrOfIIRSections", -1), 30);
    EXPECT_FALSE(document.hasTopology("FIR")); // the sound card knows no plain FIR topology
    // The topology the card does not support must not bring up a message box; the scripted service
    // would have recorded it.
    EXPECT_TRUE(boxes->shown.empty());
    halvo::setMessageBoxService(nullptr);
}

// A change of volume is spread over one block to avoid a jump, while the attenuation applies in
// full from the first sample. A stimulus of constant 1.0 makes each output sample equal to the
// gain itself.
TEST(SoundCardDevice, GainRampsOverOneBlockAndAttenuationScalesTheStimulus)
{
    SoundCard card;
    const std::int32_t channels[] = {2};
    ASSERT_EQ(card.device->start(48000, channels, 1, nullptr), Result_kOk);
    card.device->setChannelAttenuation(2, 6.0f);
    const std::vector<float> ones(256, 1.0f);
    const std::int32_t sequence[] = {0};
    ASSERT_EQ(card.device->playStimulusBuffer(ones.data(), 256, sequence, 1, nullptr), Result_kOk);
    card.device->setVolume(1.0f); // 1.0 -> 10^-0.9 across the next block
    card.fake->runBlock(64);

    const double attenuation = std::pow(10.0, -6.0 / 20.0);
    const double target = std::pow(10.0, -0.9);
    for (int k = 0; k < 64; ++k) {
        // The ramp starts at gain 1 for k = 0 and is still one step short of the target at k = 63.
        // Halfway, at k = 32, the gain is 1 - 0.874 / 2 = 0.563, and times the attenuation of
        // 0.501 this gives 0.282.
        const double expected = attenuation * (1.0 + k * (target - 1.0) / 64.0);
        ASSERT_NEAR(card.fake->outputs[2][k], expected, 1e-5) << k;
    }
    card.fake->runBlock(64); // the target holds from the next block on
    for (int k = 0; k < 64; ++k)
        ASSERT_NEAR(card.fake->outputs[2][k], attenuation * target, 1e-6) << k;
}

// The two stimuli the device makes itself start from gain 0, so that a loudspeaker gets no click.
// Both run on the same stream, so the first has to be completed before the second can be armed.
TEST(SoundCardDevice, NoiseAndSubwooferSweepFadeInFromSilence)
{
    SoundCard card;
    const std::int32_t channels[] = {0, 1};
    ASSERT_EQ(card.device->start(48000, channels, 2, nullptr), Result_kOk);
    const std::int32_t sequence[] = {1};

    for (const std::int32_t kind : {Stimulus_kNoise, Stimulus_kSubwooferLevelCal}) {
        RecordingStimulusCallback cb;
        ASSERT_EQ(card.device->playStimulus(kind, sequence, 1, &cb), Result_kOk) << kind;
        // 480 frames are 10 ms at 48 kHz.
        card.fake->runBlock(480);
        const auto& out = card.fake->outputs[1];
        EXPECT_EQ(out[0], 0.0f) << kind; // gain 0 at the first sample
        float early = 0.0f;
        float late = 0.0f;
        for (int k = 0; k < 48; ++k) {
            early = std::max(early, std::abs(out[k]));
            // Compares the first 48 samples of the block with its last 48, from 432 to 479. The
            // peak of a stretch is used, because single samples of noise or of a sweep can be near
            // zero at any level.
            late = std::max(late, std::abs(out[432 + k]));
        }
        EXPECT_LT(early, 0.06f) << kind;
        EXPECT_GT(late, 4.0f * early) << kind;
        // Noise lasts a second (48000 frames), the subwoofer sweep half a second.
        const int blocks = kind == Stimulus_kNoise ? 100 : 50;
        for (int i = 1; i < blocks; ++i)
            card.fake->runBlock(480);
        EXPECT_EQ(cb.events(), (std::vector<std::string> {"started 1", "finished 1"})) << kind;
        card.fake->runBlock(480); // it ended with the block: the completion comes with the next one
        EXPECT_EQ(cb.events().back(), "completed") << kind;
    }
}

// Stops a sequence early while a real audio thread is running. The stop takes effect before the
// call returns, and neither "finished" nor "completed" may follow it.
TEST(SoundCardDevice, StopStimulusEndsTheSequenceWithoutReports)
{
    SoundCard card;
    const std::int32_t channels[] = {0, 1};
    ASSERT_EQ(card.device->start(48000, channels, 2, nullptr), Result_kOk);
    card.fake->startAudioThread(64);
    // A minute per channel, far longer than the test takes, so the sequence cannot end by itself.
    const std::vector<float> longStimulus(48000 * 60, 0.25f);
    RecordingStimulusCallback cb;
    const std::int32_t sequence[] = {0, 1};
    ASSERT_EQ(card.device->playStimulusBuffer(longStimulus.data(), 48000 * 60, sequence, 2, &cb), Result_kOk);
    card.device->stopStimulus();
    EXPECT_EQ(card.device->getState(), JuceAudioDeviceImpl::idle);
    EXPECT_EQ(cb.events(), std::vector<std::string> {"started 0"});
    EXPECT_TRUE(card.device->stop());
    EXPECT_FALSE(card.fake->isOpen());
    EXPECT_TRUE(card.device->stop()); // harmless when not started
}

// Covers the case in which the callback simply stays away. The device must tell this from a stream
// with nothing to play, so silence counts as a loss only while a sequence is armed.
TEST(SoundCardDevice, AStreamThatStopsCallingBackWhilePlayingHasLostItsOutput)
{
    // The framework's audio thread ends without a word when its output goes for good (a pipe
    // whose reader ended): the device notices, closes the stream and says so.
    SoundCard card;
    const std::int32_t channels[] = {0, 1};
    ASSERT_EQ(card.device->start(48000, channels, 2, nullptr), Result_kOk);
    const std::vector<float> longStimulus(48000 * 60, 0.25f);
    RecordingStimulusCallback cb;
    const std::int32_t sequence[] = {0, 1};
    ASSERT_EQ(card.device->playStimulusBuffer(longStimulus.data(), 48000 * 60, sequence, 2, &cb), Result_kOk);
    // One block proves that the stream was working before it fell silent. Right after it the
    // device must still count as playing and connected.
    card.fake->runBlock(1920); // then no more blocks
    EXPECT_TRUE(card.device->isStimulusPlaying());
    EXPECT_TRUE(card.device->isConnected());
    // The device gives up after 2 seconds. The 10 seconds only bound this loop, so that a device
    // that never notices makes the test fail and not hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (card.device->isStimulusPlaying() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(card.device->isStimulusPlaying());
    EXPECT_FALSE(card.device->isConnected());
    EXPECT_FALSE(card.fake->isOpen());
    EXPECT_TRUE(lastError(*card.device).starts_with("The playback device took no audio for 2 seconds"))
        << lastError(*card.device);
    EXPECT_EQ(cb.events(), std::vector<std::string> {"started 0"}) << "no completion is reported";

    // A stream that is only quiet (nothing armed) has lost nothing; the next start clears the loss.
    ASSERT_EQ(card.device->start(48000, channels, 2, nullptr), Result_kOk);
    EXPECT_TRUE(card.device->isConnected());
    EXPECT_FALSE(card.device->isStimulusPlaying());
    EXPECT_TRUE(card.fake->isOpen());
}

// A device of the type that records itself opens the microphone along with its outputs and feeds
// the capture callback from the same stream. The second card is of the other type and ignores the
// same callback.
TEST(SoundCardDevice, SelfRecordingTypeHandsTheMicrophoneToTheCaptureCallback)
{
    SoundCard card(4, 2, true, {48000.0}, {256, 1024, 2048});
    EXPECT_EQ(
        card.device->getCapabilities(), Capability_kAudioCapture | Capability_kStimulusBuffer | Capability_kVolume);

    struct Capture : ICaptureCallback {
        std::int32_t getCaptureChannel() override { return 1; }
        void onCaptureStarted(std::uint32_t) override { }
        std::int32_t onCapturedAudio(const float* samples, std::uint32_t count) override
        {
            blocks.emplace_back(samples, samples + count);
            // The block is stored before the count is compared, so the second call returns 1. That
            // block is kept, and the third one the test runs must not be delivered.
            return blocks.size() == 2 ? 1 : 0; // the second block asks to stop
        }
        std::vector<std::vector<float>> blocks;
    } capture;
    const std::int32_t channels[] = {0};
    ASSERT_EQ(card.device->start(48000, channels, 1, &capture), Result_kOk);
    // The callback asks for channel 1, and that input alone is opened, in contrast to the outputs,
    // which are all opened.
    EXPECT_TRUE(card.fake->openedInputs[1]);
    EXPECT_EQ(card.fake->openedInputs.countNumberOfSetBits(), 1);
    EXPECT_EQ(card.fake->openedBufferSize, 2048); // nearest offered size to 1920
    // The double hands this block to the device as input each time it runs.
    card.fake->input.assign(64, 0.125f);
    for (int i = 0; i < 3; ++i)
        card.fake->runBlock(64);
    ASSERT_EQ(capture.blocks.size(), 2u);
    EXPECT_EQ(capture.blocks[0], std::vector<float>(64, 0.125f));

    // Another type never records through the device.
    SoundCard plain(4, 2, false);
    EXPECT_EQ(plain.device->getCapabilities() & Capability_kAudioCapture, 0u);
    ASSERT_EQ(plain.device->start(48000, channels, 1, &capture), Result_kOk);
    EXPECT_TRUE(plain.fake->openedInputs.isZero());
}

// Choosing a buffer size depends on the device type: one that records itself takes the offered
// size closest to 40 ms, while another asks for 40 ms whatever is offered.
TEST(SoundCardDevice, ADeviceThatRecordsItselfOpensWithTheNearestBufferSizeItOffers)
{
    // 40 ms is wanted: 1920 frames at 48 kHz, 1764 at 44.1 kHz.
    struct Case {
        const char* name;
        bool recordsItself;
        double rate;
        juce::Array<int> offered; // as the device lists them, not necessarily in order
        int opened;
    };
    // Examples of the distances: at 48 kHz 2048 is 128 away from 1920 and 1024 is 896 away. At
    // 44.1 kHz 1764 is wanted, so 1536 (228 away) beats 2048 (284 away), although 2048 would win
    // at 48 kHz. 1024 and 2816 are both 896 from 1920, and the smaller is taken.
    const Case cases[] = {
        {"the one size offered", true, 48000.0, {1024}, 1024},
        {"nearer above", true, 48000.0, {1024, 2048}, 2048},
        {"nearer below", true, 48000.0, {1536, 4096}, 1536},
        {"the rate decides what is wanted", true, 44100.0, {2048, 1536}, 1536},
        {"a tie takes the smaller", true, 48000.0, {2816, 1024}, 1024},
        {"all smaller: the largest", true, 48000.0, {256, 512, 128}, 512},
        {"all larger: the smallest", true, 48000.0, {8192, 4096}, 4096},
        {"an exact size", true, 48000.0, {512, 1920, 4096}, 1920},
        {"none offered: 40 ms", true, 48000.0, {}, 1920},
        {"a device that does not record itself keeps 40 ms", false, 44100.0, {1024}, 1764},
    };
    for (const auto& c : cases) {
        // The card offers just the rate of the case, and each case gets a new one, so no earlier
        // start plays a part.
        SoundCard card(2, 2, c.recordsItself, {c.rate}, c.offered);
        const std::int32_t channels[] = {0};
        ASSERT_EQ(card.device->start(static_cast<std::int32_t>(c.rate), channels, 1, nullptr), Result_kOk) << c.name;
        EXPECT_EQ(card.fake->openedBufferSize, c.opened) << c.name;
    }
}

// Covers the rate list and the channel names, including indices past the end and a null out
// pointer, which are refused.
TEST(SoundCardDevice, RatesDefaultRateAndNames)
{
    SoundCard card(2, 0, false, {22050.0, 44100.9, 96000.0});
    std::int32_t rate = 0;
    EXPECT_TRUE(card.device->getSampleRate(1, &rate));
    EXPECT_EQ(rate, 44100); // truncated to whole Hz
    EXPECT_FALSE(card.device->getSampleRate(3, &rate));
    EXPECT_FALSE(card.device->getSampleRate(0, nullptr));
    // The rate is found as 44100 although the framework lists 44100.9, so the default agrees with
    // what getSampleRate answers.
    EXPECT_EQ(card.device->getDefaultSampleRate(), 44100);
    SoundCard slow(2, 0, false, {8000.0, 22050.0});
    // 0 means that there is no suitable default; neither 8000 nor 22050 is taken in its place.
    EXPECT_EQ(slow.device->getDefaultSampleRate(), 0);

    // Seven bytes hold "Output" and the terminator, so the number that follows is cut off and the
    // result says so.
    char name[7];
    EXPECT_EQ(card.device->getOutputChannelName(1, name, sizeof(name)), Result_kBufferTooSmall);
    EXPECT_STREQ(name, "Output");
    // Two outputs have the indices 0 and 1. The card has no inputs, so even input 0 is out of
    // range.
    EXPECT_EQ(card.device->getOutputChannelName(2, name, sizeof(name)), Result_kIndexOutOfRange);
    EXPECT_EQ(card.device->getInputChannelName(0, name, sizeof(name)), Result_kIndexOutOfRange);
    EXPECT_STREQ(card.device->getName(), "Fake Card");
}

// Asking for a card that does not exist still yields an object, so callers test isValid and not
// for null. Its methods can be called without effect, for playback and for capture alike.
TEST(VolumeControl, InvalidWithoutAMatchingCardSoTheSoftwareGainIsUsed)
{
    for (const bool capture : {false, true}) {
        auto control = createVolumeControl("No Such Card, Analog", capture);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->isValid());
        control->setVolume(0.5f, false); // does nothing
        EXPECT_EQ(control->getVolume(), 0.0f);
        EXPECT_FALSE(control->isMuted());
    }
}

// Uses a private sound server with one null sink to show that the device volume moves the sink's
// volume and follows changes made elsewhere. Without the server program the test is skipped, not
// failed.
TEST(VolumeControl, TheSoundServersEndpointComesFirstAndCarriesTheDeviceVolume)
{
    if (!halvo::test::PulseServer::available())
        GTEST_SKIP() << "pulseaudio is not installed";
    halvo::test::PulseServer server(
        {"module-null-sink sink_name=fake_card sink_properties=\"device.description='Fake Card Analog Stereo'\""});
    // The server has to be up before the card is made, so that the card can find the sink.
    ASSERT_TRUE(server.ready());
    SoundCard card; // "Fake Card": part of the sink's description
    ASSERT_TRUE(card.device->hasVolumeControl());
    // The slashes around the percentage are part of the tool's output and keep 70 % from being
    // found inside another number.
    ASSERT_TRUE(card.device->setVolume(1.0f));
    // 70 % of the position scale is the sink's volume.
    EXPECT_NE(server.run("pactl get-sink-volume fake_card").find("/  70% /"), std::string::npos);
    // Half of the 70 % gives 35 %, the same 0.35 that the software gain uses for position 0.5.
    card.device->setVolume(0.5f);
    EXPECT_NE(server.run("pactl get-sink-volume fake_card").find("/  35% /"), std::string::npos);
    char text[32] = "untouched";
    EXPECT_NEAR(card.device->getVolume(text, sizeof(text)), 0.5f, 1e-4f);
    server.run("pactl set-sink-volume fake_card 14%"); // another program's change is read back
    // The reverse conversion: 14 % of 70 % is position 0.2. The tolerance is wider here because
    // the server keeps volumes in whole steps.
    EXPECT_NEAR(card.device->getVolume(text, sizeof(text)), 0.2f, 1e-3f);
    EXPECT_EQ(server.run("pactl get-sink-mute fake_card"), "Mute: no\n");
    // A device that records itself keeps its own gain.
    SoundCard recorder(2, 2, true);
    EXPECT_FALSE(recorder.device->hasVolumeControl());
}
