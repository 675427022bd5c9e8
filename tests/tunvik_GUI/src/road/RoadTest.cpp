// The whole road through the running window against a simulated room: through ALSA (the
// loudspeakers and a separate microphone input) and through JACK (one device that plays and
// records); and the program where no JACK server runs.

#include "RoadWindow.h"
#include "SimulatedRoom.h"
#include "TestPluginLoader.h"

#include "JackRoom.h"
#include "JackServerWatch.h"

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
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/windows/DeviceNotices.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/ProjectDeviceCheck.h"
#include "viewbase/SnapshotCanvas.h"

#include <gtest/gtest.h>

#include <iostream>

namespace halvo::roadtest {
namespace {

using halvo::guitest::pumpUntil;

/** The road through a sound card's pages, whichever room the sound card stands in. */
class SoundCardRoad : public RoadWindowTest {
protected:
    /**
     * System Config: chooses the device listed as device under the heading, whose layout is
     * the room's "2.0", and proceeds. With a shot name the page is photographed first, with
     * listShot also with the list open (the shot name followed by "-list").
     */
    void chooseSystem(
        const juce::String& device, const juce::String& heading, const juce::String& shot, bool listShot = false)
    {
        ASSERT_NO_FATAL_FAILURE(chooseDevice([&](const juce::String& t) { return t == device; }, "2.0"));
        auto& devices = findContent<SoundSetupComponent>(*frame(0))->getDeviceList();
        EXPECT_EQ(headingOf(devices, device), heading);
        if (shot.isNotEmpty()) {
            ASSERT_NO_FATAL_FAILURE(shoot(shot));
        }
        if (listShot) {
            ASSERT_NO_FATAL_FAILURE(shoot(shot + "-list", &devices));
        }
        ASSERT_NO_FATAL_FAILURE(proceedFrom(0));
    }

    /**
     * Mic config: chooses the input device listed as device under the heading, checks that
     * its channels are offered as channels (the first chosen) and proceeds. Shots as
     * chooseSystem takes them.
     */
    void chooseMicrophone(const juce::String& device, const juce::String& heading,
        const std::vector<juce::String>& channels, const juce::String& shot, bool listShot = false)
    {
        ASSERT_NO_FATAL_FAILURE(chooseInput([&](const juce::String& t) { return t == device; }, channels.front()));
        auto* inputs = findContent<InputsPageComponent>(*frame(1));
        auto& devices = inputs->getDeviceBox();
        EXPECT_EQ(headingOf(devices, device), heading);
        std::vector<juce::String> offered;
        for (int i = 0; i < inputs->getChannelBox().getNumItems(); ++i)
            offered.push_back(inputs->getChannelBox().getItemText(i));
        EXPECT_EQ(offered, channels);
        if (shot.isNotEmpty()) {
            ASSERT_NO_FATAL_FAILURE(shoot(shot));
        }
        if (listShot) {
            ASSERT_NO_FATAL_FAILURE(shoot(shot + "-list", &devices));
        }
        ASSERT_NO_FATAL_FAILURE(proceedFrom(1));
    }

    /**
     * Output & Levels (a test signal on each row, the input gain down to level 0.75), three
     * measurements (moveTo(p) moves the room's microphone to position p = 1 .. 3 before
     * each), Optimize on Filter Design, the project saved through Save into projectFile and
     * the filters through Save Filter into filterFile; then the filters are checked, the
     * measurements and the correction judged and the saved project loaded. Each page is
     * photographed on the way, the shots' names prefixed by shotPrefix.
     */
    void measureAndDesign(const std::function<void(int)>& moveTo, const juce::String& shotPrefix);

    halvo::test::TempDir saved;
    juce::File projectFile {(saved.path() / "road.hprj").string()};
    juce::File filterFile;
};

void SoundCardRoad::measureAndDesign(const std::function<void(int)>& moveTo, const juce::String& shotPrefix)
{
    // Output & Levels: a test signal on every row in turn.
    ASSERT_NO_FATAL_FAILURE(playEveryRow(2));
    // The room's loudspeakers are loud at the microphone, and its modes lift the sweep by up
    // to 8 dB: the input gain comes down from the measurement-microphone preset (+20 dB) to
    // level 0.75 (-10 dB on a card without a volume control).
    ASSERT_NO_FATAL_FAILURE(setInputGain(0.525, 0.75));
    EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
    ASSERT_NO_FATAL_FAILURE(shoot(shotPrefix + "output-levels"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(2));

    // Measurements: three positions, the first in the sweet spot (its warning answered).
    ASSERT_NO_FATAL_FAILURE(measureThreePositions([&](int position) { moveTo(position); }));
    ASSERT_NO_FATAL_FAILURE(shoot(shotPrefix + "measurements"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(3));

    // Filter Design: the last step for a sound card, which has no filter slots.
    EXPECT_EQ(frame(4)->getProceedButton().getText(), "Exit");
    auto* design = dynamic_cast<GraphPage*>(workflow->getPageAt(4));
    ASSERT_NE(design, nullptr);
    auto& optimizeButton = design->getOptimizeButton();
    ASSERT_TRUE(pumpUntil([&] { return optimizeButton.isShowing() && optimizeButton.isEnabled(); }));
    ASSERT_NO_FATAL_FAILURE(shoot(shotPrefix + "filter-design-measured"));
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
                shoot(shotPrefix + "filter-design-impulse");
        }
    }
    EXPECT_GE(toggled, 1);
    ASSERT_NO_FATAL_FAILURE(shoot(shotPrefix + "filter-design"));

    // The project, saved through the Save button.
    ASSERT_NO_FATAL_FAILURE(saveProject(projectFile));

    // The filters, through Save Filter, into the filter folder under the project's name.
    const auto filters = getApplicationDirectory(ApplicationDirectory::Filters);
    filterFile = filters.getChildFile("road.filter");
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
}

/** The road through a sound card's loudspeakers and a separate sound-card input. */
class RoadTest : public SoundCardRoad {
protected:
    std::string roomReport() const override { return room.report(); }

    SimulatedRoom room;
};

TEST_F(RoadTest, MeasureDesignAndSaveThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // System Config: the room's loudspeakers, with the layout the device gives.
    ASSERT_NO_FATAL_FAILURE(chooseSystem("Road loudspeakers", "Sound cards (ALSA)", "system-config"));
    // Mic config: the room's microphone on its first input.
    ASSERT_NO_FATAL_FAILURE(chooseMicrophone("Road microphone", "", {"1", "2"}, "mic-config"));
    ASSERT_NO_FATAL_FAILURE(measureAndDesign([this](int position) { room.setPosition(position); }, ""));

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
    // The sound card used last is not listed now: no other device is made current in its
    // place, the window says so, and the user chooses the processor.
    EXPECT_EQ(halvo::audio::AudioManager::getInstance()->getCurrentDeviceIndex(), -1);
    EXPECT_TRUE(DeviceNotices::getInstance()->getText().contains("Road loudspeakers"))
        << DeviceNotices::getInstance()->getText();
    auto* setup = findContent<SoundSetupComponent>(*frame(0));
    ASSERT_NE(setup, nullptr);
    auto& devices = setup->getDeviceList();
    ASSERT_TRUE(pumpUntil([&] { return setup->isEnabled() && devices.getNumItems() > 0; }));
    boxes->shown.clear();
    boxes->answers = {true}; // the project reopened at the start has two channels, the processor eight
    ASSERT_TRUE(chooseByKeys(devices, [](const juce::String& t) { return t.isNotEmpty(); })) << shownBoxes();
    ASSERT_TRUE(pumpUntil([] { return halvo::audio::AudioManager::getInstance()->getCurrentDeviceIndex() >= 0; }))
        << shownBoxes();
    ASSERT_NO_FATAL_FAILURE(loadProject(projectFile));
    ExportPageComponent* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openExportPage(page));
    auto& exportPage = *page;
    const int slot = slotColumn(exportPage, "Slot 1");
    ASSERT_GE(slot, 0);
    ASSERT_NE(exportPage.getMatrix()->getSlotList(0), nullptr);
    EXPECT_EQ(exportPage.getMatrix()->getSlotList(0)->getNumSets(), 0);
    ASSERT_NO_FATAL_FAILURE(shoot("export"));

    boxes->shown.clear(); // the drop raises no box
    ASSERT_NO_FATAL_FAILURE(dropProjectOnColumn(exportPage, slot));
    ASSERT_NE(exportPage.getMatrix()->getSlotList(0), nullptr);
    ASSERT_EQ(exportPage.getMatrix()->getSlotList(0)->getNumSets(), 1) << shownBoxes();
    EXPECT_EQ(exportPage.getMatrix()->getSlotList(0)->getSet(0)->getSetName(), "road");
    EXPECT_TRUE(boxes->shown.empty() || boxes->shown.back().kind != "message") << shownBoxes();
    ASSERT_NO_FATAL_FAILURE(shoot("export-slot-1"));
}

/** The road through one device that plays and records: the room as a client of a JACK server. */
class JackRoadTest : public SoundCardRoad {
protected:
    halvo::test::JackRoom room;
};

TEST_F(JackRoadTest, MeasureDesignSaveAndLoadThroughTheWindowOnADeviceThatRecordsItself)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // System Config: the room under the JACK heading (beside the server's own ports, "system").
    ASSERT_NO_FATAL_FAILURE(chooseSystem("Road room", "JACK", "jack-system-config", true));
    EXPECT_EQ(headingOf(findContent<SoundSetupComponent>(*frame(0))->getDeviceList(), "system"), "JACK");
    // Mic config: the device itself records; its inputs are offered, the microphone first.
    ASSERT_NO_FATAL_FAILURE(chooseMicrophone("Road room", "JACK", {"microphone", "input_2"}, "jack-mic-config", true));
    EXPECT_TRUE(halvo::audio::CaptureManager::usesDeviceCapture(
        halvo::audio::CaptureManager::getInstance()->getInputDeviceIndex()));
    ASSERT_NO_FATAL_FAILURE(measureAndDesign([this](int position) { room.setPosition(position); }, "jack-"));

    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    EXPECT_FALSE(document->getMeasurement(document->getMeasurementIds().front())->isAsync());
    stop();
    std::cout << "room: " << room.stopRoom();
}

/** The program where no JACK server runs (and the ALSA room gives it other devices). */
class NoJackServerRoadTest : public SoundCardRoad {
protected:
    std::string roomReport() const override { return room.report(); }

    halvo::test::JackServerWatch watch; // before anything that could start a server
    SimulatedRoom room;
};

TEST_F(NoJackServerRoadTest, TheProgramListsItsOtherDevicesStartsNoServerAndSaysSoOnce)
{
    halvo::modeltest::setSetting("LogLevel", "INFO");
    halvo::modeltest::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(start());
    auto* setup = findContent<SoundSetupComponent>(*frame(0));
    ASSERT_NE(setup, nullptr);
    auto& devices = setup->getDeviceList();
    ASSERT_TRUE(pumpUntil([&] { return devices.getNumItems() > 0; }));
    juce::PopupMenu::MenuItemIterator it(*devices.getRootMenu());
    while (it.next())
        EXPECT_FALSE(it.getItem().text.contains("JACK")) << it.getItem().text;
    ASSERT_NO_FATAL_FAILURE(chooseSystem("Road loudspeakers", "Sound cards (ALSA)", ""));
    stop();

    EXPECT_EQ(log.count(halvo::log::Info, "No JACK server is running: no JACK devices are listed"), 1);
    int lines = 0;
    for (const int level : {halvo::log::Info, halvo::log::Warning, halvo::log::Error})
        lines += log.count(level, "JACK");
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(watch.serversSeen().empty());

    // The watch sees a server that a client allowed to start one starts.
    const auto started = halvo::test::runProcess(
        {HALVO_ROAD_PYTHON, "-c", "import jack; jack.Client('starter', no_start_server=False).close()"});
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_TRUE(pumpUntil([&] { return !watch.serversSeen().empty(); }, 5000));
}

// The loudspeakers are a FIFO whose reader (the room) is killed in the middle of the sweep, as
// when a sound server or a pipe's reader dies: the program says so in plain words, keeps the
// project and its measurements, and quits normally afterwards.
TEST_F(RoadTest, ALoudspeakerPipeWhoseReaderDiesMidSweepIsADeviceError)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(chooseSystem("Road loudspeakers", "Sound cards (ALSA)", ""));
    ASSERT_NO_FATAL_FAILURE(chooseMicrophone("Road microphone", "", {"1", "2"}, ""));
    proceedFrom(2);
    auto* measurements = findContent<MeasurementPageComponent>(*frame(3));
    ASSERT_NE(measurements, nullptr);
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    const auto channels = document->getNumChannels();
    const auto measured = document->getMeasurementIds();

    boxes->shown.clear();
    halvo::guitest::clickOnDisplay(measurements->getStartButton());
    auto* capture = halvo::audio::CaptureManager::getInstance();
    ASSERT_TRUE(pumpUntil([&] { return capture->getCapturedFrames() > 48000; }, 30000)) << shownBoxes();
    room.kill();

    ASSERT_TRUE(pumpUntil([&] { return failedBox(); }, 60000)) << shownBoxes();
    // The page is ready for the next measurement.
    ASSERT_TRUE(
        pumpUntil([&] { return measurements->getStartButton().getTooltip() == juce::translate("Start"); }, 30000));
    halvo::guitest::drainMessages();
    std::vector<juce::String> errors;
    for (const auto& b : boxes->shown)
        if (b.title != "IMPORTANT!")
            errors.push_back(b.title + ": " + b.message);
    ASSERT_EQ(errors.size(), 1u) << shownBoxes();
    EXPECT_TRUE(errors[0].startsWith("Measurement Error: Playback device lost during the measurement\n"
                                     "The playback device took no audio for 2 seconds"))
        << shownBoxes();
    EXPECT_EQ(halvo::HalvoFileManager::getInstance()->getDocument(), document) << "the project stays open";
    EXPECT_EQ(document->getNumChannels(), channels);
    EXPECT_EQ(document->getMeasurementIds(), measured);
    stop(); // and the program quits normally
}

/** The room as a client of a JACK server that stops or dies under the program, and a fresh one in its place. */
class LostJackRoad : public SoundCardRoad {
protected:
    std::unique_ptr<halvo::test::JackRoom> room = std::make_unique<halvo::test::JackRoom>();
};

TEST_F(LostJackRoad, AServerThatStopsIsToldAtOnceOnEveryPageThatUsesIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(chooseDevice([](const juce::String& t) { return t == "Road room"; }, "2.0"));
    const juce::String name = halvo::audio::AudioManager::getInstance()->getCurrentDevice().getDisplayName();
    EXPECT_EQ(name, "Road room");
    ASSERT_NO_FATAL_FAILURE(proceedFrom(0));
    ASSERT_NO_FATAL_FAILURE(chooseInput([](const juce::String& t) { return t == "Road room"; }, "microphone"));
    ASSERT_NO_FATAL_FAILURE(proceedFrom(1));

    int slowest = 0;
    auto* audio = halvo::audio::AudioManager::getInstance();
    // The framework hears of its server only while the device is open, which it is on Output &
    // Levels (System Config and Mic config leave it closed): the page opens it when it is
    // entered (after a rescan, entered again from Mic config).
    const auto openDevice = [&] {
        if (!audio->isStreamRunning()) {
            ASSERT_NO_FATAL_FAILURE(clickStep(1));
            ASSERT_TRUE(pumpUntil([&] { return shown() == frame(1); }));
            ASSERT_NO_FATAL_FAILURE(clickStep(2));
            ASSERT_TRUE(pumpUntil([&] { return shown() == frame(2); }));
        }
        ASSERT_TRUE(pumpUntil([&] { return audio->isStreamRunning(); })) << "the device is not open";
    };
    const auto end = [&](int signal) {
        ASSERT_NO_FATAL_FAILURE(openDevice());
        EXPECT_TRUE(room->endServer(signal));
    };
    const auto fresh = [&] {
        room.reset();
        room = std::make_unique<halvo::test::JackRoom>();
    };
    ASSERT_NO_FATAL_FAILURE(loseAndFindAgain(2, name, "JACK on Output & Levels", end, fresh, slowest));
    std::cout << "slowest notice JACK: " << slowest << " ms\n";
}

} // namespace
} // namespace halvo::roadtest
