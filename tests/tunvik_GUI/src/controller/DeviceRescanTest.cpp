// The device list through rescans, in the program's own window: the TCP processor emulator
// (tools/halvoio_processor) on loopback, named in "halvoio.settings" and reached by the
// program's network plug-in, beside a fake processor whose scan the test can hold. While a
// rescan runs the old entries stay on show and cannot be chosen; the chosen processor is
// chosen again; one whose connection closes is announced at once with a Rescan button; one
// that answers again is listed after Rescan with its slots on the export page; one that does
// not leaves nothing chosen and is named.

#include "FakeDevices.h"
#include "GuiTestSupport.h"
#include "IpcTestSupport.h"
#include "ModelTestSupport.h"

#include "TestSupport.h"
#include "audio/AudioManager.h"
#include "controller/HalvoApplication.h"
#include "controller/ProcessorPlugins.h"
#include "model/HalvoFileManager.h"
#include "model/StringFormatter.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/MessageBoxes.h"
#include "view/pages/ExportMatrix.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/DeviceNoticeBar.h"
#include "view/windows/DeviceNotices.h"
#include "view/windows/MainComponent.h"
#include "view/windows/MainWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using halvo::guitest::pumpUntil;

/** Holds the scans that pass it while it is closed (bounded: 30 s). */
class ScanGate {
public:
    // Only the flag changes: a scan that is already past the wait runs on, and the next one to
    // call pass() blocks. No waiter needs waking, because they wait for the flag to become true.
    void close()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        opened = false;
    }
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            opened = true;
        }
        // Notified after the lock is released, so that a woken scan can take the mutex straight
        // away.
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Counted under the same lock that the wait gives up. With the gate open the wait returns
        // without releasing the mutex, so holding() never sees a scan that is merely passing
        // through.
        ++held;
        // The result is ignored on purpose: after 30 s the scan goes on even though the gate is
        // still closed, so a test that never opens it cannot block the scan forever.
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return opened; });
        --held;
    }
    // True once a scan is blocked in pass(). It can stay true for a moment after open(), until the
    // woken scan has the mutex again and counts itself out.
    bool holding()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return held > 0;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = true;
    int held = 0;
};

/** A fake processor whose scans pass the gate first. */
class GatedPlugin : public halvo::fakes::FakePlugin {
public:
    // The gate is shared between the fixture and the plug-ins made from it, so it lives as long as
    // the last of them, whichever goes first.
    GatedPlugin(std::shared_ptr<ScanGate> g, std::vector<halvo::fakes::FakeDeviceSpec> specs)
        : FakePlugin("Fake", std::move(specs)), gate(std::move(g))
    {
    }
    bool scanForDevices() override
    {
        // The wait comes before the fake's own scan and the gate's mutex is free again by the time
        // that runs, so open(), close() and holding() never wait for a scan.
        gate->pass();
        return FakePlugin::scanForDevices();
    }

private:
    std::shared_ptr<ScanGate> gate;
};

/** A processor of two outputs whose second slot holds a set "Evening". */
const char* const scenario = R"({
"protocolInfo": "versionInfo: 8 messageLimit: 0",
"unit": "manufacturer: 'VESKO' name: 'TX-9' serialNumber: 'SN-9' capabilities: 15 maxChannelAttenuation_dB: 20 devices { name: 'Den' configurations { sampleRates: 48000 channels: 2 } filterSlots { isOccupied: false } filterSlots { name: 'Evening' isOccupied: true } outputChannels { name: 'Left' type: Type_kLarge channelIndex: 0 } outputChannels { name: 'Right' type: Type_kLarge channelIndex: 1 } }",
"topologyInfo": "topologies { name: 'FIR' sampleRate: 48000 information: 'NbrOfFIRTaps=1024' }",
"stimulusInfo": "stimulusLatencyMilliseconds: 20 stimulusInformation { stimulus: Stimulus_kSineLogSweep sampleRate: 48000 information: 'fStart=20;fStop=20000;length=4800' }",
"volume": "deviceIndex: 0 volume: 0.5",
"filteringState": "deviceIndex: 0 isFiltering: true",
"activeFilterSlot": "deviceIndex: 0 slotIndex: 1"
})";

/** The emulator as a child process on loopback: on a free port, or on the port of an earlier one. */
class Emulator {
public:
    Emulator(const halvo::test::TempDir& dir, int port = 0)
    {
        halvo::test::writeFile(dir / "scenario.json", scenario);
        process = std::make_unique<halvo::ipc::test::PeerProcess>(std::vector<std::string> {HALVOIO_PYTHON,
            HALVOIO_EMULATOR, "--proto", HALVOIO_PROTO_DIR "/halvoio.proto", "--scenario",
            (dir / "scenario.json").string(), "--port", std::to_string(port), "--max-seconds", "240"});
        // With port 0 the real port is known only once the process runs. It is copied into a plain
        // member, so it can still be read after quit() has dropped the process.
        tcpPort = process->tcpPort();
    }
    /** Runs a command and waits for its "done". */
    void command(const std::string& line)
    {
        process->send(line);
        // The reply is matched on the first word alone: "close" has no space, so the whole word is
        // kept and "done close" is awaited, while "abc 1" would await "done abc". A failed
        // assertion ends this method but not the test that called it.
        ASSERT_TRUE(process->waitFor("done " + line.substr(0, line.find(' ')), 10000).has_value()) << line;
    }
    /** Ends the emulator and waits until its port takes no connection any more. */
    void quit()
    {
        process->send("quit");
        // From here on command(), quit() and sawLine() must not be called on this object, as they
        // use the process. A new Emulator takes its place when the processor is to come back.
        process.reset();
    }
    bool sawLine(const std::string& prefix, int timeoutMs) { return process->waitFor(prefix, timeoutMs).has_value(); }

    int tcpPort = 0;

private:
    std::unique_ptr<halvo::ipc::test::PeerProcess> process;
};

class TestApplication : public HalvoApplication {
public:
    // Does nothing, so that a quit request from the program cannot end the test process, which
    // runs further tests.
    void requestQuit() override { }
};

// Runs the whole program against two processors, the gated fake and the emulator. SetUp() returns
// after the first scan has ended, so a test starts with a filled list and an enabled page.
class DeviceRescanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In place before the program starts, so that any box it raises is recorded in "shown" and
        // no modal window stops the message loop.
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        // Whatever an earlier run stored under these keys would otherwise carry over into this
        // one.
        for (const char* key : {"State", "Position", "OpenLast", "LastOpenedProject", "LastSelectedOutput"})
            halvo::modeltest::removeSetting(key);
        halvo::modeltest::setSetting("Soundcards", false);
        emulator = std::make_unique<Emulator>(dir);
        ASSERT_GT(emulator->tcpPort, 0);
        auto* audio = halvo::audio::AudioManager::getInstance();
        auto shared = audio->getSharedSettings();
        shared->setValue("EnableIPOverride", 1);
        shared->setValue("Device", "TCP:127.0.0.1:" + juce::String(emulator->tcpPort));
        shared->setValue("HalvoIOVersion", 1);
        halvo::fakes::FakeDeviceSpec amp;
        amp.description = "Brontel|Amp|";
        amp.outputs = 2;
        // Set before initialise(), whose first scan is to use these plug-ins. The tests count on
        // the fake's Amp at index 0 and the emulator's TX-9 at index 1. The gate is copied into
        // the lambda, which therefore does not depend on the fixture object.
        audio->setProcessorPluginCreators(
            [gate = gate, amp](std::shared_ptr<SettingsManager::SettingsFile>) {
                return std::make_unique<halvo::audio::PluginHolder>(new GatedPlugin(gate, {amp}), false, 5u);
            },
            makeNetworkPluginHolder);
        app.initialise("");
        ASSERT_NE(app.getMainWindow(), nullptr);
        // Zero by default, which leaves the window as the program made it. A derived fixture sets
        // the size in its constructor, which runs before SetUp().
        if (windowSize.x > 0) {
            // Before the first page is shown: the page area follows the window from there.
            auto* window = app.getMainWindow();
            window->setFullScreen(false);
            // The limits are widened first so that neither test size, 1280x720 or 1024x600, is
            // held back by the window's own limits.
            window->setResizeLimits(400, 300, 4000, 4000);
            window->setBounds(0, 0, windowSize.x, windowSize.y);
        }
        main = dynamic_cast<MainComponent*>(app.getMainWindow()->getContentComponent());
        ASSERT_NE(main, nullptr);
        auto* workflow = WorkflowManager::getInstance();
        // The page's component is not there at once after the start, so the message loop runs
        // until it exists.
        ASSERT_TRUE(
            pumpUntil([&] { return dynamic_cast<SoundCardPage*>(workflow->getPageAt(0))->getSetupComponent(); }));
        page = dynamic_cast<SoundSetupComponent*>(
            dynamic_cast<SoundCardPage*>(workflow->getPageAt(0))->getSetupComponent());
        ASSERT_NE(page, nullptr);
        // The page is disabled while a scan runs, so its being enabled marks the end of the scan.
        // clickAndWaitForTheScan() relies on the same sign.
        ASSERT_TRUE(pumpUntil([&] { return page->isEnabled(); }, 30000)) << "the first scan did not end";
        halvo::guitest::drainMessages();
    }
    // GoogleTest calls this even when SetUp() or the test stopped at a failed assertion, so it
    // does not touch main or page, which may still be null.
    void TearDown() override
    {
        // A test that failed while the gate was closed leaves a scan waiting there. Opening it
        // first lets that scan end before the shutdown, without using up the 30 s.
        gate->open();
        halvo::guitest::drainMessages();
        app.shutdown();
        auto* audio = halvo::audio::AudioManager::getInstance();
        // The test's creators and address override are taken out after the shutdown, so that later
        // tests in this process do not start with them.
        audio->setProcessorPluginCreators({}, {});
        audio->getSharedSettings()->removeValue("EnableIPOverride");
        halvo::audio::AudioManager::getInstance(true);
        halvo::setMessageBoxService(nullptr);
        resetMessageBoxShutdown(); // the shutdown refuses boxes from here on; later tests of this process show some
        for (const char* key : {"Soundcards", "LastSelectedOutput"})
            halvo::modeltest::removeSetting(key);
    }

    /** A rescan as the user asks for it, and its end (bounded). */
    void clickAndWaitForTheScan(juce::Component& button)
    {
        halvo::guitest::clickOnDisplay(button);
        // Waiting for the disabled page first matters: right after the click it may still be
        // enabled, and the second wait would then succeed before the rescan had begun.
        ASSERT_TRUE(pumpUntil([&] { return !page->isEnabled(); }, 5000)) << "no rescan started";
        ASSERT_TRUE(pumpUntil([&] { return page->isEnabled(); }, 30000)) << "the rescan did not end";
        halvo::guitest::drainMessages();
        // The second pass gives a turn to messages that were posted while the first one was being
        // handled.
        halvo::guitest::drainMessages();
    }

    /** The device list as the page shows it: each item's text and whether it can be chosen, then the selection. */
    std::vector<std::string> shownList()
    {
        std::vector<std::string> shown;
        auto& list = page->getDeviceList();
        // The combo box asks for the enabled state by item id but for the text by index, hence the
        // conversion. A list whose second entry is greyed and selected gives "Amp", "x TX-9
        // 'Den'", "selected 1"; with nothing selected the last line is "selected -1".
        for (int i = 0; i < list.getNumItems(); ++i)
            shown.push_back((list.isItemEnabled(list.getItemId(i)) ? "" : "x ") + list.getItemText(i).toStdString());
        shown.push_back("selected " + std::to_string(list.getSelectedItemIndex()));
        return shown;
    }

    // Gives an empty string when no device is chosen. An entry that is being rescanned or has lost
    // its connection still gives its name.
    std::string current()
    {
        return halvo::audio::AudioManager::getInstance()->getCurrentDevice().getDisplayName().toStdString();
    }
    // Several notices come as one text with a line break between them, as the step with two
    // notices expects.
    std::string notice() { return DeviceNotices::getInstance()->getText().toStdString(); }
    std::string at() { return "127.0.0.1:" + std::to_string(emulator->tcpPort); }

    juce::Point<int> windowSize; // none: the program's own size
    halvo::test::TempDir dir;
    std::shared_ptr<ScanGate> gate = std::make_shared<ScanGate>();
    // Declared after dir and before app, so on destruction the program goes first, then the
    // emulator, and last the folder with its scenario file.
    std::unique_ptr<Emulator> emulator;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    TestApplication app;
    // This and page point into the program's window, which owns them: they are set in SetUp() and
    // must not be used after app.shutdown().
    MainComponent* main = nullptr;
    SoundSetupComponent* page = nullptr;
};

// The steps form one story: each starts from the state the one before left behind, so they cannot
// be reordered or run singly. After each, the list, the current device, the notice and the
// window's layout are all compared.
TEST_F(DeviceRescanTest, TheListThroughRescansAndAProcessorThatGoesAndComesBack)
{
    auto* audio = halvo::audio::AudioManager::getInstance();
    auto& bar = main->getNoticeBar();
    const std::string lost
        = "TX-9 'Den' stopped answering. Check that it is switched on and connected, then press Rescan.";
    const std::string notFound = "TX-9 'Den' was not found again. Check that it is switched on and connected, then "
                                 "press Rescan, or choose another device.";
    // Built once, with the port of the first emulator. It stays right to the end because the
    // emulator that comes back is required to have the same port.
    const std::string nothingThere = "Nothing answered at " + at()
        + ", the processor address set in halvoio.settings. Check the address and that the processor is switched on "
          "and connected, then press Rescan.";

    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> list; // items ("x " for one that cannot be chosen), then the selection
        std::string current; // the audio manager's current device; empty for none
        std::string notice; // the window's notices
        int withinMs = 0; // above 0: the notice comes within this many milliseconds of act
    };
    // The selection in the first step is sent synchronously, so the page has handled it before act
    // returns and the comparison can follow directly.
    const std::vector<Step> steps {
        {"the user chooses the processor",
            [&] { page->getDeviceList().setSelectedItemIndex(1, juce::sendNotificationSync); },
            {"Amp", "TX-9 'Den'", "selected 1"}, "TX-9 'Den'", ""},
        {"a rescan held in the middle: the old entries on show, none to be chosen, connections let go of",
            [&] {
                // Closed before the click, so that the new scan is certain to run into it. Once
                // holding() is true the rescan stays in the middle while the placeholders are
                // examined.
                gate->close();
                halvo::guitest::clickOnDisplay(page->getRescanButton());
                ASSERT_TRUE(pumpUntil([&] { return gate->holding(); }, 10000));
                // The fake's scan is still held here, so this line from the emulator shows that
                // the connection was let go of during the rescan and not at its end.
                EXPECT_TRUE(emulator->sawLine("closed", 5000)) << "the old connection stays open through the scan";
                ASSERT_EQ(audio->getNumDevices(), 2);
                EXPECT_TRUE(audio->getDevice(1).isBeingRescanned());
                EXPECT_EQ(audio->getDevice(1).getDisplayName(), "TX-9 'Den'");
                // The placeholder keeps the name for display but is empty as a device, so nothing
                // can be done with it until the scan has replaced it.
                EXPECT_TRUE(audio->getDevice(1).isEmpty());
            },
            {"x Amp (rescanning...)", "x TX-9 'Den' (rescanning...)", "selected 1"}, "TX-9 'Den'", ""},
        {"the rescan ends: the processor is chosen again",
            [&] {
                // The rescan has been under way since the step before, so waiting for the enabled
                // page is enough here.
                gate->open();
                ASSERT_TRUE(pumpUntil([&] { return page->isEnabled(); }, 30000));
                halvo::guitest::drainMessages();
            },
            {"Amp", "TX-9 'Den'", "selected 1"}, "TX-9 'Den'", ""},
        {"its connection closes: told at once", [&] { emulator->command("close"); },
            {"Amp", "x TX-9 'Den' (not connected)", "selected 1"}, "TX-9 'Den'", lost, 2000},
        {"it answers again: Rescan in the notice finds it", [&] { clickAndWaitForTheScan(bar.getRescanButton()); },
            {"Amp", "TX-9 'Den'", "selected 1"}, "TX-9 'Den'", ""},
        {"the processor goes away for good: told at once", [&] { emulator->quit(); },
            {"Amp", "x TX-9 'Den' (not connected)", "selected 1"}, "TX-9 'Den'", lost, 2000},
        {"Rescan without it: nothing chosen in its place, and it is named",
            [&] { clickAndWaitForTheScan(bar.getRescanButton()); }, {"Amp", "selected -1"}, "",
            notFound + "\n" + nothingThere},
        {"it is back: Rescan lists it and chooses it again",
            [&] {
                // Read before the old object is replaced. The new emulator is constructed while
                // the old object still exists, which works because quit() has already ended the
                // old process and freed its port.
                const int port = emulator->tcpPort;
                emulator = std::make_unique<Emulator>(dir, port);
                ASSERT_EQ(emulator->tcpPort, port);
                clickAndWaitForTheScan(bar.getRescanButton());
            },
            {"Amp", "TX-9 'Den'", "selected 1"}, "TX-9 'Den'", ""},
    };

    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto begin = Clock::now();
        step.act();
        // The two checks measure different spans: pumpUntil() counts from the end of act, the
        // clock from its beginning. The second therefore includes the wait for the emulator's
        // "done", and the whole must stay under 2000 ms.
        if (step.withinMs > 0) {
            EXPECT_TRUE(pumpUntil([&] { return notice() == step.notice; }, step.withinMs)) << notice();
            EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(step.withinMs));
            halvo::guitest::drainMessages();
        }
        EXPECT_EQ(shownList(), step.list);
        EXPECT_EQ(current(), step.current);
        EXPECT_EQ(notice(), step.notice);
        // The window shows the notice above the page, with the Rescan button while one can be started.
        EXPECT_EQ(bar.getTextLabel().getText().toStdString(), step.notice);
        EXPECT_EQ(bar.getHeight() > 0, !step.notice.empty());
        EXPECT_EQ(bar.getRescanButton().isVisible(), !step.notice.empty() && !audio->isRescanning());
        // Without a notice the bar has height 0 and the page starts at contentTop itself; with one
        // it moves down by exactly the bar's height.
        EXPECT_EQ(main->getContentAndHelp().getY(), MainComponent::contentTop + bar.getHeight());
    }
    // The message after the check is evaluated only when the check fails, that is when there is a
    // box, so front() is never called on an empty list.
    EXPECT_TRUE(boxes->shown.empty()) << boxes->shown.front().title << ": " << boxes->shown.front().message;
}

TEST_F(DeviceRescanTest, TheExportPageKeepsTheSlotsWhileTheProcessorIsGoneAndReadsThemAgainAfterRescan)
{
    page->getDeviceList().setSelectedItemIndex(1, juce::sendNotificationSync);
    ASSERT_TRUE(pumpUntil([&] { return current() == "TX-9 'Den'"; }));
    halvo::guitest::drainMessages();
    auto* workflow = WorkflowManager::getInstance();
    // The page is found by its type, so the test does not depend on the order of the pages; -1
    // remains if there is none and stops the test below.
    int exportIndex = -1;
    for (int i = 0; i < workflow->getNumPages(); ++i)
        if (dynamic_cast<ExportPage*>(workflow->getPageAt(i)) != nullptr)
            exportIndex = i;
    ASSERT_GE(exportIndex, 0);
    workflow->setActivePage(exportIndex, false);
    auto* exportPage = dynamic_cast<ExportPage*>(workflow->getPageAt(exportIndex));
    ASSERT_TRUE(pumpUntil([&] { return exportPage->getExportComponent() != nullptr; }));
    auto& content = *exportPage->getExportComponent();
    // Asks for the matrix afresh on each call, as it may be missing at first or after a rescan;
    // the list is then empty. Slots are numbered from 1: in the scenario the slot at index 0 holds
    // nothing and adds no line, and the one at index 1 gives "slot 2 Evening".
    auto setsShown = [&]() -> std::vector<std::string> {
        std::vector<std::string> names;
        auto* matrix = content.getMatrix();
        if (matrix == nullptr || matrix->getContents() == nullptr)
            return names;
        for (std::uint32_t s = 0; s < matrix->getContents()->slots.size(); ++s)
            if (auto* slot = matrix->getSlotList(s))
                for (int k = 0; k < slot->getNumSets(); ++k)
                    names.push_back(
                        "slot " + std::to_string(s + 1) + " " + slot->getSet(k)->getSetName().toStdString());
        return names;
    };
    const std::vector<std::string> evening {"slot 2 Evening"};
    // The order of the two conditions matters: a match with "evening" proves that there is a
    // matrix, so isReading() can be asked of it.
    ASSERT_TRUE(pumpUntil([&] { return setsShown() == evening && !content.getMatrix()->isReading(); }, 10000))
        << testing::PrintToString(setsShown());
    EXPECT_EQ(content.getDeviceLabel().getText(), "VESKO - TX-9 'Den'");

    emulator->command("close");
    ASSERT_TRUE(pumpUntil([&] { return content.isDeviceUnavailable(); }, 2000));
    EXPECT_EQ(setsShown(), evening) << "the slots stay on show as last read";
    EXPECT_NE(content.getProjectFilterSet(), nullptr) << "and so does the project's filter set";
    EXPECT_FALSE(content.getMatrix()->isEnabled());
    EXPECT_FALSE(content.getProjectFilterSet()->isEnabled());
    EXPECT_EQ(content.getDeviceLabel().getText(), "VESKO - TX-9 'Den' (not connected)");

    halvo::guitest::clickOnDisplay(main->getNoticeBar().getRescanButton());
    // The slots alone would prove nothing, as they stayed on show all along. The wait also needs
    // the device to be available again and the new reading to be over, and it checks for a missing
    // matrix before using it.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return !content.isDeviceUnavailable() && content.getMatrix() != nullptr && !content.getMatrix()->isReading()
                && setsShown() == evening;
        },
        30000))
        << testing::PrintToString(setsShown());
    EXPECT_TRUE(content.getMatrix()->isEnabled());
    EXPECT_EQ(content.getDeviceLabel().getText(), "VESKO - TX-9 'Den'");
    EXPECT_EQ(notice(), "");
}

/** The window at a given size from its start. */
class DeviceNoticeLook : public DeviceRescanTest, public ::testing::WithParamInterface<juce::Point<int>> {
protected:
    // Set here and not in SetUp(), because the base class's SetUp() already reads it when it sizes
    // the window.
    DeviceNoticeLook() { windowSize = GetParam(); }
};

TEST_P(DeviceNoticeLook, TheNoticeFitsTheWindowWithAndWithoutHelp)
{
    page->getDeviceList().setSelectedItemIndex(1, juce::sendNotificationSync);
    ASSERT_TRUE(pumpUntil([&] { return current() == "TX-9 'Den'"; }));
    emulator->command("close");
    ASSERT_TRUE(pumpUntil([&] { return DeviceNotices::getInstance()->has(DeviceNotices::Kind::lost); }, 2000));
    auto* workflow = WorkflowManager::getInstance();
    auto& bar = main->getNoticeBar();
    auto* notices = DeviceNotices::getInstance();
    // The passes build on each other. "-help" shows the lost notice beside the help, "-two"
    // replaces it with two notices, and the empty suffix hides the help while those two stay. The
    // suffix also names the picture, such as "device-notice-1280x720-two.png".
    for (const juce::String shown : {"-help", "-two", ""}) {
        const bool help = shown.isNotEmpty();
        const auto tag = juce::String(windowSize.x) + "x" + juce::String(windowSize.y) + shown;
        SCOPED_TRACE(tag.toStdString());
        if (shown == "-two") {
            // Two notices at once, as after a rescan that found neither the device nor anything at the address.
            notices->clear(DeviceNotices::Kind::lost);
            notices->set(DeviceNotices::Kind::notFound,
                StringFormatter(TRANS("DW_NotFoundAgain")).arg(juce::String("TX-9 'Den'")));
            notices->set(DeviceNotices::Kind::manualAddress,
                StringFormatter(TRANS("DW_ManualAddressUnreachable")).arg(juce::String("127.0.0.1:7000")));
            notices->watchConnections(false); // the watch would bring the lost notice back
        }
        // The call only toggles, so it is made just when the state differs; the second pass needs
        // the help as the first left it.
        if (workflow->isHelpShown() != help)
            workflow->toggleHelp();
        halvo::guitest::drainMessages();
        // Taken after the messages have been handled, so the layout is settled, and written before
        // the checks, so that a failed one has its picture too.
        const auto shot = main->createComponentSnapshot(main->getLocalBounds(), true, 1.0f);
        const auto file
            = juce::File(halvo::test::pictureFolder().string()).getChildFile("device-notice-" + tag + ".png");
        (void)file.deleteFile();
        // JUCE opens an existing file at its end, so without the deletion above a new picture
        // would be appended to the old one.
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        juce::PNGImageFormat().writeImageToStream(shot, out);
        // The whole sentence has room, the button lies inside the band, and the page starts below it.
        EXPECT_GE(bar.getHeight(), bar.getWantedHeight(bar.getWidth()));
        EXPECT_GT(bar.getHeight(), 0);
        EXPECT_TRUE(bar.getLocalBounds().contains(bar.getRescanButton().getBounds()));
        EXPECT_TRUE(bar.getRescanButton().isShowing());
        EXPECT_LE(bar.getTextLabel().getRight(), bar.getRescanButton().getX());
        EXPECT_EQ(main->getContentAndHelp().getY(), bar.getBottom());
        EXPECT_EQ(bar.getRight(), main->getWidth());
    }
}

// The generated names, such as "1280x720", tell the runs apart by size instead of by a bare index.
INSTANTIATE_TEST_SUITE_P(ScreenSizes, DeviceNoticeLook,
    ::testing::Values(juce::Point<int>(1280, 720), juce::Point<int>(1024, 600)),
    [](const auto& info) { return std::to_string(info.param.x) + "x" + std::to_string(info.param.y); });

TEST(ManualAddressNote, NamesTheAddressAndWhatWasFoundThere)
{
    // The expected sentences are the English ones, so this language is loaded whatever the process
    // used before. The mapping is taken away again at the end so that it does not reach later
    // tests.
    halvo::loadLanguageFile("en_US_generated");
    using Outcome = halvo::halvoio::ManualAddressReport::Outcome;
    struct Case {
        Outcome outcome;
        const char* expected;
    };
    const Case cases[] = {
        {Outcome::none, ""},
        {Outcome::listed, ""},
        {Outcome::malformed,
            "The processor address set in halvoio.settings, 'TCP:10.0.0.5:x', is not of the form TCP:address:port, "
            "so the network was searched instead."},
        {Outcome::unknownProtocol,
            "The protocol '3' set in halvoio.settings for the processor at 10.0.0.5:7000 is not known (1 is the TCP "
            "protocol, 2 the gRPC protocol), so nothing was looked for there."},
        {Outcome::unreachable,
            "Nothing answered at 10.0.0.5:7000, the processor address set in halvoio.settings. Check the address and "
            "that the processor is switched on and connected, then press Rescan."},
        {Outcome::silent,
            "Something at 10.0.0.5:7000, the processor address set in halvoio.settings, took the connection but did "
            "not answer as a processor. Check the address and the port, then press Rescan."},
    };
    // Every case gets the same three values, so the sentences show which of them each outcome
    // uses: the malformed one quotes the device setting, the unknown protocol names protocol and
    // target, and the last two name the target alone.
    for (const Case& c : cases) {
        halvo::halvoio::ManualAddressReport report;
        report.outcome = c.outcome;
        report.device = "TCP:10.0.0.5:x";
        report.target = "10.0.0.5:7000";
        report.protocol = "3";
        EXPECT_EQ(manualAddressNote(report).toStdString(), c.expected) << static_cast<int>(c.outcome);
    }
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

} // namespace
