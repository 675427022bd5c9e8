// The capture path: pre-roll, live samples and the end of a recording, DC removal, writer
// disposal on "CaptureThread", an allocation-free block path, and the sound-card inputs.

#include "AllocationCounter.h"
#include "AudioTestSupport.h"
#include "CaptureTestSupport.h"
#include "PulseServer.h"

#include "utils/FeatureHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

using namespace halvo::audio;
using namespace halvo::audiotest;

namespace {

/** The signal fed in: a ramp that restarts every 997 samples, so no two neighbours look alike. */
float rampAt(std::int64_t n)
{
    return static_cast<float>(n % 997) / 997.0f;
}

/** y[n] = x[n] - x[n-1] + R y[n-1] in double precision, from rest. */
std::vector<double> dcBlockedReference(const std::vector<float>& x, double R)
{
    std::vector<double> y(x.size());
    double previousX = 0.0, previousY = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        y[n] = x[n] - previousX + R * previousY;
        previousX = x[n];
        previousY = y[n];
    }
    return y;
}

/** Feeds the device-input path block by block, remembering every sample it fed; allocates nothing per block. */
struct DeviceFeed {
    DeviceFeed(CaptureManager& m, std::size_t capacity = 1 << 20) : manager(m) { fed.reserve(capacity); }

    CaptureManager& manager;
    std::vector<float> fed;

    void block(int n)
    {
        const std::size_t start = fed.size();
        for (int i = 0; i < n; ++i)
            fed.push_back(rampAt(static_cast<std::int64_t>(start) + i));
        manager.onCapturedAudio(fed.data() + start, static_cast<std::uint32_t>(n));
    }
};

CaptureData::Ptr recordingOf(std::int32_t frames)
{
    return CaptureData::Ptr(new CaptureData(frames));
}

class CaptureManagerTest : public ::testing::Test {
protected:
    FreshCaptureManager manager;
};

} // namespace

TEST_F(CaptureManagerTest, PreRollThenLiveSamplesUpToTheBlockHoldingTheLastFrame)
{
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1));
    DeviceFeed feed(*manager);
    constexpr int block = 480;
    for (int i = 0; i < 10; ++i)
        feed.block(block); // 4800 samples of history

    constexpr std::int32_t frames = 10000, preRoll = 1200;
    auto recording = recordingOf(frames + 500); // room beyond the capture: nothing more may arrive
    WriterTrace trace;
    ASSERT_TRUE(manager->startCapture(new TracedWriter(recording, 48000, trace), frames, preRoll));
    EXPECT_FALSE(manager->isCapturing()); // until the next block takes the start
    const auto captureStart = static_cast<std::int64_t>(feed.fed.size());

    std::uint64_t allocations = 0;
    int blocksWhileCapturing = 0;
    {
        AllocationCounter counter;
        do {
            feed.block(block);
            ++blocksWhileCapturing;
        } while (manager->isCapturing() && blocksWhileCapturing < 100);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u) << (countsMalloc() ? "malloc and new" : "new") << " counted";
    // The live part is frames - preRoll = 8800 samples: the 19th block of 480 holds the last one.
    EXPECT_EQ(blocksWhileCapturing, (frames - preRoll + block - 1) / block);
    EXPECT_EQ(manager->getCapturedFrames(), frames - preRoll);

    const auto reference = dcBlockedReference(feed.fed, captureDcBlockerPole);
    for (std::int32_t i = 0; i < frames; ++i)
        ASSERT_NEAR(recording->samples.data[i], reference[static_cast<std::size_t>(captureStart - preRoll + i)], 1e-5)
            << "frame " << i;
    for (std::int32_t i = frames; i < frames + 500; ++i)
        ASSERT_EQ(recording->samples.data[i], 0.0f) << "frame " << i;

    ASSERT_TRUE(waitFor([&] { return trace.deleted.load(); }));
    EXPECT_EQ(trace.deletingThread, "CaptureThread");
}

TEST_F(CaptureManagerTest, ConstantInputDecaysWithThePoleThroughABlockLongerThanTheWorkBuffer)
{
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1));
    constexpr std::int32_t length = 20000; // longer than the 8192-sample work buffer
    auto recording = recordingOf(length);
    auto* writer = new FloatVectorWriter(recording, 48000);
    ASSERT_TRUE(manager->startCapture(writer, -1, 0));
    std::vector<float> ones(length, 1.0f);
    manager->onCapturedAudio(ones.data(), length);
    EXPECT_TRUE(manager->isCaptureOpenEnded());
    EXPECT_EQ(manager->getCapturedFrames(), length);

    const double R = std::exp(-2.0 * juce::MathConstants<double>::pi / 9600.0);
    EXPECT_DOUBLE_EQ(R, captureDcBlockerPole);
    for (std::int32_t n = 0; n < length; ++n)
        ASSERT_NEAR(recording->samples.data[n], std::pow(R, n), 1e-6) << n;
    EXPECT_NEAR(recording->samples.data[9600], 1.867e-3, 1e-6);

    // The same filter for a loaded recording, at a corner given as a fraction of the rate.
    std::vector<float> loaded(9601, 1.0f);
    applyDcBlocker(loaded.data(), 9601, 1.0 / 9600.0);
    EXPECT_NEAR(loaded[9600], 1.867e-3, 1e-6);
}

TEST_F(CaptureManagerTest, StopEndsAnOpenEndedCaptureOnTheBlockThread)
{
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1));
    auto recording = recordingOf(48000 * 10);
    WriterTrace trace;
    auto* writer = new TracedWriter(recording, 48000, trace);
    ASSERT_TRUE(manager->startCapture(writer, -1, 0));

    std::atomic<bool> running {true};
    std::thread device([&] {
        std::vector<float> block(256, 0.25f);
        while (running.load()) {
            manager->onCapturedAudio(block.data(), 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(waitFor([&] { return manager->getCapturedFrames() >= 1024; }));
    manager->stopCapture();
    EXPECT_FALSE(manager->isCapturing());
    const std::int32_t captured = manager->getCapturedFrames();
    EXPECT_EQ(captured % 256, 0); // whole blocks only
    EXPECT_TRUE(waitFor([&] { return trace.deleted.load(); }));
    EXPECT_EQ(trace.deletingThread, "CaptureThread");
    running = false;
    device.join();
}

TEST_F(CaptureManagerTest, StartThatFindsAWriterStillSetDisposesOfIt)
{
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1));
    WriterTrace first, second;
    auto oldRecording = recordingOf(1000);
    auto newRecording = recordingOf(1000);
    // Two starts before any block: the second finds the first writer set when it is handled.
    ASSERT_TRUE(manager->startCapture(new TracedWriter(oldRecording, 48000, first), 1000, 0));
    ASSERT_TRUE(manager->startCapture(new TracedWriter(newRecording, 48000, second), 1000, 0));
    DeviceFeed feed(*manager);
    feed.block(100);
    ASSERT_TRUE(waitFor([&] { return first.deleted.load(); }));
    EXPECT_EQ(first.deletingThread, "CaptureThread");
    EXPECT_FALSE(second.deleted.load());
    EXPECT_EQ(oldRecording->samples.data[1], 0.0f); // the old writer got nothing
    EXPECT_NE(newRecording->samples.data[1], 0.0f);
    EXPECT_EQ(manager->getCapturedFrames(), 100);
    CaptureManager::getInstance(true); // deletes the second writer while its trace still exists
    EXPECT_TRUE(second.deleted.load());
}

TEST_F(CaptureManagerTest, PreRollLongerThanTheHistoryRingIsClamped)
{
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1)); // a ring of 65536 samples
    DeviceFeed feed(*manager);
    for (int i = 0; i < 20; ++i)
        feed.block(4096); // the ring has wrapped
    constexpr std::int32_t frames = 100000, preRoll = 90000;
    auto recording = recordingOf(frames);
    auto* writer = new FloatVectorWriter(recording, 48000);
    ASSERT_TRUE(manager->startCapture(writer, frames, preRoll));
    const auto captureStart = static_cast<std::int64_t>(feed.fed.size());
    do
        feed.block(4096);
    while (manager->isCapturing());
    const auto reference = dcBlockedReference(feed.fed, captureDcBlockerPole);
    // 65536 history samples, oldest first across the ring's wrap, then live samples.
    for (std::int32_t i = 0; i < frames; ++i)
        ASSERT_NEAR(recording->samples.data[i], reference[static_cast<std::size_t>(captureStart - 65536 + i)], 1e-5)
            << "frame " << i;
    EXPECT_EQ(manager->getCapturedFrames(), frames - 65536);
}

TEST_F(CaptureManagerTest, StartAndStopWithoutARunningInput)
{
    WriterTrace trace;
    auto recording = recordingOf(100);
    auto* writer = new TracedWriter(recording, 48000, trace);
    // Nothing selected: no input can be restarted, the writer stays with the caller.
    EXPECT_FALSE(manager->startCapture(writer, 100, 0));
    EXPECT_FALSE(manager->startCapture(nullptr, 100, 0));
    EXPECT_FALSE(trace.deleted.load());
    delete writer;
    EXPECT_EQ(trace.deletingThread, "other");

    manager->stopCapture(); // nothing running: returns at once
    EXPECT_FALSE(manager->isCapturing());
    EXPECT_FALSE(manager->isInputRunning());
}

TEST_F(CaptureManagerTest, PeakMeterSmoothsBlockPeaksClampedToFullScale)
{
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1));
    std::vector<float> loud(64, 0.0f);
    loud[0] = 4.0f; // a single sample far above full scale
    manager->onCapturedAudio(loud.data(), 64);
    EXPECT_NEAR(manager->getInputPeakLevel(), 0.1f, 1e-6f);
    manager->onCapturedAudio(loud.data(), 64);
    EXPECT_NEAR(manager->getInputPeakLevel(), 0.19f, 1e-6f);
}

// Clipping is counted per block that reaches full scale (the largest 16-bit sample) before the
// DC blocker, with the input's gain applied; the meter shows it from this count.
TEST_F(CaptureManagerTest, BlocksAtFullScaleAreCountedAsClipped)
{
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1));
    struct Case {
        float peak; // one sample of a block of small noise
        float level; // setInputLevel: above 1 a linear boost
        bool clips;
    };
    for (const auto& c : {Case {1.0f, 1.0f, true}, Case {-1.0f, 1.0f, true}, Case {32767.0f / 32768.0f, 1.0f, true},
             Case {0.999f, 1.0f, false}, Case {0.5f, 1.0f, false}, Case {0.5f, 2.5f, true}, Case {4.0f, 1.0f, true}}) {
        manager->setInputLevel(c.level);
        std::vector<float> block(512, 0.01f);
        block[100] = c.peak;
        const auto before = manager->getInputClipCount();
        manager->onCapturedAudio(block.data(), static_cast<std::uint32_t>(block.size()));
        EXPECT_EQ(manager->getInputClipCount() - before, c.clips ? 1u : 0u) << c.peak << " at level " << c.level;
    }
    manager->setInputLevel(1.0f);
}

namespace {

/** Two inputs of a fake type, the first with 2 channels at 44100/48000, the second without a standard rate. */
std::unique_ptr<FakeInputType> fakeInputs()
{
    return std::make_unique<FakeInputType>(std::vector<FakeInputType::Input> {
        {"USB mic A", 2, {44100.0, 48000.0}, {}},
        {"Odd rate mic", 1, {22050.0}, {}},
        {"USB mic B", 4, {96000.0, 48000.0}, {}},
        {"Silent box", 0, {48000.0}, {}},
    });
}

void setFeature(const char* key, const juce::String& value)
{
    juce::ValueTree overrides(FeatureHolder::treeType);
    overrides.setProperty(key, value, nullptr);
    FeatureHolder::applyOverrides(overrides);
}

/** One block of the sound-card input: channel c holds the constant (c + 1) / 10. */
void runSoundCardBlock(CaptureManager& manager, int channels, int n)
{
    std::vector<std::vector<float>> data;
    std::vector<const float*> pointers;
    for (int c = 0; c < channels; ++c)
        data.emplace_back(static_cast<std::size_t>(n), static_cast<float>(c + 1) / 10.0f);
    for (auto& channel : data)
        pointers.push_back(channel.data());
    manager.audioDeviceIOCallbackWithContext(pointers.data(), channels, nullptr, 0, n, {});
}

} // namespace

TEST_F(CaptureManagerTest, InputListFollowsTheIncludeExcludeAndPreferredPatterns)
{
    FeatureHolder::resetToDefaults();
    manager->replaceDeviceType(fakeInputs());
    manager->scanInputDevices();
    ASSERT_EQ(manager->getInputDevices().size(), 2u); // no standard rate / no channel: not listed
    EXPECT_EQ(manager->getInputDeviceName(1), "USB mic B");
    EXPECT_EQ(manager->getInputDeviceTypeName(0), "Fake inputs");
    EXPECT_EQ(manager->getInputDeviceName(2), "");
    EXPECT_EQ(manager->getNumInputChannels(1), 4);
    EXPECT_TRUE(manager->supportsSampleRate(0, 44100.0));
    EXPECT_FALSE(manager->supportsSampleRate(0, 96000.0));
    EXPECT_FALSE(manager->supportsSampleRate(5, 48000.0));
    EXPECT_EQ(manager->indexOfInputDevice("USB mic B"), 1);
    EXPECT_EQ(manager->indexOfInputDevice("nothing"), -1);

    setFeature("cf7fbf286357e567", "USB.*"); // both match: the last one is preferred
    EXPECT_EQ(manager->getFilteredInputDevices(), (std::vector<std::int32_t> {0, 1}));
    EXPECT_EQ(manager->getPreferredInputDeviceIndex(), 1);

    setFeature("7e246ad9a3aa364a", "nothing like this");
    EXPECT_TRUE(manager->getFilteredInputDevices().empty());
    setSetting("InputOverride", true); // patterns off, the preferred pattern still applies
    EXPECT_EQ(manager->getFilteredInputDevices().size(), 2u);
    EXPECT_EQ(manager->getPreferredInputDeviceIndex(), 1);
    removeSetting("InputOverride");

    setFeature("7e246ad9a3aa364a", "");
    setFeature("7e2467157e0c05f8", ".*B");
    manager->scanInputDevices();
    EXPECT_EQ(manager->getInputDevices().size(), 1u);
    FeatureHolder::resetToDefaults();
}

TEST_F(CaptureManagerTest, SoundCardInputOpensMixesByMaskAndReopensWithItsChannels)
{
    FeatureHolder::resetToDefaults();
    auto type = fakeInputs();
    auto* fakeType = type.get();
    manager->replaceDeviceType(std::move(type));
    manager->scanInputDevices();
    int changes = 0;
    manager->inputChanged.connect([&] { ++changes; });

    ASSERT_TRUE(manager->openInputDevice(0, 44100.0, 2));
    auto* device = fakeType->lastCreated;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->openedBufferSize, 882);
    EXPECT_EQ(device->openedInputs.countNumberOfSetBits(), 2);
    EXPECT_EQ(manager->getSampleRate(), 44100u);
    EXPECT_TRUE(manager->isInputRunning());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(manager->openInputDevice(0, 48000.0, 2)); // same index: no signal
    EXPECT_EQ(changes, 1);
    device = fakeType->lastCreated;
    EXPECT_EQ(device->openedBufferSize, 960);

    // Channel 1 only (0.2 per sample), then both (0.3): first samples of a DC-blocked step.
    manager->setInputChannelMask(0x2);
    auto recording = recordingOf(2);
    ASSERT_TRUE(manager->startCapture(new FloatVectorWriter(recording, 48000), 2, 0));
    runSoundCardBlock(*manager, 2, 1);
    manager->setInputChannelMask(0x3);
    runSoundCardBlock(*manager, 2, 1);
    EXPECT_NEAR(recording->samples.data[0], 0.2f, 1e-6f);
    EXPECT_NEAR(recording->samples.data[1], 0.3f - 0.2f + captureDcBlockerPole * 0.2, 1e-6f);
    EXPECT_EQ(manager->getCaptureChannel(), 0);
    manager->setInputChannelMask(0x2);
    EXPECT_EQ(manager->getCaptureChannel(), 1);
    manager->setInputChannelMask(0x4); // at or above the channel count
    EXPECT_EQ(manager->getCaptureChannel(), 0);

    // The stream stops by itself: a restart opens the same two channels again, not none.
    device->stop();
    EXPECT_FALSE(manager->isInputRunning());
    auto again = recordingOf(10);
    ASSERT_TRUE(manager->startCapture(new FloatVectorWriter(again, 48000), 10, 0));
    EXPECT_EQ(fakeType->lastCreated->openedInputs.countNumberOfSetBits(), 2);
    EXPECT_TRUE(manager->isInputRunning());

    manager->openInputDevice(-1, 0, 0);
    EXPECT_EQ(changes, 2);
    manager->openInputDevice(-1, 0, 0);
    EXPECT_EQ(changes, 2);
}

TEST_F(CaptureManagerTest, ReopeningWhileCallbacksRunChangesNoBufferUnderThem)
{
    // The history ring and the level meter are resized on every open; a device-input callback
    // running meanwhile used to read and write them (ThreadSanitizer reported both).
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1));
    std::atomic<bool> running {true};
    std::atomic<int> blocks {0};
    std::thread device([&] {
        std::vector<float> block(256, 0.25f);
        while (running.load()) {
            manager->onCapturedAudio(block.data(), 256);
            blocks.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        const int before = blocks.load();
        ASSERT_TRUE(waitFor([&] { return blocks.load() > before; }));
        ASSERT_TRUE(manager->openInputDevice(-2, i % 2 == 0 ? 96000 : 44100, 1));
    }
    running = false;
    device.join();

    manager->openInputDevice(-1, 0, 0);
}

TEST_F(CaptureManagerTest, SumCaptureMixesEveryActiveChannel)
{
    setSetting("SumCapture", true);
    manager->replaceDeviceType(fakeInputs());
    manager->scanInputDevices();
    ASSERT_TRUE(manager->openInputDevice(1, 48000.0, 4));
    manager->setInputChannelMask(0x1);
    auto recording = recordingOf(1);
    ASSERT_TRUE(manager->startCapture(new FloatVectorWriter(recording, 48000), 1, 0));
    runSoundCardBlock(*manager, 4, 1);
    EXPECT_NEAR(recording->samples.data[0], 0.1f + 0.2f + 0.3f + 0.4f, 1e-6f);
    removeSetting("SumCapture");
}

TEST_F(CaptureManagerTest, FailedOpenKeepsTheIndexWithoutADevice)
{
    auto type = fakeInputs();
    type->inputs[0].openError = "busy";
    manager->replaceDeviceType(std::move(type));
    manager->scanInputDevices();
    EXPECT_FALSE(manager->openInputDevice(0, 48000.0, 2));
    EXPECT_EQ(manager->getInputDeviceIndex(), 0);
    EXPECT_FALSE(manager->isInputRunning());
    EXPECT_TRUE(manager->hasInputDevice());
}

TEST_F(CaptureManagerTest, TheInputsSoundServerSourceTakesTheInputLevel)
{
    if (!halvo::test::PulseServer::available())
        GTEST_SKIP() << "pulseaudio is not installed";
    halvo::test::PulseServer server({"module-null-source source_name=usb_mic description=\"USB Mic A Mono\""});
    ASSERT_TRUE(server.ready());
    manager->replaceDeviceType(fakeInputs());
    manager->scanInputDevices();
    ASSERT_TRUE(manager->openInputDevice(0, 48000.0, 2)); // "USB mic A"
    ASSERT_TRUE(manager->hasVolumeControl());
    manager->setInputLevel(0.5f);
    EXPECT_NE(server.run("pactl get-source-volume usb_mic").find("/  50% /"), std::string::npos);
    EXPECT_NEAR(manager->getInputLevel(), 0.5f, 1e-4f);
    manager->setInputLevel(2.0f); // above 1: the source at full volume, the rest a software gain
    EXPECT_NE(server.run("pactl get-source-volume usb_mic").find("/ 100% /"), std::string::npos);
    EXPECT_NEAR(manager->getInputLevel(), 2.0f, 1e-6f);
    ASSERT_TRUE(manager->openInputDevice(1, 48000.0, 4)); // "USB mic B": no such source
    EXPECT_FALSE(manager->hasVolumeControl());
}

TEST(CaptureInputLevel, SoftwareGainWithoutAnEndpointControl)
{
    FreshCaptureManager manager;
    struct Case {
        float position, level;
    };
    for (const Case c :
        {Case {0.5f, 0.5f}, Case {0.0f, 0.0f}, Case {1.0f, 1.0f}, Case {2.0f, 2.0f}, Case {0.25f, 0.25f}}) {
        manager->setInputLevel(c.position);
        EXPECT_NEAR(manager->getInputLevel(), c.level, 1e-5f) << c.position;
    }
    // 0.5 is -20 dB: a gain of 0.1 on what is recorded.
    manager->setInputLevel(0.5f);
    ASSERT_TRUE(manager->openInputDevice(-2, 48000, 1));
    auto recording = recordingOf(1);
    ASSERT_TRUE(manager->startCapture(new FloatVectorWriter(recording, 48000), 1, 0));
    const float one = 1.0f;
    manager->onCapturedAudio(&one, 1);
    EXPECT_NEAR(recording->samples.data[0], 0.1f, 1e-6f);
}
