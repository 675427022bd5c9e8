// The filter design page on the display: its button row by runtime features, the busy rules
// with a job running on the DSP pool, the optimise button with and without the export to a
// device, the export results, the strip's life through project loads, and the target and
// file actions with their files checked by independent tools (xmllint, xmlstarlet).

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"
#include "ProxyProject.h"
#include "TestSupport.h"

#include "audio/AudioManager.h"
#include "audio/FilterExportJob.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/Log.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/TargetCurveFile.h"
#include "view/components/CrossoverWindowComponent.h"
#include "view/components/DelayGainPopup.h"
#include "view/components/MessageBoxes.h"
#include "view/pages/GraphPage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;
using halvo::modeltest::removeSetting;
using halvo::modeltest::setFeature;

namespace {

/** The dialog windows on the desktop. */
std::vector<juce::DialogWindow*> dialogs()
{
    // Returns plain pointers into JUCE's list of top-level windows. They are good only while the
    // dialog stays open, so callers fetch them again after messages have run. Windows of other
    // types fail the cast and are left out.
    std::vector<juce::DialogWindow*> found;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* d = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            found.push_back(d);
    return found;
}

// Short names for the page's own feature keys, so the tests switch the keys that the page declares
// and cannot drift from them.
const char* const createAndExportFeature = GraphPageFeatures::createAndExport;
const char* const saveFilterFeature = GraphPageFeatures::saveFilter;
const char* const toggleTargetFeature = GraphPageFeatures::toggleTarget;
const char* const crossoverFeature = GraphPageFeatures::crossover;
const char* const delayGainFeature = GraphPageFeatures::delayGain;
const char* const spectrumExportFeature = GraphPageFeatures::spectrumExport;
const char* const hiddenTargetButtonsFeature = GraphPageFeatures::hiddenTargetButtons;

/** A pool job that runs until it is released (at most 20 s). */
class HeldJob : public DspJob<HeldJob> {
public:
    // The job keeps only a reference to the event, so the test that made the event must keep it
    // alive until run() has returned.
    explicit HeldJob(juce::WaitableEvent& releaseEvent) : DspJob(noJobGroup, "HeldJob"), release(releaseEvent) { }
    halvotoolbox::ERR_CODE run() override
    {
        // The result of the wait is ignored. A timeout ends the job just as a signal does, with
        // OK, so a forgotten release delays the pool but cannot hold its thread for ever.
        release.wait(20000);
        return halvotoolbox::OK;
    }

private:
    juce::WaitableEvent& release;
};

// The command goes through the shell, with error output merged into the text. A tool that prints
// something or exits with an error therefore gives a text that is not empty, which is how the
// xmllint checks can compare with "".
std::string runTool(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        // A line longer than 255 characters arrives in several pieces; appending them restores it
        // whole.
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        // A tool can fail without printing, so the exit status is turned into text as well.
        if (pclose(pipe) != 0)
            out += "[failed]";
    }
    return out;
}

/**
 * Runs fn where folders without write permission refuse it: as the unprivileged user in a
 * child process when the tests run as root (root writes everywhere), else here. The result
 * is fn's, or -1 when the child could not run it.
 */
int runWithoutPrivileges(const std::function<int()>& fn)
{
    // Here fn changes the test's own objects, while in the child it changes a copy that dies with
    // the process. Callers must therefore put their checks inside fn and return the verdict, as
    // recorded boxes are not visible to the parent afterwards.
    if (geteuid() != 0)
        return fn();
    // Only the calling thread exists in the child, so fn must not wait for the DSP pool or another
    // background thread.
    const pid_t child = fork();
    if (child == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change it. A failure ends the child with 100, which callers reject since they expect 0.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        // _exit skips static destructors and exit handlers, so the child does not tear down its
        // copy of the GUI and the test framework. Only the low eight bits reach the parent: fn has
        // to return a value from 0 to 255.
        _exit(fn());
    }
    int status = 0;
    // A child ended by a signal has no exit code and counts as not run.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

/** One value read by xmlstarlet from the file (path quoted for the shell). */
std::string xpath(const std::string& path, const std::string& expression)
{
    // The expression stands in double quotes for the shell, so string literals inside it have to
    // use single quotes, as in local-name()='Tunvik'. The path is inserted as it comes, which is
    // why callers add the quotes.
    return runTool("xmlstarlet sel -t -v \"" + expression + "\" " + path);
}

halvo::dsptest::ProxyProjectSize project(std::uint32_t channels)
{
    halvo::dsptest::ProxyProjectSize size;
    size.channels = channels;
    size.measurements = 1;
    // The spectra share one length, and the spectrum export test expects to read it back from the
    // file as nbrOfPoints 1025. Change both together.
    size.averagedSpectrumLength = size.spectrumLength = size.qvSpectrumLength = size.filterSpectrumLength = 1025;
    size.averagedImpRespLength = size.responseLength = 512;
    size.qvImpRespLength = 256;
    return size;
}

halvotoolbox::targetParamS targetWith(const std::vector<std::pair<float, float>>& points)
{
    // Fills tgtBreakPoints but leaves auxBreakPoints empty and the slope switches at their
    // defaults. The framed list that the fitting test looks for must therefore come from the page.
    halvotoolbox::targetParamS t;
    for (const auto& [f, g] : points)
        t.tgtBreakPoints.push_back({f, g});
    t.lowLimitHz = 20.0f;
    t.highLimitHz = 20000.0f;
    t.f_HP = 30.0f;
    t.f_LP = 18000.0f;
    t.HPorder = t.LPorder = 2;
    return t;
}

// Drops the gains, so equal results mean equal breakpoint positions, not equal targets. Tests that
// care about gains compare them separately.
std::vector<float> frequenciesOf(const halvotoolbox::targetParamS& t)
{
    std::vector<float> f;
    for (const auto& p : t.tgtBreakPoints)
        f.push_back(p.freq);
    return f;
}

// Runs a real GraphPage against process-wide singletons: the data proxy, the file manager, the job
// manager and the feature holder. SetUp replaces the message boxes and workflow steps, then a test
// switches features, loads a project, opens the page and clicks or calls it. Results are read from
// the document, the recorded boxes or the written files. Because the singletons outlive a test,
// whatever a test changes in them has to be put back, in TearDown or by the test itself.
class GraphPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        // A stored display range would shift the expected numbers. Without one the tests count on
        // 10 Hz to 22050 Hz, for example (1000 + 22050) / 2 = 11525 in the fitting test. The
        // second key is spelled with a blank at its end.
        removeSetting("SpectrumDisplay_minX_FreqHz");
        removeSetting("SpectrumDisplay_maxX_FreqHz ");
        // Shared with the global service slot, so a test can script answers and files before an
        // action and read the recorded boxes after it.
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        resetMessageBoxShutdown();
        // Button texts and box messages are compared in English, so the language has to be in
        // place before a page is built.
        halvo::loadLanguageFile("en_US_generated");
        previousSteps = halvo::setWorkflowSteps(std::make_shared<halvo::dsptest::NoWorkflowSteps>());
    }

    void TearDown() override
    {
        // The window shows the page's content, so it goes before the page. Jobs and pending
        // messages are then let finish while the document, the proxy and the replaced services
        // still exist; taking those away earlier could pull them from under a running job.
        window.reset();
        page.reset();
        // An EXPECT and not an ASSERT: after a timeout the rest of the clean-up still has to run,
        // or the next test would inherit this one's services and features.
        EXPECT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }));
        halvo::guitest::drainMessages();
        GraphPageServices::restoreDefaults();
        DataProxy::getInstance(true);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setWorkflowSteps(previousSteps);
        halvo::setMessageBoxService(nullptr);
        FeatureHolder::resetToDefaults();
    }

    /** A project of channels loaded into the data proxy, each channel in a group of its own unless given. */
    void loadProject(std::uint32_t channels, const ChannelGroupMap* groups = nullptr,
        std::set<std::uint32_t> withoutData = {}, const std::function<void(halvo::HalvoDocument&)>& prepare = {})
    {
        // The set is moved into the size description before the document is filled, so the listed
        // channels exist but carry no channel data.
        auto size = project(channels);
        size.channelsWithoutData = std::move(withoutData);
        // The fixture keeps its own reference beside the file manager's, which lets a test inspect
        // or change the document that the page works on.
        document = new halvo::HalvoDocument();
        halvo::dsptest::populateProxyProject(*document, size);
        document->setTitle("Room");
        // Targets given before the proxy takes its copies: the charts write those back.
        if (prepare)
            prepare(*document);
        // The proxy reloads from the file manager's current document, so the document has to be
        // complete and registered before reload() is called.
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        DataProxy::getInstance()->reload();
        // For two channels this gives {0: {0}, 1: {1}}: each channel leads a group of its own, and
        // a target applied to one leaves the other alone.
        ChannelGroupMap alone;
        for (std::uint32_t c = 0; c < channels; ++c)
            alone[c] = {c};
        DataProxy::getInstance()->setGroups(groups != nullptr ? *groups : alone);
    }

    /** The page as the workflow shows it: sized, entered, in a window. */
    GraphPage& openPage(int width = 1240, int height = 660)
    {
        // A test that opens a second page must reset window and page first. Assigning here while
        // an old window is open would destroy the page whose content that window still shows.
        page = std::make_unique<GraphPage>(true);
        // The size is set before the page is entered and shown. The expected button positions are
        // worked out from the default 1240 by 660, so changing the defaults moves them.
        page->setSize(width, height);
        page->pageEntered();
        window = std::make_unique<TestWindow>(*page->getContent());
        // Handles what entering and showing the page has posted, so that a test starts from a
        // settled state.
        halvo::guitest::drainMessages();
        return *page;
    }

    /** Visible row buttons as (text, bounds). */
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> shownRow() const
    {
        // Sorted by x, so the result reads from left to right whatever order the page keeps its
        // buttons in. A button counts as shown by its own visible flag.
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> row;
        for (auto* button : page->getRowButtons())
            if (button->isVisible())
                row.emplace_back(button->getText(), button->getBounds());
        std::sort(
            row.begin(), row.end(), [](const auto& a, const auto& b) { return a.second.getX() < b.second.getX(); });
        return row;
    }

    // Writes into the test's temporary folder and replaces a file of the same name. A failed write
    // is reported as a test failure, but the file object is returned all the same.
    juce::File writeFile(const juce::String& name, const juce::String& text)
    {
        const juce::File file((dir / name.toStdString()).string());
        EXPECT_TRUE(file.replaceWithText(text));
        return file;
    }

    halvo::test::TempDir dir;
    halvo::HalvoDocument::Ptr document;
    std::unique_ptr<GraphPage> page;
    // Declared after page, so that it is destroyed first even if TearDown did not reset it.
    std::unique_ptr<TestWindow> window;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    // The steps that were active before SetUp; TearDown puts them back.
    std::shared_ptr<halvo::IWorkflowSteps> previousSteps;
};

// Checks the exact row for each feature set: texts, places and sizes. The left-hand places are 110
// apart, a width of 100 and a gap of 10, and a hidden button leaves its place empty. By default
// Save Filter is hidden, so the row jumps from x = 20 to x = 240 and nothing moves up.
TEST_F(GraphPageTest, ButtonRowByFeatures)
{
    // L = 20; y = H - 10 - T - B = 660 - 10 - 20 - 56; the right place is W - R - 100.
    constexpr int l = 20, y = 574, right = 1240 - 20 - 100;
    struct Case {
        const char* name;
        std::vector<const char*> features;
        std::vector<std::tuple<const char*, int, int>> row; // text, x, width
    };
    // Each row lists its buttons from left to right, as shownRow() returns them. Toggle Target is
    // 110 wide and covers 240 to 350, which ends exactly where the hidden Load Target would begin.
    const Case cases[] = {
        {"defaults", {},
            {{"Optimize", l, 100}, {"Auto Target", l + 220, 100}, {"Load Target", l + 330, 100},
                {"Save Target", l + 440, 100}}},
        {"save filter", {saveFilterFeature},
            {{"Optimize", l, 100}, {"Save Filter", l + 110, 100}, {"Auto Target", l + 220, 100},
                {"Load Target", l + 330, 100}, {"Save Target", l + 440, 100}}},
        {"toggle target", {toggleTargetFeature}, {{"Optimize", l, 100}, {"Toggle Target", l + 220, 110}}},
        {"hidden target buttons", {hiddenTargetButtonsFeature}, {{"Optimize", l, 100}}},
        {"delay/gain alone", {delayGainFeature, toggleTargetFeature},
            {{"Optimize", l, 100}, {"Toggle Target", l + 220, 110}, {"Delay/Gain", l + 550, 100}}},
        // Both dialogs' buttons would share one place: Delay/Gain moves one place on.
        {"crossover and delay/gain", {crossoverFeature, delayGainFeature, toggleTargetFeature},
            {{"Optimize", l, 100}, {"Toggle Target", l + 220, 110}, {"CrossOvers", l + 550, 100},
                {"Delay/Gain", l + 660, 100}}},
        {"spectrum export", {spectrumExportFeature, hiddenTargetButtonsFeature},
            {{"Optimize", l, 100}, {"Export Spectrum", right, 100}}},
        // The optimise button takes Export Spectrum's place, which moves one place left.
        {"create and export", {createAndExportFeature, spectrumExportFeature, hiddenTargetButtonsFeature},
            {{"Export Spectrum", right - 110, 100}, {"Create filters", right, 100}}},
    };
    loadProject(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Features are global and would add up from case to case. They are set before the page is
        // built, so its first layout already uses them.
        FeatureHolder::resetToDefaults();
        for (const char* f : c.features)
            setFeature(f, true);
        openPage();
        const auto row = shownRow();
        // Stops the test on a mismatch, because the loop below indexes the expected row with the
        // shown row's positions.
        ASSERT_EQ(row.size(), c.row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            const auto& [text, x, width] = c.row[i];
            EXPECT_EQ(row[i].first, text);
            EXPECT_EQ(row[i].second, juce::Rectangle<int>(x, y, width, 30)) << text;
            // Compares only with the buttons further right, so each pair is tested once.
            for (std::size_t j = i + 1; j < row.size(); ++j)
                EXPECT_FALSE(row[i].second.intersects(row[j].second)) << text << " overlaps " << row[j].first;
        }
        // The height comes to 544, so the strip ends at y = 564, 10 above the button row at 574.
        EXPECT_EQ(page->getStrip()->getBounds(), juce::Rectangle<int>(20, 20, 1200, 660 - 40 - 20 - 56));
        window.reset();
        page.reset();
    }
}

TEST_F(GraphPageTest, OptimizeIsHiddenWithoutChartChannelsAndShownWhenOneArrives)
{
    document = new halvo::HalvoDocument();
    // Two channels are declared but given no data, so the proxy has nothing to chart.
    document->setNumChannels(2);
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    DataProxy::getInstance()->reload();
    openPage();
    EXPECT_FALSE(page->getOptimizeButton().isVisible());
    // The page is already open and is not refreshed by hand. No messages are pumped either, so the
    // button must appear during the reload itself.
    loadProject(2);
    EXPECT_TRUE(page->getOptimizeButton().isVisible());
}

// Each round holds a job on the pool, checks the disabled state, releases the job and checks what
// comes back. The rounds differ only in whether channel 1 has valid filters.
TEST_F(GraphPageTest, RunningJobDisablesAllButExportSpectrumAndSaveFilterFollowsTheFilters)
{
    for (const char* f : {saveFilterFeature, crossoverFeature, delayGainFeature, spectrumExportFeature})
        setFeature(f, true);
    loadProject(2);
    openPage();
    for (const bool valid : {false, true}) {
        SCOPED_TRACE(valid ? "all filters valid" : "channel 1 not valid");
        document->getChannelFilters(0)->setValid(true);
        document->getChannelFilters(1)->setValid(valid);
        juce::WaitableEvent release;
        DspJobManager::getInstance()->addJob(new HeldJob(release));
        // The job runs on another thread and the page learns of it through messages, so the test
        // pumps until the optimise button shows the change and only then looks at the others.
        ASSERT_TRUE(pumpUntil([&] { return !page->getOptimizeButton().isEnabled(); }));
        // Export Spectrum must stay enabled and every other row button must be disabled; one
        // comparison covers both.
        for (auto* button : page->getRowButtons())
            EXPECT_EQ(button->isEnabled(), button == page->getExportSpectrumButton()) << button->getText();
        EXPECT_TRUE(page->getStrip()->isBusy());
        release.signal();
        ASSERT_TRUE(pumpUntil([&] { return page->getOptimizeButton().isEnabled(); }));
        // Save Filter comes back only when the filters of all channels are valid. With channel 1
        // not valid it stays disabled although the job has ended and the other buttons are enabled
        // again.
        EXPECT_EQ(page->getSaveFilterButton().isEnabled(), valid);
        EXPECT_TRUE(page->getCrossOversButton().isEnabled());
        EXPECT_TRUE(page->getDelayGainButton()->isEnabled());
        EXPECT_FALSE(page->getStrip()->isBusy());
    }
}

// The click is tested twice, with a current device and without one. Both times the optimisation is
// requested; only the follow-up job differs, an export job in the first case and null in the
// second.
TEST_F(GraphPageTest, CreateAndExportQueuesTheExportBehindTheOptimisationOnlyWithADevice)
{
    setFeature(createAndExportFeature, true);
    std::vector<DspJobBase*> followUps;
    // Stands in for the optimisation: it records the follow-up job and reports a start, without
    // computing filters. TearDown restores the real service.
    GraphPageServices::current().startOptimization = [&](DspJobBase* job) {
        followUps.push_back(job);
        return true;
    };
    // Only the fake processor is listed: the sound cards are not scanned.
    halvo::modeltest::setSetting("Soundcards", false);
    halvo::fakes::FakeDeviceSpec spec;
    halvo::pagetest::makeFakeProcessorCurrent(spec);
    loadProject(2);
    openPage();
    EXPECT_EQ(page->getOptimizeButton().getText(), "Create filters");
    window->click(page->getOptimizeButton());
    ASSERT_EQ(followUps.size(), 1u);
    auto* job = dynamic_cast<halvo::audio::FilterExportJob*>(followUps[0]);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->getSlot(), 0);
    EXPECT_EQ(job->getChannelNumberBase(), 0);
    EXPECT_TRUE(job->replacesOnOverlap());
    // The export job posts its result to this listener. If it were not the page, no result box
    // would appear below.
    EXPECT_EQ(job->getListener(), static_cast<juce::MessageListener*>(page.get()));
    EXPECT_EQ(job->getDevice().getModelName(), "AVR-1");
    // The date is set by the click itself, as no optimisation has run at this point.
    EXPECT_TRUE(document->getFilterCreationDate().isNotEmpty());
    // The job, run, downloads into the fake device and the page reports the success.
    DspJobManager::getInstance()->addJob(job);
    ASSERT_TRUE(pumpUntil([&] { return !boxes->shown.empty(); }));
    EXPECT_EQ(boxes->shown[0].title, "Export successful");
    EXPECT_EQ(boxes->shown[0].message, "Filter export to device was successful");

    // The box can come before the page has seen the job end and enabled the button again.
    ASSERT_TRUE(pumpUntil([&] {
        return DspJobManager::getInstance()->getNumActiveJobs() == 0 && page->getOptimizeButton().isEnabled();
    }));

    // Takes away the fake device and selects none, so the second click finds nothing to export to.
    halvo::pagetest::releaseFakeProcessors();
    halvo::audio::AudioManager::getInstance()->setCurrentDevice(-1);
    boxes->shown.clear();
    window->click(page->getOptimizeButton());
    ASSERT_EQ(followUps.size(), 2u);
    EXPECT_EQ(followUps[1], nullptr) << "no device, no export";
    // A box would come through the message queue, so the queue is emptied before the test claims
    // that none was shown.
    halvo::guitest::drainMessages();
    EXPECT_TRUE(boxes->shown.empty());
    halvo::audio::AudioManager::getInstance(true);
    removeSetting("Soundcards");
}

// The two dialogs need opposite handling. The crossover click returns only after its dialog has
// closed, so the inspection is queued before the click; the delay/gain click returns at once, so
// the test pumps until its dialog appears.
TEST_F(GraphPageTest, CrossoverDialogRunsModallyAndDelayGainDialogDoesNot)
{
    setFeature(crossoverFeature, true);
    setFeature(delayGainFeature, true);
    loadProject(2);
    openPage();
    struct Seen {
        juce::String name;
        juce::Colour background;
        // The starting values are the opposite of the expected ones. If the queued inspection
        // never reaches a dialog, the checks after the click fail.
        bool crossoverContent = false, resizable = true, modal = false;
    } seen;
    // Runs inside the dialog's modal loop: looks at the dialog, then presses its Apply.
    juce::MessageManager::callAsync([&] {
        const auto open = dialogs();
        if (open.size() != 1)
            return;
        auto* dialog = open[0];
        seen.name = dialog->getName();
        seen.background = dialog->getBackgroundColour();
        seen.resizable = dialog->isResizable();
        seen.modal = dialog->isCurrentlyModal();
        auto* content = dynamic_cast<crossoverWindowComponent*>(dialog->getContentComponent());
        seen.crossoverContent = content != nullptr;
        // The dialog has to be closed from in here, or the click would not return. With unexpected
        // content there is no Apply to press, so the modal state is ended directly.
        if (content != nullptr)
            content->buttonClicked(&content->getApplyButton());
        else
            dialog->exitModalState(0);
    });
    window->click(page->getCrossOversButton());
    EXPECT_EQ(seen.name, "Crossover Settings");
    EXPECT_EQ(seen.background, juce::Colours::lightgrey);
    EXPECT_TRUE(seen.crossoverContent);
    EXPECT_FALSE(seen.resizable);
    EXPECT_TRUE(seen.modal);
    // No pumping before this check: the dialog must be gone by the time the click returns, not
    // some messages later.
    EXPECT_TRUE(dialogs().empty()) << "window and content are gone when the click returns";

    window->click(*page->getDelayGainButton());
    ASSERT_TRUE(pumpUntil([] { return dialogs().size() == 1; })) << "launched without waiting";
    auto* dialog = dialogs()[0];
    EXPECT_NE(dynamic_cast<DelayGainPopup*>(dialog->getContentComponent()), nullptr);
    EXPECT_TRUE(dialog->isResizable());
    // Ending the modal state does not remove the window at once, so the test pumps until it has
    // left the desktop.
    dialog->exitModalState(0);
    ASSERT_TRUE(pumpUntil([] { return dialogs().empty(); }));
}

// Posts result messages straight to the page, as an export job would, so no device is needed. The
// wording of the box depends on the result code alone: code 7 gives the same box with and without
// a device text, and only the log line differs.
TEST_F(GraphPageTest, ExportResultsAreReported)
{
    loadProject(2);
    openPage();
    struct Case {
        std::int32_t result;
        const char* text;
        halvo::MessageBoxService::Icon icon;
        const char* title;
        const char* message;
        const char* errorLine; // logged at error level; null: nothing logged
    };
    // The device's text and the code are logged; the box reads the result in words.
    const Case cases[] = {
        {7, "Slot is busy", halvo::MessageBoxService::Icon::Warning, "Export failed",
            "Filter channels overlap existing filters, remove filter from slot (drag it to the recycle bin) and try "
            "again",
            "Export failed (tunvik_io::Result_kChannelOverlap): Slot is busy"},
        {1, "failed to connect to all addresses", halvo::MessageBoxService::Icon::Warning, "Export failed",
            "The device could not be reached. Check that it is switched on and on the same network as this computer, "
            "then rescan the devices on the System Config page.",
            "Export failed (tunvik_io::Result_kFailed): failed to connect to all addresses"},
        {7, "", halvo::MessageBoxService::Icon::Warning, "Export failed",
            "Filter channels overlap existing filters, remove filter from slot (drag it to the recycle bin) and try "
            "again",
            "Export failed (tunvik_io::Result_kChannelOverlap): "},
        {0, "", halvo::MessageBoxService::Icon::Info, "Export successful", "Filter export to device was successful",
            nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        boxes->shown.clear();
        // A new capture for each case, so the count below starts from zero.
        halvo::modeltest::LogCapture log;
        // JUCE takes ownership of the posted message and deletes it after delivery.
        page->postMessage(new halvo::audio::FilterExportMessage(c.result, c.text, 0));
        ASSERT_TRUE(pumpUntil([&] { return !boxes->shown.empty(); }));
        EXPECT_EQ(boxes->shown[0].icon, c.icon);
        EXPECT_EQ(boxes->shown[0].title, c.title);
        EXPECT_EQ(boxes->shown[0].message, c.message);
        // A failure must log its full line exactly once. For a success the search is widened to
        // the word Export, so that an export error of another wording would be noticed too.
        EXPECT_EQ(log.count(halvo::log::Error, c.errorLine != nullptr ? c.errorLine : "Export"),
            c.errorLine != nullptr ? 1 : 0);
    }
}

TEST_F(GraphPageTest, ProjectLoadDropsTheStripAndRefreshRebuildsItFromTheNewDocument)
{
    loadProject(2);
    openPage();
    ASSERT_EQ(page->getStrip()->getNumChannels(), 2u);
    // Announces a load without performing it. Strip, channels and groups must be gone right after
    // the call, since the old document may be replaced next.
    DataProxy::getInstance()->projectReloading();
    EXPECT_EQ(page->getStrip(), nullptr);
    EXPECT_EQ(DataProxy::getInstance()->getNumChannels(), 0u);
    EXPECT_TRUE(DataProxy::getInstance()->getGroups().empty());
    loadProject(3);
    // Loading the new project does not bring the strip back by itself here; refresh() builds it
    // from the proxy, now with three channels.
    page->refresh();
    ASSERT_NE(page->getStrip(), nullptr);
    EXPECT_EQ(page->getStrip()->getNumChannels(), 3u);
    EXPECT_FALSE(page->getContent()->getProceedButton().isEnabled());

    // The strip lives only while the step is reachable.
    page->setProceedEnabled(false);
    EXPECT_EQ(page->getStrip(), nullptr);
    page->setProceedEnabled(true);
    // The strip is dropped at once but rebuilt through the message queue, hence the pumping only
    // in this direction.
    ASSERT_TRUE(pumpUntil([&] { return page->getStrip() != nullptr; }));
    EXPECT_EQ(page->getStrip()->getNumChannels(), 3u);
}

// Checks what is stored after points beyond the usable range are removed or moved. In the first
// case the point at 25000 is pulled to (1000 + 22050) / 2 = 11525 and keeps its gain, while 30000
// is dropped. In the second, 23000 already lies near the upper end, so 25000 is dropped and not
// moved. In the third, 24500 stays because a target must keep its first breakpoint.
TEST_F(GraphPageTest, TargetIsFittedToNyquistAndTheDisplayRange)
{
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> points;
        std::vector<std::pair<float, float>> expected;
    };
    // An odd gain that marks the first point above the limit, so the test can tell that the moved
    // point kept its own gain and did not take a neighbour's.
    const float g = -3.5f;
    const Case cases[] = {
        {"two above nyquist, a gap below maxX", {{10, 1}, {30, 2}, {1000, 0}, {25000, g}, {30000, 4}},
            {{30, 2}, {1000, 0}, {11525, g}}},
        {"one above nyquist, close to maxX", {{10, 1}, {30, 2}, {1000, 0}, {23000, 1}, {25000, g}},
            {{30, 2}, {1000, 0}, {23000, 1}}},
        {"the first breakpoint stays", {{24500, 1}, {30000, g}}, {{24500, 1}}},
    };
    loadProject(2);
    openPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page->applyTargetToGroup(targetWith(c.points));
        const auto stored = document->findChannelTarget(0);
        // Both asserts guard the access that follows: first the optional, then the indices of the
        // loop.
        ASSERT_TRUE(stored.has_value());
        ASSERT_EQ(stored->tgtBreakPoints.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(stored->tgtBreakPoints[i].freq, c.expected[i].first);
            EXPECT_FLOAT_EQ(stored->tgtBreakPoints[i].gain, c.expected[i].second);
        }
        // The curve list frames the breakpoints with the two limits.
        ASSERT_EQ(stored->auxBreakPoints.size(), c.expected.size() + 2);
        EXPECT_FLOAT_EQ(stored->auxBreakPoints.front().freq, 20.0f);
        EXPECT_FLOAT_EQ(stored->auxBreakPoints.back().freq, 20000.0f);
    }
}

// The page compares the new target with each channel's stored one. Channel 0 already holds it and
// stays valid; channel 1 holds another, so it gets the new target and its filters, made for the
// old one, lose their validity.
TEST_F(GraphPageTest, ChannelWhoseTargetIsUnchangedKeepsItsFilters)
{
    // One group led by channel 0 with both channels in it, so a single call has to reach both.
    const ChannelGroupMap linked {{0, {0, 1}}};
    const auto target = targetWith({{30, 1}, {1000, 0}, {8000, -2}});
    loadProject(2, &linked, {}, [&](halvo::HalvoDocument& d) { d.setChannelTarget(0, target); });
    openPage();
    // The held channel shares its leader's target in the charts; the document may hold another.
    document->setChannelTarget(1, targetWith({{30, 0}, {9000, 0}}));
    // Set after the targets are in place, so that applyTargetToGroup is the only later step that
    // can clear the flags.
    document->getChannelFilters(0)->setValid(true);
    document->getChannelFilters(1)->setValid(true);
    // If the active group held one channel only, the checks on channel 1 would test nothing.
    ASSERT_EQ(page->getStrip()->getGroup(page->getStrip()->getActiveGroupId()).size(), 2u);
    page->applyTargetToGroup(target);
    EXPECT_TRUE(document->getChannelFilters(0)->isValid());
    EXPECT_FALSE(document->getChannelFilters(1)->isValid());
    EXPECT_EQ(frequenciesOf(*document->findChannelTarget(1)), (std::vector<float> {30, 1000, 8000}));
}

// Covers both behaviours of the same button. Without the toggle feature it asks first, and Cancel
// keeps the target; with it, each click switches between the automatic target and a flat one
// without asking.
TEST_F(GraphPageTest, AutoTargetAsksUnlessToggledAndToggleSwapsFlatAndAutomatic)
{
    const auto flat = targetWith({{30, 0}, {1000, 0}, {8000, 0}});
    loadProject(2, nullptr, {}, [&](halvo::HalvoDocument& d) { d.setChannelTarget(0, flat); });
    openPage();
    // The scripted user presses Cancel.
    boxes->answers = {false};
    window->click(page->getAutoTargetButton());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "okCancel");
    EXPECT_EQ(boxes->shown[0].title, "Auto Target");
    EXPECT_EQ(boxes->shown[0].message, "Loading auto target, this will reset the current target.");
    EXPECT_EQ(frequenciesOf(*document->findChannelTarget(0)), frequenciesOf(flat)) << "Cancel changes nothing";

    // The page is built again so that it starts with the toggle feature on; the document and its
    // flat target stay as they are.
    window.reset();
    page.reset();
    boxes->shown.clear();
    setFeature(toggleTargetFeature, true);
    openPage();
    window->click(page->getAutoTargetButton());
    // A copy, because the next click overwrites the stored target and both are compared below.
    const auto automatic = *document->findChannelTarget(0);
    EXPECT_NE(frequenciesOf(automatic), frequenciesOf(flat)) << "the automatic target replaces the flat one";
    // Small gains up to 0.1 still count as flat here, so 0.05 at every point would be flat and a
    // single 0.2 would not.
    const bool automaticIsFlat = std::all_of(automatic.tgtBreakPoints.begin(), automatic.tgtBreakPoints.end(),
        [](const auto& p) { return std::fabs(p.gain) <= 0.1f; });
    // The next click is meant to start from a target with gains. Were the automatic one flat, that
    // click would take the other branch and prove nothing.
    ASSERT_FALSE(automaticIsFlat) << "the test project's spectra give an automatic target with gains";
    window->click(page->getAutoTargetButton());
    // From a target that is not flat the toggle gives a flat one at the automatic frequencies.
    const auto second = *document->findChannelTarget(0);
    EXPECT_EQ(frequenciesOf(second), frequenciesOf(automatic));
    for (const auto& p : second.tgtBreakPoints)
        EXPECT_EQ(p.gain, 0.0f);
    EXPECT_TRUE(boxes->shown.empty()) << "the toggle asks nothing";
}

TEST_F(GraphPageTest, LoadTargetFiles)
{
    // Cutoffs and orders differ from those in targetWith(), and the slopes are on. The values
    // found after the partial file can then be traced to this target, and the slopes must visibly
    // have been switched off.
    auto current = targetWith({{30, 1}, {2000, -1}});
    current.f_HP = 40.0f;
    current.f_LP = 16000.0f;
    current.HPorder = 2;
    current.LPorder = 4;
    current.HPSlopeOn = current.LPSlopeOn = true;
    loadProject(2, nullptr, {}, [&](halvo::HalvoDocument& d) { d.setChannelTarget(0, current); });
    openPage();

    // A malformed file: the box names the reason; no channel's target changes.
    const auto before0 = document->findChannelTarget(0);
    const auto before1 = document->findChannelTarget(1);
    // The second data line has three numbers where two are expected, so reading fails after one
    // good line. That good line must not reach the target either.
    boxes->files = {writeFile("bad.txt", "BREAKPOINTS\n20 0\n100 1 2\n")};
    window->click(page->getLoadTargetButton());
    ASSERT_EQ(boxes->shown.size(), 2u); // the file chooser, then the reader's box
    EXPECT_EQ(boxes->shown[0].kind, "open");
    EXPECT_EQ(boxes->shown[0].title, "Load Target File...");
    EXPECT_EQ(boxes->shown[1].title, "Read error");
    EXPECT_TRUE(boxes->shown[1].message.contains("BREAKPOINTS expects 2 arguments")) << boxes->shown[1].message;
    EXPECT_EQ(frequenciesOf(*document->findChannelTarget(0)), frequenciesOf(*before0));
    EXPECT_EQ(document->findChannelTarget(1).has_value(), before1.has_value());

    // An incomplete file takes the first channel's cutoffs and orders, with both slopes off.
    boxes->shown.clear();
    page->loadTargetFile(writeFile("partial.txt", "BREAKPOINTS\n100 1\n1000 0\n10000 -2\n"));
    EXPECT_TRUE(boxes->shown.empty());
    const auto loaded = *document->findChannelTarget(0);
    EXPECT_EQ(frequenciesOf(loaded), (std::vector<float> {100, 1000, 10000}));
    EXPECT_EQ(loaded.f_HP, 40.0f);
    EXPECT_EQ(loaded.f_LP, 16000.0f);
    EXPECT_EQ(loaded.HPorder, 2);
    EXPECT_EQ(loaded.LPorder, 4);
    EXPECT_FALSE(loaded.HPSlopeOn);
    EXPECT_FALSE(loaded.LPSlopeOn);
    // Each limit lies halfway between the outermost breakpoint and the end of the display range:
    // (100 + 10) / 2 = 55 Hz and (10000 + 22050) / 2 = 16025 Hz. This relies on SetUp having
    // removed a stored range.
    EXPECT_FLOAT_EQ(loaded.lowLimitHz, (100.0f + 10.0f) * 0.5f);
    EXPECT_FLOAT_EQ(loaded.highLimitHz, (10000.0f + 22050.0f) * 0.5f);

    // A file that cannot be opened.
    boxes->shown.clear();
    // Lets the unprivileged child enter the folder, so the file's own mode is what refuses the
    // read.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const auto unreadable = writeFile("locked.txt", "BREAKPOINTS\n100 1\n1000 0\n");
    // The mode is removed only after the content is written, as the helper could not write the
    // file otherwise.
    ASSERT_EQ(chmod(unreadable.getFullPathName().toRawUTF8(), 0), 0);
    // The comparison is made inside the function because a box recorded in a child process never
    // reaches this one. The list was cleared above, so exactly one entry is expected.
    const int outcome = runWithoutPrivileges([&] {
        page->loadTargetFile(unreadable);
        return boxes->shown.size() == 1 && boxes->shown[0].title == "Read error"
                && boxes->shown[0].message == "Could not open file locked.txt"
            ? 0
            : 1;
    });
    EXPECT_EQ(outcome, 0);
}

TEST_F(GraphPageTest, FirstChannelWithoutAStoredTargetLendsTheDefaultTarget)
{
    // The project's channels have data but no targets yet.
    const auto size = project(2);
    document = new halvo::HalvoDocument();
    document->setNumChannels(2);
    document->setPlaybackSampleRate(48000);
    halvo::MultiChannelMeasurement::Ptr measurement(new halvo::MultiChannelMeasurement(2, false));
    // Builds by hand what loadProject() otherwise supplies, because this test needs channels with
    // data and a measurement but no stored target. The offset of 100 per channel keeps their data
    // apart.
    for (std::uint32_t c = 0; c < 2; ++c) {
        document->setChannelInfo(c, c, "Channel " + juce::String(c + 1));
        document->setChannelData(halvo::dsptest::makeChannelData(size, 100.0f * static_cast<float>(c)), c);
        measurement->setChannel(c,
            new halvo::ChannelMeasurement(halvo::dsptest::makeRamp(size.responseLength, 6.0f), size.responseLength, 0,
                1.0f, halvo::dsptest::makeRamp(size.spectrumLength, 7.0f), size.spectrumLength, 48000));
    }
    document->setMeasurement(measurement, 0);
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    DataProxy::getInstance()->reload();
    DataProxy::getInstance()->setGroups({{0, {0}}, {1, {1}}});
    // The precondition of the whole test: with a stored target, the cutoffs would be taken from
    // that one and the default would never be used.
    ASSERT_FALSE(document->findChannelTarget(0).has_value());
    openPage();
    // The strip may already have stored the proxy's working copy, itself the default target.
    page->loadTargetFile(writeFile("partial.txt", "BREAKPOINTS\n100 1\n1000 0\n"));
    const auto loaded = document->findChannelTarget(0);
    ASSERT_TRUE(loaded.has_value());
    // A default-constructed target supplies the expected values, so the test follows a change of
    // the defaults.
    const halvotoolbox::targetParamS defaults;
    EXPECT_EQ(frequenciesOf(*loaded), (std::vector<float> {100, 1000}));
    EXPECT_EQ(loaded->f_HP, defaults.f_HP);
    EXPECT_EQ(loaded->HPorder, defaults.HPorder);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(GraphPageTest, TargetActionsWithoutAnActiveGroupDoNothing)
{
    // Neither channel has data, so the strip has no active channel and the actions have no group
    // to work on. They must then return without touching the document, a file or the user.
    loadProject(2, nullptr, {0, 1});
    openPage();
    ASSERT_EQ(page->getStrip()->getActiveChannel(), nullptr);
    const auto before = document->findChannelTarget(0);
    page->loadTargetFile(writeFile("t.txt", "BREAKPOINTS\n200 1\n2000 0\n"));
    page->applyTargetToGroup(targetWith({{300, 1}, {3000, 0}}));
    page->applyAutoTarget();
    // Returns true although nothing is written: having no group is not treated as a failed save,
    // so no error box follows.
    EXPECT_TRUE(page->saveTargetFile(juce::File((dir / "out.txt").string())));
    EXPECT_EQ(frequenciesOf(*document->findChannelTarget(0)), frequenciesOf(*before));
    EXPECT_FALSE(juce::File((dir / "out.txt").string()).exists());
    EXPECT_TRUE(boxes->shown.empty());
}

// The first half saves through the button and reads the file back; the second half calls the save
// directly on a folder that refuses new files.
TEST_F(GraphPageTest, SaveTargetWritesTheGroupsTargetAndAFailedSaveKeepsTheOldFile)
{
    const auto target = targetWith({{30, 1}, {1000, 0}, {8000, -2}});
    loadProject(2, nullptr, {}, [&](halvo::HalvoDocument& d) { d.setChannelTarget(0, target); });
    openPage();
    // The chosen extension is replaced: mine.dat is written as mine.txt.
    const juce::File chosen((dir / "mine.dat").string());
    boxes->files = {chosen};
    window->click(page->getSaveTargetButton());
    ASSERT_FALSE(boxes->shown.empty());
    EXPECT_EQ(boxes->shown[0].title, "Save targets as...");
    const auto written = chosen.withFileExtension("txt");
    ASSERT_TRUE(written.existsAsFile());
    juce::FileInputStream in(written);
    halvotoolbox::targetParamS back;
    bool complete = false;
    // Read back with the application's own parser. The complete flag shows that cutoffs and orders
    // were written too, not only breakpoints as in the partial files of the load test.
    ASSERT_TRUE(halvo::parseTargetCurve(in, back, complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(frequenciesOf(back), frequenciesOf(target));

    // A folder that takes no new file: a warning, the old file byte for byte.
    const juce::File folder((dir / "locked").string());
    ASSERT_TRUE(folder.createDirectory());
    const auto old = folder.getChildFile("old.txt");
    ASSERT_TRUE(old.replaceWithText("the old target\n"));
    juce::MemoryBlock oldBytes;
    ASSERT_TRUE(old.loadFileAsData(oldBytes));
    // Taking the write permission from the folder forbids creating or replacing entries in it,
    // which is what makes the save fail.
    ASSERT_EQ(chmod(folder.getFullPathName().toRawUTF8(), 0555), 0);
    boxes->shown.clear();
    const int outcome = runWithoutPrivileges([&] {
        const bool saved = page->saveTargetFile(old);
        return !saved && boxes->shown.size() == 1 && boxes->shown[0].title == "Write error" ? 0 : 1;
    });
    EXPECT_EQ(outcome, 0);
    // Given back before the checks, so that the temporary folder can be removed even if one of
    // them fails.
    chmod(folder.getFullPathName().toRawUTF8(), 0755);
    juce::MemoryBlock afterBytes;
    ASSERT_TRUE(old.loadFileAsData(afterBytes));
    EXPECT_TRUE(afterBytes == oldBytes);
    // Only old.txt may be there; a half-written file left beside it would raise the count.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST_F(GraphPageTest, SaveFilterWritesTheFilterFileUnderTheProjectName)
{
    setFeature(saveFilterFeature, true);
    loadProject(2);
    openPage();
    // This is the application's own folder and not the temporary one, so files of an earlier run
    // may lie there. The test deletes its filter file before and after.
    const auto filters = getApplicationDirectory(ApplicationDirectory::Filters);
    filters.getChildFile("my_proj.filter").deleteFile();
    {
        // Prepares two entries, one under the name about to be saved and one under another. The
        // save must remove the first and keep the second. The block ends the life of this settings
        // object before the page works on the same file.
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings(filters.getChildFile("filter.settings"), options);
        settings.setValue("my.proj", "slot 1");
        settings.setValue("other", "slot 2");
        ASSERT_TRUE(settings.save());
    }
    // Another folder first: refused, and the dialog comes again.
    boxes->files = {juce::File((dir / "my.proj").string()), filters.getChildFile("my.proj")};
    page->saveFilter();
    ASSERT_EQ(boxes->shown.size(), 3u);
    EXPECT_EQ(boxes->shown[0].title, "Save filter as...");
    EXPECT_EQ(boxes->shown[1].title, "Non default folder selected");
    EXPECT_EQ(boxes->shown[1].message, "The Halvo Audio Processor needs filter to be saved in default location");
    EXPECT_EQ(boxes->shown[2].title, "Save filter as...");

    // The dot in my.proj becomes an underscore in the file name, so it is not taken for an
    // extension, while the document title keeps the name as it was typed.
    const auto file = filters.getChildFile("my_proj.filter");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(runTool("xmllint --noout '" + file.getFullPathName().toStdString() + "'"), "");
    // local-name() matches the element whatever XML namespace the file declares.
    EXPECT_EQ(xpath("'" + file.getFullPathName().toStdString() + "'", "//*[local-name()='Tunvik']/@ChannelCount"), "2");
    EXPECT_TRUE(filters.findChildFiles(juce::File::findFiles, false, "*.filter_tmp").isEmpty());
    EXPECT_EQ(document->getDocumentTitle(), "my.proj");
    const auto settingsText = filters.getChildFile("filter.settings").loadFileAsString();
    EXPECT_FALSE(settingsText.contains("my.proj"));
    EXPECT_TRUE(settingsText.contains("other"));
    file.deleteFile();
}

TEST_F(GraphPageTest, SaveFilterLeavesAHostileFilterSettingsFileAsItIs)
{
    // Bytes that made the framework's properties reader read past its buffer, never return,
    // and inflate 0.6 MB into 600 MB: each reads as an empty file, and the file stays as it is.
    loadProject(2);
    openPage();
    const auto filters = getApplicationDirectory(ApplicationDirectory::Filters);
    const auto settings = filters.getChildFile("filter.settings");
    for (const char* fixture :
        {"filter_settings_overread.settings", "filter_settings_hang.settings", "filter_settings_cprp_600MB.settings"}) {
        const juce::File hostile(
            std::string(HALVO_SOURCE_DIR) + "/tests/tunvik_GUI/src/utils/fixtures/hostile/" + fixture);
        // Each round starts from a new copy, so the comparison at its end sees only what this save
        // did to the file.
        ASSERT_TRUE(hostile.copyFileTo(settings)) << fixture;
        boxes->shown.clear();
        boxes->files = {filters.getChildFile("h")};
        // The peak is a high-water mark that can only rise. The difference is therefore zero
        // unless this save needed more memory than the process ever had before, and the bound
        // allows it 100 MB.
        const long peakBefore = halvo::test::peakResidentKb();
        const auto start = std::chrono::steady_clock::now();
        page->saveFilter();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << fixture;
        EXPECT_LT(halvo::test::peakResidentKb() - peakBefore, 100 * 1024) << fixture;
        EXPECT_TRUE(filters.getChildFile("h.filter").existsAsFile()) << fixture;
        EXPECT_EQ(boxes->shown.size(), 1u) << fixture; // the file dialog only
        EXPECT_TRUE(settings.hasIdenticalContentTo(hostile)) << fixture;
        filters.getChildFile("h.filter").deleteFile();
    }

    // A FIFO would hold a blocking open for ever and a link to /dev/zero fill memory: neither
    // is read, and each stays what it is.
    const std::string path = settings.getFullPathName().toStdString();
    struct Special {
        const char* name;
        std::function<bool()> make;
        // Receives the result of lstat and tells whether the path is still the same kind of
        // object.
        std::function<bool(const struct stat&)> unchanged;
    };
    const Special specials[] = {
        {"FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; },
            [](const struct stat& s) { return S_ISFIFO(s.st_mode); }},
        {"link to /dev/zero", [&] { return ::symlink("/dev/zero", path.c_str()) == 0; },
            [&](const struct stat& s) {
                return S_ISLNK(s.st_mode) && std::filesystem::read_symlink(path) == "/dev/zero";
            }},
    };
    for (const auto& special : specials) {
        // mkfifo and symlink both fail on an existing path, so whatever the round before left
        // there has to go first.
        ASSERT_TRUE(settings.deleteFile());
        ASSERT_TRUE(special.make()) << special.name;
        // Should the open block after all, a writer comes by after 10 s to end it (the test
        // then fails on its time instead of hanging).
        std::atomic<bool> saved {false};
        std::thread unblock([&] {
            // 200 steps of 50 ms make the 10 s. Polling in small steps lets the thread end soon
            // after the save, so a normal round does not wait for it.
            for (int i = 0; i < 200 && !saved; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Opening the FIFO for writing wakes a reader blocked in its own open. With O_NONBLOCK
            // this call fails at once if there is no reader, so the helper thread cannot block in
            // turn.
            if (!saved)
                ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        });
        boxes->shown.clear();
        boxes->files = {filters.getChildFile("h")};
        const long peakBefore = halvo::test::peakResidentKb();
        const auto start = std::chrono::steady_clock::now();
        page->saveFilter();
        const auto took = std::chrono::steady_clock::now() - start;
        // Set before the join; otherwise the join would wait for the full 10 s.
        saved = true;
        unblock.join();
        EXPECT_LT(took, std::chrono::seconds(1)) << special.name;
        EXPECT_LT(halvo::test::peakResidentKb() - peakBefore, 100 * 1024) << special.name;
        EXPECT_TRUE(filters.getChildFile("h.filter").existsAsFile()) << special.name;
        EXPECT_EQ(boxes->shown.size(), 1u) << special.name;
        struct stat status { };
        // lstat looks at the link itself. stat would follow it to /dev/zero and could not show
        // whether the link was still there.
        ASSERT_EQ(::lstat(path.c_str(), &status), 0) << special.name;
        EXPECT_TRUE(special.unchanged(status)) << special.name;
        filters.getChildFile("h.filter").deleteFile();
    }
    ::unlink(path.c_str());
}

TEST_F(GraphPageTest, SaveFilterWritesTheOptionalCopiesWhenSwitchedOn)
{
    loadProject(2);
    openPage();
    const auto filters = getApplicationDirectory(ApplicationDirectory::Filters);
    // Settings outlast a test, so both are removed again right after the save and before the first
    // check, whatever the checks find.
    halvo::modeltest::setSetting("9c41e7d2a05b38f6", true);
    halvo::modeltest::setSetting("e2d86b0f71c4a935", true);
    boxes->files = {filters.getChildFile("plain.filter")};
    page->saveFilter();
    removeSetting("9c41e7d2a05b38f6");
    removeSetting("e2d86b0f71c4a935");
    // One save yields three files, and each carries its own base name as ProjectName, with the dot
    // of the extension not part of it. The exception is plain.xml, whose name becomes plain_xml.
    for (const auto& [file, projectName] : {std::pair<const char*, const char*> {"plain.filter", "plain"},
             {"plain.xml", "plain_xml"}, {"plain_model.xml", "plain_model"}}) {
        const auto path = "'" + filters.getChildFile(file).getFullPathName().toStdString() + "'";
        EXPECT_EQ(runTool("xmllint --noout " + path), "") << file;
        EXPECT_EQ(xpath(path, "//*[local-name()='Tunvik']/@ProjectName"), projectName) << file;
        filters.getChildFile(file).deleteFile();
    }
}

TEST_F(GraphPageTest, LookAndFeelChangeAppliesTheHiddenTargetButtonsFeature)
{
    loadProject(2);
    openPage();
    // Shows that the buttons were visible at first, so the checks below prove a change.
    ASSERT_TRUE(page->getAutoTargetButton().isVisible());
    setFeature(hiddenTargetButtonsFeature, true);
    // Switching the feature alone does not touch an open page; the look-and-feel notice makes it
    // read the feature again.
    page->getContent()->sendLookAndFeelChange();
    EXPECT_FALSE(page->getAutoTargetButton().isVisible());
    EXPECT_FALSE(page->getLoadTargetButton().isVisible());
    EXPECT_FALSE(page->getSaveTargetButton().isVisible());
    EXPECT_TRUE(page->getOptimizeButton().isVisible());
}

TEST_F(GraphPageTest, FailedFilterSaveIsReportedAndLeavesNoTemporaryFile)
{
    loadProject(2);
    openPage();
    const auto filters = getApplicationDirectory(ApplicationDirectory::Filters);
    // Remembers the mode of the application's own folder, which later tests still need. The word
    // struct is required because a function has the same name.
    struct stat st { };
    ASSERT_EQ(stat(filters.getFullPathName().toRawUTF8(), &st), 0);
    ASSERT_EQ(chmod(filters.getFullPathName().toRawUTF8(), 0555), 0);
    boxes->files = {filters.getChildFile("blocked")};
    const int outcome = runWithoutPrivileges([&] {
        page->saveFilter();
        // The file dialog is recorded first, so the error is looked for in the last box.
        return !boxes->shown.empty() && boxes->shown.back().title == "Write error" ? 0 : 1;
    });
    // The mask keeps the permission bits and strips the file type that st_mode also holds. The
    // mode is restored before the checks, so a failure does not leave the folder locked.
    chmod(filters.getFullPathName().toRawUTF8(), st.st_mode & 07777);
    EXPECT_EQ(outcome, 0);
    EXPECT_FALSE(filters.getChildFile("blocked.filter").exists());
    // A save that cannot finish must leave neither the filter file nor its temporary one behind.
    EXPECT_TRUE(filters.findChildFiles(juce::File::findFiles, false, "*tmp*").isEmpty());
}

TEST_F(GraphPageTest, ExportSpectrumWritesEveryChannelAndLeavesTheDocumentAlone)
{
    // Channel 2 has no data. It must still appear in the file, with zero points, so that the
    // position of a spectrum keeps matching its channel.
    loadProject(3, nullptr, {2});
    openPage();
    const auto& before = document->getChannelData(0)->getAvgSpectrum();
    // The values are copied, because the reference would show any change made by the export and
    // the comparison at the end would always hold.
    const std::vector<float> values(before.data, before.data + before.size);
    const juce::File chosen((dir / "spectra.xml").string());
    boxes->files = {chosen};
    page->exportSpectrum();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Export spectrum as...");
    ASSERT_TRUE(chosen.existsAsFile());
    const std::string path = "'" + chosen.getFullPathName().toStdString() + "'";
    EXPECT_EQ(runTool("xmllint --noout " + path), "");
    EXPECT_EQ(xpath(path, "//*[local-name()='SpectrumXML']/@SpectrumCount"), "3");
    // date ends its output with a newline; the first ten characters are the bare YYYY-MM-DD.
    EXPECT_EQ(xpath(path, "//*[local-name()='SpectrumXML']/@CreationDate"), runTool("date +%F").substr(0, 10));
    // XPath counts from 1, so [3] is channel 2 and [1] is channel 0.
    EXPECT_EQ(xpath(path, "//*[local-name()='SingleSpectrum'][3]/@nbrOfPoints"), "0")
        << "a channel without channel data";
    EXPECT_EQ(xpath(path, "//*[local-name()='SingleSpectrum'][1]/@nbrOfPoints"), "1025");
    const auto& after = document->getChannelData(0)->getAvgSpectrum();
    // Compares length and every value exactly, without a tolerance, since the export may read the
    // spectrum but not scale or smooth it in place.
    EXPECT_EQ(std::vector<float>(after.data, after.data + after.size), values);
}

} // namespace
