// The output and levels page and its channel table on the display with a fake processor
// that plays test signals from a thread of its own: the input gain scale and its double
// click, the input level preset, unique outputs by swapping, the confirmation with
// measurements, the keyboard, playback errors and the table's end while the device calls back.

#include "CaptureTestSupport.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"
#include "ProxyProject.h"
#include "ViewTestFixture.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/pages/LevelsPageComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

/** What the next scan's device does; set before the scan. */
struct LevelsDeviceConfig {
    tunvik_io::EResult playResult = tunvik_io::Result_kOk;
    float volume = 0.8f;
    bool callBackFromThread = false; // playStimulus starts a thread that keeps reporting completion
};

/** A processor with volume, per-channel attenuation and stimulus playback. */
class LevelsDevice : public halvo::fakes::FakeDevice {
public:
    LevelsDevice(halvo::fakes::FakeDeviceSpec spec_, LevelsDeviceConfig config_)
        : FakeDevice(std::move(spec_)), config(config_)
    {
    }
    ~LevelsDevice() override { stopStimulus(); }

    LevelsDeviceConfig config;
    struct Play {
        std::int32_t kind;
        std::int32_t channel;
        std::uint32_t count;
    };
    std::vector<Play> plays;
    int stimulusStops = 0;
    std::atomic<int> completions {0};
    std::map<std::uint32_t, float> attenuation;

    tunvik_io::EResult playStimulus(
        std::int32_t kind, const std::int32_t* channels, std::uint32_t count, tunvik_io::IStimulusCallback* cb) override
    {
        plays.push_back({kind, count > 0 ? channels[0] : -1, count});
        if (config.playResult != tunvik_io::Result_kOk)
            return config.playResult;
        if (config.callBackFromThread) {
            stopPlayer = false;
            player = std::thread([this, cb] {
                for (int i = 0; i < 200000 && !stopPlayer.load(); ++i) {
                    cb->onStimulusCompleted();
                    ++completions;
                }
            });
        }
        return tunvik_io::Result_kOk;
    }
    /** Returns only when no callback runs any more. */
    void stopStimulus() override
    {
        ++stimulusStops;
        stopPlayer = true;
        if (player.joinable())
            player.join();
    }
    float getVolume(char* text, std::uint32_t len) override
    {
        if (text != nullptr && len > 0)
            tunvik_io::copyText(juce::String(config.volume * 100.0f, 0).toStdString() + " %", text, len);
        return config.volume;
    }
    bool setVolume(float v) override
    {
        config.volume = v;
        return true;
    }
    bool setChannelAttenuation(std::uint32_t channel, float dB) override
    {
        FakeDevice::setChannelAttenuation(channel, dB);
        attenuation[channel] = dB;
        return true;
    }
    float getChannelAttenuation(std::uint32_t channel) override
    {
        const auto found = attenuation.find(channel);
        return found != attenuation.end() ? found->second : 0.0f;
    }

private:
    std::atomic<bool> stopPlayer {false};
    std::thread player;
};

class LevelsPageTest : public halvo::viewtest::ViewFixture {
protected:
    LevelsPageTest() : ViewFixture({.noWorkflowSteps = true}) { }

    void TearDown() override
    {
        window.reset();
        page.reset();
        table.reset();
        halvo::guitest::drainMessages();
        halvo::pagetest::releaseFakeProcessors();
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        DataProxy::getInstance(true);
        ViewFixture::TearDown();
    }

    /** Lists the fake processor (8 outputs, 20 dB of attenuation in 0.5 dB steps) and makes it current. */
    LevelsDevice& useDevice(LevelsDeviceConfig config = {})
    {
        halvo::fakes::FakeDeviceSpec spec;
        spec.capabilities = tunvik_io::Capability_kVolume;
        spec.maxAttenuation = 20.0f;
        spec.description = "VESKO|AVR-1|Living room";
        auto* device = halvo::pagetest::makeSingleDeviceCurrent<LevelsDevice>(spec, config);
        EXPECT_NE(device, nullptr);
        return *device;
    }

    halvo::HalvoDocument::Ptr newDocument(std::uint32_t channels)
    {
        halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
        document->setNumChannels(channels);
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        return document;
    }

    /** The table on the display with the keyboard focus. */
    ChannelMapsComponent& showTable(std::uint32_t channels)
    {
        table = std::make_unique<ChannelMapsComponent>(
            channels, halvo::audio::AudioManager::getInstance()->getNumOutputChannels());
        table->setSize(760, 300);
        window = std::make_unique<TestWindow>(*table);
        EXPECT_TRUE(pumpUntil([this] { return table->hasKeyboardFocus(false); }));
        return *table;
    }

    static juce::ComboBox& outputBox(ChannelMapComponent& row)
    {
        for (auto* child : row.getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*>(child))
                return *box;
        throw std::runtime_error("no output box");
    }

    void pressKey(int code) { window->pressKey(juce::KeyPress(code)); }
    /** Every key comes up again (the keyboard of the display holds none). */
    void releaseKeys() { table->getPeer()->handleKeyUpOrDown(false); }

    std::unique_ptr<ChannelMapsComponent> table;
    std::unique_ptr<LevelsPageComponent> page;
    std::unique_ptr<TestWindow> window;
};

TEST_F(LevelsPageTest, InputGainScaleAndDoubleClickOnTheSlider)
{
    struct Case {
        double position, level;
        const char* text; // the slider's value as the page shows it
    };
    // Levels up to 1 span -40..0 dB of input volume, above 1 a linear boost.
    for (const auto& c : {Case {0.0, 0.0, "-40.0 dB"}, Case {0.35, 0.5, "-20.0 dB"}, Case {0.7, 1.0, "0.0 dB"},
             Case {0.85, std::sqrt(10.0), "+10.0 dB"}, Case {1.0, 10.0, "+20.0 dB"}}) {
        EXPECT_NEAR(inputGainToLevel(c.position), c.level, 1e-9) << c.position;
        EXPECT_NEAR(inputLevelToGain(c.level), c.position, 1e-9) << c.level;
        EXPECT_EQ(inputGainText(c.position), c.text) << c.position;
    }
    EXPECT_NEAR(inputLevelToGain(0.35), 0.245, 1e-9);

    newDocument(0);
    page = std::make_unique<LevelsPageComponent>(2);
    std::uint32_t now = 10000;
    page->clock = [&now] { return now; };
    auto& slider = page->getInputGainSlider();
    slider.setValue(0.2, juce::dontSendNotification);
    page->sliderDragEnded(&slider);
    now += 500; // too slow for a double click
    page->sliderDragEnded(&slider);
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.2);
    now += 300;
    page->sliderDragEnded(&slider);
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.7);
    // Without a device and without channels the page holds only its two sliders and the volume text.
    EXPECT_EQ(page->getChannelTable(), nullptr);
    EXPECT_FALSE(page->getOutputVolumeSlider().isEnabled());
    EXPECT_EQ(page->getOutputVolumeSlider().getTooltip(), "No playback device has been selected");
    // No recording device: the gain slider is off and shows no value.
    EXPECT_FALSE(slider.isEnabled());
    EXPECT_EQ(page->getInputGainText().getText(), "");
}

TEST_F(LevelsPageTest, InputLevelPresetActsOncePerRecordingDevice)
{
    halvo::audiotest::FreshCaptureManager capture;
    capture->replaceDeviceType(std::make_unique<halvo::audiotest::FakeInputType>(
        std::vector<halvo::audiotest::FakeInputType::Input> {{"USB Measurement Mic (Mic Pro-2)", 1, {48000.0}, {}}}));
    capture->scanInputDevices();
    capture->setInputDeviceIndex(0);
    newDocument(0);
    page = std::make_unique<LevelsPageComponent>(2);
    EXPECT_NEAR(capture->getInputLevel(), 10.0f, 1e-4);
    EXPECT_NEAR(page->getInputGainSlider().getValue(), 1.0, 1e-4);
    EXPECT_TRUE(page->getInputGainSlider().isEnabled());
    // The slider says what it is, not which microphone it belongs to, and shows its value.
    EXPECT_TRUE(page->getInputGainSlider().getTooltip().startsWith("Input gain"))
        << page->getInputGainSlider().getTooltip();
    EXPECT_FALSE(page->getInputGainSlider().getTooltip().contains("USB Measurement Mic"));
    EXPECT_EQ(page->getInputGainText().getText(), "+20.0 dB");

    capture->setInputLevel(0.5f);
    page->updateDevices(false); // entering the page again keeps the user's level
    EXPECT_NEAR(capture->getInputLevel(), 0.5f, 1e-4);
    EXPECT_NEAR(page->getInputGainSlider().getValue(), 0.35, 1e-4);
    EXPECT_EQ(page->getInputGainText().getText(), "-20.0 dB");
    page->getInputGainSlider().setValue(0.7, juce::sendNotificationSync); // the user moves it
    EXPECT_EQ(page->getInputGainText().getText(), "0.0 dB");

    capture->inputChanged(); // another recording device
    page->updateDevices(false);
    EXPECT_NEAR(capture->getInputLevel(), 10.0f, 1e-4);
}

TEST_F(LevelsPageTest, PageBuildsTheTableAndCapsTheVolumeOncePerDevice)
{
    halvo::modeltest::setFeature(LevelsPageFeatures::maxOutputVolume, 50);
    auto& device = useDevice();
    auto document = newDocument(3);
    page = std::make_unique<LevelsPageComponent>(2);
    ASSERT_NE(page->getChannelTable(), nullptr);
    EXPECT_EQ(page->getChannelTable()->getNumRows(), 3);
    EXPECT_FLOAT_EQ(device.config.volume, 0.5f);
    EXPECT_EQ(page->getVolumeText().getText(), "50 %");
    // Channels without an output take their own number, also in the document.
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(document->getChannelOutput(i), static_cast<std::int32_t>(i));

    device.setVolume(0.9f); // raised by hand: not undone until the device changes
    page->updateDevices(false);
    EXPECT_FLOAT_EQ(device.config.volume, 0.9f);
    EXPECT_NEAR(page->getOutputVolumeSlider().getValue(), 0.9, 1e-6);
    EXPECT_EQ(page->getVolumePoller(), nullptr);
}

TEST_F(LevelsPageTest, ATableNarrowerThanItsRowsScrollsSidewaysWithItsTitles)
{
    useDevice();
    newDocument(3);
    auto& t = showTable(3);
    auto& viewport = t.getViewport();
    auto* row = t.getRow(0);
    const int needed = row->getNeededWidth();
    EXPECT_EQ(needed, 548 + 120 + 8) << "name, output, play, meter, subwoofer and attenuation";
    EXPECT_FALSE(viewport.getHorizontalScrollBar().isVisible()) << "760 wide: the rows fit";

    // 1024 x 600 with the help shown leaves 484 pixels for the table.
    t.setSize(484, 300);
    EXPECT_TRUE(viewport.getHorizontalScrollBar().isVisible());
    EXPECT_EQ(row->getWidth(), needed);
    juce::Slider* gain = nullptr;
    for (auto* child : row->getChildren())
        if (child->getName() == "Gain")
            gain = dynamic_cast<juce::Slider*>(child);
    ASSERT_NE(gain, nullptr);
    EXPECT_GT(gain->getRight(), viewport.getViewWidth()) << "out of the view before scrolling";
    for (auto* child : row->getChildren()) {
        if (child->getName() == "VUMeter") {
            EXPECT_LE(child->getRight(), viewport.getViewWidth()) << "the level meter is whole without scrolling";
        }
    }

    // Scrolled to the right end the attenuation slider is in view, its title above it.
    viewport.setViewPosition(needed - viewport.getViewWidth(), 0);
    const auto slider = t.getLocalArea(gain, gain->getLocalBounds());
    EXPECT_TRUE(juce::Rectangle<int>(viewport.getViewWidth(), t.getHeight()).contains(slider)) << slider.toString();
    const auto image = t.createComponentSnapshot(t.getLocalBounds(), true, 1.0f);
    int ink = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = slider.getX(); x < slider.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() < 0.4f && image.getPixelAt(x, y).getAlpha() > 128)
                ++ink;
    EXPECT_GT(ink, 50) << "\"Channel volume\" stands above the scrolled slider";
}

TEST_F(LevelsPageTest, PickingAnotherChannelsOutputSwapsOutputsAndAttenuations)
{
    auto& device = useDevice();
    device.attenuation = {{0, 3.0f}, {1, 7.5f}};
    auto document = newDocument(3);
    auto& t = showTable(3);
    auto* a = t.getRow(0);
    auto* b = t.getRow(1);
    ASSERT_FLOAT_EQ(a->getAttenuation(), 3.0f);
    ASSERT_FLOAT_EQ(b->getAttenuation(), 7.5f);

    outputBox(*a).setSelectedId(2, juce::sendNotificationSync); // output 1, which B uses
    EXPECT_EQ(a->getOutputChannel(), 1);
    EXPECT_EQ(b->getOutputChannel(), 0);
    EXPECT_FLOAT_EQ(a->getAttenuation(), 7.5f);
    EXPECT_FLOAT_EQ(b->getAttenuation(), 3.0f);
    EXPECT_EQ(document->getChannelOutput(0), 1);
    EXPECT_EQ(document->getChannelOutput(1), 0);
    EXPECT_EQ(document->getChannelOutput(2), 2);
    EXPECT_FLOAT_EQ(document->getChannelAttenuation(0), 7.5f);
    EXPECT_TRUE(a->isHighlighted());
    EXPECT_FALSE(b->isHighlighted());
}

TEST_F(LevelsPageTest, CancelWithMeasurementsPutsTheRowBack)
{
    useDevice();
    halvo::dsptest::ProxyProjectSize size;
    size.channels = 2;
    size.measurements = 1;
    auto document = halvo::dsptest::loadProxyProject(size, {{0, {0}}, {1, {1}}});
    document->setChannelInfo(0, 0, "L");
    document->setChannelInfo(1, 1, "R");
    ASSERT_TRUE(document->hasMeasurements());
    auto& t = showTable(2);
    boxes->answers = {false};
    outputBox(*t.getRow(0)).setSelectedId(2, juce::sendNotificationSync);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Channel configuration changed");
    EXPECT_EQ(t.getRow(0)->getOutputChannel(), 0);
    EXPECT_EQ(outputBox(*t.getRow(0)).getSelectedId(), 1);
    EXPECT_EQ(t.getRow(1)->getOutputChannel(), 1);
    EXPECT_EQ(document->getChannelOutput(0), 0);
    EXPECT_TRUE(document->hasMeasurements());

    boxes->answers = {true};
    outputBox(*t.getRow(0)).setSelectedId(2, juce::sendNotificationSync);
    EXPECT_FALSE(halvo::HalvoFileManager::getInstance()->getDocument()->hasMeasurements());
    EXPECT_EQ(t.getRow(1)->getOutputChannel(), 0);
}

TEST_F(LevelsPageTest, KeyboardMovesPlaysAndAdjustsTheSelectedRow)
{
    auto& device = useDevice();
    newDocument(3);
    auto& t = showTable(3);

    pressKey(juce::KeyPress::upKey); // wraps to the last row
    releaseKeys();
    EXPECT_EQ(t.getSelectedRow(), 2);
    EXPECT_TRUE(t.getRow(2)->isHighlighted());
    pressKey(juce::KeyPress::downKey); // and back to the first
    releaseKeys();
    EXPECT_EQ(t.getSelectedRow(), 0);

    // A held Up acts once; its auto-repeats are swallowed until the key comes up.
    pressKey(juce::KeyPress::upKey);
    pressKey(juce::KeyPress::upKey);
    pressKey(juce::KeyPress::upKey);
    EXPECT_EQ(t.getSelectedRow(), 2);
    releaseKeys();
    pressKey(juce::KeyPress::upKey);
    releaseKeys();
    EXPECT_EQ(t.getSelectedRow(), 1);

    // A held Left lowers the level by 1 dB on every repeat, and the device follows.
    pressKey(juce::KeyPress::leftKey);
    pressKey(juce::KeyPress::leftKey);
    pressKey(juce::KeyPress::leftKey);
    releaseKeys();
    EXPECT_FLOAT_EQ(t.getRow(1)->getAttenuation(), 3.0f);
    ASSERT_TRUE(pumpUntil([&] { return device.attenuation[1] == 3.0f; }));
    pressKey(juce::KeyPress::rightKey);
    releaseKeys();
    EXPECT_FLOAT_EQ(t.getRow(1)->getAttenuation(), 2.0f);

    // Space starts and stops; moving while playing moves the signal.
    pressKey(juce::KeyPress::spaceKey);
    releaseKeys();
    EXPECT_TRUE(t.isPlaying());
    ASSERT_EQ(device.plays.size(), 1u);
    EXPECT_EQ(device.plays[0].kind, tunvik_io::Stimulus_kNoise);
    EXPECT_EQ(device.plays[0].channel, 1);
    EXPECT_EQ(device.plays[0].count, ChannelMapsComponent::stimulusRepeats);
    EXPECT_FALSE(t.getRow(0)->isEnabled());
    pressKey(juce::KeyPress::downKey);
    releaseKeys();
    EXPECT_TRUE(t.isPlaying());
    ASSERT_EQ(device.plays.size(), 2u);
    EXPECT_EQ(device.plays[1].channel, 2);
    EXPECT_TRUE(t.getRow(2)->isEnabled());
    EXPECT_FALSE(t.getRow(1)->isEnabled());
    const int stops = device.stimulusStops;
    pressKey(juce::KeyPress::spaceKey);
    releaseKeys();
    EXPECT_FALSE(t.isPlaying());
    EXPECT_EQ(device.stimulusStops, stops + 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(t.getRow(i)->isEnabled());
}

TEST_F(LevelsPageTest, DeviceThatCannotPlayGivesPlayError)
{
    LevelsDeviceConfig config;
    config.playResult = tunvik_io::Result_kFailed;
    useDevice(config);
    newDocument(2);
    auto& t = showTable(2);
    pressKey(juce::KeyPress::spaceKey);
    releaseKeys();
    EXPECT_FALSE(t.isPlaying());
    ASSERT_TRUE(pumpUntil([this] { return !boxes->shown.empty(); }));
    EXPECT_EQ(boxes->shown[0].title, "Play error");
    EXPECT_EQ(boxes->shown[0].message, juce::translate("DR_Failed").replace("{1}", "AVR-1"));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(t.getRow(i)->isEnabled());
}

TEST_F(LevelsPageTest, CompletionStopsTheSignalAndNoneReachesADeletedTable)
{
    LevelsDeviceConfig config;
    config.callBackFromThread = true;
    auto& device = useDevice(config);
    newDocument(2);
    auto& t = showTable(2);
    pressKey(juce::KeyPress::spaceKey);
    releaseKeys();
    ASSERT_TRUE(t.isPlaying());
    // The device's completions, posted from its thread, stop the signal on the message thread...
    ASSERT_TRUE(pumpUntil([&] { return !t.isPlaying(); }));

    // ...and deleting the table while the device thread still reports does not reach it: the
    // message loop does not run in between, so completions are still queued and coming.
    pressKey(juce::KeyPress::spaceKey);
    ASSERT_TRUE(t.isPlaying());
    const int before = device.completions.load();
    for (int i = 0; i < 2000000 && device.completions.load() < before + 10; ++i)
        std::this_thread::yield();
    EXPECT_GE(device.completions.load(), before + 10);
    window.reset();
    table.reset();
    halvo::guitest::drainMessages();
    SUCCEED();
}

} // namespace
