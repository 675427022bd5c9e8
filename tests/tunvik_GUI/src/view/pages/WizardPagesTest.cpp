// The page classes of the wizard: their titles, icons and help pages, when their contents are
// made, and what the workflow's calls (entered, left, Proceed, busy, refresh) do to them.

#include "CaptureTestSupport.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"

#include "audio/AudioManager.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ResourceManager.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/MessageBoxes.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/WizardPages.h"

#include <gtest/gtest.h>

#include <functional>

using halvo::guitest::pumpUntil;

namespace {

// Gives each test default features, English texts and recorded message boxes. The pages are made
// by the tests themselves, because most checks depend on whether a page has had its first size
// yet.
class WizardPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        resetMessageBoxShutdown();
        halvo::loadLanguageFile("en_US_generated");
    }
    void TearDown() override
    {
        // Jobs started by a page's content can outlive the page; they finish, and their messages
        // are delivered, while the box service is still installed.
        EXPECT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }));
        halvo::guitest::drainMessages();
        halvo::setMessageBoxService(nullptr);
        // Needed again here because a test may switch a feature on, as the title test does, and
        // features are shared by the whole process.
        FeatureHolder::resetToDefaults();
        // Runs after tests that set the current document to null too, so it relies on the manager
        // still returning a document then.
        halvo::HalvoFileManager::getInstance()->getDocument()->setModified(false);
    }

    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
};

// Makes every page through its own factory and checks what it reports before it has a size.
TEST_F(WizardPagesTest, TitlesIconsAndHelpPages)
{
    struct Case {
        // Returns a page made with new; the loop takes ownership of it in a unique_ptr.
        std::function<WorkPage*()> make;
        const char* title;
        const char* icon;
        const char* help;
    };
    const Case cases[] = {
        {[] { return new SoundCardPage(); }, "System Config", "speaker_icon.png", "welcome.html"},
        {[] { return new InputsPage(); }, "Mic config", "mic.png", "welcome.html"},
        {[] { return new LevelsPage(); }, "Output & Levels", "volume_icon.png", "welcome.html"},
        {[] { return new MeasurementsPage(); }, "Measurements", "measurement_tape.png", "measurement.html"},
        {[] { return new GraphPage(true); }, "Filter Design", "graph.png", "uiplugin.html"},
        {[] { return new ExportPage(); }, "Export", "export.png", "export.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::unique_ptr<WorkPage> page(c.make());
        EXPECT_EQ(page->getTitle(), c.title);
        EXPECT_EQ(page->getContent()->getTitle(), c.title);
        EXPECT_EQ(page->getHelpPage(), c.help);
        const auto expected = ResourceManager::getImageNamed(juce::String("assets/img/") + c.icon);
        // Without this an icon missing on both sides would pass, as two invalid images have equal,
        // empty bounds. The comparison below covers the size of the image, not its pixels.
        ASSERT_TRUE(expected.isValid());
        EXPECT_EQ(page->getIcon().getBounds(), expected.getBounds());
        EXPECT_FALSE(page->isContentCreated()) << "contents wait for the first size";
    }
    // The title depends on this feature, so a new page is made after setting it. TearDown switches
    // it back.
    halvo::modeltest::setFeature("a86d4e57a11ecadb", "Speakers");
    EXPECT_EQ(SoundCardPage().getTitle(), "Speakers");
}

// Before the first size a page has a frame but no content component, so these calls have nothing
// to act on and must simply return. The second half gives pages a size and checks that the
// contents appear.
TEST_F(WizardPagesTest, PagesWithoutContentIgnoreTheWorkflowsCalls)
{
    LevelsPage levels;
    levels.pageEntered();
    levels.pageLeft();
    levels.setBusy(true);
    MeasurementsPage measurements;
    measurements.pageEntered();
    measurements.refresh();
    measurements.setBusy(true);
    EXPECT_EQ(measurements.getMeasurementComponent(), nullptr);
    // The measurements page keeps its Proceed button whatever the workflow's steps say.
    measurements.setProceedEnabled(true);
    // Still disabled after setProceedEnabled(true), whereas the same call enables the button of
    // the levels page below.
    EXPECT_FALSE(measurements.getContent()->getProceedButton().isEnabled());
    levels.setProceedEnabled(true);
    EXPECT_TRUE(levels.getContent()->getProceedButton().isEnabled());

    // Contents are made with the first size.
    levels.setSize(800, 500);
    ASSERT_NE(levels.getLevelsComponent(), nullptr);
    // Without a playback device the levels content shows only its two sliders, the volume text
    // and the input gain's value.
    EXPECT_EQ(levels.getLevelsComponent()->getNumChildComponents(), 4);
    // The frame must hold the very component that the page hands out, not a second one.
    EXPECT_EQ(levels.getContent()->getContentComponent(), levels.getLevelsComponent());
    ExportPage exportPage;
    exportPage.setSize(800, 500);
    ASSERT_NE(exportPage.getExportComponent(), nullptr);
    exportPage.pageEntered();
}

// The content keeps 20 px free at the left, top and right and 56 px at the bottom for the buttons:
// at 900 x 600 it is 900 - 40 = 860 wide and 600 - 20 - 56 = 524 high.
TEST_F(WizardPagesTest, MeasurementsContentFillsTheFrameAboveItsButtons)
{
    halvo::HalvoDocument::Ptr document = new halvo::HalvoDocument();
    document->setNumChannels(2);
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    {
        // The inner block destroys the page before the document it shows is taken from the
        // manager.
        MeasurementsPage page;
        page.setSize(900, 600);
        auto* component = page.getMeasurementComponent();
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->getBounds(), juce::Rectangle<int>(20, 20, 860, 600 - 20 - 56));
        // The same component pointer is checked after the resize: the contents are laid out anew,
        // to 960 x 574, not made again.
        page.setSize(1000, 650);
        EXPECT_EQ(component->getBounds(), juce::Rectangle<int>(20, 20, 960, 650 - 20 - 56));
        // The Proceed button stays disabled here as well, now that the contents exist.
        page.setProceedEnabled(true);
        EXPECT_FALSE(page.getContent()->getProceedButton().isEnabled());
    }
    halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
}

// Runs the two device pages on fake audio devices, so the result does not depend on the machine's
// hardware. The fakes must be in place before the pages get their size, as that makes contents
// which may scan for devices.
TEST_F(WizardPagesTest, BusyDisablesTheSystemAndMicrophoneContents)
{
    halvo::audiotest::FreshCaptureManager capture;
    halvo::modeltest::setSetting("Soundcards", false);
    halvo::fakes::FakeDeviceSpec spec;
    halvo::pagetest::makeFakeProcessorCurrent(spec);
    // One input device with one channel, at 48 kHz only; the scan that follows puts it in the
    // manager's list.
    capture->replaceDeviceType(std::make_unique<halvo::audiotest::FakeInputType>(
        std::vector<halvo::audiotest::FakeInputType::Input> {{"USB Measurement Mic (Mic Pro-2)", 1, {48000.0}, {}}}));
    capture->scanInputDevices();
    {
        // The pages live in this block so that they are gone before the fake processors are
        // released.
        SoundCardPage system;
        InputsPage inputs;
        system.setSize(900, 600);
        inputs.setSize(900, 600);
        // The set-up content may scan the devices first: its own busy time ends before the test's.
        ASSERT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }));
        halvo::guitest::drainMessages();
        ASSERT_NE(system.getSetupComponent(), nullptr);
        ASSERT_NE(inputs.getInputsComponent(), nullptr);
        // Going through busy twice shows that the contents can be locked again after being
        // released. The last value is false, so both pages are usable for the calls below.
        for (const bool busy : {true, false, true, false}) {
            system.setBusy(busy);
            inputs.setBusy(busy);
            EXPECT_EQ(system.getSetupComponent()->isEnabled(), !busy);
            EXPECT_EQ(inputs.getInputsComponent()->isEnabled(), !busy);
        }
        system.pageEntered();
        inputs.pageEntered();
        // Entering a page may start jobs of its own; they must end while the pages still exist.
        ASSERT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }));
        halvo::guitest::drainMessages();
    }
    halvo::pagetest::releaseFakeProcessors();
    halvo::audio::AudioManager::getInstance(true);
    halvo::modeltest::removeSetting("Soundcards");
}

} // namespace
