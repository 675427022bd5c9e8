// The whole road through the running window against a simulated room: through ALSA (the
// loudspeakers and a separate microphone input) and through JACK (one device that plays and
// records); and the program where no JACK server runs.

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "SimulatedRoom.h"
#include "TestPluginLoader.h"
#include "WindowCheck.h"

#include "JackRoom.h"
#include "JackServerWatch.h"
#include "TestSupport.h"
#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "controller/HalvoApplication.h"
#include "model/HalvoDocument.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/PageContent.h"
#include "view/components/RoomView.h"
#include "view/components/WorkPage.h"
#include "view/pages/ExportMatrix.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/GraphPage.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/MeasurementRooms.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/DeviceNotices.h"
#include "view/windows/MainComponent.h"
#include "view/windows/MainWindow.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/ProjectDeviceCheck.h"
#include "view/windows/WorkflowManager.h"

#include "dsptoolbox/runtime/fiir.h"
#include "view/pages/ChannelsContainer.h"
#include "viewbase/SnapshotCanvas.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using halvo::guitest::pumpUntil;

namespace {

class TestApplication : public HalvoApplication {
public:
    void requestQuit() override { ++quits; }
    int quits = 0;
};

/** The frame's content component of type T (also inside a scrolled view); null when it holds none. */
template <typename T> T* findContent(juce::Component& frame)
{
    for (auto* child : frame.getChildren()) {
        if (auto* found = dynamic_cast<T*>(child))
            return found;
        if (auto* found = findContent<T>(*child))
            return found;
    }
    return nullptr;
}

/** The first descendant of parent with the component name. */
juce::Component* findChild(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren()) {
        if (child->getName() == name)
            return child;
        if (auto* found = findChild(*child, name))
            return found;
    }
    return nullptr;
}

/** Drags a horizontal slider's thumb to the position of value. */
void dragSliderTo(juce::Slider& slider, double value)
{
    const int y = slider.getHeight() / 2;
    const auto x = [&](double v) { return juce::roundToInt(slider.getPositionOfValue(v)); };
    halvo::guitest::dragOnDisplay(slider, {x(slider.getValue()), y}, {x(value), y});
}

/** A key press at the window's peer, to the component that has the keyboard focus. */
void pressKey(juce::Component& focus, const juce::KeyPress& key)
{
    focus.grabKeyboardFocus();
    auto* peer = focus.getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(key);
}

/** Steps a combo box by Down/Up key presses until it shows the item whose text passes the test. */
bool chooseByKeys(juce::ComboBox& box, const std::function<bool(const juce::String&)>& wanted)
{
    for (int i = 0; i < box.getNumItems() + 1; ++i) {
        if (wanted(box.getText()))
            return true;
        pressKey(box, juce::KeyPress(juce::KeyPress::downKey));
        halvo::guitest::drainMessages();
    }
    return wanted(box.getText());
}

/** The section heading the item with the text is listed under; empty when none is above it. */
juce::String headingOf(juce::ComboBox& box, const juce::String& item)
{
    juce::String heading;
    juce::PopupMenu::MenuItemIterator it(*box.getRootMenu());
    while (it.next()) {
        if (it.getItem().isSectionHeader)
            heading = it.getItem().text;
        else if (it.getItem().text == item)
            return heading;
    }
    return "(not listed)";
}

/** The first visible descendant of type T. */
template <typename T> T* findVisible(juce::Component& parent)
{
    for (auto* child : parent.getChildren()) {
        if (!child->isVisible())
            continue;
        if (auto* found = dynamic_cast<T*>(child))
            return found;
        if (auto* found = findVisible<T>(*child))
            return found;
    }
    return nullptr;
}

std::vector<float> floats(const halvotoolbox::Vector<float>& v)
{
    return v.size > 0 ? std::vector<float>(v.data, v.data + v.size) : std::vector<float> {};
}

/** The FIIR's first n output samples for a unit impulse (from its reset state). */
std::vector<float> impulseOf(halvotoolbox::Fiir* fiir, std::uint32_t n)
{
    std::vector<float> in(n, 0.0f), out(n, 0.0f);
    in[0] = 1.0f;
    halvotoolbox::fiir_reset(fiir);
    halvotoolbox::fiir_process(fiir, in.data(), out.data(), n);
    halvotoolbox::fiir_reset(fiir);
    return out;
}

/**
 * For every channel: the deviation of the corrected average (quick validation) from the
 * target is at least 40 % below the measured average's (RMS, 1/6 octave, 50 Hz - 16 kHz),
 * judged by an independent script from the document's spectra and the channel's target.
 */
void judgeCorrection(const halvo::HalvoDocument& document)
{
    halvo::test::TempDir dir;
    for (std::uint32_t c = 0; c < document.getNumChannels(); ++c) {
        const auto data = document.getChannelData(c);
        ASSERT_NE(data, nullptr) << c;
        const auto target = document.findChannelTarget(c);
        ASSERT_TRUE(target.has_value()) << c;
        const auto measured = dir / ("measured" + std::to_string(c) + ".f32");
        const auto corrected = dir / ("corrected" + std::to_string(c) + ".f32");
        halvo::test::writeFloats(measured, floats(data->getAvgSpectrum()));
        halvo::test::writeFloats(corrected, floats(data->getAvgQVSpectrum()));
        std::ostringstream json;
        json << "{\"rate\": " << document.getPlaybackSampleRate() << ", \"low\": " << target->lowLimitHz
             << ", \"high\": " << target->highLimitHz << ", \"points\": [";
        for (std::size_t i = 0; i < target->tgtBreakPoints.size(); ++i)
            json << (i > 0 ? ", " : "") << "[" << target->tgtBreakPoints[i].freq << ", "
                 << target->tgtBreakPoints[i].gain << "]";
        json << "], \"hp\": [" << (target->HPSlopeOn ? 1 : 0) << ", " << target->HPorder << ", " << target->f_HP
             << "], \"lp\": [" << (target->LPSlopeOn ? 1 : 0) << ", " << target->LPorder << ", " << target->f_LP
             << "]}";
        const auto params = dir / ("target" + std::to_string(c) + ".json");
        halvo::test::writeFile(params, json.str());
        const auto result
            = halvo::test::runPython("road_judge.py", {measured.string(), corrected.string(), params.string()});
        std::cout << "channel " << c << ": " << result.out;
        const auto at = result.out.find("ratio ");
        ASSERT_NE(at, std::string::npos) << result.out;
        EXPECT_LE(std::stod(result.out.substr(at + 6)), 0.6) << "channel " << c << ": " << result.out;
    }
}

/** The saved project, loaded into a new document, holds what the running one holds. */
void expectReloadsEqual(const halvo::HalvoDocument& document, const juce::File& file)
{
    halvo::HalvoDocument::Ptr loaded(new halvo::HalvoDocument());
    const auto result = loaded->loadWithProgress(file, nullptr);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    ASSERT_EQ(loaded->getNumChannels(), document.getNumChannels());
    EXPECT_EQ(loaded->getPlaybackSampleRate(), document.getPlaybackSampleRate());
    EXPECT_EQ(loaded->getMeasurementIds(), document.getMeasurementIds());
    EXPECT_EQ(loaded->getFilterSampleRates(), document.getFilterSampleRates());
    auto& running = const_cast<halvo::HalvoDocument&>(document);
    for (std::uint32_t c = 0; c < document.getNumChannels(); ++c) {
        EXPECT_EQ(loaded->getChannelName(c), document.getChannelName(c));
        EXPECT_EQ(loaded->getChannelOutput(c), document.getChannelOutput(c));
        const auto a = running.getChannelFilters(c);
        const auto b = loaded->getChannelFilters(c);
        EXPECT_EQ(b->isValid(), a->isValid()) << c;
        for (const auto rate : document.getDesignSampleRates()) {
            for (const bool minimum : {false, true}) {
                auto* fa = minimum ? a->getMinPhaseFiir(rate) : a->getMixedPhaseFiir(rate);
                auto* fb = minimum ? b->getMinPhaseFiir(rate) : b->getMixedPhaseFiir(rate);
                ASSERT_TRUE(fa != nullptr && fb != nullptr) << c << " at " << rate;
                EXPECT_EQ(impulseOf(fb, 8192), impulseOf(fa, 8192)) << c << " at " << rate << " min " << minimum;
            }
        }
        const auto ta = document.findChannelTarget(c);
        const auto tb = loaded->findChannelTarget(c);
        ASSERT_EQ(tb.has_value(), ta.has_value()) << c;
        if (ta) {
            ASSERT_EQ(tb->tgtBreakPoints.size(), ta->tgtBreakPoints.size()) << c;
            for (std::size_t i = 0; i < ta->tgtBreakPoints.size(); ++i) {
                EXPECT_EQ(tb->tgtBreakPoints[i].freq, ta->tgtBreakPoints[i].freq) << c;
                EXPECT_EQ(tb->tgtBreakPoints[i].gain, ta->tgtBreakPoints[i].gain) << c;
            }
        }
        const auto da = document.getChannelData(c);
        const auto db = loaded->getChannelData(c);
        ASSERT_TRUE(da != nullptr && db != nullptr) << c;
        EXPECT_EQ(db->getDelayCorrection(), da->getDelayCorrection()) << c;
        EXPECT_EQ(db->getGainCorrection(), da->getGainCorrection()) << c;
    }
}

/** The running program and the steps of the road through its window; the room is the subclass's. */
class RoadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        juce::ValueTree features(FeatureHolder::treeType);
        features.setProperty(GraphPageFeatures::saveFilter, true, nullptr);
        FeatureHolder::applyOverrides(features);
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        for (const char* key : {"LogLevel", "State", "Position", "OpenLast", "LastOpenedProject", "LastSelectedInput"})
            halvo::modeltest::removeSetting(key);
        halvo::modeltest::setSetting("Soundcards", true);
        halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators({}, {});
    }
    void TearDown() override
    {
        stop();
        halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators({}, {});
        halvo::setMessageBoxService(nullptr);
    }

    /** Ends the program as a quit does, and lets the next start scan the devices anew. */
    void stop()
    {
        if (!running)
            return;
        halvo::guitest::drainMessages();
        app.shutdown();
        running = false;
        halvo::audio::AudioManager::getInstance(true);
    }

    /** Clicks a step of the progress panel on the left, as the user does. */
    void clickStep(int index)
    {
        auto& panel = main->getProgressWindow();
        for (int y = 0; y < panel.getHeight(); ++y) {
            bool subStep = false;
            if (panel.getStepAt(y, subStep) == index && !subStep) {
                halvo::guitest::clickOnDisplay(panel, {panel.getWidth() / 2, y + 8});
                return;
            }
        }
        FAIL() << "no row for step " << index;
    }

    void start()
    {
        running = true;
        app.initialise("");
        ASSERT_NE(app.getMainWindow(), nullptr);
        main = dynamic_cast<MainComponent*>(app.getMainWindow()->getContentComponent());
        ASSERT_NE(main, nullptr);
        workflow = WorkflowManager::getInstance();
        ASSERT_TRUE(pumpUntil([this] { return shown() == frame(0); }));
        ASSERT_TRUE(pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
    }

    bool failedBox() const
    {
        for (const auto& b : boxes->shown)
            if (b.title != "IMPORTANT!")
                return true;
        return false;
    }

    /** Shows or hides the help view as the user does: a click on the "HELP" bar. */
    void showHelp(bool show)
    {
        auto& bar = main->getContentAndHelp().getBar();
        if (bar.isHelpShown() != show)
            halvo::guitest::clickOnDisplay(bar);
        ASSERT_TRUE(pumpUntil([&] {
            auto& help = main->getContentAndHelp().getHelpView();
            return bar.isHelpShown() == show && (help.getWidth() > 100) == show
                && main->getContentWindow().getRight() <= bar.getX();
        }));
    }

    /**
     * The window as it is now at 1024x600 and 1280x720, each with the help closed and shown,
     * as <build>/screenshots/road/<name>-WxH[-help].png, each checked as a user meets it
     * (WindowCheck); the window stays at 1280x720 with the help shown.
     */
    void shoot(const juce::String& name, juce::ComboBox* openList = nullptr)
    {
        struct Size {
            int width, height;
            bool help;
        };
        const juce::File dir(HALVO_ROAD_SCREENSHOTS);
        for (const auto& size :
            {Size {1024, 600, false}, Size {1024, 600, true}, Size {1280, 720, false}, Size {1280, 720, true}}) {
            app.getMainWindow()->setContentComponentSize(size.width, size.height);
            ASSERT_TRUE(pumpUntil([&] { return main->getWidth() == size.width && main->getHeight() == size.height; }));
            showHelp(size.help);
            halvo::guitest::drainMessages();
            auto check = halvo::viewtest::checkWindow(*main);
            if (openList != nullptr) {
                ASSERT_NO_FATAL_FAILURE(drawOpenList(*openList, check.picture));
            }
            ASSERT_TRUE(halvo::guitest::writeScreenshot(check.picture, dir, name, size.help));
            for (const auto& fault : check.faults)
                ADD_FAILURE() << name << " at " << size.width << "x" << size.height << (size.help ? " with help" : "")
                              << ": " << fault;
        }
    }

    /** Opens the list's menu, draws it into the window's picture where it lies, and closes it. */
    void drawOpenList(juce::ComboBox& list, juce::Image& image)
    {
        auto& desktop = juce::Desktop::getInstance();
        const int before = desktop.getNumComponents();
        list.showPopup();
        ASSERT_TRUE(pumpUntil([&] {
            return desktop.getNumComponents() > before
                && desktop.getComponent(desktop.getNumComponents() - 1)->isShowing();
        }));
        halvo::guitest::drainMessages();
        auto* menu = desktop.getComponent(desktop.getNumComponents() - 1);
        juce::Graphics g(image);
        g.drawImageAt(menu->createComponentSnapshot(menu->getLocalBounds(), true, 1.0f),
            menu->getScreenX() - main->getScreenX(), menu->getScreenY() - main->getScreenY());
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE(pumpUntil([&] { return desktop.getNumComponents() == before; }));
    }

    /** Proceed on page index; then page index + 1 is shown. */
    void proceedFrom(int index)
    {
        ASSERT_TRUE(pumpUntil([&] { return frame(index)->getProceedButton().isEnabled(); }, 120000));
        halvo::guitest::clickOnDisplay(frame(index)->getProceedButton());
        ASSERT_TRUE(pumpUntil([&] { return shown() == frame(index + 1); }));
    }

    /** Every box shown so far, one per line, for failure messages. */
    std::string shownBoxes() const
    {
        std::string text;
        for (const auto& b : boxes->shown)
            text += (b.kind + ": " + b.title + " | " + b.message + "\n").toStdString();
        return text;
    }

    /** On System Config: the room's loudspeakers, with the layout the device gives. */
    void chooseLoudspeakers()
    {
        auto* setup = findContent<SoundSetupComponent>(*frame(0));
        ASSERT_NE(setup, nullptr);
        auto& devices = setup->getDeviceList();
        ASSERT_TRUE(chooseByKeys(devices, [](const juce::String& t) { return t.contains("Road loudspeakers"); }))
            << devices.getText();
        EXPECT_EQ(setup->getConfigurationList().getText(), "2.0");
    }

    /** On Mic config: the room's microphone on its first input. */
    void chooseMicrophone()
    {
        auto* inputs = findContent<InputsPageComponent>(*frame(1));
        ASSERT_NE(inputs, nullptr);
        ASSERT_TRUE(chooseByKeys(inputs->getDeviceBox(), [](const juce::String& t) { return t == "Road microphone"; }))
            << inputs->getDeviceBox().getText();
        EXPECT_EQ(inputs->getChannelBox().getText(), "1");
    }

    juce::Component* shown() { return main->getContentWindow().getChildComponent(0); }
    PageContent* frame(int index) { return workflow->getPageAt(index)->getContent(); }

    /**
     * System Config: chooses the device listed as device under the heading, whose layout is
     * the room's "2.0", and proceeds. With a shot name the page is photographed first, with
     * listShot also with the list open (the shot name followed by "-list").
     */
    void chooseSystem(
        const juce::String& device, const juce::String& heading, const juce::String& shot, bool listShot = false)
    {
        auto* setup = findContent<SoundSetupComponent>(*frame(0));
        ASSERT_NE(setup, nullptr);
        auto& devices = setup->getDeviceList();
        ASSERT_TRUE(chooseByKeys(devices, [&](const juce::String& t) { return t == device; })) << devices.getText();
        EXPECT_EQ(headingOf(devices, device), heading);
        EXPECT_EQ(setup->getConfigurationList().getText(), "2.0");
        if (shot.isNotEmpty()) {
            ASSERT_NO_FATAL_FAILURE(shoot(shot));
        }
        if (listShot) {
            ASSERT_NO_FATAL_FAILURE(shoot(shot + "-list", &devices));
        }
        proceedFrom(0);
    }

    /**
     * Mic config: chooses the input device listed as device under the heading, checks that
     * its channels are offered as channels (the first chosen) and proceeds. Shots as
     * chooseSystem takes them.
     */
    void chooseMicrophone(const juce::String& device, const juce::String& heading,
        const std::vector<juce::String>& channels, const juce::String& shot, bool listShot = false)
    {
        auto* inputs = findContent<InputsPageComponent>(*frame(1));
        ASSERT_NE(inputs, nullptr);
        auto& devices = inputs->getDeviceBox();
        ASSERT_TRUE(chooseByKeys(devices, [&](const juce::String& t) { return t == device; })) << devices.getText();
        EXPECT_EQ(headingOf(devices, device), heading);
        auto& channelBox = inputs->getChannelBox();
        std::vector<juce::String> offered;
        for (int i = 0; i < channelBox.getNumItems(); ++i)
            offered.push_back(channelBox.getItemText(i));
        EXPECT_EQ(offered, channels);
        EXPECT_EQ(channelBox.getText(), channels.front());
        if (shot.isNotEmpty()) {
            ASSERT_NO_FATAL_FAILURE(shoot(shot));
        }
        if (listShot) {
            ASSERT_NO_FATAL_FAILURE(shoot(shot + "-list", &devices));
        }
        proceedFrom(1);
    }

    /**
     * Output & Levels (a test signal on each row, the input gain down to level 0.75), three
     * measurements (movePosition(p) moves the room's microphone to position p = 1 .. 3 before
     * each), Optimize on Filter Design, the project saved through Save into projectFile and
     * the filters through Save Filter into filterFile; then the filters are checked, the
     * correction judged (judgeCorrection) and the saved project loaded (expectReloadsEqual).
     * Each page is photographed on the way, the shots' names prefixed by shotPrefix.
     */
    void measureAndDesign(const std::function<void(int)>& movePosition, const juce::String& shotPrefix);

    bool running = false;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    TestApplication app;
    MainComponent* main = nullptr;
    WorkflowManager* workflow = nullptr;
    halvo::test::TempDir saved;
    juce::File projectFile {(saved.path() / "road.hprj").string()};
    juce::File filterFile;
};

void RoadFixture::measureAndDesign(const std::function<void(int)>& movePosition, const juce::String& shotPrefix)
{
    const auto shoot = [&](const juce::String& name) { this->shoot(shotPrefix + name); };
    // Output & Levels: a test signal on every row in turn.
    auto* levels = findContent<LevelsPageComponent>(*frame(2));
    ASSERT_NE(levels, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return levels->getChannelTable() != nullptr; }));
    auto* table = levels->getChannelTable();
    ASSERT_EQ(table->getNumRows(), 2);
    for (int row = 0; row < table->getNumRows(); ++row) {
        auto* play = findChild(*table->getRow(row), "Play");
        ASSERT_NE(play, nullptr);
        halvo::guitest::clickOnDisplay(*play);
        ASSERT_TRUE(pumpUntil([&] { return table->isPlaying(); })) << row;
        pumpUntil([] { return false; }, 300);
        halvo::guitest::clickOnDisplay(*play);
        ASSERT_TRUE(pumpUntil([&] { return !table->isPlaying(); })) << row;
    }
    // The room's loudspeakers are loud at the microphone, and its modes lift the sweep by up
    // to 8 dB: the input gain comes down from the measurement-microphone preset (+20 dB) to
    // level 0.75 (-10 dB on a card without a volume control).
    auto& inputGain = levels->getInputGainSlider();
    dragSliderTo(inputGain, 0.525);
    EXPECT_NEAR(inputGain.getValue(), 0.525, 0.01);
    ASSERT_TRUE(pumpUntil([] {
        return std::abs(halvo::audio::CaptureManager::getInstance()->getInputLevel() - 0.75f) < 0.02f;
    })) << halvo::audio::CaptureManager::getInstance()->getInputLevel();
    EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
    shoot("output-levels");
    proceedFrom(2);

    // Measurements: three positions, the first in the sweet spot (its warning answered).
    auto* measurements = findContent<MeasurementPageComponent>(*frame(3));
    ASSERT_NE(measurements, nullptr);
    const auto state = [&](std::uint32_t position) {
        const auto widget = measurements->getRoomView().getCurrentWidget();
        return widget != nullptr ? widget->getMicrophone(position)->getState() : -1;
    };
    for (std::uint32_t position = 0; position < 3; ++position) {
        movePosition(static_cast<int>(position) + 1);
        boxes->shown.clear();
        halvo::guitest::clickOnDisplay(measurements->getStartButton());
        ASSERT_TRUE(pumpUntil([&] { return failedBox() || state(position) == Microphone::Passed; }, 120000))
            << position;
        ASSERT_FALSE(failedBox()) << position << "\n" << shownBoxes();
        if (position == 0) {
            ASSERT_EQ(boxes->shown.size(), 1u);
            EXPECT_TRUE(boxes->shown[0].message.startsWith("The first measurement MUST be taken in the sweet spot"));
        }
    }
    shoot("measurements");
    proceedFrom(3);

    // Filter Design: the last step for a sound card, which has no filter slots.
    EXPECT_EQ(frame(4)->getProceedButton().getText(), "Exit");
    auto* design = dynamic_cast<GraphPage*>(workflow->getPageAt(4));
    ASSERT_NE(design, nullptr);
    auto& optimize = design->getOptimizeButton();
    ASSERT_TRUE(pumpUntil([&] { return optimize.isShowing() && optimize.isEnabled(); }));
    shoot("filter-design-measured");
    boxes->shown.clear();
    halvo::guitest::clickOnDisplay(optimize);
    ASSERT_TRUE(pumpUntil([&] { return !optimize.isEnabled(); }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return optimize.isEnabled() || failedBox(); }, 300000));
    EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
    EXPECT_TRUE(frame(4)->getProceedButton().isEnabled()) << "Exit is offered again after the run";
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    ASSERT_TRUE(document->hasFilters());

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
    shoot("filter-design");

    // The project, saved through the Save button.
    boxes->shown.clear();
    boxes->files.push_back(projectFile);
    halvo::guitest::clickOnDisplay(main->getProgressWindow().getSaveButton());
    ASSERT_TRUE(pumpUntil([&] { return projectFile.existsAsFile() && !document->isModified(); }, 60000))
        << projectFile.existsAsFile() << "\n"
        << shownBoxes();
    ASSERT_TRUE(pumpUntil([&] { return main->getProgressWindow().getSaveButton().isEnabled(); }));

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
    for (std::uint32_t position = 0; position < 3; ++position)
        EXPECT_EQ(state(position), Microphone::Passed) << position;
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
    judgeCorrection(*document);
    EXPECT_EQ(
        halvo::test::runProcess({"/usr/bin/xmllint", "--noout", filterFile.getFullPathName().toStdString()}).exitCode,
        0);
    expectReloadsEqual(*document, projectFile);
}

/**
 * Every measurement (one per position, in the order measured) holds, for each channel, the
 * room's response from that channel's loudspeaker at that position within 0.5 dB at 1/6
 * octave from 50 Hz to 16 kHz (its level aside), as road_room_check.py judges it. In the first
 * measurement the channels' delays agree with the room's within one sample: each channel's
 * delay and the place of the room's response in its impulse response put the moment its
 * sweep left the program at the same place of its block of the recording. (The channel data
 * align the later positions' responses in time to the first one's and move their delays with
 * them; the first measurement keeps what was measured, and it alone feeds the delay
 * calibration.)
 */
void expectMeasuredResponsesMatchTheRoom(const halvo::HalvoDocument& document)
{
    const auto ids = document.getMeasurementIds();
    ASSERT_EQ(ids.size(), 3u);
    halvo::test::TempDir dir;
    for (std::size_t p = 0; p < ids.size(); ++p) {
        const auto measurement = document.getMeasurement(ids[p]);
        ASSERT_NE(measurement, nullptr) << p;
        std::vector<int> sweepLeftAt;
        for (std::uint32_t c = 0; c < document.getNumChannels(); ++c) {
            auto* channel = measurement->getChannel(c);
            ASSERT_TRUE(channel != nullptr && channel->getErrorCode() == 0) << p << " " << c;
            const auto response = dir / ("response" + std::to_string(p) + std::to_string(c) + ".f32");
            halvo::test::writeFloats(response, floats(channel->getImpResp()));
            const auto fixture = halvo::test::JackRoom::fixturesFolder() / ("room_p" + std::to_string(p + 1) + ".wav");
            const auto result = halvo::test::runPython("road_room_check.py",
                {"response", std::to_string(channel->getSampleRate()), response.string(), fixture.string(),
                    std::to_string(document.getChannelOutput(c))});
            std::istringstream line(result.out);
            int lag = 0;
            double db = 99.0;
            ASSERT_TRUE(line >> lag >> db) << result.out;
            std::cout << "position " << p + 1 << " channel " << c << ": delay " << channel->getDelay() << ", room at "
                      << lag << ", " << db << " dB\n";
            EXPECT_LT(db, 0.5) << "position " << p + 1 << " channel " << c;
            sweepLeftAt.push_back(channel->getDelay() + lag);
        }
        for (std::size_t c = 1; c < sweepLeftAt.size() && p == 0; ++c)
            EXPECT_NEAR(sweepLeftAt[c], sweepLeftAt[0], 1) << "channel " << c;
    }
}

/** The road through a sound card's loudspeakers and a separate sound-card input. */
class RoadTest : public RoadFixture {
protected:
    halvo::roadtest::SimulatedRoom room;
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
    stop();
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
    boxes->shown.clear();
    boxes->answers = {true}; // the new project the first page made may go
    boxes->files.push_back(projectFile);
    halvo::guitest::clickOnDisplay(main->getProgressWindow().getLoadButton());
    ASSERT_TRUE(pumpUntil(
        [&] {
            return main->getProgressWindow().getLoadButton().isEnabled()
                && halvo::HalvoFileManager::getInstance()->getDocument()->hasMeasurements();
        },
        60000))
        << shownBoxes();
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    ASSERT_TRUE(document->hasFilters());
    const int exportIndex = workflow->getNumPages() - 1;
    ASSERT_TRUE(pumpUntil([&] { return main->getProgressWindow().isStepSelectable(exportIndex); })) << shownBoxes();
    clickStep(exportIndex);
    ASSERT_TRUE(pumpUntil([&] { return shown() == frame(exportIndex); }));
    auto* exportPage = findContent<ExportPageComponent>(*frame(exportIndex));
    ASSERT_NE(exportPage, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return exportPage->getMatrix() != nullptr && !exportPage->getMatrix()->isReading(); }));
    auto& matrix = *exportPage->getMatrix();
    auto& header = matrix.getHeader();
    int slotColumn = -1;
    for (int i = 0; i < header.getNumColumns(true); ++i)
        if (header.getColumnName(header.getColumnIdOfIndex(i, true)) == "Slot 1")
            slotColumn = i;
    ASSERT_GE(slotColumn, 0);
    ASSERT_NE(matrix.getSlotList(0), nullptr);
    EXPECT_EQ(matrix.getSlotList(0)->getNumSets(), 0);
    shoot("export");

    // Press on the project's filter set, drag it over the matrix, release on the slot's column.
    auto* source = exportPage->getProjectFilterSet();
    ASSERT_NE(source, nullptr);
    const auto column = header.getColumnPosition(slotColumn);
    const auto target
        = exportPage->getLocalPoint(&matrix, juce::Point<int>(column.getCentreX(), header.getHeight() + 20));
    boxes->shown.clear(); // the drag raises no box
    halvo::guitest::dragOnDisplay(
        *source, source->getLocalBounds().getCentre(), source->getLocalPoint(exportPage, target));
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto* list = exportPage->getMatrix() != nullptr ? exportPage->getMatrix()->getSlotList(0) : nullptr;
            return list != nullptr && !exportPage->getMatrix()->isReading() && list->getNumSets() == 1;
        },
        60000))
        << shownBoxes();
    EXPECT_EQ(exportPage->getMatrix()->getSlotList(0)->getSet(0)->getSetName(), "road");
    EXPECT_TRUE(boxes->shown.empty() || boxes->shown.back().kind != "message") << shownBoxes();
    shoot("export-slot-1");
}

/** The road through one device that plays and records: the room as a client of a JACK server. */
class JackRoadTest : public RoadFixture {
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
    expectMeasuredResponsesMatchTheRoom(*document);
    stop();
    std::cout << "room: " << room.stopRoom();
}

/** The program where no JACK server runs (and the ALSA room gives it other devices). */
class NoJackServerRoadTest : public RoadFixture {
protected:
    halvo::test::JackServerWatch watch; // before anything that could start a server
    halvo::roadtest::SimulatedRoom room;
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

} // namespace
