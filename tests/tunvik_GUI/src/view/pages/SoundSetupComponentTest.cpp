// The sound setup page on a running message loop: fake processors in the audio manager,
// device scans as real jobs, dialogs answered by the scripted message-box service.

#include "view/pages/SoundSetupComponent.h"
#include "TestSupport.h"

#include "CaptureTestSupport.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"

#include "audio/AudioManager.h"
#include "model/HalvoFileManager.h"
#include "model/MultiChannelMeasurement.h"
#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Utf8Text.h"
#include "view/components/MessageBoxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using halvo::audio::AudioManager;
using halvo::guitest::drainMessages;
using halvo::guitest::pumpUntil;

namespace {

// Exercises the full sound setup page: how a scan chooses a device, which questions a device
// change raises, and how the page looks when painted. Tests offer fake processors, open the page
// and wait until it is enabled, which marks the end of a scan. They then pick entries in the
// device list, with dialog answers queued beforehand, and compare the audio manager's current
// index, the list selection, the document and the recorded dialogs. The current device and the
// LastSelectedOutput setting outlive a page, so the fixture clears them.
halvo::fakes::FakeDeviceSpec device(const char* description, std::vector<std::int32_t> rates, std::uint32_t outputs)
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.description = description;
    spec.rates = std::move(rates);
    spec.outputs = outputs;
    return spec;
}

class SoundSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        resetMessageBoxShutdown();
        halvo::modeltest::setSetting("Soundcards", false);
        // A stored last output would decide the first selection, so the tests start without one.
        halvo::modeltest::removeSetting("LastSelectedOutput");
        halvo::loadLanguageFile("en_US_generated");
        document = new halvo::HalvoDocument();
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        capture->replaceDeviceType(
            std::make_unique<halvo::audiotest::FakeInputType>(std::vector<halvo::audiotest::FakeInputType::Input> {}));
    }
    void TearDown() override
    {
        // The page goes first and its pending messages are handled while the processors still
        // exist; releasing them earlier would take them from under the page.
        page.reset();
        drainMessages();
        halvo::pagetest::releaseFakeProcessors();
        // The audio manager is shared between tests: an index left here would count as the
        // previous device in the next test's first scan.
        AudioManager::getInstance()->setCurrentDevice(-1);
        halvo::setMessageBoxService(nullptr);
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        halvo::modeltest::removeSetting("LastSelectedOutput");
        FeatureHolder::resetToDefaults();
    }

    void devices(std::vector<halvo::fakes::FakeDeviceSpec> specs) { halvo::pagetest::offerFakeProcessors(specs); }

    /** Waits (bounded) for the scan's report and the list notifications it starts. */
    void settle()
    {
        ASSERT_TRUE(pumpUntil([this] { return page->isEnabled(); }));
        // Handling one message can post another; the second pass takes those posted during the
        // first.
        drainMessages();
        drainMessages();
    }

    SoundSetupComponent& openPage()
    {
        page = std::make_unique<SoundSetupComponent>(0);
        EXPECT_FALSE(page->isEnabled()) << "disabled until the first scan reports";
        settle();
        return *page;
    }

    void rescan()
    {
        page->rescanDevices();
        settle();
    }

    int currentIndex() const { return AudioManager::getInstance()->getCurrentDeviceIndex(); }

    halvo::audiotest::FreshCaptureManager capture;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    halvo::HalvoDocument::Ptr document;
    std::unique_ptr<SoundSetupComponent> page;
};

TEST_F(SoundSetupTest, SelectionAfterAScanPreviousThenLastSelectedThenFirst)
{
    devices({device("VESKO|AVR-1|Living room", {48000}, 6), device("Brontel|Amp|", {44100}, 2)});
    auto& setup = openPage();
    EXPECT_EQ(setup.getDeviceList().getNumItems(), 2);
    // The second entry has index 1 but is looked up under 2: JUCE reserves item id 0 for "nothing
    // selected", which is also what getSelectedId() returns for the empty list below.
    EXPECT_EQ(setup.getDeviceListLook().itemGroups.at(2), "Brontel");
    EXPECT_EQ(currentIndex(), 0) << "no previous device, no setting: the first entry";
    EXPECT_EQ(setup.getDeviceList().getSelectedItemIndex(), 0);
    // The device-described configuration is a custom system: unnamed outputs name no subwoofer,
    // on the first scan as on every later one (the project check reads them the same way).
    EXPECT_EQ(setup.getConfigurationList().getText(), "6.0");
    EXPECT_TRUE(halvo::HalvoFileManager::getInstance()->getDocument()->isCustomSystem());
    rescan();
    EXPECT_EQ(setup.getConfigurationList().getText(), "6.0");

    // A previous device is chosen again by its key.
    setup.getDeviceList().setSelectedItemIndex(1, juce::sendNotificationSync);
    // The synchronous notification has already run the selection handler, so the index can be read
    // without pumping messages.
    ASSERT_EQ(currentIndex(), 1);
    rescan();
    EXPECT_EQ(currentIndex(), 1);
    EXPECT_EQ(setup.getDeviceList().getSelectedItemIndex(), 1);

    // Without a current device "LastSelectedOutput" decides.
    halvo::modeltest::setSetting("LastSelectedOutput", "Brontel:Amp");
    // Without this the current device would win over the setting. Index 1 then shows that the
    // setting was used, as the fallback is entry 0.
    AudioManager::getInstance()->setCurrentDevice(-1);
    rescan();
    EXPECT_EQ(currentIndex(), 1);
    EXPECT_EQ(setup.getDeviceList().getSelectedItemIndex(), 1);

    // Nothing listed: nothing selected and no device made current.
    devices({});
    rescan();
    EXPECT_EQ(setup.getDeviceList().getNumItems(), 0);
    EXPECT_EQ(setup.getDeviceList().getSelectedId(), 0);
    EXPECT_EQ(currentIndex(), -1);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(SoundSetupTest, ProjectRateTheDeviceLacksAsksFirst)
{
    devices({device("VESKO|AVR-1|Living room", {48000}, 2), device("Brontel|Amp|", {44100}, 2)});
    auto& setup = openPage();
    ASSERT_EQ(currentIndex(), 0);
    // Set after opening, since the first scan writes to the document too. The project plays at
    // 48000 and the second device offers 44100, so moving to it raises the question.
    document->setPlaybackSampleRate(48000);
    document->setPlaybackDeviceName("VESKO:AVR-1");
    document->setMeasurement(new halvo::MultiChannelMeasurement(2, false), 0);

    // Queued before the selection, because the synchronous change asks and is answered inside that
    // call. The value false is Cancel.
    boxes->answers.push_back(false);
    setup.getDeviceList().setSelectedItemIndex(1, juce::sendNotificationSync);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown.back().title, "Device changed");
    EXPECT_TRUE(boxes->shown.back().message.contains("if you change the output device"));
    EXPECT_EQ(currentIndex(), 0) << "Cancel keeps the old device";
    EXPECT_EQ(setup.getDeviceList().getSelectedItemIndex(), 0) << "and its selection";
    EXPECT_TRUE(document->hasMeasurements());
    EXPECT_EQ(document->getPlaybackDeviceName(), "VESKO:AVR-1");

    boxes->answers.push_back(true);
    setup.getDeviceList().setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(boxes->shown.size(), 2u);
    EXPECT_FALSE(document->hasMeasurements()) << "OK clears the project";
    EXPECT_EQ(currentIndex(), 1);
}

TEST_F(SoundSetupTest, MissingProjectDeviceAsksWhetherMeasurementsGo)
{
    devices({device("VESKO|AVR-1|Living room", {48000}, 2), device("Brontel|Amp|", {48000}, 2)});
    auto& setup = openPage();

    // Same channel count: dialog 4, OK keeps the measurements.
    document->setPlaybackDeviceName("GONE:Device");
    // Equal to the 2 outputs of the new device, so the measurement still fits its channels. Both
    // devices run at 48000, which keeps the rate question out of this test.
    document->setNumChannels(2);
    document->setMeasurement(new halvo::MultiChannelMeasurement(2, false), 0);
    boxes->answers.push_back(true);
    setup.getDeviceList().setSelectedItemIndex(1, juce::sendNotificationSync);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(boxes->shown.back().message.contains("non-existant playback device"));
    EXPECT_TRUE(document->hasMeasurements());
    EXPECT_EQ(currentIndex(), 1);

    // Another channel count: dialog 3, OK clears.
    document->setPlaybackDeviceName("GONE:Device");
    // Now 6 channels meet 2 outputs. The measurement kept above is still present, and the same OK
    // removes it this time.
    document->setNumChannels(6);
    boxes->answers.push_back(true);
    setup.getDeviceList().setSelectedItemIndex(0, juce::sendNotificationSync);
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_TRUE(boxes->shown.back().message.startsWith("Channels mismatch"));
    EXPECT_FALSE(document->hasMeasurements());
    EXPECT_EQ(currentIndex(), 0);
}

TEST_F(SoundSetupTest, PagePaintedWithADeviceHasItsControlsApart)
{
    devices({device("VESKO|AVR-1|Living room", {44100, 48000}, 6)});
    halvo::modeltest::setFeature(halvo::features::filterRateSelection, true); // filter rate block shown
    auto& setup = openPage();
    ASSERT_NE(setup.getSampleRates(), nullptr);
    halvo::guitest::TestWindow window(setup);
    const auto image = window.paint();
    const auto dir = juce::File(halvo::test::pictureFolder().string());
    dir.createDirectory();
    juce::FileOutputStream out(dir.getChildFile("sound-setup-page-600x400.png"));
    if (out.openedOk()) {
        // JUCE opens an existing file for appending, so position and length are reset to overwrite
        // an earlier picture. A file that cannot be opened is skipped, as the picture does not
        // affect the checks.
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    std::vector<juce::Rectangle<int>> shown;
    for (auto* child : setup.getChildren())
        if (child->isVisible() && dynamic_cast<juce::Label*>(child) == nullptr)
            shown.push_back(child->getBounds());
    // The rate block is 600 wide at x 4: it runs 4 px past a 600 px page, which the page
    // frame's wider content area holds.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Starting past i compares a pair once and no control with itself. Touching edges do not
        // intersect: rows at y 0 to 24 and 24 to 48 would pass.
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i].intersects(shown[j])) << shown[i].toString() << " / " << shown[j].toString();
    }
}

TEST_F(SoundSetupTest, DeviceNamesFromTheNetworkAreShownOnOneLine)
{
    // Names as the plug-and-play reader hands them on: control characters as they came, each
    // stray byte as U+FFFD. CR LF drew an entry of two lines; a stray byte made the name empty.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* tag;
        std::string name;
        std::string shown;
    };
    // One U+FFFD replaces one control character: CR LF gives two, ESC one with "[2J" left as plain
    // text, BEL and tab two. In the second case the stray bytes FF and FE have become two U+FFFD
    // before the page sees them, and these pass unchanged.
    const Case cases[] = {
        {"controls", "Den\r\nFAKE\x1B[2J\x07\tX", "Den" + fffd + fffd + "FAKE" + fffd + "[2J" + fffd + fffd + "X"},
        {"invalid", halvo::lenientUtf8ToString("Den \xFF\xFE").toStdString(), "Den " + fffd + fffd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        devices({device(("VESKO|AVR-1|" + c.name).c_str(), {48000}, 2)});
        auto& setup = openPage();
        setup.setSize(1280, 720);
        auto& list = setup.getDeviceList();
        EXPECT_EQ(list.getText().toStdString(), "AVR-1 '" + c.shown + "'");
        halvo::guitest::TestWindow window(setup);
        const auto image = window.paint();
        const auto file = juce::File(HALVO_SOURCE_DIR)
                              .getChildFile("tests/artefacts/device-name-" + juce::String(c.tag) + "-1280x720.png");
        (void)file.deleteFile();
        {
            // The inner block closes the stream before the checks go on. The old picture is
            // deleted first because the stream would append to it.
            juce::FileOutputStream out(file);
            ASSERT_TRUE(out.openedOk());
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
        // The rows of the list's text area that hold ink form one band, no taller than a line.
        const auto area = setup.getLocalArea(&list, list.getLocalBounds()).reduced(3);
        const auto background = image.getPixelAt(area.getX(), area.getCentreY()).getPerceivedBrightness();
        int bands = 0;
        int inkRows = 0;
        bool previous = false;
        for (int y = area.getY(); y < area.getBottom(); ++y) {
            bool ink = false;
            // The columns stop short of the right end by the list's height to leave out the arrow,
            // and a row's search ends at its first ink pixel.
            for (int x = area.getX(); x < area.getRight() - list.getHeight() && !ink; ++x)
                ink = std::abs(image.getPixelAt(x, y).getPerceivedBrightness() - background) > 0.3f;
            // A band starts where an ink row follows a blank one: blank, ink, ink, blank, ink
            // counts 2, as an entry of two lines would.
            bands += ink && !previous ? 1 : 0;
            inkRows += ink ? 1 : 0;
            previous = ink;
        }
        EXPECT_EQ(bands, 1);
        EXPECT_GT(inkRows, 5);
        EXPECT_LE(inkRows, list.getHeight());
        // The next round offers other processors, so the page and its messages must be finished
        // first, in the same order as TearDown().
        page.reset();
        drainMessages();
        halvo::pagetest::releaseFakeProcessors();
    }
}

} // namespace
