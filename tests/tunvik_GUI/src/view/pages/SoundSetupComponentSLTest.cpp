// The simplified sound setup on a running message loop: fake processors in the audio
// manager, fake capture inputs, scans run as real jobs on the DSP pool.

#include "view/pages/SoundSetupComponentSL.h"

#include "CaptureTestSupport.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"

#include "audio/AudioManager.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/TaskManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using halvo::audio::AudioManager;
using halvo::audiotest::FakeInputType;
using halvo::audiotest::FreshCaptureManager;
using halvo::guitest::pumpUntil;

namespace {

// Drives the simplified setup page from fake processors and microphones to the labels it shows and
// the project it fills. A test offers devices and inputs first, then opens the page, which starts
// a scan on a worker pool; pumping the message loop until the Rescan button is enabled again marks
// the end of that scan. Results are read from the labels, the document and the two device
// managers. The managers are shared state, so the page must be gone before the fakes are released.
halvo::fakes::FakeDeviceSpec surroundSpec()
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.description = "VESKO|AVR-1|Living room";
    spec.rates = {44100, 48000};
    spec.outputs = 6;
    spec.channelTexts = {"Front Left", "Front Right", "Center", "LFE#SUB", "Surround Left", "Surround Right"};
    return spec;
}

class SoundSetupSLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        halvo::modeltest::setSetting("Soundcards", false);
        halvo::loadLanguageFile("en_US_generated");
        document = new halvo::HalvoDocument();
        // The page's constructor takes no document, so the project it fills is the one handed to
        // the file manager here.
        halvo::HalvoFileManager::getInstance()->setDocument(document);
    }
    void TearDown() override
    {
        // The page is destroyed first and its pending messages are handled next, so that the fake
        // processors outlive the page that uses them.
        page.reset();
        halvo::guitest::drainMessages();
        halvo::pagetest::releaseFakeProcessors();
        halvo::setMessageBoxService(nullptr);
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        FeatureHolder::resetToDefaults();
    }

    void devices(std::vector<halvo::fakes::FakeDeviceSpec> specs) { halvo::pagetest::offerFakeProcessors(specs); }

    void inputs(std::vector<FakeInputType::Input> list)
    {
        // Replaces the whole input list, so a later call stands for plugging in or unplugging; the
        // page notices at its next scan.
        capture->replaceDeviceType(std::make_unique<FakeInputType>(std::move(list)));
    }

    /** Creates the page and waits (bounded) until its first scan has been reported. */
    SoundSetupComponentSL& openPage()
    {
        page = std::make_unique<SoundSetupComponentSL>(0);
        // Checked before any message is pumped, while the scan's report has not been handled.
        // EXPECT is used because ASSERT needs a void function.
        EXPECT_FALSE(page->getRescanButton().isEnabled()) << "disabled while the first scan runs";
        EXPECT_EQ(page->getDeviceLabel().getText(), "Initializing...");
        EXPECT_TRUE(pumpUntil([this] { return page->getRescanButton().isEnabled(); }));
        return *page;
    }

    FreshCaptureManager capture;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    halvo::HalvoDocument::Ptr document;
    std::unique_ptr<SoundSetupComponentSL> page;
};

TEST_F(SoundSetupSLTest, OneDeviceFillsTheProjectAndTheMicrophoneIsTaken)
{
    devices({surroundSpec()});
    inputs({{"Mic (USB)", 1, {44100.0, 48000.0}, {}}});
    auto& setup = openPage();

    EXPECT_EQ(setup.getDeviceLabel().getText(), "VESKO - AVR-1 'Living room'");
    // The channel text "LFE#SUB" names a subwoofer, so six outputs read as 5.1.
    EXPECT_EQ(setup.getConfigurationLabel().getText(), "5.1");
    EXPECT_EQ(setup.getMicrophoneLabel().getText(), "Mic (USB)");
    // Pairs hold one-based channel numbers: 1 and 2 are the fronts, 5 and 6 the surrounds; Center
    // and LFE, 3 and 4, have no partner.
    EXPECT_EQ(document->getChannelGroups(), (ChannelGroupMap {{0, {1, 2}}, {1, {5, 6}}}));
    // The device's rates are stored first; the topology query that follows then keeps the
    // rates the device describes filters for (the fake describes every standard rate).
    EXPECT_EQ(document->getFilterSampleRates(), (std::vector<std::uint32_t> {44100, 48000, 96000}));
    // The stored name joins the first two fields of the description; the room is left out.
    EXPECT_EQ(document->getPlaybackDeviceName(), "VESKO:AVR-1");
    EXPECT_EQ(document->getNumChannels(), 6u);
    EXPECT_TRUE(document->isCustomSystem());
    EXPECT_EQ(document->getRecordChannel(), 1u);
    EXPECT_EQ(AudioManager::getInstance()->getCurrentDeviceIndex(), 0);
    EXPECT_EQ(capture->getInputDeviceIndex(), 0);
}

TEST_F(SoundSetupSLTest, EachChannelGoesToTheOutputTheDeviceNamesForIt)
{
    auto spec = surroundSpec();
    spec.outputs = 2;
    // The number after #IDX is a zero-based output. The two are crossed here, so plain channel
    // order would give 0 and 1 and fail the checks.
    spec.channelTexts = {"Front Left#IDX01", "Front Right#IDX00"};
    devices({spec});
    inputs({{"Mic (USB)", 1, {44100.0, 48000.0}, {}}});
    openPage();
    ASSERT_EQ(document->getNumChannels(), 2u);
    EXPECT_EQ(document->getChannelOutput(0), 1) << "Front Left is the processor's output 1";
    EXPECT_EQ(document->getChannelOutput(1), 0);
}

TEST_F(SoundSetupSLTest, TwoDevicesAreRefusedAndNoMicrophoneIsReported)
{
    auto second = surroundSpec();
    second.description = "VESKO|AVR-2|Kitchen";
    devices({surroundSpec(), second});
    inputs({});
    auto& setup = openPage();

    EXPECT_EQ(setup.getDeviceLabel().getText(), "2 devices connected, only one unit at a time is supported");
    // The configuration stays empty here, whereas with no device at all it repeats the device
    // text.
    EXPECT_EQ(setup.getConfigurationLabel().getText(), "");
    EXPECT_EQ(setup.getMicrophoneLabel().getText(), "<No device connected>");
    EXPECT_EQ(capture->getInputDeviceIndex(), -1);

    // A microphone plugged in and Rescan: the microphone line follows.
    inputs({{"Mic (USB)", 1, {48000.0}, {}}});
    halvo::guitest::TestWindow window(setup);
    window.click(setup.getRescanButton());
    EXPECT_TRUE(pumpUntil([&] { return setup.getRescanButton().isEnabled(); }));
    EXPECT_EQ(setup.getMicrophoneLabel().getText(), "Mic (USB)");
}

TEST_F(SoundSetupSLTest, NoDeviceAtAll)
{
    devices({});
    inputs({{"Mic (USB)", 1, {48000.0}, {}}});
    auto& setup = openPage();
    EXPECT_EQ(setup.getDeviceLabel().getText(), "<No device connected>");
    EXPECT_EQ(setup.getConfigurationLabel().getText(), "<No device connected>");
}

TEST_F(SoundSetupSLTest, ClosingThePageDuringItsScanLeavesNoScanBehind)
{
    devices({surroundSpec()});
    inputs({{"Mic (USB)", 1, {48000.0}, {}}});
    for (int i = 0; i < 5; ++i) {
        page = std::make_unique<SoundSetupComponentSL>(0);
        page.reset(); // the scan works on the managers the fixture deletes next
        // No message is pumped between creation and destruction, so the count can be zero only if
        // the scan has ended or been removed by the time the destructor returns. Repeating the
        // round varies how far the scan has come.
        EXPECT_EQ(DspJobManager::getInstance()->getNumJobs(), 0) << "round " << i;
    }
}

} // namespace
