// The step panel's project load and save on a running message loop: the check of a loaded
// project against fake devices and a fake capture input, the take-over, cancelling, the
// save flow with a scripted file chooser, row hit-testing, and a whole round trip through
// the program's own window with synthesised clicks.

#include "CaptureTestSupport.h"
#include "FakeDevices.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "ProjectSamples.h"

#include "audio/AudioManager.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Settings.h"
#include "view/components/TaskManager.h"
#include "view/components/WorkPage.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/DocumentJobs.h"
#include "view/windows/MainComponent.h"
#include "view/windows/MainWindow.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/ProjectDeviceCheck.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>

using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;
using halvo::modeltest::setFeature;

namespace {

juce::PropertySet* userSettings()
{
    return SettingsManager::Props::getInstance()->getUserSettings();
}

/** A project of `channels` channels mapped to outputs 0.. with subwoofers at the given channels. */
halvo::HalvoDocument::Ptr makeProject(const juce::String& title, std::uint32_t channels,
    std::vector<std::uint32_t> subwoofers, const juce::String& playback = "VESKO:AVR-1",
    const juce::String& record = "Mic")
{
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    document->setTitle(title);
    document->setNumChannels(channels);
    document->setPlaybackSampleRate(48000);
    document->setCaptureSampleRate(48000);
    document->setPlaybackDeviceName(playback);
    document->setRecordDeviceName(record);
    for (std::uint32_t i = 0; i < channels; ++i)
        document->setChannelInfo(i, i, "Ch " + juce::String(i + 1));
    for (const auto sub : subwoofers)
        document->setSubwoofer(sub, true);
    return document;
}

/** The 7.1 project that matches the default fake device (8 outputs, the fourth a subwoofer). */
halvo::HalvoDocument::Ptr makeMatchingProject(const juce::String& title = "Room A")
{
    return makeProject(title, 8, {3});
}

void addMeasurement(halvo::HalvoDocument& document)
{
    document.setMeasurement(new halvo::MultiChannelMeasurement(document.getNumChannels(), false), 1);
}

void addFilters(halvo::HalvoDocument& document)
{
    std::mt19937 random(7);
    document.setFilterSampleRates({48000});
    document.getChannelFilters(0)->setMixedPhaseFiir(48000, halvo::archivetest::makeFiir(random, 8, 2));
}

class StepPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        halvo::modeltest::setSetting("Soundcards", false);
        halvo::modeltest::removeSetting("LastOpenedProject");
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        halvo::loadLanguageFile("en_US_generated");
        capture->replaceDeviceType(std::make_unique<halvo::audiotest::FakeInputType>(
            std::vector<halvo::audiotest::FakeInputType::Input> {{"Mic", 2, {48000.0}, {}}}));
        capture->scanInputDevices();
        halvo::HalvoFileManager::getInstance()->setDocument(makeMatchingProject("Previous"));
        folder = juce::File::createTempFile("steps");
        folder.createDirectory();
    }
    void TearDown() override
    {
        window.reset();
        WorkflowManager::getInstance(true);
        main.reset();
        program.reset();
        auto* audio = halvo::audio::AudioManager::getInstance();
        audio->stopAudioStream();
        audio->setProcessorPluginCreators({}, {});
        halvo::audio::AudioManager::getInstance(true);
        halvo::setMessageBoxService(nullptr);
        FeatureHolder::resetToDefaults();
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        folder.deleteRecursively();
    }

    /** Lists the fake devices (default: one 8-output device "VESKO:AVR-1") and makes the first current. */
    void listDevices(std::vector<halvo::fakes::FakeDeviceSpec> specs = {halvo::fakes::FakeDeviceSpec {}})
    {
        auto* audio = halvo::audio::AudioManager::getInstance();
        audio->setProcessorPluginCreators(
            [this, specs](std::shared_ptr<SettingsManager::SettingsFile>) {
                plugin = new halvo::fakes::FakePlugin("Fake", specs);
                return std::make_unique<halvo::audio::PluginHolder>(plugin, false, 5u);
            },
            {});
        audio->rescanDevices(nullptr, true);
        ASSERT_EQ(audio->getNumDevices(), static_cast<int>(specs.size()));
        audio->setCurrentDevice(0);
    }

    /** The main component in a window, first page shown; its title goes to titleHolder. */
    void open()
    {
        main = std::make_unique<MainComponent>(&titleHolder);
        main->setSize(1280, 720);
        window = std::make_unique<TestWindow>(*main);
        ASSERT_TRUE(pumpUntil([this] { return main->getContentWindow().getNumChildComponents() == 1; }));
        // The sound setup page scans the devices when it is made; the project buttons stay off until then.
        ASSERT_TRUE(pumpUntil([this] { return buttonsEnabled(); }));
    }

    ProgressWindow& steps() { return main->getProgressWindow(); }
    static WorkflowManager* workflow() { return WorkflowManager::getInstance(); }
    static halvo::HalvoDocument* current() { return halvo::HalvoFileManager::getInstance()->getDocument().get(); }
    bool buttonsEnabled() { return steps().getLoadButton().isEnabled() && steps().getSaveButton().isEnabled(); }

    /** Hands a loaded project to the panel as the load job does. */
    void deliver(halvo::HalvoDocument::Ptr document)
    {
        document->setFile(folder.getChildFile(document->getDocumentTitle() + ".hprj"));
        steps().handle(DocumentLoadedMessage(document));
    }

    /** Saves document to a project file in the test folder. */
    juce::File saveProject(halvo::HalvoDocument& document, const juce::String& name)
    {
        const auto file = folder.getChildFile(name);
        EXPECT_TRUE(document.saveWithProgress(file, nullptr).wasOk());
        return file;
    }

    /**
     * Runs a document job whose task the user cancels before the job's first report (as a
     * cancel from the task bar would): the buttons come back, the task goes, and no box shows.
     */
    void runCancelled(DocumentJob* job)
    {
        const int taskId = job->getTaskId();
        auto* tasks = TaskManager::getInstance();
        ASSERT_TRUE(pumpUntil([&] { return tasks->getTask(taskId) != nullptr; }));
        tasks->getTask(taskId)->cancel();
        steps().setProjectButtonsEnabled(false);
        DspJobManager::getInstance()->addJob(job);
        ASSERT_TRUE(pumpUntil([&] { return buttonsEnabled() && tasks->getTask(taskId) == nullptr; }));
        halvo::guitest::drainMessages();
        EXPECT_TRUE(boxes->shown.empty());
    }

    halvo::audiotest::FreshCaptureManager capture;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    juce::DocumentWindow titleHolder {"", juce::Colours::white, 0, false};
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<MainWindow> program; // the program's own window, for the round trip
    halvo::fakes::FakePlugin* plugin = nullptr; // owned by the audio manager's plug-in holder
    juce::File folder;
};

struct CheckCase {
    const char* name;
    juce::String playback;
    juce::String record;
    std::uint32_t channels;
    std::vector<std::uint32_t> subwoofers;
    bool layoutCheck;
    bool takenOver;
    const char* line; // expected in the box; null: no box at all
};

TEST_F(StepPanelTest, ProjectCheckAcceptsOrRejectsAgainstTheDevices)
{
    const CheckCase cases[] = {
        {"matching device and layout", "VESKO:AVR-1", "Mic", 8, {3}, true, true, nullptr},
        {"no record device", "VESKO:AVR-1", "", 8, {3}, true, false, "- No recording device defined in project"},
        {"missing playback device, layout check on", "VESKO:Gone", "Mic", 8, {3}, true, false,
            "- Playback device 'Gone' currently not available"},
        {"missing playback device, layout check off", "VESKO:Gone", "Mic", 8, {3}, false, true,
            "- Project will use playback device 'AVR-1'"},
        {"5.1 project on a 7.1 device", "VESKO:AVR-1", "Mic", 6, {3}, true, false,
            "- Device configuration mismatch, no device supports loaded project configuration '5.1'. Either load a "
            "matching project, or reconfigure 'AVR-1'."},
        {"subwoofer on another channel", "VESKO:AVR-1", "Mic", 8, {7}, true, false,
            "- Device configuration matches, but project LFE channel does not match the device."},
    };
    listDevices();
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setFeature(layoutCheckFeature, c.layoutCheck);
        boxes->shown.clear();
        halvo::HalvoDocument::Ptr previous = current();
        titleHolder.setName("unchanged");
        halvo::modeltest::removeSetting("LastOpenedProject");
        auto loaded = makeProject(c.name, c.channels, c.subwoofers, c.playback, c.record);
        steps().setProjectButtonsEnabled(false);
        deliver(loaded);

        const int deviceBefore = halvo::audio::AudioManager::getInstance()->getCurrentDeviceIndex();
        if (c.line == nullptr) {
            EXPECT_TRUE(boxes->shown.empty());
        } else {
            // The box says what happened: not loaded (with the reasons and what to do), or loaded with changes.
            ASSERT_EQ(boxes->shown.size(), 1u);
            const auto& message = boxes->shown[0].message;
            EXPECT_EQ(boxes->shown[0].title, "Load project");
            const juce::String file = juce::String(c.name) + ".hprj";
            EXPECT_TRUE(message.startsWith(c.takenOver
                    ? "The project '" + file + "' was loaded with these changes:\n"
                    : "The project '" + file + "' was not loaded; the current project stays open:\n"))
                << message;
            EXPECT_TRUE(message.contains(c.line)) << message;
            EXPECT_EQ(message.contains("will use"), c.takenOver) << message;
        }
        EXPECT_TRUE(buttonsEnabled());
        if (c.takenOver) {
            EXPECT_EQ(current(), loaded.get());
            EXPECT_EQ(titleHolder.getName(), ProgressWindow::windowTitleFor(c.name));
            EXPECT_TRUE(titleHolder.getName().endsWith(juce::String(" (") + c.name + ")"));
            EXPECT_EQ(userSettings()->getValue("LastOpenedProject"), loaded->getFile().getFullPathName());
            EXPECT_EQ(loaded->getPlaybackDeviceName(), "VESKO:AVR-1"); // adopted when the project's was missing
        } else {
            EXPECT_EQ(current(), previous.get());
            EXPECT_EQ(titleHolder.getName(), "unchanged");
            EXPECT_EQ(userSettings()->getValue("LastOpenedProject"), "");
            // A refused project leaves the devices as they were.
            EXPECT_EQ(halvo::audio::AudioManager::getInstance()->getCurrentDeviceIndex(), deviceBefore);
        }
    }
}

TEST_F(StepPanelTest, AProjectLoadedWhileTheStreamRunsSaysNothingOfADeviceThatCannotBeOpened)
{
    listDevices();
    open();
    auto* audio = halvo::audio::AudioManager::getInstance();
    ASSERT_TRUE(audio->setSampleRate(48000));
    ASSERT_TRUE(audio->isStreamRunning());
    boxes->shown.clear();
    auto loaded = makeMatchingProject("Running");
    deliver(loaded);
    EXPECT_TRUE(boxes->shown.empty()) << boxes->shown[0].message;
    EXPECT_EQ(current(), loaded.get());
    EXPECT_EQ(audio->getCurrentDeviceIndex(), 0);
    EXPECT_TRUE(audio->isStreamRunning());
}

TEST_F(StepPanelTest, StoredAttenuationsReachTheDeviceOnlyWhenValid)
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.maxAttenuation = 24.0f;
    listDevices({spec});
    open();
    auto loaded = makeMatchingProject();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    loaded->setChannelAttenuation(0, -5.0f); // clamped to 0
    loaded->setChannelAttenuation(1, nan); // skipped
    loaded->setChannelInfo(2, 99, {}); // no such output: skipped
    loaded->setChannelAttenuation(2, 3.0f);
    loaded->setChannelAttenuation(4, 30.0f); // clamped to 24
    loaded->setChannelAttenuation(5, 6.5f);
    plugin->devices[0]->log.attenuations.clear();
    deliver(loaded);

    std::map<std::uint32_t, float> sent;
    for (const auto& [output, dB] : plugin->devices[0]->log.attenuations) {
        EXPECT_FALSE(std::isnan(dB)) << output;
        sent[output] = dB;
    }
    const std::map<std::uint32_t, float> expected {{0, 0.0f}, {3, 0.0f}, {4, 24.0f}, {5, 6.5f}, {6, 0.0f}, {7, 0.0f}};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(plugin->devices[0]->log.attenuations.size(), expected.size()); // nothing for channels 1 and 2

    ASSERT_EQ(boxes->shown.size(), 1u);
    const auto lines = juce::StringArray::fromLines(boxes->shown[0].message);
    EXPECT_EQ(lines.size(), 5) << boxes->shown[0].message; // heading and one line per skip or clamp
    EXPECT_TRUE(lines.contains(
        "- Channel 1: attenuation -5.0 dB lies outside the device's range 0 to 24.0 dB, 0.0 dB was set"));
    EXPECT_TRUE(lines.contains("- Channel 2: attenuation is not a number, it was not set"));
    EXPECT_TRUE(lines.contains(
        "- Channel 3: output 99 does not exist on the playback device (outputs 0 to 7), its attenuation was not set"));
    EXPECT_TRUE(lines.contains(
        "- Channel 5: attenuation 30.0 dB lies outside the device's range 0 to 24.0 dB, 24.0 dB was set"));
    EXPECT_EQ(current(), loaded.get()); // findings, not reasons to reject

    // With the device's own attenuations kept, nothing is sent at all.
    setFeature(keepDeviceAttenuationsFeature, true);
    plugin->devices[0]->log.attenuations.clear();
    deliver(makeMatchingProject("Kept"));
    EXPECT_TRUE(plugin->devices[0]->log.attenuations.empty());
}

TEST_F(StepPanelTest, ReachableStepsFollowTheLoadedProject)
{
    halvo::fakes::FakeDeviceSpec slots;
    slots.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kFilterSlots;
    listDevices({slots});
    open();
    const int graph = workflow()->getPageIndex(workflow()->getPage<GraphPage>());
    const int exportPage = workflow()->getPageIndex(workflow()->getPage<ExportPage>());
    const int measurements = workflow()->getPageIndex(workflow()->getPage<MeasurementsPage>());
    auto reachable = [&] {
        int last = -1;
        while (last + 1 < steps().getNumSteps() && steps().isStepReachable(last + 1))
            ++last;
        return last;
    };

    // Measurements and filters on a device with filter slots: up to the export step.
    auto full = makeMatchingProject("Full");
    addMeasurement(*full);
    addFilters(*full);
    deliver(full);
    ASSERT_EQ(current(), full.get());
    EXPECT_EQ(reachable(), exportPage);

    // No measurements: up to the measurements step.
    deliver(makeMatchingProject("Empty"));
    EXPECT_EQ(reachable(), measurements);

    // Measurements without filters while the export page is shown: back to filter design.
    workflow()->setPageStepVisible<ExportPage>(true);
    workflow()->enableStepsUpTo(exportPage);
    workflow()->setActivePage(exportPage, false);
    auto measured = makeMatchingProject("Measured");
    addMeasurement(*measured);
    deliver(measured);
    EXPECT_EQ(reachable(), graph);
    EXPECT_EQ(workflow()->getActivePageIndex(), graph);
    EXPECT_EQ(steps().getActiveStep(), graph);
}

TEST_F(StepPanelTest, LoadJobCarriesTheProjectOrItsErrorAndCancelLeavesNoTrace)
{
    listDevices();
    open();
    auto saved = makeMatchingProject("From file");
    addMeasurement(*saved);
    const auto file = saveProject(*saved, "from file.hprj");

    // While a load runs both buttons are off; the loaded project arrives and is taken over.
    steps().startLoad(file);
    EXPECT_FALSE(steps().getLoadButton().isEnabled());
    EXPECT_FALSE(steps().getSaveButton().isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return current()->getDocumentTitle() == "From file" && buttonsEnabled(); }));
    EXPECT_EQ(current()->getFile(), file);
    EXPECT_EQ(titleHolder.getName(), ProgressWindow::windowTitleFor("From file"));
    EXPECT_TRUE(boxes->shown.empty());

    // A damaged file: a plain box naming the file (the loader's error goes to the log), the project kept.
    halvo::HalvoDocument::Ptr before = current();
    const auto damaged = folder.getChildFile("damaged.hprj");
    damaged.replaceWithText("not a project");
    steps().startLoad(damaged);
    ASSERT_TRUE(pumpUntil([&] { return buttonsEnabled() && !boxes->shown.empty(); }));
    EXPECT_EQ(boxes->shown[0].title, "Load project");
    EXPECT_EQ(boxes->shown[0].message, ProgressWindow::loadFailureText(damaged));
    EXPECT_TRUE(boxes->shown[0].message.contains("'damaged.hprj'")) << boxes->shown[0].message;
    EXPECT_EQ(current(), before.get());

    // Cancelled at the task bar before the reader's first report: no box, buttons back, task gone.
    boxes->shown.clear();
    auto* job = new DocumentLoadJob(steps().getMessageTarget(), file);
    auto* tasks = TaskManager::getInstance();
    ASSERT_TRUE(pumpUntil([&] { return tasks->getTask(job->getTaskId()) != nullptr; }));
    EXPECT_TRUE(tasks->getTask(job->getTaskId())->isCancellable());
    runCancelled(job);
    EXPECT_EQ(current(), before.get());
}

TEST_F(StepPanelTest, SaveAsksForDevicesForcesTheExtensionAndReloadsEqual)
{
    listDevices();
    open();
    auto document = makeMatchingProject("Unsaved");
    addMeasurement(*document);
    addFilters(*document);
    document->setChannelAttenuation(2, 4.5f);
    halvo::HalvoFileManager::getInstance()->setDocument(document);

    // No record device: the box, and no chooser.
    document->setRecordDeviceName({});
    window->click(steps().getSaveButton());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "message");
    EXPECT_EQ(boxes->shown[0].title, "Save project");
    EXPECT_EQ(boxes->shown[0].message, "No playback or record device has been chosen!");
    document->setRecordDeviceName("Mic");

    // "x.txt" is written as "x.hprj"; the project and the window take its name.
    boxes->shown.clear();
    boxes->files.push_back(folder.getChildFile("x.txt"));
    window->click(steps().getSaveButton());
    ASSERT_GE(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "save");
    EXPECT_EQ(boxes->shown[0].title, "Save project...");
    EXPECT_FALSE(buttonsEnabled());
    const auto saved = folder.getChildFile("x.hprj");
    ASSERT_TRUE(pumpUntil([&] { return buttonsEnabled() && saved.existsAsFile(); }))
        << boxes->shown.back().kind << ": " << boxes->shown.back().message;
    EXPECT_FALSE(folder.getChildFile("x.txt").exists());
    EXPECT_EQ(document->getDocumentTitle(), "x");
    EXPECT_EQ(titleHolder.getName(), ProgressWindow::windowTitleFor("x"));
    EXPECT_FALSE(document->isModified());
    EXPECT_EQ(boxes->shown.size(), 1u); // no error box

    // The compressed project format, as an independent tool sees it.
    const auto command = "file --brief --mime-type '" + saved.getFullPathName() + "'";
    FILE* pipe = popen(command.toRawUTF8(), "r");
    ASSERT_NE(pipe, nullptr);
    char type[128] = {};
    const bool read = std::fgets(type, sizeof(type), pipe) != nullptr;
    pclose(pipe);
    EXPECT_TRUE(read);
    EXPECT_EQ(juce::String(type).trim(), "application/zlib");

    // Reloaded and saved again, the project gives the same bytes.
    halvo::HalvoDocument::Ptr reloaded(new halvo::HalvoDocument());
    ASSERT_TRUE(reloaded->loadWithProgress(saved, nullptr).wasOk());
    EXPECT_EQ(reloaded->getChannelAttenuation(2), 4.5f);
    const auto again = saveProject(*reloaded, "again.hprj");
    juce::MemoryBlock first, second;
    ASSERT_TRUE(saved.loadFileAsData(first));
    ASSERT_TRUE(again.loadFileAsData(second));
    EXPECT_TRUE(first == second);

    // The forced name exists and the user declines replacing it: nothing is written.
    const auto modified = saved.getLastModificationTime();
    boxes->shown.clear();
    boxes->files.push_back(folder.getChildFile("x.txt"));
    boxes->answers.push_back(false);
    window->click(steps().getSaveButton());
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(boxes->shown[1].kind, "okCancel");
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(saved.getLastModificationTime(), modified);

    // A save cancelled before its first report leaves the previous file as it was and no box.
    boxes->shown.clear();
    document->setChannelAttenuation(2, 1.5f);
    auto* job = new DocumentSaveJob(steps().getMessageTarget(), document, "x", saved);
    runCancelled(job);
    juce::MemoryBlock afterCancel;
    ASSERT_TRUE(saved.loadFileAsData(afterCancel));
    EXPECT_TRUE(afterCancel == first);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2); // x.hprj and again.hprj, no temporary left
    EXPECT_TRUE(document->isModified());

    // A save that cannot be written shows the saver's error and gives the buttons back.
    boxes->shown.clear();
    folder.getChildFile("blocker").replaceWithText("a file, not a folder");
    boxes->files.push_back(folder.getChildFile("blocker").getChildFile("y.hprj"));
    window->click(steps().getSaveButton());
    ASSERT_TRUE(pumpUntil([&] { return buttonsEnabled() && boxes->shown.size() == 2; }));
    EXPECT_EQ(boxes->shown[1].title, "Save project");
    EXPECT_TRUE(boxes->shown[1].message.isNotEmpty());
}

TEST_F(StepPanelTest, RowsAreHitStrictlyAndHiddenStepsIgnoreThePointer)
{
    listDevices();
    open();
    auto& panel = steps();
    workflow()->enableStepsUpTo(3);
    auto shown = [&] { return workflow()->getActivePageIndex(); };

    // Row 1 spans y 90 .. 130; its borders belong to no row.
    bool sub = true;
    EXPECT_EQ(panel.getStepAt(90, sub), -1);
    EXPECT_EQ(panel.getStepAt(130, sub), -1);
    EXPECT_EQ(panel.getStepAt(91, sub), 1);
    EXPECT_FALSE(sub);
    window->click(panel, {100, 90});
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(panel.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    window->click(panel, {100, 110});
    EXPECT_EQ(shown(), 1);

    // An unreachable step does nothing.
    window->click(panel, {100, 4 * 40 + 70});
    EXPECT_EQ(shown(), 1);

    // Step 3 hidden but reachable: its empty row takes no hover and no click; step 2 still answers.
    workflow()->setPageStepVisible<MeasurementsPage>(false);
    const int hiddenRowY = 3 * 40 + 70;
    window->moveTo(panel, {100, hiddenRowY});
    EXPECT_EQ(panel.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    window->click(panel, {100, hiddenRowY});
    EXPECT_EQ(shown(), 1);
    window->moveTo(panel, {100, 2 * 40 + 70});
    EXPECT_EQ(panel.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    window->click(panel, {100, 2 * 40 + 70});
    EXPECT_EQ(shown(), 2);
}

// A locked step tells the pointer which step to finish first: the last one that can be reached.
TEST_F(StepPanelTest, LockedStepsSayWhatToFinishFirst)
{
    listDevices();
    open();
    auto& panel = steps();
    workflow()->resetSteps();
    const juce::String finishMic = "Finish the step 'Mic config' first";
    EXPECT_EQ(panel.getLockedStepHint(0), "");
    EXPECT_EQ(panel.getLockedStepHint(1), "");
    for (int step = 2; step < panel.getNumSteps(); ++step)
        EXPECT_EQ(panel.getLockedStepHint(step), panel.isStepVisible(step) ? finishMic : "") << step;

    // As the pointer rests on the row (row k spans y 50 + 40 k .. 90 + 40 k).
    window->moveTo(panel, {100, 4 * 40 + 70});
    EXPECT_EQ(panel.getTooltip(), finishMic);
    window->moveTo(panel, {100, 1 * 40 + 70});
    EXPECT_EQ(panel.getTooltip(), "");

    workflow()->enableStepsUpTo(3);
    EXPECT_EQ(panel.getLockedStepHint(3), "");
    EXPECT_EQ(panel.getLockedStepHint(4), "Finish the step 'Measurements' first");
    // A hidden step has no row to point at; the step after it names the last one shown.
    workflow()->setPageStepVisible<MeasurementsPage>(false);
    EXPECT_EQ(panel.getLockedStepHint(3), "");
    EXPECT_EQ(panel.getLockedStepHint(4), "Finish the step 'Output & Levels' first");
}

TEST_F(StepPanelTest, StartUpOpensTheLastProjectOnlyWhenAsked)
{
    listDevices();
    const auto file = saveProject(*makeMatchingProject("Last one"), "last.hprj");
    halvo::modeltest::setSetting("LastOpenedProject", file.getFullPathName());

    // "OpenLast" off (its default): the panel starts with the project it found.
    open();
    halvo::guitest::drainMessages();
    EXPECT_EQ(current()->getDocumentTitle(), "Previous");
    window.reset();
    WorkflowManager::getInstance(true);
    main.reset();

    halvo::modeltest::setSetting("OpenLast", true);
    open();
    ASSERT_TRUE(pumpUntil([&] { return current()->getDocumentTitle() == "Last one" && buttonsEnabled(); }));
    EXPECT_EQ(titleHolder.getName(), ProgressWindow::windowTitleFor("Last one"));
    halvo::modeltest::removeSetting("OpenLast");
}

TEST_F(StepPanelTest, ProgramWindowSavesAndLoadsBackThroughThePanel)
{
    halvo::fakes::FakeDeviceSpec slots;
    slots.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kFilterSlots;
    listDevices({slots});
    auto project = makeMatchingProject("Before save");
    addMeasurement(*project);
    addFilters(*project);
    halvo::HalvoFileManager::getInstance()->setDocument(project);

    program = std::make_unique<MainWindow>();
    auto* content = dynamic_cast<MainComponent*>(program->getContentComponent());
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return content->getContentWindow().getNumChildComponents() == 1; }));
    auto& panel = content->getProgressWindow();
    ASSERT_TRUE(pumpUntil([&] { return panel.getSaveButton().isEnabled(); })); // the sound page's first scan

    boxes->files.push_back(folder.getChildFile("Den.hprj"));
    halvo::guitest::clickOnDisplay(panel.getSaveButton());
    ASSERT_TRUE(pumpUntil([&] { return panel.getSaveButton().isEnabled() && program->getName().contains("(Den)"); }));

    // A fresh project replaces it; loading the file back through the panel restores it.
    halvo::HalvoFileManager::getInstance()->setDocument(makeMatchingProject("Fresh"));
    workflow()->resetSteps();
    boxes->files.push_back(folder.getChildFile("Den.hprj"));
    boxes->answers.push_back(true);
    halvo::guitest::clickOnDisplay(panel.getLoadButton());
    ASSERT_TRUE(pumpUntil([&] { return current()->getDocumentTitle() == "Den" && panel.getLoadButton().isEnabled(); }))
        << (boxes->shown.empty() ? juce::String() : boxes->shown.back().message);
    EXPECT_EQ(program->getName(), ProgressWindow::windowTitleFor("Den"));
    ASSERT_EQ(boxes->shown.size(), 3u);
    EXPECT_EQ(boxes->shown[1].kind, "okCancel"); // the fresh project had unsaved changes
    EXPECT_EQ(boxes->shown[2].kind, "open");
    const int graph = workflow()->getPageIndex(workflow()->getPage<GraphPage>());
    const int exportPage = workflow()->getPageIndex(workflow()->getPage<ExportPage>());
    for (int i = 0; i <= exportPage; ++i)
        EXPECT_TRUE(panel.isStepReachable(i)) << i;

    // The filter-design step now answers a click on its row.
    halvo::guitest::clickOnDisplay(panel, {100, graph * 40 + 70});
    EXPECT_EQ(workflow()->getActivePageIndex(), graph);
}

} // namespace
