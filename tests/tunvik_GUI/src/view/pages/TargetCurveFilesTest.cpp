// Target curve files on the filter design page, as a user loads them: every target curve that
// ships in the asset archive loads without a word, shows its curve in the channel's chart and
// optimises; a file the program cannot draw or optimise is refused at once with a box that
// names the file, the breakpoint or line at fault, and never quotes bytes that are no text.

#include "GuiTestSupport.h"
#include "OptimisationProject.h"
#include "PageTestSupport.h"
#include "ProxyProject.h"
#include "RecordedTasks.h"
#include "TestSupport.h"

#include "chart/BreakpointSeries.h"
#include "chart/FilterEditor.h"
#include "chart/TargetCurve.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ResourceManager.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/UserMessages.h"
#include "view/pages/ChannelsContainer.h"
#include "view/pages/GraphPage.h"

#include <gtest/gtest.h>

using halvo::guitest::pumpUntil;

namespace {

/** The breakpoint frequencies of a target file's BREAKPOINTS section, read by splitting its lines. */
std::vector<float> fileFrequencies(const juce::String& text)
{
    std::vector<float> found;
    bool inBreakpoints = false;
    for (const auto& line : juce::StringArray::fromLines(text)) {
        const auto trimmed = line.trim();
        // Blank lines have to go before the capitals test below, because containsOnly is also true
        // for an empty string and would end the section.
        if (trimmed.isEmpty() || trimmed.startsWith("#"))
            continue;
        // A line made up only of capital letters is a section name, and each one turns the flag on
        // or off. From "BREAKPOINTS", "20 4", "HPSLOPEON", "1" the function returns {20}: the "1"
        // comes after another section name and is skipped.
        if (trimmed.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
            inBreakpoints = trimmed == "BREAKPOINTS";
            continue;
        }
        if (inBreakpoints)
            found.push_back(trimmed.upToFirstOccurrenceOf(" ", false, false).getFloatValue());
    }
    return found;
}

// Puts a real page, window and document around a loaded file, with message boxes recorded instead
// of shown. The boxes, workflow steps, language and current document are shared by the whole
// process, so whatever SetUp or a test replaces is put back or cleared in TearDown.
class TargetCurveFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        halvo::loadLanguageFile("en_US_generated");
        // The setter hands back the steps it replaces; they are kept so that TearDown can
        // reinstall them.
        previousSteps = halvo::setWorkflowSteps(std::make_shared<halvo::dsptest::NoWorkflowSteps>());
    }

    void TearDown() override
    {
        // The window was built around the page's content, so it has to go before the page.
        window.reset();
        page.reset();
        // Optimisation jobs may still run when a test ends early on a failed ASSERT. They get up
        // to two minutes to finish before the document and services they may use are taken away.
        EXPECT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }, 120000));
        halvo::guitest::drainMessages();
        DataProxy::getInstance(true);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setWorkflowSteps(previousSteps);
        halvo::setMessageBoxService(nullptr);
        juce::LocalisedStrings::setCurrentMappings(nullptr);
    }

    /** A measured one-channel project at 48 kHz on the page, as the workflow shows it. */
    void openMeasuredProject()
    {
        // Both tests call this once per file in a loop, so the window and page of the previous
        // round are taken down first, in the same order as in TearDown.
        window.reset();
        page.reset();
        document = halvo::dsptest::syntheticProject(1, 1, {48000});
        document->setTitle("Room");
        // The document becomes the current one before the proxy reloads and before the page is
        // built; reload gets no document passed to it.
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        DataProxy::getInstance()->reload();
        DataProxy::getInstance()->setGroups({{0, {0}}});
        page = std::make_unique<GraphPage>(true);
        page->setSize(1240, 660);
        page->pageEntered();
        // The window only gets a reference to the page's content, so the page must outlive it.
        window = std::make_unique<halvo::guitest::TestWindow>(*page->getContent());
        halvo::guitest::drainMessages();
    }

    /** The target curve the channel's frequency chart draws. */
    BreakpointSeries* targetCurve() const
    {
        // Gives null while the strip has no channel 0 or the channel has no frequency chart, so
        // callers assert the result before they use it.
        auto channel = page->getStrip()->getChannel(0);
        if (channel == nullptr || channel->getFrequencyChart() == nullptr)
            return nullptr;
        // The chart keeps the series; the raw pointer must be fetched again after
        // openMeasuredProject has built a new page.
        return channel->getFrequencyChart()->getTargetSeries().get();
    }

    // Takes a pointer and a size rather than a string, so content with zero bytes reaches the disk
    // whole. The file lies in this test's own temporary directory.
    juce::File writeFile(const juce::String& name, const void* data, std::size_t size)
    {
        const juce::File file(juce::String((dir / name.toStdString()).string()));
        EXPECT_TRUE(file.replaceWithData(data, size));
        return file;
    }

    halvo::test::TempDir dir;
    halvo::viewtest::ScopedRecordedTasks tasks;
    halvo::HalvoDocument::Ptr document;
    // Declared before window, so that window is also destroyed first when the fixture itself goes.
    std::unique_ptr<GraphPage> page;
    std::unique_ptr<halvo::guitest::TestWindow> window;
    // Shared with the installed service; a test clears its shown list just before the load it
    // wants to judge.
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    std::shared_ptr<halvo::IWorkflowSteps> previousSteps;
};

// Takes each shipped file through loading, drawing and optimising on a fresh project, so no target
// can profit from the one before it. The expected frequencies come from fileFrequencies, which
// reads the text separately from the page's own loading.
TEST_F(TargetCurveFilesTest, EveryShippedTargetLoadsShowsItsCurveAndOptimises)
{
    const char* shipped[] = {"assets/targets/Quastor/Wendel_default_curve.txt",
        "assets/targets/Ultrem/Marvola_EQ_Target_Curve.txt", "assets/targets/Ultrem/Marvola_EQ_Target_Curve_LE.txt"};
    for (const char* entry : shipped) {
        SCOPED_TRACE(entry);
        const auto* bytes = ResourceManager::getDataNamed(entry);
        ASSERT_NE(bytes, nullptr);
        const auto file = writeFile(
            juce::String(entry).fromLastOccurrenceOf("/", false, false), bytes->getData(), bytes->getSize());
        openMeasuredProject();
        // Boxes from opening the project do not count; from here on the list must stay empty until
        // the filters are made.
        boxes->shown.clear();

        page->loadTargetFile(file);
        EXPECT_TRUE(boxes->shown.empty()) << (boxes->shown.empty() ? "" : boxes->shown[0].message);
        const auto stored = document->findChannelTarget(0);
        ASSERT_TRUE(stored.has_value());
        std::vector<float> frequencies;
        for (const auto& point : stored->tgtBreakPoints)
            frequencies.push_back(point.freq);
        EXPECT_EQ(frequencies, fileFrequencies(file.loadFileAsString()));
        // The limits must lie strictly outside the breakpoints. A breakpoint exactly on a limit is
        // what the first two refused files of the next test contain.
        EXPECT_LT(stored->lowLimitHz, frequencies.front());
        EXPECT_GT(stored->highLimitHz, frequencies.back());

        // The chart draws the curve: its points (the two limits and the breakpoints) run left to right.
        halvo::guitest::drainMessages();
        (void)page->getContent()->createComponentSnapshot(page->getContent()->getLocalBounds()); // a paint
        auto* curve = targetCurve();
        ASSERT_NE(curve, nullptr);
        // The paint alone need not have given the series its points, so messages are pumped until
        // the container exists; the next lines dereference it.
        ASSERT_TRUE(pumpUntil([&] { return curve->getContainer() != nullptr; }));
        EXPECT_EQ(curve->getContainer()->getNumPoints(), static_cast<std::int32_t>(frequencies.size() + 2));
        EXPECT_TRUE(curve->hasOrderedPoints());
        EXPECT_EQ(curve->getState(), chart::SHOWN);

        // Optimize makes the channel's filters, and they stay valid while the charts redraw the
        // curve that they were made for; nothing is refused on the way.
        window->click(page->getOptimizeButton());
        // Waits for both counts to reach zero, for up to four minutes, since either one alone
        // could be zero while work remains.
        ASSERT_TRUE(pumpUntil(
            [] {
                return DspJobManager::getInstance()->getNumGroups() == 0
                    && DspJobManager::getInstance()->getNumActiveJobs() == 0;
            },
            240000));
        // Messages queued by the last jobs are delivered first, so a box they raise would be seen
        // by the next check.
        halvo::guitest::drainMessages();
        EXPECT_TRUE(boxes->shown.empty()) << (boxes->shown.empty() ? "" : boxes->shown[0].message);
        EXPECT_TRUE(document->getChannelFilters(0)->isValid())
            << juce::StringArray(tasks->texts().data(), static_cast<int>(tasks->texts().size())).joinIntoString(" | ");
        // 48000 is the only sample rate the synthetic project was made with.
        EXPECT_NE(document->getChannelFilters(0)->getMixedPhaseFiir(48000), nullptr);
    }
}

// Each file has one fault and must give exactly one box with the exact text, while the target
// stored before the load and the drawn curve remain.
TEST_F(TargetCurveFilesTest, AFileTheCurveCannotFollowIsRefusedNamingTheFileAndTheFault)
{
    const std::string tail = "HPSLOPEON\n1\nLPSLOPEON\n0\nHPCUTOFF\n15\nLPCUTOFF\n20000\nHPORDER\n2\nLPORDER\n2\n";
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {"on-low-limit.txt", "BREAKPOINTS\n20 4\n1000 0\n20000 -5\n" + tail + "LOWLIMITHZ\n20\nHIGHLIMITHZ\n22000\n",
            "Breakpoint 1 (20 Hz) is not above LOWLIMITHZ (20 Hz) , line 2 of 'on-low-limit.txt'"},
        {"on-high-limit.txt", "BREAKPOINTS\n20 4\n1000 0\n20000 -5\n" + tail + "LOWLIMITHZ\n16\nHIGHLIMITHZ\n20000\n",
            "Breakpoint 3 (20000 Hz) is not below HIGHLIMITHZ (20000 Hz) , line 4 of 'on-high-limit.txt'"},
        {"twice.txt", "BREAKPOINTS\n100 0\n1000 1\n1000 -1\n",
            "Breakpoint 3 (1000 Hz) has the frequency of the breakpoint before it , line 4 of 'twice.txt'"},
        // A picture renamed to .txt: its bytes are never echoed.
        {"garbage.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20),
            "Not a line of a target curve file , line 1 of 'garbage.txt'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openMeasuredProject();
        const auto before = document->findChannelTarget(0);
        boxes->shown.clear();
        page->loadTargetFile(writeFile(c.name, c.content.data(), c.content.size()));
        // Must be an ASSERT, since the lines below index the first box.
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].title, "Read error");
        EXPECT_EQ(boxes->shown[0].message, c.message);
        // The first two messages contain LOWLIMITHZ and HIGHLIMITHZ, so this check has to accept
        // the file's own section names.
        EXPECT_FALSE(halvo::userText::showsIdentifier(boxes->shown[0].message));
        const auto after = document->findChannelTarget(0);
        // The project may or may not have a target before the load; a refused file must change
        // neither that nor the number of breakpoints.
        ASSERT_EQ(after.has_value(), before.has_value());
        if (after) {
            EXPECT_EQ(after->tgtBreakPoints.size(), before->tgtBreakPoints.size());
        }
        ASSERT_NE(targetCurve(), nullptr);
        EXPECT_TRUE(targetCurve()->hasOrderedPoints());
    }
}

} // namespace
