// The export page and its slot matrix with a fake processor that holds filter sets: the
// columns, the shift steps, drops that start an export (or are refused), removals with their
// questions and failures, devices that fault or throw while their slots are listed, the slots
// read off the message thread (shown when the reading arrives, and a matrix deleted while it
// runs), the volume slider with its poller, a rescan while the page shows the device, and a
// processor that went away, told as such.

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "PageTestSupport.h"
#include "ProxyProject.h"
#include "ViewTestFixture.h"

#include "audio/AudioManager.h"
#include "audio/FilterExportJob.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/NativeException.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Utilities.h"
#include "view/components/MessageBoxes.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/windows/DeviceNotices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

using halvo::fakes::FakeFilterSet;

enum class Throw { nothing, native, standard };

/** Holds the device's slot listing back (on the pool thread) until the test opens it; bounded. */
class Gate {
public:
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = false;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            opened = true;
        }
        changed.notify_all();
    }
    void pass()
    {
        ++arrivals;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return opened; });
    }

    std::atomic<int> arrivals {0}; // calls that reached the gate

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = true;
};

struct SlotConfig {
    std::uint32_t slots = 4;
    std::uint32_t setsPerSlot = 1;
    Throw listing = Throw::nothing; // thrown when the slot's third set is asked for
    Throw discard = Throw::nothing;
    float volume = 0.5f;
    std::shared_ptr<Gate> gate; // null: the listing is never held back
    std::shared_ptr<Gate> scanGate; // null: a scan that makes the device is never held back
};

std::atomic<int> liveSlotDevices {0};
std::atomic<int> liveAtLastCreation {-1}; // devices alive when the latest one was made

class SlotDevice : public halvo::fakes::FakeDevice {
public:
    SlotDevice(halvo::fakes::FakeDeviceSpec spec_, SlotConfig config_) : FakeDevice(std::move(spec_)), config(config_)
    {
        if (config.scanGate != nullptr)
            config.scanGate->pass();
        liveAtLastCreation = liveSlotDevices++;
        for (std::uint32_t s = 0; s < config.slots; ++s)
            for (std::uint32_t k = 0; k < config.setsPerSlot; ++k)
                sets[s].push_back(
                    std::make_unique<FakeFilterSet>("Set " + std::to_string(k + 1), std::vector<std::uint32_t> {0, 1}));
    }
    ~SlotDevice() override { --liveSlotDevices; }

    SlotConfig config;
    std::map<std::uint32_t, std::vector<std::unique_ptr<FakeFilterSet>>> sets;
    std::int32_t active = 0;
    std::vector<tunvik_io::FilterSet*> discarded;

    std::uint32_t getNumFilterSlots() override { return config.slots; }
    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) override
    {
        if (config.gate != nullptr)
            config.gate->pass();
        if (index == 2 && config.listing == Throw::native)
            throw NativeException(0xC0000005u);
        if (index == 2 && config.listing == Throw::standard)
            throw std::runtime_error("slot list broken");
        auto& list = sets[slot];
        if (index >= list.size())
            return false;
        *out = list[index].get();
        return true;
    }
    bool discardFilter(tunvik_io::FilterSet* set) override
    {
        if (config.discard == Throw::standard)
            throw std::runtime_error("discard broken");
        if (config.discard == Throw::native)
            throw NativeException(0xC0000005u);
        discarded.push_back(set);
        return true;
    }
    bool setActiveFilterSlot(std::int32_t slot) override
    {
        active = slot;
        return true;
    }
    std::int32_t getActiveFilterSlot() override { return active; }
    float getVolume(char* text, std::uint32_t len) override
    {
        if (text != nullptr && len > 0)
            text[0] = '\0';
        return config.volume;
    }
    bool setVolume(float v) override
    {
        config.volume = v;
        return true;
    }
};

class ExportPageTest : public halvo::viewtest::ViewFixture {
protected:
    ExportPageTest() : ViewFixture({.englishTexts = true, .noWorkflowSteps = true}) { }

    void SetUp() override
    {
        ViewFixture::SetUp();
        resetMessageBoxShutdown(); // a task manager ended by an earlier test refuses every box
        ExportMatrixServices::current().addJob = [this](DspJobBase* job) { jobs.emplace_back(job); };
        document = new halvo::HalvoDocument();
        document->setNumChannels(2);
        document->setTitle("Living room");
        halvo::HalvoFileManager::getInstance()->setDocument(document);
    }

    void TearDown() override
    {
        gate->open();
        window.reset();
        page.reset();
        // Jobs held back by a test run on the pool now; their receivers are gone.
        for (auto& job : jobs)
            DspJobManager::getInstance()->addJob(job.release());
        jobs.clear();
        EXPECT_TRUE(pumpUntil([] { return DspJobManager::getInstance()->getNumActiveJobs() == 0; }));
        halvo::guitest::drainMessages();
        ExportMatrixServices::restoreDefaults();
        halvo::pagetest::releaseFakeProcessors();
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        DataProxy::getInstance(true);
        ViewFixture::TearDown();
    }

    SlotDevice& useDevice(SlotConfig config = {}, std::uint32_t outputs = 8, float volumeStep = 0.0f)
    {
        halvo::fakes::FakeDeviceSpec spec;
        spec.outputs = outputs;
        spec.capabilities = tunvik_io::Capability_kFilterSlots | tunvik_io::Capability_kVolume;
        spec.description = R"({"manufacturer": "VESKO", "model_name": "AVR-1", "name": "Living room", )"
                           R"("volume_step_size": )"
            + std::to_string(volumeStep) + "}";
        auto* device = halvo::pagetest::makeSingleDeviceCurrent<SlotDevice>(spec, config);
        EXPECT_NE(device, nullptr);
        return *device;
    }

    /** The page in a window; with waitForSlots, once its matrix shows the device's slots. */
    ExportPageComponent& showPage(bool waitForSlots = true)
    {
        page = std::make_unique<ExportPageComponent>();
        page->setSize(900, 736);
        window = std::make_unique<TestWindow>(*page);
        if (waitForSlots && page->getMatrix() != nullptr)
            waitForReading(*page->getMatrix());
        return *page;
    }

    /** Until the matrix's reading of the device has arrived. */
    static void waitForReading(ExportMatrixListBox& matrix)
    {
        ASSERT_TRUE(pumpUntil([&] { return !matrix.isReading(); }));
    }

    std::vector<juce::String> columnTitles(ExportMatrixListBox& matrix)
    {
        std::vector<juce::String> titles;
        auto& header = matrix.getHeader();
        for (int i = 0; i < header.getNumColumns(true); ++i)
            titles.push_back(header.getColumnName(header.getColumnIdOfIndex(i, true)));
        return titles;
    }

    /** A drag of the project filter set onto the matrix at a point of its column, then dropped there. */
    void dropProject(ExportMatrixListBox& matrix, int columnId, int y, bool shift)
    {
        const auto column = matrix.getHeader().getColumnPosition(matrix.getHeader().getIndexOfColumnId(columnId, true));
        const juce::DragAndDropTarget::SourceDetails details(
            shift ? "FilterIn Shift" : "FilterIn", page->getProjectFilterSet(), {column.getCentreX(), y});
        ASSERT_TRUE(matrix.isInterestedInDragSource(details));
        matrix.itemDragEnter(details);
        matrix.itemDragMove(details);
        matrix.itemDropped(details);
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    halvo::HalvoDocument::Ptr document;
    std::vector<std::unique_ptr<DspJobBase>> jobs;
    std::unique_ptr<ExportPageComponent> page;
    std::unique_ptr<TestWindow> window;
};

TEST_F(ExportPageTest, ColumnsAndShiftSteps)
{
    useDevice();
    auto& p = showPage();
    ASSERT_NE(p.getMatrix(), nullptr);
    EXPECT_EQ(
        columnTitles(*p.getMatrix()), (std::vector<juce::String> {"Channel", "Slot 1", "Slot 2", "Slot 3", "Slot 4"}));
    EXPECT_EQ(p.getDeviceLabel().getText(), "VESKO - AVR-1 'Living room'");
    EXPECT_EQ(p.getMatrix()->getSlotList(0)->getNumSets(), 1);

    struct Case {
        std::uint32_t outputs;
        int step;
    };
    for (const auto& c : {Case {8, 75}, Case {2, 100}, Case {16, 50}}) {
        halvo::audio::AudioManager::getInstance()->setCurrentDevice(-1);
        useDevice({}, c.outputs);
        ExportMatrixListBox matrix(halvo::audio::AudioManager::getInstance()->getCurrentDevice(), nullptr);
        matrix.setSize(600, 600);
        waitForReading(matrix);
        EXPECT_EQ(matrix.getShiftStep(), c.step) << c.outputs;
    }

    SlotConfig one;
    one.slots = 1;
    halvo::audio::AudioManager::getInstance()->setCurrentDevice(-1);
    useDevice(one);
    ExportMatrixListBox single(halvo::audio::AudioManager::getInstance()->getCurrentDevice(), nullptr);
    waitForReading(single);
    EXPECT_EQ(columnTitles(single), (std::vector<juce::String> {"Channel", "Project"}));
}

// The slot columns paint from pictures of themselves (an unchanged frame only copies them): a
// hovered filter set is still tinted at once, on the screen too, and the tint goes with the pointer.
TEST_F(ExportPageTest, AHoveredSetIsTintedThroughTheColumnsPicture)
{
    useDevice();
    auto& p = showPage();
    ASSERT_NE(p.getMatrix(), nullptr);
    auto* set = p.getMatrix()->getSlotList(0)->getSet(0);
    ASSERT_NE(set, nullptr);
    // Between the set's filters and its right edge, half way down.
    const auto probe = p.getLocalPoint(set, juce::Point<int>(set->getWidth() - 5, set->getHeight() / 2));
    auto shown = [&] { return window->paint().getPixelAt(probe.x, probe.y); };
    const auto plain = shown();
    window->moveTo(*set, {set->getWidth() - 5, set->getHeight() / 2});
    const auto hovered = shown();
    EXPECT_NE(hovered, plain);
    EXPECT_GT(hovered.getBlue() - hovered.getRed(), plain.getBlue() - plain.getRed()) << "tinted light blue";
    EXPECT_TRUE(pumpUntil([&] { return halvo::guitest::displayShows(p, p.getLocalBounds()); }, 5000))
        << "the screen shows the tinted set";
    window->moveTo(p, {2, 2});
    EXPECT_EQ(shown(), plain);
}

TEST_F(ExportPageTest, DropsStartAnExportOrAreRefused)
{
    useDevice();
    auto& p = showPage();
    auto& matrix = *p.getMatrix();
    const int rowTop = matrix.getRowPosition(0, false).getY();
    const int step = matrix.getShiftStep();

    dropProject(matrix, 1, rowTop + 10, false); // the "Channel" column
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(matrix.getHoveredColumn(), -1);

    dropProject(matrix, 3, rowTop + 2 * step + step / 2, true); // row 2 of "Slot 2"
    ASSERT_EQ(jobs.size(), 1u);
    auto* job = dynamic_cast<halvo::audio::FilterExportJob*>(jobs[0].get());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->getSlot(), 1);
    EXPECT_EQ(job->getChannelNumberBase(), 2);
    EXPECT_FALSE(matrix.isEnabled());
    EXPECT_FALSE(p.getFilteringButton()->isEnabled());
    EXPECT_FALSE(p.getVolumeSlider().isEnabled());
    EXPECT_EQ(matrix.getShiftRow(), -1);

    dropProject(matrix, 2, rowTop + 10, false); // during the export
    EXPECT_EQ(jobs.size(), 1u);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Device occupied");

    // The result comes back and the slot becomes the active one.
    matrix.postMessage(new halvo::audio::FilterExportMessage(0, {}, 1));
    ASSERT_TRUE(pumpUntil([&] { return matrix.isEnabled(); }));
    EXPECT_EQ(matrix.getActiveSlot(), 1);
    EXPECT_TRUE(p.getFilteringButton()->isEnabled());
    EXPECT_EQ(boxes->shown.size(), 1u);
}

TEST_F(ExportPageTest, ShiftRowStaysWhereTheProjectFitsAndAProjectTooLargeIsRefused)
{
    useDevice({}, 4);
    document->setNumChannels(3);
    auto& p = showPage();
    auto& matrix = *p.getMatrix();
    const int rowTop = matrix.getRowPosition(0, false).getY();
    const auto column = matrix.getHeader().getColumnPosition(matrix.getHeader().getIndexOfColumnId(2, true));
    const juce::DragAndDropTarget::SourceDetails low(
        "FilterIn Shift", p.getProjectFilterSet(), {column.getCentreX(), rowTop + 3 * matrix.getShiftStep() + 5});
    matrix.itemDragMove(low);
    EXPECT_EQ(matrix.getShiftRow(), 1); // 4 outputs - 3 channels
    matrix.itemDragExit(low);

    document->setNumChannels(6);
    dropProject(matrix, 2, rowTop + 5, false);
    EXPECT_TRUE(jobs.empty());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].message, "The project has 6 channels; the device has 4 outputs.");
    EXPECT_TRUE(matrix.isEnabled());
}

TEST_F(ExportPageTest, ExportResultsAreReportedAndTheMatrixComesBack)
{
    useDevice();
    auto& p = showPage();
    auto& matrix = *p.getMatrix();
    struct Case {
        std::int32_t result;
        const char* text;
        juce::String message; // empty: no box
    };
    // The device's own text and the code go to the log; the box says what happened in words.
    const Case cases[] = {
        {1, "device busy", juce::translate("DR_Failed").replace("{1}", juce::translate("DR_TheDevice"))},
        {1, "Timeout sending LoadFilter",
            juce::translate("DR_NoAnswer").replace("{1}", juce::translate("DR_TheDevice"))},
        {tunvik_io::Result_kChannelOverlap, "", juce::translate("tunvik_io::Result_kChannelOverlap")},
        {0, "", {}},
    };
    for (const auto& c : cases) {
        boxes->shown.clear();
        p.setControlsEnabled(false);
        matrix.setEnabled(false);
        matrix.postMessage(new halvo::audio::FilterExportMessage(c.result, c.text, 2));
        ASSERT_TRUE(pumpUntil([&] { return matrix.isEnabled(); }));
        EXPECT_TRUE(p.getFilteringButton()->isEnabled());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(boxes->shown.empty());
            EXPECT_EQ(matrix.getActiveSlot(), 2);
        } else {
            ASSERT_EQ(boxes->shown.size(), 1u);
            EXPECT_EQ(boxes->shown[0].title, "Export failed");
            EXPECT_EQ(boxes->shown[0].message, c.message);
        }
    }
}

TEST_F(ExportPageTest, RemovalAsksNamesTheSlotAndSurvivesAThrowingDevice)
{
    SlotConfig config;
    config.discard = Throw::standard;
    auto& device = useDevice(config);
    auto& p = showPage();
    auto& matrix = *p.getMatrix();
    auto* set = matrix.getSlotList(2)->getSet(0);
    ASSERT_NE(set, nullptr);

    boxes->answers = {false};
    matrix.deleteFilterSet(set);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Discard filter set");
    EXPECT_EQ(boxes->shown[0].message, "Discard filter set 'Set 1' from Slot 3 ?");
    EXPECT_TRUE(jobs.empty());

    boxes->answers = {true};
    matrix.deleteFilterSet(set);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(matrix.isEnabled());
    DspJobManager::getInstance()->addJob(jobs[0].release());
    ASSERT_TRUE(pumpUntil([&] { return matrix.isEnabled(); }));
    ASSERT_EQ(boxes->shown.size(), 3u);
    EXPECT_EQ(boxes->shown[2].title, "Remove filter failed");
    EXPECT_EQ(boxes->shown[2].message, juce::translate("DR_Failed").replace("{1}", "AVR-1"));
    EXPECT_TRUE(p.getFilteringButton()->isEnabled());
    EXPECT_TRUE(device.discarded.empty());
}

TEST_F(ExportPageTest, DeviceFaultOrExceptionWhileListingGivesOneBoxAndTheRowsSoFar)
{
    for (const auto kind : {Throw::native, Throw::standard}) {
        boxes->shown.clear();
        SlotConfig config;
        config.slots = 1;
        config.setsPerSlot = 4;
        config.listing = kind;
        halvo::audio::AudioManager::getInstance()->setCurrentDevice(-1);
        useDevice(config);
        ExportMatrixListBox matrix(halvo::audio::AudioManager::getInstance()->getCurrentDevice(), nullptr);
        matrix.setSize(600, 600); // cells are made for the visible row
        waitForReading(matrix);
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].title, "Export Error");
        EXPECT_EQ(boxes->shown[0].message, juce::translate("DR_Failed").replace("{1}", "AVR-1"));
        ASSERT_NE(matrix.getSlotList(0), nullptr);
        EXPECT_EQ(matrix.getSlotList(0)->getNumSets(), 2);
    }
}

TEST_F(ExportPageTest, SlotsAreReadOffTheMessageThreadAndShownWhenTheReadingArrives)
{
    SlotConfig config;
    config.setsPerSlot = 2;
    config.gate = gate;
    gate->close();
    useDevice(config, 4);
    // The page is built while the device still holds its slots back.
    auto& p = showPage(false);
    auto& matrix = *p.getMatrix();
    EXPECT_TRUE(matrix.isReading());
    EXPECT_EQ(matrix.getSlotList(0), nullptr);
    EXPECT_EQ(matrix.getHeader().getNumColumns(true), 0);

    gate->open();
    waitForReading(matrix);
    EXPECT_EQ(columnTitles(matrix), (std::vector<juce::String> {"Channel", "Slot 1", "Slot 2", "Slot 3", "Slot 4"}));
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        auto* list = matrix.getSlotList(slot);
        ASSERT_NE(list, nullptr) << slot;
        ASSERT_EQ(list->getNumSets(), 2) << slot;
        EXPECT_EQ(list->getSet(1)->getSetName(), "Set 2");
        EXPECT_EQ(list->getSet(1)->getFilterCount(), 2u);
        EXPECT_EQ(list->getSet(1)->getLastRow(), 1u);
        EXPECT_EQ(list->getSet(1)->getBounds(), juce::Rectangle<int>(0, 0, list->getWidth(), 100));
    }
    EXPECT_TRUE(boxes->shown.empty());

    // While a new reading is on its way the shown sets may be gone: a removal is refused.
    gate->close();
    matrix.refresh();
    matrix.deleteFilterSet(matrix.getSlotList(0)->getSet(0));
    EXPECT_TRUE(jobs.empty());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Device occupied");
    EXPECT_EQ(matrix.getSlotList(0)->getNumSets(), 2) << "the previous reading stays on screen";
    gate->open();
    waitForReading(matrix);
}

TEST_F(ExportPageTest, AMatrixDeletedWhileItsReadingRunsIsSafe)
{
    const int before = liveSlotDevices.load();
    SlotConfig config;
    config.gate = gate;
    gate->close();
    useDevice(config);
    auto& p = showPage(false);
    ASSERT_TRUE(p.getMatrix()->isReading());
    ASSERT_TRUE(pumpUntil([&] { return gate->arrivals.load() > 0; })) << "the job is inside the device";
    // The page, its matrix and the manager's listing go while the reading is held back.
    window.reset();
    page.reset();
    halvo::pagetest::releaseFakeProcessors();
    EXPECT_EQ(liveSlotDevices.load(), before + 1) << "the job's copy of the device entry keeps the device";
    gate->open();
    // The job ends, its result for no receiver is dropped, and the device goes with the job.
    EXPECT_TRUE(pumpUntil([&] { return liveSlotDevices.load() == before; }));
    halvo::guitest::drainMessages();
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(ExportPageTest, VolumeStepsPollerAndDrag)
{
    useDevice({}, 8, 0.5f);
    auto& p = showPage();
    auto& slider = p.getVolumeSlider();
    EXPECT_TRUE(slider.isEnabled());
    EXPECT_DOUBLE_EQ(slider.getInterval(), 0.5);
    // Every position lands on 0, 0.5 or 1.
    std::set<double> positions;
    for (double v : {0.0, 0.2, 0.3, 0.6, 0.8, 1.0}) {
        slider.setValue(v, juce::sendNotificationSync);
        positions.insert(slider.getValue());
    }
    EXPECT_EQ(positions, (std::set<double> {0.0, 0.5, 1.0}));
    EXPECT_EQ(p.getVolumeLabel()->getText(), "1.00"); // the device gives no text
    EXPECT_EQ(p.getVolumePoller(), nullptr); // interval -1

    halvo::modeltest::setFeature(LevelsPageFeatures::volumePollInterval, 10);
    auto& device
        = *dynamic_cast<SlotDevice*>(halvo::audio::AudioManager::getInstance()->getCurrentDevice().getDevice());
    p.refreshFromCurrentDevice();
    ASSERT_NE(p.getVolumePoller(), nullptr);
    device.config.volume = 0.5f;
    ASSERT_TRUE(pumpUntil([&] { return slider.getValue() == 0.5; }));
    p.getVolumePoller()->sliderDragStarted(&slider);
    EXPECT_FALSE(p.getVolumePoller()->isTimerRunning());
    p.getVolumePoller()->sliderDragEnded(&slider);
    EXPECT_TRUE(p.getVolumePoller()->isTimerRunning());
    EXPECT_EQ(p.getVolumePoller()->getTimerInterval(), 10);
}

TEST_F(ExportPageTest, ARescanLetsGoOfThePagesDeviceAndShowsItsSlotsAgain)
{
    useDevice();
    auto& p = showPage();
    ASSERT_NE(p.getMatrix(), nullptr);
    const int before = liveSlotDevices.load();
    // The rescan on a thread of its own, as its job runs it; the page hears of it on the message thread.
    std::thread scan([] { halvo::audio::AudioManager::getInstance()->rescanDevices(nullptr, false); });
    ASSERT_TRUE(pumpUntil([&] { return p.isDeviceUnavailable(); }));
    // The slots stay on show as last read, with no device behind them and nothing to drag or drop.
    ASSERT_NE(p.getMatrix(), nullptr);
    EXPECT_TRUE(p.getMatrix()->isDetached());
    EXPECT_FALSE(p.getMatrix()->isEnabled());
    EXPECT_EQ(p.getMatrix()->getSlotList(0)->getNumSets(), 1);
    EXPECT_FALSE(p.getProjectFilterSet()->isEnabled());
    EXPECT_FALSE(p.getTrashCan()->isEnabled());
    EXPECT_EQ(p.getDeviceLabel().getText(), "VESKO - AVR-1 'Living room' (rescanning...)");
    // The page let go of the old device (and a processor's connection with it) before the new scan made its device.
    ASSERT_TRUE(pumpUntil([&] {
        return halvo::audio::AudioManager::getInstance()->getNumDevices() == 1
            && !halvo::audio::AudioManager::getInstance()->isRescanning();
    }));
    scan.join();
    EXPECT_EQ(liveAtLastCreation.load(), before - 1);

    // Found again: the page on show reads the new device's slots.
    ASSERT_TRUE(pumpUntil([&] { return !p.isDeviceUnavailable() && p.getMatrix() != nullptr; }));
    waitForReading(*p.getMatrix());
    EXPECT_FALSE(p.getMatrix()->isDetached());
    EXPECT_TRUE(p.getMatrix()->isEnabled());
    EXPECT_EQ(p.getMatrix()->getSlotList(0)->getNumSets(), 1);
    EXPECT_EQ(p.getDeviceLabel().getText(), "VESKO - AVR-1 'Living room'");
    EXPECT_EQ(liveSlotDevices.load(), before);

    // No device current: the page shows the slots as last read and holds no device.
    halvo::audio::AudioManager::getInstance()->setCurrentDevice(-1);
    ASSERT_NE(p.getMatrix(), nullptr);
    EXPECT_TRUE(p.getMatrix()->isDetached());
    EXPECT_EQ(p.getMatrix()->getSlotList(0)->getNumSets(), 1);
    halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators({}, {});
    halvo::audio::AudioManager::getInstance()->rescanDevices(nullptr, false);
    EXPECT_EQ(liveSlotDevices.load(), before - 1); // the list's device went with the list; the page kept none
}

TEST_F(ExportPageTest, ADropOrRemovalOnAProcessorThatWentSaysItIsNotConnectedAndOkRescans)
{
    SlotConfig config;
    config.scanGate = std::make_shared<Gate>();
    auto& device = useDevice(config);
    auto& p = showPage();
    auto& matrix = *p.getMatrix();
    auto* set = matrix.getSlotList(0)->getSet(0);
    ASSERT_NE(set, nullptr);
    int rescans = 0;
    auto* notices = DeviceNotices::getInstance();
    notices->setRescanAction([&] { ++rescans; });
    const int rowTop = matrix.getRowPosition(0, false).getY();

    // The connection watch sees the processor go: the page lets go of it, the bar tells it.
    device.spec.connected = false;
    notices->checkConnections();
    ASSERT_TRUE(notices->has(DeviceNotices::Kind::lost));
    EXPECT_TRUE(matrix.isDetached());
    EXPECT_FALSE(matrix.isEnabled());

    const juce::String notConnected = "AVR-1 'Living room' is not connected, so nothing can be exported to it or "
                                      "removed from it. Check that it is switched on and connected. Press OK to "
                                      "rescan the devices now.";
    struct Case {
        const char* what;
        bool remove;
        bool ok;
    };
    for (const Case& c : {Case {"drop, OK", false, true}, Case {"drop, Cancel", false, false},
             Case {"removal, OK", true, true}, Case {"removal, Cancel", true, false}}) {
        SCOPED_TRACE(c.what);
        boxes->shown.clear();
        boxes->answers = {c.ok};
        const int before = rescans;
        if (c.remove)
            matrix.deleteFilterSet(set);
        else
            dropProject(matrix, 2, rowTop + 10, false);
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].title, "Processor not connected");
        EXPECT_EQ(boxes->shown[0].message, notConnected);
        EXPECT_EQ(rescans, before + (c.ok ? 1 : 0));
        EXPECT_TRUE(jobs.empty());
        EXPECT_EQ(matrix.getHoveredColumn(), -1);
    }

    // While a rescan runs its outcome decides: until then the page waits, as for any job.
    config.scanGate->close();
    std::thread scan([] { halvo::audio::AudioManager::getInstance()->rescanDevices(nullptr, false); });
    ASSERT_TRUE(pumpUntil([] { return halvo::audio::AudioManager::getInstance()->isRescanning(); }));
    ASSERT_TRUE(notices->has(DeviceNotices::Kind::lost));
    for (const bool remove : {false, true}) {
        boxes->shown.clear();
        if (remove)
            matrix.deleteFilterSet(set);
        else
            dropProject(matrix, 2, rowTop + 10, false);
        ASSERT_EQ(boxes->shown.size(), 1u) << remove;
        EXPECT_EQ(boxes->shown[0].title, "Device occupied") << remove;
        EXPECT_EQ(boxes->shown[0].message, "You must wait until last operation has finished") << remove;
    }
    config.scanGate->open();
    scan.join();
    EXPECT_TRUE(jobs.empty());
    notices->clear(DeviceNotices::Kind::lost);
    notices->setRescanAction({});
}

} // namespace
