// A new user's first minutes, through the running window: loads that fail must leave the
// navigation as it was and say in plain words what went wrong, and every step shows its own
// help. Clicks are synthesised at the window's peer; boxes and file choosers are answered by
// the scripted message-box service.

#include "FakeDevices.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"

#include "TestSupport.h"
#include "audio/AudioManager.h"
#include "controller/HalvoApplication.h"
#include "model/HalvoDocument.h"
#include "utils/ApplicationFolders.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/PageContent.h"
#include "view/components/WorkPage.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/InfoWindow.h"
#include "view/windows/MainComponent.h"
#include "view/windows/MainWindow.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

class TestApplication : public HalvoApplication {
public:
    void requestQuit() override { ++quits; }
    int quits = 0;
};

/** Which Proceed and Back buttons of the page frames can be clicked, and which steps can be chosen. */
struct Navigation {
    std::vector<bool> proceed, back, steps;
    bool loadButton = false;
    bool operator==(const Navigation&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Navigation& n)
{
    auto row = [&out](const char* name, const std::vector<bool>& flags) {
        out << name << " ";
        for (bool f : flags)
            out << (f ? '1' : '0');
        out << "; ";
    };
    row("proceed", n.proceed);
    row("back", n.back);
    row("steps", n.steps);
    return out << "load " << n.loadButton;
}

class FirstRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        for (const char* key : {"LogLevel", "State", "Position", "OpenLast", "LastOpenedProject"})
            halvo::modeltest::removeSetting(key);
        // One fake processor for the sound setup page's first scan: with a device listed the
        // first step can be left by Proceed, as on a computer with its sound system connected.
        halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators(
            [](std::shared_ptr<SettingsManager::SettingsFile>) {
                halvo::fakes::FakeDeviceSpec spec; // with filter slots: every step, export included
                spec.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kFilterSlots;
                return std::make_unique<halvo::audio::PluginHolder>(
                    new halvo::fakes::FakePlugin("Fake", {spec}), false, 5u);
            },
            {});
        app.initialise("");
        ASSERT_NE(app.getMainWindow(), nullptr);
        main = dynamic_cast<MainComponent*>(app.getMainWindow()->getContentComponent());
        ASSERT_NE(main, nullptr);
        workflow = WorkflowManager::getInstance();
        ASSERT_TRUE(halvo::guitest::pumpUntil([this] { return shown() == frame(0); }));
        // The sound setup page scans the devices when it is made; the project buttons come on when the scan has ended.
        ASSERT_TRUE(
            halvo::guitest::pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
    }
    void TearDown() override
    {
        halvo::guitest::drainMessages();
        app.shutdown();
        halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators({}, {});
        halvo::audio::AudioManager::getInstance(true);
        halvo::setMessageBoxService(nullptr);
    }

    juce::Component* shown() { return main->getContentWindow().getChildComponent(0); }
    PageContent* frame(int index) { return workflow->getPageAt(index)->getContent(); }

    Navigation navigation()
    {
        Navigation n;
        for (int i = 0; i < workflow->getNumPages(); ++i) {
            n.proceed.push_back(frame(i)->getProceedButton().isEnabled());
            n.back.push_back(frame(i)->getBackButton().isEnabled());
            n.steps.push_back(main->getProgressWindow().isStepSelectable(i));
        }
        n.loadButton = main->getProgressWindow().getLoadButton().isEnabled();
        return n;
    }

    /** Loads file through the Load button and waits for the box that reports it; returns that box's text. */
    juce::String loadAndWaitForBox(const juce::File& file)
    {
        boxes->shown.clear();
        boxes->files.push_back(file);
        halvo::guitest::clickOnDisplay(main->getProgressWindow().getLoadButton());
        const bool reported = halvo::guitest::pumpUntil([this] {
            for (const auto& box : boxes->shown)
                if (box.kind == "message")
                    return true;
            return false;
        });
        if (!reported)
            return "(no box)";
        // The buttons come back once the job has ended.
        halvo::guitest::pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); });
        halvo::guitest::drainMessages();
        for (const auto& box : boxes->shown)
            if (box.kind == "message")
                return box.title + "|" + box.message;
        return {};
    }

    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    TestApplication app;
    MainComponent* main = nullptr;
    WorkflowManager* workflow = nullptr;
};

TEST_F(FirstRunTest, FailedLoadsSayWhatFailedAndLeaveTheNavigationAsItWas)
{
    halvo::test::TempDir dir;
    const juce::File folder(dir.path().string());
    const auto random = folder.getChildFile("random.hprj");
    std::mt19937 generator(7);
    juce::MemoryBlock bytes(4096);
    for (std::size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = static_cast<char>(generator());
    ASSERT_TRUE(random.replaceWithData(bytes.getData(), bytes.getSize()));
    const auto empty = folder.getChildFile("empty.hprj");
    ASSERT_TRUE(empty.create());

    // A sound project whose devices this computer does not have; the playback name has no model part.
    const auto unknown = folder.getChildFile("elsewhere.hprj");
    {
        halvo::HalvoDocument document;
        document.setNumChannels(2);
        document.setPlaybackSampleRate(48000);
        document.setCaptureSampleRate(48000);
        document.setPlaybackDeviceName("Studio Monitor Rack");
        document.setRecordDeviceName("Measuring mic 7");
        for (std::uint32_t i = 0; i < 2; ++i)
            document.setChannelInfo(i, i, "Ch " + juce::String(i + 1));
        ASSERT_TRUE(document.saveWithProgress(unknown, nullptr).wasOk());
    }

    const auto before = navigation();
    ASSERT_TRUE(before.proceed[0]) << before;

    const juce::String damaged = "The file is not a project file or it is damaged.";
    EXPECT_EQ(loadAndWaitForBox(random),
        "Load project|The project 'random.hprj' could not be loaded.\n" + damaged + "\n\n" + random.getFullPathName());
    EXPECT_EQ(navigation(), before);
    EXPECT_EQ(loadAndWaitForBox(empty),
        "Load project|The project 'empty.hprj' could not be loaded.\n" + damaged + "\n\n" + empty.getFullPathName());
    EXPECT_EQ(navigation(), before);
    const auto devices = loadAndWaitForBox(unknown);
    EXPECT_TRUE(devices.startsWith(
        "Load project|The project '" + unknown.getFileName() + "' was not loaded; the current project stays open:\n"))
        << devices;
    EXPECT_TRUE(devices.contains("- Playback device 'Studio Monitor Rack' currently not available")) << devices;
    EXPECT_EQ(navigation(), before);

    // A cancelled choice changes nothing either.
    halvo::guitest::clickOnDisplay(main->getProgressWindow().getLoadButton());
    halvo::guitest::drainMessages();
    EXPECT_EQ(navigation(), before);

    // The technical cause of each failure is in the log.
    const auto log = getApplicationDirectory(ApplicationDirectory::Logs).getChildFile("tunvik.log").loadFileAsString();
    EXPECT_TRUE(log.contains("Load project '" + random.getFullPathName() + "' failed: ")) << log;
    EXPECT_TRUE(log.contains("Load project '" + empty.getFullPathName() + "' failed: ")) << log;
}

TEST_F(FirstRunTest, EveryStepShowsItsOwnHelpOnTheScreen)
{
    auto& help = main->getContentAndHelp().getHelpView();
    auto heading = [&help] { return help.getShownText().upToFirstOccurrenceOf("\n", false, false); };
    // What the display shows of the help's heading is what the help view paints now: two help
    // pages of the same height once left the old page's text on the screen.
    const juce::Rectangle<int> headingArea(0, 0, help.getWidth(), 40);
    auto helpOnScreen = [&] {
        return heading() == workflow->getPageAt(workflow->getActivePageIndex())->getTitle()
            && halvo::guitest::displayShows(help, headingArea);
    };
    auto expectHelpOf = [&](int step) {
        EXPECT_TRUE(halvo::guitest::pumpUntil(helpOnScreen, 5000))
            << workflow->getPageAt(step)->getTitle() << ": the help shows '" << heading() << "'";
    };

    workflow->setPageStepVisible<ExportPage>(true);
    workflow->enableStepsUpTo(workflow->getNumPages() - 1);
    const int last = workflow->getNumPages() - 1;
    for (int i = 0; i < last; ++i) {
        expectHelpOf(i);
        halvo::guitest::clickOnDisplay(frame(i)->getProceedButton());
        ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return shown() == frame(i + 1); })) << i;
    }
    for (int i = last; i > 0; --i) {
        expectHelpOf(i);
        halvo::guitest::clickOnDisplay(frame(i)->getBackButton());
        ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return shown() == frame(i - 1); })) << i;
    }
    expectHelpOf(0);
}

/** Children of this process that have ended but were never collected. */
int zombieChildren()
{
    int count = 0;
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false)) {
        juce::StringArray pids;
        pids.addTokens(task.getChildFile("children").loadFileAsString(), " \n", "");
        pids.removeEmptyStrings();
        for (const auto& pid : pids) {
            const auto stat = juce::File("/proc/" + pid + "/stat").loadFileAsString();
            if (stat.fromLastOccurrenceOf(")", false, false).trimStart().startsWithChar('Z'))
                ++count;
        }
    }
    return count;
}

TEST_F(FirstRunTest, OpenInBrowserWithoutABrowserSaysWhereThePageIsAndLeavesNoChildBehind)
{
    auto& help = main->getContentAndHelp().getHelpView();
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return help.getShownFile().existsAsFile(); }));
    ASSERT_TRUE(help.getOpenInBrowserButton().isEnabled());
    const int zombiesBefore = zombieChildren();

    struct Case {
        const char* command;
        bool box;
    };
    for (const auto& c : {Case {"false", true}, Case {"/nonexistent/xdg-open", true}, Case {"true", false}}) {
        boxes->shown.clear();
        help.setBrowserCommand(c.command);
        halvo::guitest::clickOnDisplay(help.getOpenInBrowserButton());
        if (c.box) {
            ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return !boxes->shown.empty(); })) << c.command;
            EXPECT_EQ(boxes->shown[0].title, "Open in browser");
            EXPECT_TRUE(boxes->shown[0].message.endsWith("\n" + help.getShownFile().getFullPathName()))
                << boxes->shown[0].message;
        }
        // The opener ends and is collected; a second click may start another one.
        EXPECT_TRUE(halvo::guitest::pumpUntil([&] { return zombieChildren() == zombiesBefore; }, 5000)) << c.command;
    }
    halvo::guitest::drainMessages();
    EXPECT_TRUE(boxes->shown.empty()) << boxes->shown[0].message;
}

} // namespace

namespace {

TEST(LoadFailureText, NamesTheFileAndWhatFailedInPlainWords)
{
    halvo::test::TempDir dir;
    const juce::File folder(dir.path().string());
    const auto damaged = folder.getChildFile("old.hprj");
    ASSERT_TRUE(damaged.replaceWithText("not a project"));
    const auto missing = folder.getChildFile("gone.hprj");
    const struct {
        juce::File file;
        const char* reason;
    } cases[] = {{damaged, "The file is not a project file or it is damaged."}, {missing, "The file does not exist."}};
    for (const auto& c : cases)
        EXPECT_EQ(ProgressWindow::loadFailureText(c.file),
            "The project '" + c.file.getFileName() + "' could not be loaded.\n" + c.reason + "\n\n"
                + c.file.getFullPathName());
}

} // namespace
