// The wizard shell on a running message loop: the main component with its six pages, the
// workflow walking them through the frames' own buttons, busy blocking, help topics.

#include "FakeDevices.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "ViewTestFixture.h"

#include "audio/AudioManager.h"
#include "dsp/DspJobManager.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Settings.h"
#include "view/components/FocusRing.h"
#include "view/components/PageContent.h"
#include "view/components/TaskBarComponent.h"
#include "view/components/TaskManager.h"
#include "view/components/WorkPage.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/HeaderWindow.h"
#include "view/windows/InfoWindow.h"
#include "view/windows/MainComponent.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;
using halvo::modeltest::setFeature;

namespace {

/** Makes a fake processor with the given capabilities the current device. */
void selectFakeDevice(std::uint32_t capabilities)
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.capabilities = capabilities;
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->setProcessorPluginCreators(
        [spec](std::shared_ptr<SettingsManager::SettingsFile>) {
            return std::make_unique<halvo::audio::PluginHolder>(
                new halvo::fakes::FakePlugin("Fake", {spec}), false, 5u);
        },
        {});
    audio->rescanDevices(nullptr, true);
    ASSERT_GT(audio->getNumDevices(), 0);
    audio->setCurrentDevice(0);
}

class WorkflowShellTest : public halvo::viewtest::ViewFixture {
protected:
    WorkflowShellTest() : ViewFixture({.englishTexts = true}) { }

    void TearDown() override
    {
        window.reset();
        WorkflowManager::getInstance(true);
        main.reset();
        halvo::audio::AudioManager::getInstance(true);
        ViewFixture::TearDown();
        halvo::HalvoFileManager::getInstance()->getDocument()->setModified(false);
    }

    /** The main component in a 1280 x 720 window, first page shown. */
    void open()
    {
        main = std::make_unique<MainComponent>(nullptr);
        main->setSize(1280, 720);
        window = std::make_unique<TestWindow>(*main);
        workflow()->setQuitAction([this] { ++quits; });
        ASSERT_TRUE(pumpUntil([this] { return main->getContentWindow().getNumChildComponents() == 1; }));
        // The sound setup page scans the devices when it is made: its task ends before the test starts.
        ASSERT_TRUE(pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
    }

    static WorkflowManager* workflow() { return WorkflowManager::getInstance(); }
    static PageContent& frame(int index) { return *workflow()->getPageAt(index)->getContent(); }
    PageContent* shownFrame() { return dynamic_cast<PageContent*>(main->getContentWindow().getChildComponent(0)); }

    std::unique_ptr<MainComponent> main;
    std::unique_ptr<TestWindow> window;
    int quits = 0;
};

// The control that the keyboard acts on is drawn with a ring, which follows the focus.
TEST_F(WorkflowShellTest, TheFocusedControlIsRinged)
{
    open();
    auto& load = main->getProgressWindow().getLoadButton();
    auto& save = main->getProgressWindow().getSaveButton();
    auto ringAt = [this](juce::Component& control) {
        const auto image = window->paint();
        const auto bounds = main->getLocalArea(&control, control.getLocalBounds());
        // Half way down the control's left side, between the control and the ring's outer edge.
        int ring = 0;
        for (int x = bounds.getX() - FocusRing::gap; x < bounds.getX(); ++x)
            ring += image.getPixelAt(x, bounds.getCentreY()) == FocusRing::colour() ? 1 : 0;
        return ring > 0;
    };
    // The framework tells of a focus change asynchronously: the ring moves a moment later.
    auto ringMoves
        = [&](juce::Component& control, bool shown) { return pumpUntil([&] { return ringAt(control) == shown; }); };
    EXPECT_FALSE(ringAt(load));
    load.grabKeyboardFocus();
    ASSERT_TRUE(load.hasKeyboardFocus(false));
    EXPECT_TRUE(ringMoves(load, true));
    EXPECT_FALSE(ringAt(save));
    // Tab moves the focus on, and the ring with it.
    window->pressKey(juce::KeyPress(juce::KeyPress::tabKey));
    auto* next = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next, &load);
    EXPECT_TRUE(ringMoves(load, false));
    EXPECT_TRUE(ringMoves(*next, true)) << next->getName();
    next->giveAwayKeyboardFocus();
    EXPECT_TRUE(ringMoves(*next, false));

    // A view that takes the focus for its own keys (the help's scrolled page) gets no ring.
    juce::Viewport* view = nullptr;
    for (auto* child : main->getContentAndHelp().getHelpView().getChildren())
        if (auto* v = dynamic_cast<juce::Viewport*>(child))
            view = v;
    ASSERT_NE(view, nullptr);
    view->grabKeyboardFocus();
    ASSERT_TRUE(view->hasKeyboardFocus(false));
    halvo::guitest::drainMessages(); // the focus callback has come
    EXPECT_FALSE(ringAt(*view));
}

TEST_F(WorkflowShellTest, SixPagesInOrderWithTitlesAndHelpTopics)
{
    open();
    const char* titles[]
        = {"System Config", "Mic config", "Output & Levels", "Measurements", "Filter Design", "Export"};
    const char* topics[] = {"VESKO_SoundSystemConfigHelpText_EN.html", "VESKO_MicConfigPageHelpText_EN.html",
        "VESKO_OutputConfigPageHelpText_EN.html", "VESKO_MeasurementsPageHelpText_EN.html",
        "VESKO_FilterDesignPageHelpText_EN.html", "VESKO_ExportPageHelpText_EN.html"};
    ASSERT_EQ(workflow()->getNumPages(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(workflow()->getPageAt(i)->getTitle(), titles[i]);
        EXPECT_EQ(workflow()->getPageAt(i)->getHelpTopic(), topics[i]) << titles[i];
        EXPECT_EQ(frame(i).getBackButton().isVisible(), i != 0);
    }
    // The export step starts hidden, the first step alone reachable; page 0 is shown, its help on the way.
    EXPECT_FALSE(main->getProgressWindow().isStepVisible(5));
    EXPECT_TRUE(main->getProgressWindow().isStepReachable(0));
    EXPECT_FALSE(main->getProgressWindow().isStepReachable(1));
    EXPECT_EQ(shownFrame(), &frame(0));
    EXPECT_EQ(SettingsManager::Props::getInstance()->getUserSettings()->getIntValue("ActivePage", -1), 0);
    auto& help = main->getContentAndHelp().getHelpView();
    ASSERT_TRUE(pumpUntil([&] { return help.getShownFile().getFileName() == juce::String(topics[0]); }));
    EXPECT_TRUE(help.getShownText().isNotEmpty());
}

TEST_F(WorkflowShellTest, HeaderHoldsTheTaskManagersBarWhichShowsItsTasks)
{
    open();
    auto* bar = main->getTaskBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getParentComponent(), static_cast<juce::Component*>(&main->getHeader()));
    EXPECT_EQ(bar->getBounds(), juce::Rectangle<int>(640 - 295, 5, 590, 70)); // width 1280 / 2 - 50
    auto* tasks = TaskManager::getInstance();
    const int id = tasks->addCancellableTask("Loading", false);
    ASSERT_TRUE(pumpUntil([&] { return bar->getProgressBar().isVisible(); }));
    EXPECT_TRUE(bar->getProgressBar().getCancelButton().isVisible());
    tasks->removeTask(id, 0);
    ASSERT_TRUE(pumpUntil([&] { return !bar->getProgressBar().isVisible(); }));
}

TEST_F(WorkflowShellTest, BackOnFirstPageDoesNothingAndProceedWalksToTheEnd)
{
    open();
    workflow()->previousPage();
    EXPECT_EQ(shownFrame(), &frame(0));

    // A device with filter slots: the sound page shows the export step.
    workflow()->setPageStepVisible<ExportPage>(true);
    workflow()->enableStepsUpTo(5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frame(i).getProceedButton().getText(), "Proceed") << i;
        ASSERT_TRUE(frame(i).getProceedButton().isEnabled()) << i;
        window->click(frame(i).getProceedButton());
        ASSERT_EQ(shownFrame(), &frame(i + 1)) << i;
    }
    EXPECT_EQ(frame(5).getProceedButton().getText(), "Exit");
    window->click(frame(5).getBackButton());
    EXPECT_EQ(shownFrame(), &frame(4));
    EXPECT_EQ(SettingsManager::Props::getInstance()->getUserSettings()->getIntValue("ActivePage", -1), 4);
}

TEST_F(WorkflowShellTest, WithoutFilterSlotsTheFilterPageExitsAfterAskingAboutTheProject)
{
    selectFakeDevice(tunvik_io::Capability_kStimulusBuffer);
    open();
    // Even with the export step left visible, Proceed never opens the export page.
    workflow()->setPageStepVisible<ExportPage>(true);
    workflow()->enableStepsUpTo(5);
    for (int i = 0; i < 4; ++i)
        window->click(frame(i).getProceedButton());
    ASSERT_EQ(shownFrame(), &frame(4));
    EXPECT_EQ(frame(4).getProceedButton().getText(), "Exit");
    EXPECT_TRUE(frame(4).getProceedButton().isEnabled());

    halvo::HalvoFileManager::getInstance()->getDocument()->setModified(true);
    boxes->answers.push_back(false);
    window->click(frame(4).getProceedButton());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Quit application");
    EXPECT_EQ(
        boxes->shown[0].message, "Your changes will be lost if you leave application without saving the project!");
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(shownFrame(), &frame(4));

    boxes->answers.push_back(true);
    window->click(frame(4).getProceedButton());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(shownFrame(), &frame(4));
}

TEST_F(WorkflowShellTest, WithoutTheMicrophonePageFivePagesAndTheLabelsFollow)
{
    setFeature("ed5bf4821dc33c06", true);
    selectFakeDevice(tunvik_io::Capability_kStimulusBuffer);
    open();
    ASSERT_EQ(workflow()->getNumPages(), 5);
    EXPECT_EQ(workflow()->getPage<InputsPage>(), nullptr);
    EXPECT_EQ(workflow()->getPageAt(3)->getTitle(), "Filter Design");
    workflow()->enableStepsUpTo(4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frame(i).getProceedButton().getText(), "Proceed");
        window->click(frame(i).getProceedButton());
    }
    ASSERT_EQ(shownFrame(), &frame(3));
    EXPECT_EQ(frame(3).getProceedButton().getText(), "Exit");
    // An unmodified project quits without a question (the device scan touched the channel map).
    halvo::HalvoFileManager::getInstance()->getDocument()->setModified(false);
    window->click(frame(3).getProceedButton());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(WorkflowShellTest, BusyJobsBlockNavigationAndTheEndRestoresItWhereStepsAreSelectable)
{
    open();
    workflow()->enableStepsUpTo(2);
    window->click(frame(0).getProceedButton());
    ASSERT_EQ(shownFrame(), &frame(1));

    auto* jobs = DspJobManager::getInstance();
    jobs->busyStart();
    auto& steps = main->getProgressWindow();
    EXPECT_FALSE(steps.isEnabled());
    EXPECT_FALSE(steps.getLoadButton().isEnabled());
    EXPECT_FALSE(steps.getSaveButton().isEnabled());
    for (int i = 0; i < workflow()->getNumPages(); ++i) {
        EXPECT_FALSE(frame(i).getProceedButton().isEnabled()) << i;
        EXPECT_FALSE(frame(i).getBackButton().isEnabled()) << i;
    }
    window->click(frame(1).getProceedButton());
    EXPECT_EQ(shownFrame(), &frame(1));

    jobs->busyEnd();
    const int lastVisible = workflow()->getLastVisiblePageIndex();
    EXPECT_TRUE(steps.isEnabled());
    EXPECT_TRUE(steps.getLoadButton().isEnabled());
    for (int i = 0; i < workflow()->getNumPages(); ++i) {
        // Steps 0..2 reachable: Proceed where step i + 1 is (a step past the end counts as selectable:
        // the last page's button is its Exit, as is the last visible page's), Back where step i - 1 is.
        const bool nextSelectable = i + 1 <= 2 || i + 1 >= workflow()->getNumPages() || i == lastVisible;
        EXPECT_EQ(frame(i).getProceedButton().isEnabled(), nextSelectable) << i;
        EXPECT_EQ(frame(i).getBackButton().isEnabled(), i >= 1 && i - 1 <= 2) << i;
    }
}

TEST_F(WorkflowShellTest, ExitOnTheLastVisibleStepIsOfferedAgainAfterABusyPeriod)
{
    // A sound card has no filter slots: the export step is hidden and Filter Design ends the road.
    selectFakeDevice(tunvik_io::Capability_kStimulusBuffer);
    open();
    workflow()->setPageStepVisible<ExportPage>(false);
    workflow()->enableStepsUpTo(4);
    ASSERT_EQ(workflow()->getLastVisiblePageIndex(), 4);
    EXPECT_EQ(frame(4).getProceedButton().getText(), "Exit");
    auto* jobs = DspJobManager::getInstance();
    jobs->busyStart();
    EXPECT_FALSE(frame(4).getProceedButton().isEnabled());
    jobs->busyEnd();
    EXPECT_TRUE(frame(4).getProceedButton().isEnabled());
    EXPECT_EQ(frame(4).getProceedButton().getText(), "Exit");
}

TEST_F(WorkflowShellTest, ResetLeavesTwoStepsReachableAndEveryProceedDisabled)
{
    open();
    workflow()->enableStepsUpTo(4);
    workflow()->resetSteps();
    auto& steps = main->getProgressWindow();
    EXPECT_TRUE(steps.isStepReachable(0));
    EXPECT_TRUE(steps.isStepReachable(1));
    EXPECT_FALSE(steps.isStepReachable(2));
    for (int i = 0; i < workflow()->getNumPages() - 1; ++i)
        EXPECT_FALSE(frame(i).getProceedButton().isEnabled()) << i;
    EXPECT_EQ(workflow()->enableStepsUpToPage<WizardStepPage>(), 6u); // exact types only
}

TEST_F(WorkflowShellTest, TheDspChainReachesStepsThroughTheMainComponentsBridge)
{
    open();
    const auto steps = halvo::workflowSteps();
    auto& panel = main->getProgressWindow();
    const int measurements = workflow()->getPageIndex(workflow()->getPage<MeasurementsPage>());
    const int graph = workflow()->getPageIndex(workflow()->getPage<GraphPage>());
    const int exportStep = workflow()->getPageIndex(workflow()->getPage<ExportPage>());

    steps->enableStepsUpToExport();
    EXPECT_TRUE(panel.isStepReachable(exportStep));
    steps->resetSteps();
    EXPECT_FALSE(panel.isStepReachable(measurements));
    steps->enableStepsUpToMeasurements();
    EXPECT_TRUE(panel.isStepReachable(measurements));
    EXPECT_FALSE(panel.isStepReachable(graph));
    steps->enableStepsUpToFilterDesign();
    EXPECT_TRUE(panel.isStepReachable(graph));
    EXPECT_FALSE(panel.isStepReachable(exportStep));

    // The shutdown order: the workflow (which shows pages in the main component) goes first.
    window.reset();
    WorkflowManager::getInstance(true);
    main.reset();
    EXPECT_NE(halvo::workflowSteps(), steps); // the stand-in is back once the window is gone
}

} // namespace
