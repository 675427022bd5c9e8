// The whole road through the running window against a simulated room, on the PC's sound card.

#include "RoadWindow.h"
#include "SimulatedRoom.h"
#include "TestPluginLoader.h"

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "view/pages/ChannelsContainer.h"
#include "view/pages/ExportMatrix.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/GraphPage.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/ProjectDeviceCheck.h"
#include "viewbase/SnapshotCanvas.h"

#include <gtest/gtest.h>

namespace halvo::roadtest {
namespace {

using halvo::guitest::pumpUntil;

class RoadTest : public RoadWindowTest {
protected:
    SimulatedRoom room;
};

TEST_F(RoadTest, MeasureDesignAndSaveThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start());

    // System Config: the room's loudspeakers, with the layout the device gives.
    ASSERT_NO_FATAL_FAILURE(chooseDevice([](const juce::String& t) { return t.contains("Road loudspeakers"); }, "2.0"));
    ASSERT_NO_FATAL_FAILURE(shoot("system-config"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(0));

    // Mic config: the room's microphone on its first input.
    ASSERT_NO_FATAL_FAILURE(chooseInput([](const juce::String& t) { return t == "Road microphone"; }, "1"));
    ASSERT_NO_FATAL_FAILURE(shoot("mic-config"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(1));

    // Output & Levels: a test signal on every row in turn.
    ASSERT_NO_FATAL_FAILURE(playEveryRow(2));
    // The room's loudspeakers are loud at the microphone, and its modes lift the sweep by up
    // to 8 dB: the input gain comes down from the measurement-microphone preset (+20 dB) to
    // level 0.75 (-10 dB on a card without a volume control).
    ASSERT_NO_FATAL_FAILURE(setInputGain(0.525, 0.75));
    EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
    ASSERT_NO_FATAL_FAILURE(shoot("output-levels"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(2));

    // Measurements: three positions, the first in the sweet spot (its warning answered).
    ASSERT_NO_FATAL_FAILURE(measureThreePositions([&](int position) { room.setPosition(position); }));
    ASSERT_NO_FATAL_FAILURE(shoot("measurements"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(3));

    // Filter Design: the last step for a sound card, which has no filter slots.
    EXPECT_EQ(frame(4)->getProceedButton().getText(), "Exit");
    auto* design = dynamic_cast<GraphPage*>(workflow->getPageAt(4));
    ASSERT_NE(design, nullptr);
    auto& optimizeButton = design->getOptimizeButton();
    ASSERT_TRUE(pumpUntil([&] { return optimizeButton.isShowing() && optimizeButton.isEnabled(); }));
    ASSERT_NO_FATAL_FAILURE(shoot("filter-design-measured"));
    ASSERT_NO_FATAL_FAILURE(optimize());
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();

    // Each channel shows its target and its filter, and its impulse view behind the snapshot
    // in the frequency chart's corner.
    auto* strip = design->getStrip();
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(strip->getNumChannels(), 2u);
    int toggled = 0;
    for (std::uint32_t c = 0; c < 2; ++c) {
        auto channel = strip->getChannel(c);
        ASSERT_NE(channel, nullptr);
        auto* frequency = channel->getFrequencyChart();
        auto* impulse = channel->getImpulseChart();
        ASSERT_TRUE(frequency != nullptr && impulse != nullptr) << c;
        EXPECT_NE(frequency->getTargetSeries()->getState(), chart::HIDDEN) << c;
        EXPECT_NE(frequency->getFilterSeries()->getState(), chart::HIDDEN) << c;
        if (!channel->isShowing())
            continue; // scrolled out of the strip
        ++toggled;
        for (int flip = 0; flip < 2; ++flip) {
            const bool impulseShown = impulse->isShowing();
            auto* snapshot = findVisible<SnapshotCanvas>(*channel);
            ASSERT_NE(snapshot, nullptr) << c;
            halvo::guitest::clickOnDisplay(*snapshot);
            ASSERT_TRUE(pumpUntil([&] { return impulse->isShowing() != impulseShown; })) << c << " " << flip;
            if (c == 0 && flip == 0)
                shoot("filter-design-impulse");
        }
    }
    EXPECT_GE(toggled, 1);
    ASSERT_NO_FATAL_FAILURE(shoot("filter-design"));

    // The project, saved through the Save button.
    halvo::test::TempDir saved;
    const juce::File projectFile((saved.path() / "road.hprj").string());
    ASSERT_NO_FATAL_FAILURE(saveProject(projectFile));

    // The filters, through Save Filter, into the filter folder under the project's name.
    const auto filters = getApplicationDirectory(ApplicationDirectory::Filters);
    const auto filterFile = filters.getChildFile("road.filter");
    boxes->files.push_back(filters.getChildFile("road"));
    ASSERT_TRUE(design->getSaveFilterButton().isShowing());
    halvo::guitest::clickOnDisplay(design->getSaveFilterButton());
    ASSERT_TRUE(pumpUntil([&] { return filterFile.existsAsFile(); }, 60000));
    halvo::guitest::drainMessages();
    for (const auto& b : boxes->shown)
        EXPECT_EQ(b.kind, "save") << shownBoxes();

    // What the road produced.
    const auto rates = document->getDesignSampleRates();
    EXPECT_FALSE(rates.empty());
    for (std::uint32_t c = 0; c < document->getNumChannels(); ++c) {
        auto set = document->getChannelFilters(c);
        EXPECT_TRUE(set->isValid()) << c;
        for (const auto rate : rates) {
            EXPECT_NE(set->getMixedPhaseFiir(rate), nullptr) << c << " at " << rate;
            EXPECT_NE(set->getMinPhaseFiir(rate), nullptr) << c << " at " << rate;
        }
    }
    ASSERT_NO_FATAL_FAILURE(judgeMeasurements(*document, {roomFixture(1), roomFixture(2), roomFixture(3)}));
    ASSERT_NO_FATAL_FAILURE(judgeCorrection(*document));
    EXPECT_EQ(
        halvo::test::runProcess({"/usr/bin/xmllint", "--noout", filterFile.getFullPathName().toStdString()}).exitCode,
        0);
    expectReloadsEqual(*document, projectFile);
    document = nullptr;

    // A second run of the program, on a processor with filter slots (the test plug-in
    // library's device) and without the device layout check: it loads the project, and the
    // project's filter set dragged onto "Slot 1" lands in that slot.
    ASSERT_NO_FATAL_FAILURE(stop());
    halvo::modeltest::setSetting("Soundcards", false);
    juce::ValueTree noLayoutCheck(FeatureHolder::treeType);
    noLayoutCheck.setProperty(layoutCheckFeature, false, nullptr);
    FeatureHolder::applyOverrides(noLayoutCheck);
    halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators(
        {}, [](auto) { return halvo::audiotest::loadTestPlugin(); });
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(loadProject(projectFile));
    ExportPageComponent* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openExportPage(page));
    auto& exportPage = *page;
    const int slot = slotColumn(exportPage, "Slot 1");
    ASSERT_GE(slot, 0);
    ASSERT_NE(exportPage.getMatrix()->getSlotList(0), nullptr);
    EXPECT_EQ(exportPage.getMatrix()->getSlotList(0)->getNumSets(), 0);
    ASSERT_NO_FATAL_FAILURE(shoot("export"));

    ASSERT_NO_FATAL_FAILURE(dropProjectOnColumn(exportPage, slot));
    ASSERT_NE(exportPage.getMatrix()->getSlotList(0), nullptr);
    ASSERT_EQ(exportPage.getMatrix()->getSlotList(0)->getNumSets(), 1) << shownBoxes();
    EXPECT_EQ(exportPage.getMatrix()->getSlotList(0)->getSet(0)->getSetName(), "road");
    EXPECT_TRUE(boxes->shown.empty() || boxes->shown.back().kind != "message") << shownBoxes();
    ASSERT_NO_FATAL_FAILURE(shoot("export-slot-1"));
}

} // namespace
} // namespace halvo::roadtest
