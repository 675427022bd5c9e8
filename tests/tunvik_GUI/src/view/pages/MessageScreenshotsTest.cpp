// What the user is told, as the running main window shows it at the two screen sizes the
// program supports: the task bar after Optimize on the filter design page, the box of a
// measurement that clipped and the box of a failed export over that page. The pictures go to
// the tests' picture folder for a person to look at; the tests check that each text is words, lies
// whole inside its bar or box, and that each box fits the window.

#include "CaptureTestSupport.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "OptimisationProject.h"
#include "PageTestSupport.h"
#include "TestSupport.h"

#include "audio/AudioManager.h"
#include "audio/FilterExportJob.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/UserMessages.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/components/TaskBarComponent.h"
#include "view/components/TaskManager.h"
#include "view/components/WorkPage.h"
#include "view/pages/GraphPage.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/MainComponent.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

struct Size {
    int width, height;
};

const juce::File pictures = juce::File(halvo::test::pictureFolder().string());

class MessageScreenshotsTest : public ::testing::TestWithParam<Size> {
protected:
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        halvo::modeltest::setSetting("Soundcards", false);
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        halvo::loadLanguageFile("en_US_generated");
        halvo::fakes::FakeDeviceSpec spec;
        spec.description = "VESKO|AVR-1|Living room";
        spec.capabilities = tunvik_io::Capability_kStimulusBuffer;
        halvo::pagetest::makeFakeProcessorCurrent(spec);
    }
    void TearDown() override
    {
        EXPECT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }, 120000));
        halvo::guitest::drainMessages();
        window.reset();
        WorkflowManager::getInstance(true);
        main.reset();
        DataProxy::getInstance(true);
        halvo::audio::AudioManager::getInstance(true);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setMessageBoxService(nullptr);
        FeatureHolder::resetToDefaults();
        juce::LocalisedStrings::setCurrentMappings(nullptr);
    }

    /** The main window at the test's size on the filter design page of a measured two-channel project. */
    GraphPage* openFilterDesign()
    {
        const auto size = GetParam();
        main = std::make_unique<MainComponent>(nullptr);
        main->setSize(size.width, size.height);
        window = std::make_unique<TestWindow>(*main);
        EXPECT_TRUE(pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
        // The project arrives once the devices are set up, as a loaded one does.
        auto document = halvo::dsptest::syntheticProject(2, 1, {48000});
        document->setTitle("Living room");
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        DataProxy::getInstance()->reload();
        DataProxy::getInstance()->setGroups({{0, {0}}, {1, {1}}});
        auto* workflow = WorkflowManager::getInstance();
        workflow->enableStepsUpToPage<GraphPage>();
        auto* page = dynamic_cast<GraphPage*>(workflow->getPage<GraphPage>());
        if (page == nullptr)
            return nullptr;
        workflow->setActivePage(workflow->getPageIndex(page), false);
        EXPECT_TRUE(pumpUntil([&] { return page->getStrip() != nullptr && page->getContent()->isShowing(); }));
        halvo::guitest::drainMessages();
        return page;
    }

    /**
     * The warning box the program shows (the look and feel's alert window, as the message box
     * service opens it) over the window's picture, centred as on the screen; checks that it fits
     * the window and that its text is words.
     */
    juce::Image withBox(const juce::String& title, const juce::String& text)
    {
        EXPECT_FALSE(halvo::userText::showsIdentifier(text)) << text;
        EXPECT_TRUE(text.trim().isNotEmpty());
        // The program's own look (the application installs it as the default at start).
        HalvoLookAndFeel look;
        std::unique_ptr<juce::AlertWindow> box(
            look.createAlertWindow(title, text, "OK", {}, {}, juce::MessageBoxIconType::WarningIcon, 1, nullptr));
        box->setLookAndFeel(&look);
        const auto picture = window->paint();
        EXPECT_LE(box->getWidth(), picture.getWidth()) << title;
        EXPECT_LE(box->getHeight(), picture.getHeight()) << title;
        juce::Image shown = picture.createCopy();
        juce::Graphics g(shown);
        g.drawImageAt(box->createComponentSnapshot(box->getLocalBounds(), true, 1.0f),
            (shown.getWidth() - box->getWidth()) / 2, (shown.getHeight() - box->getHeight()) / 2);
        box->setLookAndFeel(nullptr);
        return shown;
    }

    halvo::audiotest::FreshCaptureManager capture;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<TestWindow> window;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
};

TEST_P(MessageScreenshotsTest, TaskBarAfterOptimizeAndTheClippingAndExportFailureBoxes)
{
    auto* page = openFilterDesign();
    ASSERT_NE(page, nullptr);

    // Optimize, as the user clicks it: the task bar ends on the last step's name and "done".
    window->click(page->getOptimizeButton());
    const juce::String last = halvo::userText::taskDone("DelayAndGainCalibrationJob");
    auto* tasks = TaskManager::getInstance();
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto task = tasks->getTask(0);
            return task != nullptr && task->getText() == last;
        },
        240000));
    auto& bar = main->getTaskBar()->getProgressBar();
    bar.update();
    EXPECT_TRUE(boxes->shown.empty()) << boxes->shown[0].message;
    EXPECT_FALSE(bar.isAnimating()) << "the text shows whole, without scrolling";
    EXPECT_GE(bar.getTextX(), 0.0f);
    EXPECT_LE(bar.getTextX() + juce::Font(bar.getTextHeight()).getStringWidthFloat(last),
        static_cast<float>(bar.getBarWidth()));
    ASSERT_TRUE(halvo::guitest::writeScreenshot(window->paint(), pictures, "task-bar-after-optimize", false));

    // The box of a measurement that clipped, as the DSP manager words it.
    const juce::String clipped = formatJobErrorsForUser(
        {{0, halvotoolbox::CHECKREC_TOO_MANY_CLIPPED_SAMPLES}}, halvo::userText::Work::measurement);
    EXPECT_TRUE(clipped.contains("Clipping has occurred.")) << clipped;
    ASSERT_TRUE(
        halvo::guitest::writeScreenshot(withBox("Measurement failed", clipped), pictures, "clipping-box", false));

    // The box of an export the processor did not acknowledge, as the page words it.
    const auto notice = halvo::audio::exportNotice(
        halvo::audio::FilterExportMessage(tunvik_io::Result_kFailed, "Timeout sending LoadFilter", 0, {}, {}, "AVR-1"));
    ASSERT_TRUE(notice.has_value());
    EXPECT_FALSE(notice->text.contains("Timeout sending LoadFilter"));
    ASSERT_TRUE(
        halvo::guitest::writeScreenshot(withBox(notice->title, notice->text), pictures, "export-failure-box", false));
}

INSTANTIATE_TEST_SUITE_P(ScreenSizes, MessageScreenshotsTest, ::testing::Values(Size {1280, 720}, Size {1024, 600}),
    [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

} // namespace
