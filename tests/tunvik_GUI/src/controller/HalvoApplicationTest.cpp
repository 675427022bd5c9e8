// Start-up and shutdown of the application object on a running message loop: the log file,
// the settings it reads and writes, the window's place, the build switch and the folder
// failure; one run from start-up through every page to shutdown (the sanitizer build checks
// it for leaks); capture stopped at shutdown. The framework's quit is replaced by a counter
// so that the test loop goes on.

#include "CaptureTestSupport.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"

#include "TestSupport.h"
#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "audio/capture/FloatVectorWriter.h"
#include "controller/HalvoApplication.h"
#include "controller/LibLogMapper.h"
#include "dsptoolbox/primitives/diagnostics.h"
#include "utils/ApplicationFolders.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Settings.h"
#include "view/components/PageContent.h"
#include "view/components/WorkPage.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/FooterWindow.h"
#include "view/windows/MainComponent.h"
#include "view/windows/MainWindow.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

namespace {

class TestApplication : public HalvoApplication {
public:
    void requestQuit() override { ++quits; }
    int quits = 0;
};

SettingsManager::SettingsFile& settings()
{
    return *SettingsManager::Props::getInstance()->getUserSettings();
}

class HalvoApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        for (const char* key : {"LogLevel", "State", "Position"})
            halvo::modeltest::removeSetting(key);
    }
    void TearDown() override { halvo::setMessageBoxService(nullptr); }

    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
};

TEST_F(HalvoApplicationTest, StartUpWritesTheLogHeaderStoresTheLevelAndShutdownSavesTheState)
{
    const auto log = getApplicationDirectory(ApplicationDirectory::Logs).getChildFile("tunvik.log");
    (void)log.deleteFile();
    {
        TestApplication app;
        app.initialise("");
        ASSERT_NE(app.getMainWindow(), nullptr);
        EXPECT_TRUE(app.getMainWindow()->isVisible());
        EXPECT_EQ(settings().getValue("LogLevel"), "ERROR");
        EXPECT_NE(dynamic_cast<HalvoLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
        halvo::guitest::drainMessages();
        app.getMainWindow()->setBounds(40, 50, 1300, 740);
        app.shutdown();
        EXPECT_EQ(app.getMainWindow(), nullptr);
        EXPECT_TRUE(settings().getValue("State").isNotEmpty());
        EXPECT_EQ(app.quits, 0);
    }
    juce::StringArray lines;
    lines.addLines(log.loadFileAsString());
    lines.removeEmptyStrings();
    // One time format for every line; at ERROR only the run's start and end are written.
    const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}; .+\] )";
    ASSERT_EQ(lines.size(), 3) << log.loadFileAsString();
    EXPECT_TRUE(std::regex_match(lines[0].toStdString(), std::regex(stamp + R"(NOTE : Starting up\.\.\.)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1].toStdString(), std::regex(stamp + R"(NOTE : Shutting down\.\.\.)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2].toStdString(), std::regex(stamp + R"(NOTE : Shut down\.)"))) << lines[2];

    // The next start restores the window from "State".
    TestApplication again;
    again.initialise("");
    ASSERT_NE(again.getMainWindow(), nullptr);
    EXPECT_EQ(again.getMainWindow()->getWidth(), 1300);
    EXPECT_EQ(again.getMainWindow()->getHeight(), 740);
    halvo::guitest::drainMessages();
    again.shutdown();

    // At INFO the level's own line is written, in the same format.
    (void)log.deleteFile();
    halvo::modeltest::setSetting("LogLevel", "INFO");
    {
        TestApplication verbose;
        verbose.initialise("");
        halvo::guitest::drainMessages();
        verbose.shutdown();
    }
    EXPECT_TRUE(
        std::regex_search(log.loadFileAsString().toStdString(), std::regex(stamp + R"(INFO : LogLevel = 'INFO')")))
        << log.loadFileAsString();
}

// The toolbox's diagnostic lines (tap counts, model orders, alignment shifts) go to the log
// file at DEBUG, never to the standard output.
TEST_F(HalvoApplicationTest, ToolboxLinesGoToTheLogFileOnly)
{
    const auto log = getApplicationDirectory(ApplicationDirectory::Logs).getChildFile("tunvik.log");
    (void)log.deleteFile();
    halvo::modeltest::setSetting("LogLevel", "DEBUG");
    {
        TestApplication app;
        app.initialise("");
        halvo::guitest::drainMessages();
        testing::internal::CaptureStdout();
        halvotoolbox::diagnostic("Shift after getBestLagCorrelation : 3");
        std::thread([] { halvotoolbox::diagnostic("\tRead 2 FIR taps.\n"); }).join(); // the DSP pool's threads too
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        app.shutdown();
    }
    const auto text = log.loadFileAsString();
    EXPECT_TRUE(text.contains("DEBUG: Shift after getBestLagCorrelation : 3")) << text;
    EXPECT_TRUE(text.contains("DEBUG: \tRead 2 FIR taps.")) << text;
}

TEST_F(HalvoApplicationTest, LegacyPositionIsUsedOnceAndRemovedAtShutdown)
{
    halvo::modeltest::setSetting("Position", "-5,30;1290\t730");
    TestApplication app;
    app.initialise("");
    ASSERT_NE(app.getMainWindow(), nullptr);
    EXPECT_EQ(app.getMainWindow()->getX(), 0);
    EXPECT_EQ(app.getMainWindow()->getWidth(), 1290);
    halvo::guitest::drainMessages();
    app.shutdown();
    EXPECT_FALSE(settings().containsKey("Position"));
    EXPECT_TRUE(settings().containsKey("State"));
}

TEST_F(HalvoApplicationTest, BuildSwitchShowsNameVersionAndBuildAndQuits)
{
    for (const char* commandLine : {"/build", "--build", "-x --build"}) {
        boxes->shown.clear();
        TestApplication app;
        app.initialise(commandLine);
        EXPECT_EQ(app.quits, 1) << commandLine;
        EXPECT_EQ(app.getMainWindow(), nullptr);
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].title, "Build QVMR_Vesko");
        EXPECT_EQ(boxes->shown[0].message, "Name: Tunvik for Vesko\nVersion: 1.2.31 (Build 8768)\n");
        app.shutdown(); // start-up never ran: nothing to shut down
    }
}

// A native fault on the message thread while the application object lives.
__attribute__((noinline, no_sanitize("address", "undefined"))) int faultingCall()
{
    volatile int* volatile target = nullptr;
    *target = 1;
    return 0;
}

TEST_F(HalvoApplicationTest, NativeFaultsOnTheMessageThreadBecomeExceptionsWhileTheApplicationLives)
{
    const auto before = halvo::platform::getThreadFaultTranslator();
    {
        TestApplication app;
        EXPECT_EQ(halvo::platform::getThreadFaultTranslator(), &translateSeException);
        try {
            callGuarded(&faultingCall);
            ADD_FAILURE() << "no exception";
        } catch (const NativeException& e) {
            EXPECT_EQ(e.getCode(), 0xC0000005u);
        }
    }
    EXPECT_EQ(halvo::platform::getThreadFaultTranslator(), before) << "the previous translator is back";
}

TEST_F(HalvoApplicationTest, AnApplicationFolderThatCannotBeCreatedIsReportedAndQuits)
{
    halvo::test::TempDir dir;
    const auto blocker = juce::File(dir.path().string()).getChildFile("not-a-folder");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    halvo::test::ScopedEnv data("XDG_DATA_HOME", blocker.getFullPathName().toStdString());
    TestApplication app;
    app.initialise("");
    EXPECT_EQ(app.quits, 1);
    EXPECT_EQ(app.getMainWindow(), nullptr);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].message,
        "Error creating folder, make sure your user has write permission for folder\n" + blocker.getFullPathName());
    app.shutdown();
}

// The whole life of the program in one process: the sanitizer build's leak check runs when
// this process ends, over start-up, the page walk and shutdown.
TEST_F(HalvoApplicationTest, StartUpWalksEveryPageAndShutsDownCleanly)
{
    TestApplication app;
    app.initialise("");
    ASSERT_NE(app.getMainWindow(), nullptr);
    auto* main = dynamic_cast<MainComponent*>(app.getMainWindow()->getContentComponent());
    ASSERT_NE(main, nullptr);
    auto* workflow = WorkflowManager::getInstance();
    const auto shown = [main] { return main->getContentWindow().getChildComponent(0); };
    auto frame = [workflow](int index) -> PageContent& { return *workflow->getPageAt(index)->getContent(); };
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return shown() == &frame(0); }));
    // The sound setup page scans the devices when it is made; the project buttons come on when the scan has ended.
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return main->getProgressWindow().getLoadButton().isEnabled(); }));

    workflow->setPageStepVisible<ExportPage>(true);
    workflow->enableStepsUpTo(workflow->getNumPages() - 1);
    for (int i = 0; i + 1 < workflow->getNumPages(); ++i) {
        halvo::guitest::clickOnDisplay(frame(i).getProceedButton());
        ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return shown() == &frame(i + 1); })) << i;
    }
    // The window's close button asks the application to quit; the framework then shuts it down.
    app.getMainWindow()->closeButtonPressed();
    EXPECT_EQ(app.quits, 1);
    halvo::guitest::drainMessages();
    app.shutdown();
    EXPECT_EQ(app.getMainWindow(), nullptr);
    EXPECT_TRUE(settings().getValue("State").isNotEmpty());
}

TEST_F(HalvoApplicationTest, ShutdownStopsTheRecordingAndClosesTheCaptureInput)
{
    using namespace halvo::audiotest;
    FreshCaptureManager capture;
    auto type = std::make_unique<FakeInputType>(std::vector<FakeInputType::Input> {{"Fake mic", 1, {48000.0}, {}}});
    auto* fakeType = type.get();
    capture->replaceDeviceType(std::move(type));
    capture->scanInputDevices();

    TestApplication app;
    app.initialise("");
    ASSERT_NE(app.getMainWindow(), nullptr);
    auto* main = dynamic_cast<MainComponent*>(app.getMainWindow()->getContentComponent());
    ASSERT_NE(main, nullptr);
    // The sound setup page scans the devices when it is made; the project buttons come on when the scan has ended.
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
    halvo::guitest::drainMessages(); // the selection the scan made is announced asynchronously
    ASSERT_TRUE(capture->openInputDevice(0, 48000.0, 1));
    fakeType->lastCreated->startAudioThread(64);
    WriterTrace trace;
    ASSERT_TRUE(
        capture->startCapture(new TracedWriter(CaptureData::Ptr(new CaptureData(1 << 20)), 48000, trace), -1, 0));
    ASSERT_TRUE(waitFor([&] { return capture->isCapturing(); }));

    // The feedback report names the input in the form the project stores.
    juce::String model;
    EXPECT_TRUE(
        FooterWindow::gatherTechnicalText(model).contains("\nSelected Input Device: Fake mic\nOperatingSystem: "));

    halvo::guitest::drainMessages();
    app.shutdown();
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_FALSE(capture->hasInputDevice());
    // The block thread took the stop: the writer goes on the capture thread, not at the manager's end.
    ASSERT_TRUE(waitFor([&] { return trace.deleted.load(); }));
    EXPECT_EQ(trace.deletingThread, "CaptureThread");
}

TEST_F(HalvoApplicationTest, QuitDuringAScanThatHangsIsRefusedOnceThenLeaves)
{
    // A plug-in that does not return holds the scan; the user is told once, then may leave.
    halvo::modeltest::setSetting("Soundcards", false);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside {false};
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->setProcessorPluginCreators(
        [&](auto) {
            inside = true;
            released.wait();
            return std::unique_ptr<halvo::audio::PluginHolder>();
        },
        {});
    std::thread scan([audio] { audio->rescanDevices(nullptr, false); });
    ASSERT_TRUE(halvo::audiotest::waitFor([&] { return inside.load(); }));

    TestApplication app;
    app.systemRequestedQuit();
    EXPECT_EQ(app.quits, 0);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].message, "Devices scanning in progress, please wait until completed");
    app.systemRequestedQuit();
    EXPECT_EQ(app.quits, 1);
    EXPECT_EQ(boxes->shown.size(), 1u);

    release.set_value();
    scan.join();
    audio->setProcessorPluginCreators({}, {});
    halvo::modeltest::removeSetting("Soundcards");
}

TEST(PositionSetting, TokensSeparatorsAndBadNumbers)
{
    const struct {
        const char* text;
        juce::Rectangle<int> expected;
    } cases[] = {
        {"10,20,800,600", {10, 20, 800, 600}},
        {"  1;2 3\t4", {1, 2, 3, 4}},
        {"1,,3,4", {1, 0, 3, 4}}, // two separators give an empty token
        {"-7,x,+9,12abc,99", {-7, 0, 9, 12}},
        {"", {0, 0, 0, 0}},
        {"5", {5, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePositionSetting(c.text), c.expected) << c.text;
}

TEST(LibLogMapperLevels, FrontEndLevelsMapToTheRootLoggerLevels)
{
    const struct {
        int level;
        std::optional<log4cplus::LogLevel> expected;
    } cases[]
        = {{0, 0}, {1, 10000}, {2, 20000}, {3, 30000}, {4, 40000}, {5, 50000}, {6, std::nullopt}, {-1, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(LibLogMapper::mapLevel(c.level), c.expected) << c.level;
}

} // namespace
