// The runtime features reach the pages: the main window with its real pages on a running
// message loop, each feature of the registry set (by the key the registry holds) or left at
// its default, and what the pages then do. The guided mode's promotions and hints are
// followed page by page: which promotions the pages ask for, in order, which hover hints
// and triggers they register with which times, and that the triggers go with the pages.

#include "CaptureTestSupport.h"
#include "FakeDevices.h"
#include "GuiTestSupport.h"
#include "HelpBarTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"
#include "ProxyProject.h"
#include "RecordingPromotionPanel.h"
#include "TestSupport.h"
#include "ViewTestFixture.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/MouseListenerHandler.h"
#include "view/components/PageContent.h"
#include "view/components/Promotion.h"
#include "view/components/TaskBarComponent.h"
#include "view/components/TaskManager.h"
#include "view/pages/ChannelMapsComponent.h"
#include "view/pages/ExportMatrix.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/GraphPage.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/FooterWindow.h"
#include "view/windows/HeaderWindow.h"
#include "view/windows/MainComponent.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using halvo::guitest::drainMessages;
using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

/** A processor with a master volume (0.8 at the start), a control panel and filter slots. */
class VolumeDevice : public halvo::fakes::FakeDevice {
public:
    VolumeDevice(halvo::fakes::FakeDeviceSpec spec_, float startVolume)
        : FakeDevice(std::move(spec_)), volume(startVolume)
    {
    }
    float volume;
    float getVolume(char* text, std::uint32_t len) override
    {
        if (text != nullptr && len > 0)
            tunvik_io::copyText(juce::String(volume * 100.0f, 0).toStdString() + " %", text, len);
        return volume;
    }
    bool setVolume(float v) override
    {
        volume = v;
        return true;
    }
};

/** How many tasks of the task manager show text. */
int shownTasks(const juce::String& text)
{
    drainMessages();
    int count = 0;
    for (const auto& task : TaskManager::getInstance()->getTasks())
        count += task->getText() == text ? 1 : 0;
    return count;
}

/** The main window at 1280 x 720 on a two-channel project with one measurement and a volume processor. */
class FeaturePagesTest : public halvo::viewtest::ViewFixture {
public:
    FeaturePagesTest() : ViewFixture({.englishTexts = true}) { }

    void SetUp() override
    {
        ViewFixture::SetUp();
        setPromotionPanel(&panel);
        capture->replaceDeviceType(
            std::make_unique<halvo::audiotest::FakeInputType>(std::vector<halvo::audiotest::FakeInputType::Input> {
                {"HDA Intel PCH, ALC257 Analog (Halvo test input)", 2, {48000.0}, {}},
                {"USB Measurement Mic (Mic Pro-2)", 1, {48000.0}, {}}}));
        capture->scanInputDevices();
        halvo::modeltest::setSetting("LastSelectedInput", "USB Measurement Mic (Mic Pro-2)");
        halvo::fakes::FakeDeviceSpec spec;
        spec.description = "VESKO|AVR-1|Living room";
        spec.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kVolume
            | tunvik_io::Capability_kControlPanel | tunvik_io::Capability_kFilterSlots;
        spec.maxAttenuation = 20.0f;
        // Listed by the scan of the first page, which makes it current, as at a start of the program.
        halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators(
            [spec](std::shared_ptr<SettingsManager::SettingsFile>) {
                return std::make_unique<halvo::audio::PluginHolder>(
                    new halvo::pagetest::SingleDevicePlugin<VolumeDevice, float>(spec, 0.8f), false, 5u);
            },
            {});
    }

    void TearDown() override
    {
        window.reset();
        WorkflowManager::getInstance(true);
        main.reset();
        halvo::pagetest::releaseFakeProcessors();
        halvo::audio::AudioManager::getInstance(true);
        setPromotionPanel(nullptr);
        // The hints and triggers of one test do not reach the next (a show-once hint stays shown).
        MouseListenerHandler::getInstance(true);
        PromotionMouseListenerHandler::getInstance(true);
        halvo::modeltest::removeSetting("LastSelectedInput");
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        DataProxy::getInstance(true);
        ViewFixture::TearDown();
    }

    /**
     * The main window with the first page shown and the device chosen by its first scan, as
     * at a start; then the project comes in as a loaded one does.
     */
    void open(bool withProject = true, int width = 1280, int height = 720)
    {
        halvo::HalvoFileManager::getInstance()->setDocument(new halvo::HalvoDocument());
        main = std::make_unique<MainComponent>(nullptr);
        main->setSize(width, height);
        window = std::make_unique<TestWindow>(*main);
        ASSERT_TRUE(pumpUntil([this] { return main->getContentWindow().getNumChildComponents() == 1; }));
        ASSERT_TRUE(pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
        ASSERT_TRUE(pumpUntil([] { return !halvo::audio::AudioManager::getInstance()->getCurrentDevice().isEmpty(); }));
        drainMessages();
        if (!withProject)
            return;

        halvo::dsptest::ProxyProjectSize size;
        size.channels = 2;
        size.measurements = 1;
        size.channelStep = 2.0f; // like levels, so that both channels lie on the chart
        auto* proxy = DataProxy::getInstance();
        proxy->projectReloading();
        document = halvo::dsptest::loadProxyProject(size, {{0, {0}}, {1, {1}}});
        proxy->projectReloaded();
        drainMessages();
    }

    static WorkflowManager* workflow() { return WorkflowManager::getInstance(); }

    /** Page P shown as the workflow shows it; its content made. */
    template <typename P> P& show()
    {
        auto* page = dynamic_cast<P*>(workflow()->getPage<P>());
        EXPECT_NE(page, nullptr);
        if (page == nullptr)
            throw std::runtime_error("page not in the sequence");
        workflow()->enableStepsUpTo(workflow()->getNumPages() - 1);
        workflow()->setActivePage(workflow()->getPageIndex(page), false);
        EXPECT_TRUE(pumpUntil([&] { return page->isContentCreated() && page->getContent()->isShowing(); }));
        drainMessages();
        return *page;
    }

    GraphPage& showGraph()
    {
        auto& page = show<GraphPage>();
        EXPECT_TRUE(pumpUntil([&] { return page.getStrip() != nullptr && page.getStrip()->getActiveChannel(); }));
        drainMessages();
        return page;
    }

    FilterEditor& frequencyChart() { return *showGraph().getStrip()->getActiveChannel()->getFrequencyChart(); }

    LevelsPageComponent& showLevels()
    {
        auto& page = show<LevelsPage>();
        EXPECT_TRUE(pumpUntil([&] { return page.getLevelsComponent()->getChannelTable() != nullptr; }));
        return *page.getLevelsComponent();
    }

    /** The microphone page with its input chosen (the last selected one). */
    InputsPageComponent& showInputs()
    {
        auto* inputs = show<InputsPage>().getInputsComponent();
        EXPECT_TRUE(pumpUntil([&] {
            return inputs->getDeviceBox().getSelectedId() > 0
                && halvo::audio::CaptureManager::getInstance()->getInputDeviceIndex() != -1;
        }));
        drainMessages();
        return *inputs;
    }

    SoundSetupComponent& showSoundSetup()
    {
        auto& page = show<SoundCardPage>();
        auto* setup = dynamic_cast<SoundSetupComponent*>(page.getSetupComponent());
        EXPECT_NE(setup, nullptr);
        EXPECT_TRUE(pumpUntil([&] { return setup->isEnabled() && setup->getDeviceList().getSelectedId() > 0; }));
        drainMessages();
        return *setup;
    }

    /** A drag in the lower plot, away from the target: whether the frequency chart zoomed. */
    bool dragZooms()
    {
        auto& chart = frequencyChart();
        const auto plot = chart.getPlotArea();
        const juce::Point<int> from {plot.getX() + plot.getWidth() * 3 / 10, plot.getY() + plot.getHeight() * 3 / 4};
        const juce::Point<int> to {plot.getX() + plot.getWidth() * 6 / 10, plot.getY() + plot.getHeight() * 9 / 10};
        halvo::guitest::dragOnDisplay(chart, from, to);
        drainMessages();
        return chart.hasZoomHistory();
    }

    /** A drag of the target's first breakpoint 20 pixels down and right: whether the stored target changed. */
    bool dragMovesTarget()
    {
        auto target = frequencyChart().getTargetSeries();
        EXPECT_NE(target, nullptr);
        // The target's points are made at the chart's first paint, which the framework's
        // repaint timer brings, not a drain of the messages.
        EXPECT_TRUE(pumpUntil([&] {
            return target != nullptr && target->getContainer() != nullptr
                && target->getContainer()->getNumPoints() >= 3;
        }));
        if (target == nullptr || target->getContainer() == nullptr || target->getContainer()->getNumPoints() < 3)
            return false;
        const auto* stored = DataProxy::getInstance()->getTarget(0);
        const float before = stored->tgtBreakPoints.at(0).gain;
        const juce::Point<int> at {
            juce::roundToInt(target->getContainer()->getX(1)), juce::roundToInt(target->getContainer()->getY(1))};
        // Wide and high enough for a zoom rectangle, should the chart take the drag instead.
        halvo::guitest::dragOnDisplay(*target, at, at + juce::Point<int>(20, 20));
        drainMessages();
        return DataProxy::getInstance()->getTarget(0)->tgtBreakPoints.at(0).gain != before;
    }

    /** The boxes the pages asked for; a test takes those it expects. */
    std::vector<halvo::ScriptedMessageBoxService::Shown>& shownBoxes() { return boxes->shown; }

    halvo::audiotest::FreshCaptureManager capture;
    halvo::viewtest::RecordingPromotionPanel panel;
    halvo::HalvoDocument::Ptr document;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<TestWindow> window;
};

/** Whether the button is on the page and seen. */
bool seen(const StandardButton* button)
{
    return button != nullptr && button->isShowing();
}

/**
 * One page effect of the feature table: the feature's key, the value that switches the
 * effect (the default is restored for the other run), further features the effect needs, and
 * what the page does, true when the feature holds the set value.
 */
struct Effect {
    const char* name;
    const char* key;
    juce::var set;
    std::vector<std::pair<const char*, juce::var>> with;
    std::function<bool(FeaturePagesTest&)> probe;
    bool withProject = true; // false: looked at as the program starts, before any project
};

// The keys are written as the registry holds them, not through the program's names for them:
// a page that read another key would keep its default and fail here.
const std::vector<Effect>& effects()
{
    using T = FeaturePagesTest;
    static const std::vector<Effect> table {
        // Filter design page.
        {"SaveFilterShown", "1ed12bfb4c632fb1", true, {},
            [](T& t) { return seen(&t.showGraph().getSaveFilterButton()); }},
        {"GuidedHidesSaveFilter", "96fcd0706d2dc829", true, {{"1ed12bfb4c632fb1", true}},
            [](T& t) { return !seen(&t.showGraph().getSaveFilterButton()); }},
        {"GuidedReadsCreateFilters", "96fcd0706d2dc829", true, {},
            [](T& t) { return t.showGraph().getOptimizeButton().getText() == "Create filters"; }},
        {"DirectLoadingReadsCreateFilters", "fa604a2a2f738609", true, {},
            [](T& t) { return t.showGraph().getOptimizeButton().getText() == "Create filters"; }},
        {"SimplifiedDesignLeavesOutTargetFiles", "625f436ca94e4770", true, {},
            [](T& t) {
                auto& page = t.showGraph();
                return !seen(&page.getLoadTargetButton()) && !seen(&page.getSaveTargetButton())
                    && page.getAutoTargetButton().getText() == "Toggle Target";
            }},
        {"HiddenTargetButtons", "ce2ae712cdf1a467", true, {},
            [](T& t) { return !seen(&t.showGraph().getAutoTargetButton()); }},
        {"CrossOversShown", "f661ac21905c97ce", true, {},
            [](T& t) { return seen(&t.showGraph().getCrossOversButton()); }},
        {"DelayGainShown", "53b133005ca87b7c", true, {}, [](T& t) { return seen(t.showGraph().getDelayGainButton()); }},
        {"ExportSpectrumShown", "fd015f41de9d203b", true, {},
            [](T& t) { return seen(t.showGraph().getExportSpectrumButton()); }},
        {"TargetFolderElsewhere", "3b9f0a6a60c2593e", "Targets", {},
            [](T& t) {
                t.showGraph();
                return GraphPage::getTargetFolder() != getApplicationDirectory(ApplicationDirectory::Projects);
            }},
        // Filter design charts.
        {"GuidedChartsTakeNoZoom", "96fcd0706d2dc829", true, {}, [](T& t) { return !t.dragZooms(); }},
        {"GuidedTargetsTakeNoEdit", "96fcd0706d2dc829", true, {}, [](T& t) { return !t.dragMovesTarget(); }},
        {"SimplifiedDesignChartsTakeNoZoom", "625f436ca94e4770", true, {}, [](T& t) { return !t.dragZooms(); }},
        {"SimplifiedDesignTargetsTakeNoEdit", "625f436ca94e4770", true, {}, [](T& t) { return !t.dragMovesTarget(); }},
        // Locked targets leave the rest of the chart to the mouse.
        {"LockedTargetsTakeNoEdit", "33710c56ca76ac8a", true, {},
            [](T& t) { return !t.dragMovesTarget() && t.dragZooms(); }},
        {"FilterCurveCanBeShown", "85c3c86dcdbab6fb", true, {},
            [](T& t) {
                auto filter = t.frequencyChart().getFilterSeries();
                filter->setState(chart::SHOWN, true);
                return !filter->getPresentation();
            }},
        {"AllCurvesStayOff", "df7dd928c52568f", true, {},
            [](T& t) {
                auto& chartOfTime = *t.showGraph().getStrip()->getActiveChannel()->getImpulseChart();
                auto frequencyAll = t.frequencyChart().getAllBefore();
                auto timeAll = chartOfTime.getAllAfter();
                frequencyAll->setState(chart::SHOWN, true);
                timeAll->setState(chart::SHOWN, true);
                return frequencyAll->getPresentation() && timeAll->getPresentation();
            }},
        // Sound setup page.
        {"FilterRateSelectionShown", "645193028825aec7", true, {},
            [](T& t) { return t.showSoundSetup().getSampleRates() != nullptr; }, false},
        {"DeviceSettingsButtonShown", "fce42da6a0b461da", true, {},
            [](T& t) {
                auto& setup = t.showSoundSetup();
                pumpUntil([&] { return setup.getSettingsButton().isVisible(); }, 1000);
                return setup.getSettingsButton().isShowing();
            },
            false},
        {"UserChosenConfiguration", "868fa757536473e1", false, {},
            [](T& t) { return t.showSoundSetup().getConfigurationList().isEnabled(); }, false},
        {"PreviousConfigurationKept", "21408f47d4897bb9", false, {{"868fa757536473e1", false}},
            [](T& t) {
                auto& setup = t.showSoundSetup();
                return setup.getConfigurationList().getSelectedId() != 1000;
            },
            false},
        {"SystemPageTitle", "a86d4e57a11ecadb", "Speakers", {},
            [](T& t) { return t.show<SoundCardPage>().getTitle() == "Speakers"; }},
        // The page sequence and the footer.
        {"SimplifiedSetupLeavesOutTheMicPage", "ed5bf4821dc33c06", true, {},
            [](T&) { return T::workflow()->getPage<InputsPage>() == nullptr; }},
        {"ExportPageLeftOut", "77b30dfbd11f3eef", false, {},
            [](T&) { return T::workflow()->getPage<ExportPage>() == nullptr; }},
        {"GuidedResetLeavesOnlyTheFirstStep", "96fcd0706d2dc829", true, {},
            [](T& t) {
                T::workflow()->resetSteps();
                return t.main->getProgressWindow().isStepReachable(0)
                    && !t.main->getProgressWindow().isStepReachable(1);
            }},
        {"FeedbackLink", "c2c70cca0d90847c", true, {},
            [](T& t) { return t.main->getFooter().getFeedbackLink() != nullptr; }},
        // Microphone page.
        {"MicrophoneWarningPattern", "7e24783e5a65f158", ".*", {},
            [](T& t) { return t.showInputs().getWarningLabel().isVisible(); }},
        // Output and levels page.
        {"InitialInputLevel", "692b95748dfa6c64", 500, {},
            [](T& t) {
                t.showInputs(); // the microphone is chosen there
                t.showLevels();
                return std::abs(halvo::audio::CaptureManager::getInstance()->getInputLevel() - 5.0f) < 1e-4f;
            }},
        {"OutputVolumeCeiling", "e285c9b34c3ce161", 50, {},
            [](T& t) {
                t.showLevels();
                auto* device = dynamic_cast<VolumeDevice*>(
                    halvo::audio::AudioManager::getInstance()->getCurrentDevice().getDevice());
                return device != nullptr && std::abs(device->volume - 0.5f) < 1e-6f;
            }},
        {"VolumePolled", "d6713ca50683ccac", 10, {}, [](T& t) { return t.showLevels().getVolumePoller() != nullptr; }},
        {"GainValueLabels", "1cf706a79a0aaad6", true, {},
            [](T& t) {
                auto* row = t.showLevels().getChannelTable()->getRow(0);
                for (auto* child : row->getChildren())
                    if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText() == "dB")
                        return label->isShowing();
                return false;
            }},
        // Measurements page.
        {"RoomList", "da9f70c66f43decb", "Chair", {},
            [](T& t) {
                auto& page = t.show<MeasurementsPage>();
                return page.getMeasurementComponent()->getRoomView().getNumRooms() == 1;
            }},
        {"DefaultRoomView", "a08579bf96f9bb18", "Frontal View", {},
            [](T& t) {
                auto& page = t.show<MeasurementsPage>();
                auto widget = page.getMeasurementComponent()->getRoomView().getCurrentWidget();
                return widget != nullptr && widget->getViewMode() == 2;
            }},
        // Export page.
        {"ExportSuccessBox", "73c4cfa51f7b8a17", true, {},
            [](T& t) {
                auto& page = t.show<ExportPage>();
                auto* matrix = page.getExportComponent()->getMatrix();
                EXPECT_NE(matrix, nullptr);
                if (matrix == nullptr)
                    return false;
                matrix->handle(halvo::audio::FilterExportMessage(0, {}, 0));
                auto& boxes = t.shownBoxes();
                const auto before = boxes.size();
                boxes.erase(
                    std::remove_if(boxes.begin(), boxes.end(),
                        [](const auto& box) { return box.message == "Filter export to device was successful"; }),
                    boxes.end());
                return boxes.size() != before;
            }},
    };
    return table;
}

class FeatureEffectTest : public FeaturePagesTest, public ::testing::WithParamInterface<std::tuple<int, bool>> { };

TEST_P(FeatureEffectTest, PageFollowsTheFeature)
{
    const auto& [index, set] = GetParam();
    const auto& effect = effects()[static_cast<std::size_t>(index)];
    for (const auto& [key, value] : effect.with)
        halvo::modeltest::setFeature(key, value);
    if (set)
        halvo::modeltest::setFeature(effect.key, effect.set);
    open(effect.withProject);
    EXPECT_EQ(effect.probe(*this), set) << effect.name << (set ? " set" : " at its default");
    for (const auto& box : shownBoxes())
        ADD_FAILURE() << "unexpected box: " << box.title << ": " << box.message;
}

INSTANTIATE_TEST_SUITE_P(Features, FeatureEffectTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(effects().size())), ::testing::Bool()),
    [](const auto& info) {
        return std::string(effects()[static_cast<std::size_t>(std::get<0>(info.param))].name)
            + (std::get<1>(info.param) ? "_Set" : "_Default");
    });

class GuidedModeTest : public FeaturePagesTest, public ::testing::WithParamInterface<bool> { };

TEST_P(GuidedModeTest, PromotionsAndHintsPageByPage)
{
    const bool guided = GetParam();
    halvo::modeltest::setFeature("96fcd0706d2dc829", guided);
    open();
    auto* triggers = PromotionMouseListenerHandler::getInstance();
    const juce::String levelsHint = "Adjust input gain and output volume until level bars can reach the green area...";
    const juce::String roomHint
        = "To help you locate the highlighted position, use 'Change View' to change the viewpoint of the sofa";

    show<InputsPage>();
    // A custom system: its channel names are typed in, except in the guided mode.
    document->setCustomSystem(true);
    auto& levels = showLevels();
    auto* table = levels.getChannelTable();
    EXPECT_EQ(table->getPromotionTrigger() != nullptr, guided);
    EXPECT_EQ(triggers->getNumMessages(), guided ? 1 : 0);
    EXPECT_EQ(shownTasks(levelsHint), guided ? 1 : 0);
    auto* row = table->getRow(1);
    juce::Label* name = nullptr;
    for (auto* child : row->getChildren())
        if (child->getName() == "ChannelName")
            name = dynamic_cast<juce::Label*>(child);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->isEditableOnSingleClick(), !guided);
    // The pointer on a row, a nested child of the table, asks for the table's promotion.
    window->moveTo(*row, {20, 10});
    drainMessages();

    auto& measurements = show<MeasurementsPage>();
    EXPECT_EQ(shownTasks(levelsHint), 0) << "the levels hint goes with its page";
    auto* content = measurements.getMeasurementComponent();
    auto* hint = dynamic_cast<MouseListenerHandler::MouseListenerMessage*>(content->getRoomHint());
    EXPECT_EQ(MouseListenerHandler::getInstance()->findMessage(roomHint), hint);
    if (guided) {
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->getShowMs(), 10000);
        EXPECT_EQ(hint->getHoverDelayMs(), 1000);
        EXPECT_TRUE(hint->isShowOnce());
        window->moveTo(content->getRoomView(), content->getRoomView().getLocalBounds().getCentre());
        EXPECT_TRUE(hint->isPending());
        ASSERT_TRUE(pumpUntil([&] { return shownTasks(roomHint) == 1; }));
    } else {
        EXPECT_EQ(hint, nullptr);
    }

    auto& graph = showGraph();
    auto* optimizeHint = dynamic_cast<MouseListenerHandler::MouseListenerMessage*>(graph.getOptimizeHint());
    if (guided) {
        ASSERT_NE(optimizeHint, nullptr);
        EXPECT_EQ(optimizeHint->getText(), "Click 'Create filters' to make filters and download them to your AVR-1");
        EXPECT_EQ(optimizeHint->getShowMs(), 10000);
        EXPECT_EQ(optimizeHint->getHoverDelayMs(), 1000);
        EXPECT_FALSE(optimizeHint->isShowOnce());
        window->moveTo(graph.getOptimizeButton(), {10, 10});
        EXPECT_TRUE(optimizeHint->isPending());
    } else {
        EXPECT_EQ(optimizeHint, nullptr);
    }
    show<ExportPage>();

    // The pages' promotions in the order they were entered, the table's between them; the
    // first page asked when the window showed it. Every component the pointer enters on its
    // way into a row asks again: repeats in a row count once.
    const std::vector<juce::String> expected {"SCP01@0", "@0", "OLP01@0", "MEP01@0", "FDP01@0"};
    auto asked = panel.shown;
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, guided ? expected : std::vector<juce::String> {});

    // The pages go, and the table's trigger with them.
    window.reset();
    WorkflowManager::getInstance(true);
    main.reset();
    EXPECT_EQ(triggers->getNumMessages(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Guided, GuidedModeTest, ::testing::Bool(), [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

struct ScreenSize {
    int width, height;
    bool help;
};

class GuidedScreenshotTest : public FeaturePagesTest, public ::testing::WithParamInterface<ScreenSize> { };

/**
 * The guided measurements page once the pointer has rested on the room view: the hint in the
 * header's task bar, written as <pictures>/guided-measurement-page-WxH[-help].png.
 */
TEST_P(GuidedScreenshotTest, RoomHintShowsInTheTaskBarOverTheMeasurementsPage)
{
    const auto size = GetParam();
    halvo::modeltest::setFeature("96fcd0706d2dc829", true);
    open(true, size.width, size.height);
    auto* content = show<MeasurementsPage>().getMeasurementComponent();
    ASSERT_TRUE(halvo::pagetest::showHelpByItsBar(*main, *window, size.help));
    drainMessages();
    const juce::String hint
        = "To help you locate the highlighted position, use 'Change View' to change the viewpoint of the sofa";
    auto& room = content->getRoomView();
    window->moveTo(room, room.getLocalBounds().getCentre());
    ASSERT_TRUE(pumpUntil([&] { return shownTasks(hint) == 1; }));
    auto* bar = main->getTaskBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return bar->getProgressBar().isShowing(); }));
    drainMessages();

    // The hint's bar lies in the header, above the page, and starts its text at its left end.
    const auto header = main->getLocalArea(&main->getHeader(), main->getHeader().getLocalBounds());
    const auto barArea = main->getLocalArea(&bar->getProgressBar(), bar->getProgressBar().getLocalBounds());
    EXPECT_TRUE(header.contains(barArea)) << barArea.toString() << " outside " << header.toString();
    EXPECT_LE(barArea.getBottom(),
        main->getLocalArea(&main->getContentWindow(), main->getContentWindow().getLocalBounds()).getY());
    EXPECT_GE(bar->getProgressBar().getTextX(), 0.0f);
    ASSERT_TRUE(halvo::guitest::writeScreenshot(
        window->paint(), juce::File(halvo::test::pictureFolder().string()), "guided-measurement-page", size.help));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GuidedScreenshotTest,
    ::testing::Values(ScreenSize {1280, 720, true}, ScreenSize {1024, 600, false}),
    [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

} // namespace
