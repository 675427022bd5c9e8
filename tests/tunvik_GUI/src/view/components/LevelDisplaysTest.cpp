// The level meter and the recording envelope, driven by fake capture readings and painted.

#include "GuiTestSupport.h"
#include "TestSupport.h"

#include "view/components/BusyIndicators.h"
#include "view/components/VULevelMeter.h"
#include "view/components/WaveFormComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

using halvo::guitest::pixel;

namespace {

/** Capture readings a test sets directly. */
class FakeReadings : public CaptureReadings {
public:
    bool hasInputDevice() const override { return input; }
    float getInputPeakLevel() const override { return peak; }
    std::uint32_t getInputClipCount() const override { return clips; }
    std::int32_t getCapturedFrames() const override { return captured; }

    bool input = true;
    float peak = 0.0f;
    std::uint32_t clips = 0;
    std::int32_t captured = 0;
};

juce::Image paintComponent(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

std::filesystem::path scratchFolder(const char* name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("halvo_view_" + std::to_string(::getpid())) / name;
    std::filesystem::create_directories(dir);
    return dir;
}

bool isBluish(juce::Colour c)
{
    return c.getBlue() > c.getRed() + 20 && c.getBlue() > 200;
}

class LevelMeterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        meter.stopTimer(); // ticks are given one by one below
        meter.setReadings(readings);
        meter.setSize(200, 40);
    }
    void tick(float raw)
    {
        readings.peak = raw;
        meter.timerCallback();
    }

    FakeReadings readings;
    VULevelMeter meter;
};

TEST_F(LevelMeterTest, ScaleGeometryOfA200By40Meter)
{
    EXPECT_EQ(meter.getMeterArea(), juce::Rectangle<int>(8, 0, 184, 28));
    EXPECT_EQ(meter.xOfDecibels(-36.0f), 8);
    EXPECT_EQ(meter.xOfDecibels(0.0f), 191);
    EXPECT_EQ(meter.xOfDecibels(-18.0f), 99);
    EXPECT_EQ(meter.xOfDecibels(-6.0f), 160);

    tick(0.0f);
    const auto image = paintComponent(meter);
    // Ticks run below the meter area, where nothing else is drawn.
    for (const int x : {8, 69, 130, 160, 175, 191})
        EXPECT_EQ(pixel(image, x, 30), juce::Colours::grey) << x;
    EXPECT_EQ(pixel(image, 100, 30).getAlpha(), 0);
    // The target zone: green over white from x 99 up to the -6 dB tick.
    const auto zone = juce::Colours::white.overlaidWith(juce::Colours::lightgreen.withAlpha(0.5f));
    EXPECT_EQ(pixel(image, 99, 14), zone);
    EXPECT_EQ(pixel(image, 159, 14), zone);
    EXPECT_EQ(pixel(image, 98, 14), juce::Colours::white);
    EXPECT_EQ(pixel(image, 161, 14), juce::Colours::white);
}

TEST_F(LevelMeterTest, BarWidthFollowsTheNumpyTable)
{
    const auto dir = scratchFolder("meter");
    ASSERT_EQ(halvo::test::runPython("view_level_displays.py", {"meter", (dir / "meter.f64").string()}).exitCode, 0);
    const auto table = halvo::test::readDoubles(dir / "meter.f64");
    ASSERT_EQ(table.size() % 2, 0u);
    ASSERT_GE(table.size(), 14u);
    for (std::size_t i = 0; i < table.size(); i += 2) {
        const float raw = static_cast<float>(table[i]);
        const int expected = static_cast<int>(table[i + 1]);
        VULevelMeter fresh; // no peak held from the louder levels before
        fresh.stopTimer();
        fresh.setReadings(readings);
        fresh.setSize(200, 40);
        readings.peak = raw;
        fresh.timerCallback();
        const int pixels = static_cast<int>(184.0f * fresh.getLevel());
        EXPECT_EQ(pixels, expected) << "raw " << raw;
        const auto image = paintComponent(fresh);
        // Bar ends outside the target and red zones and ticks are seen directly on the image.
        const int lastBar = 8 + expected - 1;
        const int red = fresh.getClipZone().getX();
        if (expected > 1 && (lastBar < 98 || lastBar > 176) && lastBar != 69 && lastBar != 130 && lastBar < red) {
            EXPECT_TRUE(isBluish(pixel(image, lastBar, 14))) << "raw " << raw;
        }
        if (expected > 0 && expected < 183 && (lastBar + 1 < 98 || lastBar + 1 > 176) && lastBar + 1 != 69
            && lastBar + 1 != 130 && lastBar + 1 < red) {
            EXPECT_EQ(pixel(image, lastBar + 1, 14), juce::Colours::white) << "raw " << raw;
        }
    }
    tick(1.0f);
    EXPECT_TRUE(isBluish(pixel(paintComponent(meter), 180, 14))) << "full scale fills the meter";
}

bool isClipRed(juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60;
}

/** Pixels of the meter's image that show the clipping red. */
int clipRedPixels(VULevelMeter& meter)
{
    const auto image = paintComponent(meter);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += isClipRed(pixel(image, x, y)) ? 1 : 0;
    return count;
}

// The help says a level in the red area clips the recording: the meter has that area, and lights
// it (with a red outline) for a second when the input reaches 0 dBFS, never below.
TEST_F(LevelMeterTest, AnInputAtFullScaleLightsTheRedZone)
{
    const auto zone = meter.getClipZone();
    EXPECT_EQ(zone.getX(), meter.xOfDecibels(VULevelMeter::clipZoneDecibels));
    EXPECT_EQ(zone.getRight(), meter.getMeterArea().getRight());
    EXPECT_GE(zone.getWidth(), 4);

    struct Case {
        float raw;
        bool clips;
    };
    // 0 dBFS; the largest 16-bit sample; -0.01, -0.5 and -6 dBFS.
    for (const auto& c : {Case {1.0f, true}, Case {32767.0f / 32768.0f, true}, Case {0.99885f, false},
             Case {0.944f, false}, Case {0.5f, false}}) {
        VULevelMeter fresh;
        fresh.stopTimer();
        fresh.setReadings(readings);
        fresh.setSize(200, 40);
        readings.peak = c.raw;
        fresh.timerCallback();
        EXPECT_EQ(fresh.isShowingClipping(), c.clips) << c.raw;
        const int red = clipRedPixels(fresh);
        if (c.clips) {
            EXPECT_GE(red, zone.getWidth() * zone.getHeight()) << c.raw << ": the zone and the outline";
            EXPECT_TRUE(isClipRed(pixel(paintComponent(fresh), zone.getCentreX(), zone.getCentreY()))) << c.raw;
        } else {
            EXPECT_EQ(red, 0) << c.raw;
            // The zone is there, faintly, whatever the level.
            const auto faint = pixel(paintComponent(fresh), zone.getCentreX(), 2);
            EXPECT_GT(faint.getRed(), faint.getBlue()) << c.raw;
        }
    }

    // A clipped block between two polls counts though the smoothed peak stays low; the red
    // goes a second (50 polls) after the last one.
    tick(0.1f);
    EXPECT_FALSE(meter.isShowingClipping());
    readings.clips = 3;
    tick(0.1f);
    EXPECT_TRUE(meter.isShowingClipping());
    EXPECT_GT(clipRedPixels(meter), 0);
    for (int i = 1; i < VULevelMeter::clipHoldTicks; ++i) {
        tick(0.1f);
        ASSERT_TRUE(meter.isShowingClipping()) << i;
    }
    tick(0.1f);
    EXPECT_FALSE(meter.isShowingClipping());
    EXPECT_EQ(clipRedPixels(meter), 0);

    // What clipped while the meter was off (another row playing) is not news when it comes on.
    meter.setEnabled(false);
    readings.clips = 4;
    tick(0.1f);
    EXPECT_FALSE(meter.isShowingClipping());
    meter.setEnabled(true);
    tick(0.1f);
    EXPECT_FALSE(meter.isShowingClipping());
    readings.clips = 5;
    tick(0.1f);
    EXPECT_TRUE(meter.isShowingClipping());
}

TEST_F(LevelMeterTest, PeakHoldsThirtyNineTicksThenFalls)
{
    tick(1.0f);
    ASSERT_FLOAT_EQ(meter.getPeak(), 1.0f);
    for (int i = 1; i <= 39; ++i) {
        tick(0.0f);
        ASSERT_FLOAT_EQ(meter.getPeak(), 1.0f) << "tick " << i;
        ASSERT_FLOAT_EQ(meter.getLevel(), 0.0f);
    }
    tick(0.0f);
    EXPECT_FLOAT_EQ(meter.getPeak(), 0.98f);
    tick(0.0f);
    EXPECT_FLOAT_EQ(meter.getPeak(), 0.96f);
    // The held part shows darker than the bar.
    const auto image = paintComponent(meter);
    EXPECT_EQ(pixel(image, 50, 14), juce::Colours::lightblue.darker(0.2f));

    // The fall ends at the level; a new rise holds again.
    for (int i = 0; i < 60; ++i)
        tick(0.0f);
    EXPECT_EQ(meter.getPeak(), 0.0f);
    tick(0.5f);
    const float held = meter.getPeak();
    EXPECT_EQ(held, meter.getLevel());
    for (int i = 1; i <= 39; ++i)
        tick(0.1f);
    EXPECT_EQ(meter.getPeak(), held);
    tick(0.1f);
    EXPECT_FLOAT_EQ(meter.getPeak(), held - 0.02f);
}

TEST_F(LevelMeterTest, NoInputOrDisabledReadsSilence)
{
    readings.input = false;
    tick(1.0f);
    EXPECT_EQ(meter.getLevel(), 0.0f);
    readings.input = true;
    meter.setEnabled(false);
    tick(1.0f);
    EXPECT_EQ(meter.getLevel(), 0.0f);
    meter.setEnabled(true);
    tick(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(meter.getLevel(), 0.0f);
}

TEST(LevelMeter, TimerPollsTheReadingsAndHighlightFillsTheArea)
{
    FakeReadings readings;
    readings.peak = 0.1f;
    VULevelMeter meter;
    meter.setReadings(readings);
    meter.setSize(200, 40);
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return meter.getLevel() > 0.4f; }, 5000));
    meter.setBackgroundColour(juce::Colours::lightblue.brighter(0.8f));
    EXPECT_EQ(pixel(paintComponent(meter), 180, 14), juce::Colours::lightblue.brighter(0.8f));
}

class WaveFormTest : public ::testing::Test {
protected:
    static constexpr std::int32_t frames = 48000;

    void SetUp() override
    {
        wave.setReadings(readings);
        wave.setSize(1024, 100);
        measurement = new halvo::MultiChannelMeasurement(1, false);
        measurement->recording = new CaptureData(frames);
        measurement->waveform.assign(nullptr, 1024);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-0.6f, 0.6f);
        auto* samples = measurement->recording->samples.data;
        for (std::int32_t i = 0; i < frames; ++i)
            samples[i] = noise(random);
        for (std::int32_t i = 24000; i < 24030; ++i)
            samples[i] = i % 2 == 0 ? 1.0f : -0.995f; // a clipping burst
    }

    FakeReadings readings;
    WaveFormComponent wave;
    halvo::MultiChannelMeasurement::Ptr measurement;
};

TEST_F(WaveFormTest, EnvelopeMatchesTheNumpyReferenceAndClippingIsRed)
{
    const auto dir = scratchFolder("waveform");
    const auto* samples = measurement->recording->samples.data;
    halvo::test::writeFloats(dir / "recording.f32", std::vector<float>(samples, samples + frames));
    ASSERT_EQ(halvo::test::runPython("view_level_displays.py",
                  {"waveform", (dir / "recording.f32").string(), "1024", (dir / "envelope.f32").string()})
                  .exitCode,
        0);
    const auto expected = halvo::test::readFloats(dir / "envelope.f32");
    ASSERT_EQ(expected.size(), 1024u);

    wave.setCaptureData(measurement, true);
    EXPECT_TRUE(wave.isTimerRunning());
    wave.stopTimer(); // steps are given one by one
    for (const std::int32_t captured : {0, 7000, 7001, 23999, 30000, frames}) {
        readings.captured = captured;
        wave.timerCallback();
    }
    const auto* envelope = measurement->waveform.data;
    for (int c = 0; c < 1024; ++c)
        ASSERT_EQ(envelope[c], expected[static_cast<std::size_t>(c)]) << "column " << c;
    EXPECT_EQ(envelope[1023], 0.0f);

    wave.setSize(2048, 100); // two columns per entry: the last entry's columns lie inside the outline
    const auto image = paintComponent(wave);
    int red = 0;
    for (int x = 0; x < 2046; ++x) {
        const auto colour = pixel(image, x, 50);
        if (envelope[x / 2] >= 0.99f) {
            EXPECT_EQ(colour, juce::Colours::red) << x;
            ++red;
        } else {
            EXPECT_EQ(colour, juce::Colours::lightblue) << x;
        }
    }
    EXPECT_GT(red, 20);
    // Entry 1023 draws nothing: only the background's middle line.
    EXPECT_EQ(pixel(image, 2046, 20), juce::Colours::white);
    // Above a quiet column's bar the background shows.
    EXPECT_EQ(pixel(image, 100, 5), juce::Colours::white);
}

TEST_F(WaveFormTest, OnceTheCaptureHasEndedTheJobsMayMoveAndReplaceTheSamplesWhileTheDisplayPolls)
{
    // The measurement job moves the samples once the capture has ended and the processing
    // replaces them on their own threads while the display's timer still runs: the display
    // reads only the frames it copied before the end.
    wave.setCaptureData(measurement, true);
    wave.stopTimer(); // ticks are given here
    readings.captured = frames / 2;
    wave.timerCallback();
    const std::vector<float> firstHalf(measurement->waveform.data, measurement->waveform.data + 511);
    std::atomic<bool> ended {false};
    std::atomic<bool> go {false};
    std::thread job([&] {
        measurement->recording->endCapturedView();
        ended = true;
        while (!go.load())
            std::this_thread::yield();
        auto& samples = measurement->recording->samples;
        std::memmove(samples.data, samples.data + 480, static_cast<std::size_t>(samples.size - 480) * sizeof(float));
        samples.size -= 480;
        halvotoolbox::Vector<float> replaced;
        replaced.assign(nullptr, frames);
        samples = std::move(replaced);
    });
    while (!ended.load())
        std::this_thread::yield();
    readings.captured = frames; // the rest is captured too, but the view has ended
    go = true;
    for (int tick = 0; tick < 100; ++tick)
        wave.timerCallback();
    job.join();
    EXPECT_EQ(std::vector<float>(measurement->waveform.data, measurement->waveform.data + 511), firstHalf);
    EXPECT_EQ(measurement->waveform.data[700], 0.0f) << "nothing is read after the end";
}

TEST_F(WaveFormTest, StoredEnvelopeIsDrawnWithoutUpdates)
{
    measurement->waveform.data[10] = 1.0f;
    measurement->waveform.data[20] = 0.5f;
    wave.setCaptureData(measurement, false);
    EXPECT_FALSE(wave.isTimerRunning());
    const auto image = paintComponent(wave);
    EXPECT_EQ(pixel(image, 10, 2), juce::Colours::red);
    EXPECT_EQ(pixel(image, 20, 50), juce::Colours::lightblue);
    EXPECT_EQ(pixel(image, 20, 10), juce::Colours::white);
    wave.setCaptureData(nullptr, false);
    EXPECT_EQ(pixel(paintComponent(wave), 10, 2), juce::Colours::white);
}

TEST_F(WaveFormTest, EmptyEnvelopeAndOverlongCaptureStayInBounds)
{
    readings.captured = frames + 5000; // more than the recording holds
    wave.setCaptureData(measurement, true);
    wave.timerCallback();
    EXPECT_GT(measurement->waveform.data[1022], 0.0f);
    EXPECT_EQ(measurement->waveform.data[1023], 0.0f);

    halvo::MultiChannelMeasurement::Ptr empty(new halvo::MultiChannelMeasurement(1, false));
    empty->recording = new CaptureData(frames);
    wave.setCaptureData(empty, true);
    wave.timerCallback();
    const auto image = paintComponent(wave);
    EXPECT_EQ(pixel(image, 100, 10), juce::Colours::white);

    halvo::MultiChannelMeasurement::Ptr silent(new halvo::MultiChannelMeasurement(1, false));
    silent->waveform.assign(nullptr, 1024);
    wave.setCaptureData(silent, true); // no recording yet
    wave.timerCallback();
    wave.stopUpdates();
    EXPECT_FALSE(wave.isTimerRunning());
}

TEST(BusyIndicators, EventLogShowsEachEventThenTheDefault)
{
    EventLog log("Ready");
    log.addEvent("Saved");
    EXPECT_EQ(log.getCurrentText(), "Saved");
    EXPECT_TRUE(log.isTimerRunning());
    log.timerCallback();
    EXPECT_EQ(log.getCurrentText(), "Ready");
    EXPECT_FALSE(log.isTimerRunning());
}

TEST(BusyIndicators, WheelsStepWhileVisible)
{
    ProgressWheel wheel(true);
    wheel.setSize(60, 60);
    wheel.setVisible(true);
    EXPECT_TRUE(wheel.isTimerRunning());
    wheel.timerCallback();
    EXPECT_EQ(wheel.getHighlightedPetal(), 1);
    const auto image = paintComponent(wheel);
    int navy = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            navy += pixel(image, x, y).getBlue() > 100 && pixel(image, x, y).getRed() < 100 ? 1 : 0;
    EXPECT_GT(navy, 0);
    wheel.setVisible(false);
    EXPECT_FALSE(wheel.isTimerRunning());

    MacStyleProgressWheel mac;
    mac.setSize(60, 60);
    mac.setVisible(true);
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return mac.getHighlightedPetal() >= 2; }, 5000));
}

} // namespace
