// The pages inside the running main window at the two screen sizes the program supports
// (1280 x 720 and 1024 x 600), each with the help shown and closed, written as PNG files beside
// the build for a person to look at, and checked as a user meets them: every control can be
// seen or scrolled to, none lies over another, no text is smaller than 9 pixels. One walk goes
// through every step and back, and the help follows each step.

#include "CaptureTestSupport.h"
#include "GuiTestSupport.h"
#include "HelpBarTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"
#include "ProxyProject.h"
#include "TestSupport.h"
#include "WindowCheck.h"

#include "audio/AudioManager.h"
#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/components/PageContent.h"
#include "view/components/WorkPage.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/GraphPage.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/SoundSetupComponentSL.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/InfoWindow.h"
#include "view/windows/MainComponent.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using halvo::guitest::findContent;
using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

struct Size {
    int width, height;
    bool help;
};

class PagesScreenshotTest : public ::testing::TestWithParam<Size> {
protected:
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        halvo::modeltest::setSetting("Soundcards", false);
        halvo::modeltest::removeSetting("LastSelectedInput");
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        halvo::loadLanguageFile("en_US_generated");
        halvo::fakes::FakeDeviceSpec spec;
        spec.description = "VESKO|AVR-1|Living room";
        spec.capabilities = tunvik_io::Capability_kStimulusBuffer;
        halvo::pagetest::makeFakeProcessorCurrent(spec);
        // Inputs as the ALSA capture type lists them: card name with the device in parentheses.
        capture->replaceDeviceType(
            std::make_unique<halvo::audiotest::FakeInputType>(std::vector<halvo::audiotest::FakeInputType::Input> {
                {"HDA Intel PCH, ALC257 Analog (Halvo test input)", 2, {48000.0}, {}},
                {"USB Measurement Mic (Mic Pro-2)", 1, {48000.0}, {}}}));
        capture->scanInputDevices();
        halvo::modeltest::setSetting("LastSelectedInput", "HDA Intel PCH, ALC257 Analog (Halvo test input)");
        auto document = halvo::HalvoFileManager::getInstance()->getDocument();
        document->setFilterSampleRates({48000});
        // The program's look, fonts included: the pictures are what a user sees.
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
    }
    void TearDown() override
    {
        window.reset();
        WorkflowManager::getInstance(true);
        main.reset();
        halvo::audio::AudioManager::getInstance(true);
        halvo::setMessageBoxService(nullptr);
        halvo::modeltest::removeSetting("LastSelectedInput");
        FeatureHolder::resetToDefaults();
        halvo::HalvoFileManager::getInstance()->getDocument()->setModified(false);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /**
     * Writes the window's picture as <pictures>/<name>-WxH[-help].png and checks it as
     * a user meets it (WindowCheck): every fault fails the test.
     */
    void saveAndCheck(const juce::String& name)
    {
        const auto size = GetParam();
        const auto check = halvo::viewtest::checkWindow(*main);
        ASSERT_TRUE(halvo::guitest::writeScreenshot(
            check.picture, juce::File(halvo::test::pictureFolder().string()), name, size.help));
        // A check that looked at nothing proves nothing: every page has its buttons and texts.
        EXPECT_GE(check.controls, 5) << name;
        EXPECT_GE(check.glyphs, 100) << name;
        for (const auto& fault : check.faults)
            ADD_FAILURE() << name << ": " << fault;
    }

    /** Shows or hides the help view as the user does: a click on the "HELP" bar. */
    void showHelp(bool shown) { ASSERT_TRUE(halvo::pagetest::showHelpByItsBar(*main, *window, shown)); }

    /** The main window at the test's size on page P of the workflow, with the help as the size wants it. */
    template <typename P> P* openPage(const std::function<bool(P&)>& ready)
    {
        const auto size = GetParam();
        main = std::make_unique<MainComponent>(nullptr);
        main->setSize(size.width, size.height);
        window = std::make_unique<TestWindow>(*main);
        EXPECT_TRUE(pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
        auto* workflow = WorkflowManager::getInstance();
        workflow->enableStepsUpToPage<P>();
        auto* page = dynamic_cast<P*>(workflow->getPage<P>());
        if (page == nullptr)
            return nullptr;
        workflow->setActivePage(workflow->getPageIndex(page), false);
        EXPECT_TRUE(pumpUntil([&] { return ready(*page) && page->getContent()->isShowing(); }));
        showHelp(size.help);
        halvo::guitest::drainMessages();
        return page;
    }

    void checkFilterDesignPage(const juce::String& name, const std::vector<const char*>& features);

    /**
     * A measured two-channel project "Living room" with channel data and targets, and the main
     * window at the test's size on it, its first scan done.
     */
    void openWindowOnTwoChannelProject()
    {
        halvo::dsptest::ProxyProjectSize project;
        project.channels = 2;
        project.measurements = 1;
        // Channels measured at like levels, as in a room: the held channel's target ends on its own
        // response, which the default 100 dB steps between test channels put far off the chart.
        project.channelStep = 2.0f;
        const auto document = halvo::dsptest::loadProxyProject(project, {{0, {0}}, {1, {1}}});
        document->setTitle("Living room");
        main = std::make_unique<MainComponent>(nullptr);
        main->setSize(GetParam().width, GetParam().height);
        window = std::make_unique<TestWindow>(*main);
        ASSERT_TRUE(pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
    }

    HalvoLookAndFeel look;
    halvo::audiotest::FreshCaptureManager capture;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<TestWindow> window;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
};

TEST_P(PagesScreenshotTest, MicrophonePageFitsItsFrame)
{
    const auto size = GetParam();
    main = std::make_unique<MainComponent>(nullptr);
    main->setSize(size.width, size.height);
    window = std::make_unique<TestWindow>(*main);
    ASSERT_TRUE(pumpUntil([this] { return main->getContentWindow().getNumChildComponents() == 1; }));
    // The sound setup page on the first step scans the devices when it is made: the steps wait for it.
    ASSERT_TRUE(pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
    auto* workflow = WorkflowManager::getInstance();
    workflow->enableStepsUpTo(1);
    workflow->nextPage();
    auto* page = workflow->getPageAt(1);
    ASSERT_TRUE(pumpUntil([&] { return page->isContentCreated() && page->getContent()->isShowing(); }));
    showHelp(size.help);
    halvo::guitest::drainMessages();

    auto* frame = page->getContent();
    auto* inputs = findContent<InputsPageComponent>(*frame);
    ASSERT_NE(inputs, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return inputs->getWarningLabel().isVisible(); }))
        << "the listed analogue input gets the microphone warning";

    saveAndCheck("mic-page");
}

TEST_P(PagesScreenshotTest, SimplifiedSoundSetupFitsItsFrame)
{
    const auto size = GetParam();
    halvo::modeltest::setFeature("ed5bf4821dc33c06", true);
    main = std::make_unique<MainComponent>(nullptr);
    main->setSize(size.width, size.height);
    window = std::make_unique<TestWindow>(*main);
    auto* workflow = WorkflowManager::getInstance();
    auto* page = workflow->getPageAt(0);
    ASSERT_TRUE(pumpUntil([&] { return page->isContentCreated() && page->getContent()->isShowing(); }));
    showHelp(size.help);
    auto* frame = page->getContent();
    auto* setup = findContent<SoundSetupComponentSL>(*frame);
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return setup->getRescanButton().isEnabled(); })) << "the first scan reports back";
    EXPECT_EQ(setup->getDeviceLabel().getText(), "VESKO - AVR-1 'Living room'");
    halvo::guitest::drainMessages();
    saveAndCheck("simplified-setup-page");
}

TEST_P(PagesScreenshotTest, SoundSetupFitsItsFrameAndTakesADeviceChosenInTheWindow)
{
    const auto size = GetParam();
    halvo::modeltest::setFeature(halvo::features::filterRateSelection, true); // filter rate block shown
    main = std::make_unique<MainComponent>(nullptr);
    main->setSize(size.width, size.height);
    window = std::make_unique<TestWindow>(*main);
    auto* workflow = WorkflowManager::getInstance();
    auto* page = workflow->getPageAt(0);
    ASSERT_TRUE(pumpUntil([&] { return page->isContentCreated() && page->getContent()->isShowing(); }));
    showHelp(size.help);
    auto* frame = page->getContent();
    auto* setup = findContent<SoundSetupComponent>(*frame);
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return setup->isEnabled() && setup->getSampleRates() != nullptr; }))
        << "the first scan reports back and selects the listed device";
    halvo::guitest::drainMessages();
    EXPECT_EQ(
        setup->getDeviceList().getText(), halvo::audio::AudioManager::getInstance()->getDevice(0).getDisplayName());
    EXPECT_EQ(setup->getConfigurationList().getText(), "8.0");
    EXPECT_TRUE(frame->getProceedButton().isEnabled());
    saveAndCheck("sound-setup-page");
}

/**
 * The filter design page with a two-channel project, once with the file button alone and
 * once with every optional button of its row (and their hiding) switched on: name is the
 * screenshot's, features the flags set.
 */
void PagesScreenshotTest::checkFilterDesignPage(const juce::String& name, const std::vector<const char*>& features)
{
    const auto size = GetParam();
    for (const char* feature : features)
        halvo::modeltest::setFeature(feature, true);
    openWindowOnTwoChannelProject();
    auto* workflow = WorkflowManager::getInstance();
    workflow->enableStepsUpToPage<GraphPage>();
    auto* page = dynamic_cast<GraphPage*>(workflow->getPage<GraphPage>());
    ASSERT_NE(page, nullptr);
    workflow->setActivePage(workflow->getPageIndex(page), false);
    ASSERT_TRUE(pumpUntil([&] { return page->getStrip() != nullptr && page->getContent()->isShowing(); }));
    showHelp(size.help);
    halvo::guitest::drainMessages();
    ASSERT_EQ(page->getStrip()->getNumChannels(), 2u);

    saveAndCheck(name);
    const bool createAndExport = std::find_if(features.begin(), features.end(), [](const char* f) {
        return juce::String(f) == GraphPageFeatures::createAndExport;
    }) != features.end();
    for (auto* button : page->getRowButtons()) {
        if (button->isVisible()) {
            // Create filters needs valid filters and a device; Save Filter valid filters.
            EXPECT_TRUE(button->isEnabled() || button == &page->getSaveFilterButton()
                || (createAndExport && button == &page->getOptimizeButton()))
                << button->getText();
        }
    }
    halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
    DataProxy::getInstance(true);
}

TEST_P(PagesScreenshotTest, FilterDesignPageWithATwoChannelProjectFitsItsFrame)
{
    checkFilterDesignPage("filter-design-page", {GraphPageFeatures::saveFilter});
}

const std::vector<const char*> everyRowButton
    = {GraphPageFeatures::createAndExport, GraphPageFeatures::saveFilter, GraphPageFeatures::toggleTarget,
        GraphPageFeatures::crossover, GraphPageFeatures::delayGain, GraphPageFeatures::spectrumExport};

TEST_P(PagesScreenshotTest, FilterDesignPageWithEveryOptionalButtonFitsItsFrame)
{
    checkFilterDesignPage("filter-design-page-all-buttons", everyRowButton);
}

TEST_P(PagesScreenshotTest, FilterDesignPageWithEveryFeatureFitsItsFrame)
{
    // The target buttons hidden as well: the row keeps the places of the hidden ones.
    auto all = everyRowButton;
    all.push_back(GraphPageFeatures::hiddenTargetButtons);
    checkFilterDesignPage("filter-design-page-all-features", all);
}

TEST_P(PagesScreenshotTest, OutputAndLevelsPageWithItsChannelTableFitsItsFrame)
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.maxAttenuation = 12.0f; // every column: output, subwoofer and attenuation
    halvo::pagetest::makeFakeProcessorCurrent(spec);
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    document->setNumChannels(3);
    auto* page = openPage<LevelsPage>([](LevelsPage& p) { return p.getLevelsComponent() != nullptr; });
    ASSERT_NE(page, nullptr);
    auto* levels = page->getLevelsComponent();
    ASSERT_NE(levels->getChannelTable(), nullptr);
    EXPECT_EQ(levels->getChannelTable()->getNumRows(), static_cast<int>(document->getNumChannels()));
    saveAndCheck("levels-page");
    document->setNumChannels(0);
}

TEST_P(PagesScreenshotTest, ExportPageWithASlotDeviceFitsItsFrame)
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.description = "VESKO|AVR-1|Living room";
    spec.capabilities = tunvik_io::Capability_kFilterSlots;
    halvo::pagetest::makeFakeProcessorCurrent(spec);
    halvo::HalvoFileManager::getInstance()->getDocument()->setTitle("Living room");
    auto* page = openPage<ExportPage>([](ExportPage& p) {
        return p.getExportComponent() != nullptr && p.getExportComponent()->getMatrix() != nullptr
            && !p.getExportComponent()->getMatrix()->isReading();
    });
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->getExportComponent()->getMatrix(), nullptr);
    saveAndCheck("export-page");
}

TEST_P(PagesScreenshotTest, EveryStepFitsTheWindowAndTheHelpFollowsIt)
{
    const auto size = GetParam();
    halvo::fakes::FakeDeviceSpec spec;
    spec.description = "VESKO|AVR-1|Living room";
    spec.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kFilterSlots;
    spec.maxAttenuation = 12.0f; // the levels page's attenuation column, its widest row
    halvo::pagetest::makeFakeProcessorCurrent(spec);
    openWindowOnTwoChannelProject();
    auto* workflow = WorkflowManager::getInstance();
    const int last = workflow->getNumPages() - 1;
    workflow->enableStepsUpTo(last);
    showHelp(size.help);

    auto& help = main->getContentAndHelp().getHelpView();
    auto shown = [this] { return main->getContentWindow().getChildComponent(0); };
    auto frame = [workflow](int i) { return workflow->getPageAt(i)->getContent(); };
    // The step is on show, its page has its content, and what it asks of the device has come back.
    auto settled = [&](int i) {
        auto* page = workflow->getPageAt(i);
        if (shown() != frame(i) || !page->isContentCreated() || !frame(i)->isShowing())
            return false;
        if (auto* exportPage = dynamic_cast<ExportPage*>(page))
            return exportPage->getExportComponent() != nullptr
                && exportPage->getExportComponent()->getMatrix() != nullptr
                && !exportPage->getExportComponent()->getMatrix()->isReading();
        return true;
    };
    auto expectHelpOf = [&](int i) {
        const auto title = workflow->getPageAt(i)->getTitle();
        auto heading = [&help] { return help.getShownText().upToFirstOccurrenceOf("\n", false, false); };
        EXPECT_TRUE(pumpUntil([&] { return heading() == title; }, 5000)) << title << ": the help shows " << heading();
        if (size.help) {
            EXPECT_TRUE(pumpUntil(
                [&] {
                    return halvo::guitest::displayShows(help, {0, 0, help.getWidth(), 40});
                },
                5000))
                << title << ": the screen still shows another help page";
        }
    };
    const char* const names[]
        = {"system-config", "mic-config", "output-levels", "measurements", "filter-design", "export"};
    ASSERT_EQ(last, 5);
    for (int i = 0;; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return settled(i); })) << i;
        halvo::guitest::drainMessages();
        expectHelpOf(i);
        saveAndCheck(juce::String("walk-") + juce::String(i + 1) + "-" + names[i]);
        if (i == last)
            break;
        window->click(frame(i)->getProceedButton());
    }
    for (int i = last; i > 0; --i) {
        window->click(frame(i)->getBackButton());
        ASSERT_TRUE(pumpUntil([&] { return settled(i - 1); })) << i;
        expectHelpOf(i - 1);
    }
    halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
    DataProxy::getInstance(true);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PagesScreenshotTest,
    ::testing::Values(Size {1280, 720, true}, Size {1280, 720, false}, Size {1024, 600, true}, Size {1024, 600, false}),
    [](const auto& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height)
            + (info.param.help ? "Help" : "");
    });

} // namespace
