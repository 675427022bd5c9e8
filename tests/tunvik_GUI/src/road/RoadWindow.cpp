/*
 * Drives the whole application through its real window with synthesised clicks, drags and key
 * presses, then judges what came out. The free functions find and operate components, hand a
 * document's data to reference scripts, or compare a document with its saved copy; the fixture's
 * methods are the steps through the pages. start() must run before the page steps, because it
 * fills the main and workflow pointers that shown() and frame() use. A step typically triggers one
 * input and pumps messages until the expected state appears or a time limit in milliseconds runs
 * out. The scripted message boxes are shared state: answers and files are queued before the click
 * that needs them, and the boxes shown are examined afterwards.
 */
#include "RoadWindow.h"

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "WindowCheck.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "dsptoolbox/runtime/fiir.h"
#include "model/HalvoFileManager.h"
#include "model/StringFormatter.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "view/components/RoomView.h"
#include "view/pages/ExportMatrix.h"
#include "view/pages/ExportPageComponent.h"
#include "view/pages/GraphPage.h"
#include "view/pages/InputsPageComponent.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/MeasurementRooms.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/DeviceNoticeBar.h"
#include "view/windows/DeviceNotices.h"
#include "view/windows/MainWindow.h"
#include "view/windows/ProgressWindow.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <sstream>

namespace halvo::roadtest {

using halvo::guitest::pumpUntil;

namespace {

// Copies the samples, so the result outlives v. An empty v gives an empty vector without its data
// pointer being used.
std::vector<float> floats(const halvotoolbox::Vector<float>& v)
{
    return v.size > 0 ? std::vector<float>(v.data, v.data + v.size) : std::vector<float> {};
}

/** The FIIR's first n output samples for a unit impulse (from its reset state). */
std::vector<float> impulseOf(halvotoolbox::Fiir* fiir, std::uint32_t n)
{
    std::vector<float> in(n, 0.0f), out(n, 0.0f);
    // n must be at least 1, since the impulse goes into the first sample.
    in[0] = 1.0f;
    halvotoolbox::fiir_reset(fiir);
    halvotoolbox::fiir_process(fiir, in.data(), out.data(), n);
    // The filter belongs to the caller's document, so the tail of the impulse is cleared from it
    // as well.
    halvotoolbox::fiir_reset(fiir);
    return out;
}

/** "name value" lines of a reference script's output. */
std::map<std::string, double> figuresOf(const std::string& out)
{
    std::map<std::string, double> figures;
    std::istringstream lines(out);
    std::string name;
    double value = 0.0;
    // Reading stops at the first pair that does not parse, and a repeated name keeps its last
    // value. The line "delay_error_samples 0.4" becomes figures["delay_error_samples"] = 0.4.
    while (lines >> name >> value)
        figures[name] = value;
    return figures;
}

} // namespace

// Searches depth first: a child is tested before its own descendants, and those before the next
// sibling. The parent itself is not tested, and nullptr means no match.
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

// Both ends of the drag come from the slider's own mapping of values to pixels, so the drag begins
// on the thumb wherever it stands. Positions are rounded to whole pixels, so the value reached can
// differ slightly from the one asked for.
void dragSliderTo(juce::Slider& slider, double value)
{
    const int y = slider.getHeight() / 2;
    const auto x = [&](double v) { return juce::roundToInt(slider.getPositionOfValue(v)); };
    halvo::guitest::dragOnDisplay(slider, {x(slider.getValue()), y}, {x(value), y});
}

void pressKey(juce::Component& focus, const juce::KeyPress& key)
{
    focus.grabKeyboardFocus();
    auto* peer = focus.getPeer();
    // A component that is in no window on the desktop has no peer. The assertion leaves only this
    // function; a caller that does not check for fatal failures carries on.
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(key);
}

bool chooseByKeys(juce::ComboBox& box, const std::function<bool(const juce::String&)>& wanted)
{
    // The text is tested before each press, so a box that already shows a wanted item is left
    // alone. With 3 items there are at most four presses, which also covers a box that starts with
    // nothing selected, and the return below tests the text after the last one.
    for (int i = 0; i < box.getNumItems() + 1; ++i) {
        if (wanted(box.getText()))
            return true;
        pressKey(box, juce::KeyPress(juce::KeyPress::downKey));
        // The change of selection is handled before the text is read again, so whatever the box's
        // listeners do has happened by then.
        halvo::guitest::drainMessages();
    }
    return wanted(box.getText());
}

// Walks the menu in order and remembers the last section heading passed. An item above the first
// heading gives an empty string, while an item that does not occur gives "(not listed)", so the
// two cases can be told apart.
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

std::string targetJson(const HalvoDocument& document, std::uint32_t channel)
{
    const auto target = document.findChannelTarget(channel);
    // The empty string is the sign for "no target"; judgeCorrection() turns it into a failure.
    if (!target.has_value())
        return {};
    std::ostringstream json;
    json << "{\"rate\": " << document.getPlaybackSampleRate() << ", \"low\": " << target->lowLimitHz
         << ", \"high\": " << target->highLimitHz << ", \"points\": [";
    // The separator goes before every point but the first, so points (100, -3) and (1000, 0)
    // become "[100, -3], [1000, 0]" and an empty list stays valid JSON.
    for (std::size_t i = 0; i < target->tgtBreakPoints.size(); ++i)
        json << (i > 0 ? ", " : "") << "[" << target->tgtBreakPoints[i].freq << ", " << target->tgtBreakPoints[i].gain
             << "]";
    // Each slope is written as on/off flag, order and frequency. Order and frequency are written
    // even when the flag is 0, so the arrays keep their three entries.
    json << "], \"hp\": [" << (target->HPSlopeOn ? 1 : 0) << ", " << target->HPorder << ", " << target->f_HP
         << "], \"lp\": [" << (target->LPSlopeOn ? 1 : 0) << ", " << target->LPorder << ", " << target->f_LP << "]}";
    return json.str();
}

void judgeCorrection(const HalvoDocument& document)
{
    // One directory serves all channels, so the file names carry the channel number to keep them
    // apart.
    halvo::test::TempDir dir;
    for (std::uint32_t c = 0; c < document.getNumChannels(); ++c) {
        const auto data = document.getChannelData(c);
        ASSERT_NE(data, nullptr) << c;
        const auto json = targetJson(document, c);
        ASSERT_FALSE(json.empty()) << c;
        const auto measured = dir / ("measured" + std::to_string(c) + ".f32");
        const auto corrected = dir / ("corrected" + std::to_string(c) + ".f32");
        halvo::test::writeFloats(measured, floats(data->getAvgSpectrum()));
        halvo::test::writeFloats(corrected, floats(data->getAvgQVSpectrum()));
        const auto params = dir / ("target" + std::to_string(c) + ".json");
        halvo::test::writeFile(params, json);
        const auto result
            = halvo::test::runPython("road_judge.py", {measured.string(), corrected.string(), params.string()});
        std::cout << "channel " << c << ": " << result.out;
        // The script's figure is found by its label: for "ratio 0.55", skipping the label's six
        // characters leaves "0.55" for std::stod, which ignores whatever follows the number.
        // Output without the label fails here instead of making std::stod throw.
        const auto at = result.out.find("ratio ");
        ASSERT_NE(at, std::string::npos) << result.out;
        // A ratio of 0.6 is the limit for a 40 % reduction: a deviation of 5 dB brought down to 3
        // dB just passes. The check is not fatal, so the remaining channels are still judged.
        EXPECT_LE(std::stod(result.out.substr(at + 6)), 0.6) << "channel " << c << ": " << result.out;
    }
}

void judgeMeasurements(const HalvoDocument& document, const std::vector<std::filesystem::path>& rooms)
{
    const auto ids = document.getMeasurementIds();
    // Measurements and rooms are paired by index, so both lists must have the same length and the
    // same order.
    ASSERT_EQ(ids.size(), rooms.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Each measurement gets its own directory, because the file names below hold only the
        // channel number and would otherwise mix with those of the measurement before.
        halvo::test::TempDir dir;
        auto measurement = document.getMeasurement(ids[i]);
        ASSERT_NE(measurement, nullptr) << i;
        std::ostringstream figuresOut;
        for (std::uint32_t c = 0; c < document.getNumChannels(); ++c) {
            auto* channel = measurement->getChannel(c);
            ASSERT_NE(channel, nullptr) << i << " " << c;
            ASSERT_EQ(channel->getErrorCode(), 0) << "measurement " << i << " channel " << c;
            halvo::test::writeFloats(dir / ("ir_" + std::to_string(c) + ".f32"), floats(channel->getImpResp()));
            // One line per channel: number, delay, gain. The script reads these beside the impulse
            // responses, which are written one file per channel.
            figuresOut << c << " " << channel->getDelay() << " " << channel->getGain() << "\n";
        }
        halvo::test::writeFile(dir / "measured.txt", figuresOut.str());
        const auto result = halvo::test::runPython("room_reference.py",
            {"compare", rooms[i].string(), std::to_string(document.getPlaybackSampleRate()), dir.path().string()});
        std::cout << "measurement " << i << " in " << rooms[i].filename().string() << ":\n" << result.out;
        auto figures = figuresOf(result.out);
        // Expects one delay figure and one magnitude figure per channel, so three for two
        // channels. The count is checked first because operator[] yields 0.0 for an absent name,
        // and 0.0 would pass the limits below.
        ASSERT_EQ(figures.size(), 1u + document.getNumChannels()) << result.out;
        // The responses of the later positions are lined up with the first one's, in place, to
        // be averaged: only the first keeps the room's delays between its loudspeakers.
        if (i == 0) {
            EXPECT_LE(figures["delay_error_samples"], 1.0) << result.out;
        }
        for (std::uint32_t c = 0; c < document.getNumChannels(); ++c)
            EXPECT_LE(figures["magnitude_error_db_" + std::to_string(c)], 0.5) << i << "\n" << result.out;
    }
}

// Loads the file into a second document and compares it with the running one piece by piece.
// Values are compared exactly, without a tolerance, so any rounding in saving or loading shows up
// as a failure.
void expectReloadsEqual(const HalvoDocument& document, const juce::File& file)
{
    HalvoDocument::Ptr loaded(new HalvoDocument());
    const auto result = loaded->loadWithProgress(file, nullptr);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    ASSERT_EQ(loaded->getNumChannels(), document.getNumChannels());
    EXPECT_EQ(loaded->getPlaybackSampleRate(), document.getPlaybackSampleRate());
    EXPECT_EQ(loaded->getMeasurementIds(), document.getMeasurementIds());
    EXPECT_EQ(loaded->getFilterSampleRates(), document.getFilterSampleRates());
    // The filters are fetched through a non-const reference. Running them in impulseOf() changes
    // their state, so a document passed here must not be processing audio with those same filters
    // at the time.
    auto& running = const_cast<HalvoDocument&>(document);
    for (std::uint32_t c = 0; c < document.getNumChannels(); ++c) {
        EXPECT_EQ(loaded->getChannelName(c), document.getChannelName(c));
        EXPECT_EQ(loaded->getChannelOutput(c), document.getChannelOutput(c));
        const auto a = running.getChannelFilters(c);
        const auto b = loaded->getChannelFilters(c);
        EXPECT_EQ(b->isValid(), a->isValid()) << c;
        for (const auto rate : document.getDesignSampleRates()) {
            for (const bool minimum : {false, true}) {
                // The mixed-phase and the minimum-phase filter are separate objects for each
                // design rate, and each pair is compared on its own.
                auto* fa = minimum ? a->getMinPhaseFiir(rate) : a->getMixedPhaseFiir(rate);
                auto* fb = minimum ? b->getMinPhaseFiir(rate) : b->getMixedPhaseFiir(rate);
                ASSERT_TRUE(fa != nullptr && fb != nullptr) << c << " at " << rate;
                // Filters count as equal when their first 8192 output samples are identical, so
                // the comparison rests on what they do to a signal and not on how they are stored.
                EXPECT_EQ(impulseOf(fb, 8192), impulseOf(fa, 8192)) << c << " at " << rate << " min " << minimum;
            }
        }
        const auto ta = document.findChannelTarget(c);
        const auto tb = loaded->findChannelTarget(c);
        // A channel without a target in both documents is equal. After this assertion ta alone
        // decides whether both targets may be dereferenced.
        ASSERT_EQ(tb.has_value(), ta.has_value()) << c;
        if (ta) {
            // The sizes must match before the loop, which indexes both lists with one counter.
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

std::filesystem::path roomFixture(int position)
{
    return std::filesystem::path(HALVO_ROAD_FIXTURES) / ("room_p" + std::to_string(position) + ".wav");
}

void RoadWindowTest::SetUp()
{
    // The defaults are restored before the override, so overrides left by an earlier test cannot
    // leak in and saveFilter is the one setting changed here.
    FeatureHolder::resetToDefaults();
    juce::ValueTree features(FeatureHolder::treeType);
    features.setProperty(GraphPageFeatures::saveFilter, true, nullptr);
    FeatureHolder::applyOverrides(features);
    // The fixture keeps its own reference to the service, through which the steps queue answers
    // and read the boxes shown. It is installed before start(), so boxes that appear during the
    // start are caught too.
    boxes = std::make_shared<ScriptedMessageBoxService>();
    setMessageBoxService(boxes);
    // Values remembered from an earlier run are removed, so that the test begins as a first start
    // would.
    for (const char* key : {"LogLevel", "State", "Position", "OpenLast", "LastOpenedProject", "LastSelectedInput"})
        halvo::modeltest::removeSetting(key);
    halvo::modeltest::setSetting("Soundcards", true);
    // The creators are emptied here and again in TearDown(), so that those one test installs do
    // not reach the next.
    audio::AudioManager::getInstance()->setProcessorPluginCreators({}, {});
}

void RoadWindowTest::TearDown()
{
    // The program is ended first, so the log below includes its shutdown and the scripted boxes
    // are still in place for anything shown while it closes.
    stop();
    if (HasFailure()) {
        // What the program logged, for a failure seen only in CI.
        const auto log = getApplicationDirectory(ApplicationDirectory::Logs).getChildFile("tunvik.log");
        juce::StringArray lines;
        log.readLines(lines);
        // Keeps the last 600 lines: of 1000 lines the first 400 go. A shorter log gives a negative
        // count, for which JUCE removes nothing.
        lines.removeRange(0, lines.size() - 600);
        std::cout << "--- the last lines of " << log.getFullPathName() << ":\n" << lines.joinIntoString("\n") << "\n";
        std::cout << "--- the simulated room's glitches:\n" << roomReport();
    }
    audio::AudioManager::getInstance()->setProcessorPluginCreators({}, {});
    setMessageBoxService(nullptr);
}

// Does nothing when the program is not running, so a test may stop it itself and TearDown() can
// call this again. The main and workflow pointers are not cleared: use them again only after the
// next start().
void RoadWindowTest::stop()
{
    if (!running)
        return;
    // Messages still queued are handled while the window they refer to exists.
    halvo::guitest::drainMessages();
    app.shutdown();
    running = false;
    audio::AudioManager::getInstance(true);
}

void RoadWindowTest::start()
{
    // Set before the program is initialised, so that TearDown() also shuts down a start that
    // failed at one of the assertions below.
    running = true;
    app.initialise("");
    ASSERT_NE(app.getMainWindow(), nullptr);
    main = dynamic_cast<MainComponent*>(app.getMainWindow()->getContentComponent());
    ASSERT_NE(main, nullptr);
    // Needed before the first wait, since frame() looks its page up through workflow.
    workflow = WorkflowManager::getInstance();
    ASSERT_TRUE(pumpUntil([this] { return shown() == frame(0); }));
    ASSERT_TRUE(pumpUntil([this] { return main->getProgressWindow().getLoadButton().isEnabled(); }, 60000));
    // The first device scan ends when System Config takes input again.
    auto* setup = findContent<SoundSetupComponent>(*frame(0));
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(pumpUntil([setup] { return setup->isEnabled(); }, 60000));
}

// Finds the step by asking the panel which step lies at each pixel row, from the top down, so no
// row heights are assumed here. The click goes 8 pixels below the first hit, off the row's edge: a
// row that begins at y = 120 is clicked at 128. Sub-steps with the same index are passed over.
void RoadWindowTest::clickStep(int index)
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

void RoadWindowTest::showHelp(bool show)
{
    auto& bar = main->getContentAndHelp().getBar();
    // A click toggles the help, so it is made only when the state differs.
    if (bar.isHelpShown() != show)
        halvo::guitest::clickOnDisplay(bar);
    // The flag alone is not enough: the help view must also have become wider than 100 pixels, or
    // narrower when hidden, and the content must end left of the bar. Only then is the layout
    // ready for a picture.
    ASSERT_TRUE(pumpUntil([&] {
        auto& help = main->getContentAndHelp().getHelpView();
        return bar.isHelpShown() == show && (help.getWidth() > 100) == show
            && main->getContentWindow().getRight() <= bar.getX();
    }));
}

void RoadWindowTest::shoot(const juce::String& name, juce::ComboBox* openList)
{
    struct Size {
        int width, height;
        bool help;
    };
    const auto dir = juce::File(halvo::test::pictureFolder().string()).getChildFile("road");
    // The order matters: the last entry is the state in which later steps find the window.
    for (const auto& size :
        {Size {1024, 600, false}, Size {1024, 600, true}, Size {1280, 720, false}, Size {1280, 720, true}}) {
        app.getMainWindow()->setContentComponentSize(size.width, size.height);
        ASSERT_TRUE(pumpUntil([&] { return main->getWidth() == size.width && main->getHeight() == size.height; }));
        showHelp(size.help);
        halvo::guitest::drainMessages();
        // The window is checked before the list opens, so the menu is added to the picture without
        // taking part in the check.
        auto check = halvo::viewtest::checkWindow(*main);
        if (openList != nullptr) {
            ASSERT_NO_FATAL_FAILURE(drawOpenList(*openList, check.picture));
        }
        ASSERT_TRUE(halvo::guitest::writeScreenshot(check.picture, dir, name, size.help));
        // Faults are not fatal, so one run reports those of all four layouts.
        for (const auto& fault : check.faults)
            ADD_FAILURE() << name << " at " << size.width << "x" << size.height << (size.help ? " with help" : "")
                          << ": " << fault;
    }
}

// An open menu is a desktop component of its own and is missing from a picture of the main
// component. It is recognised as the last desktop component once their number has grown, so
// nothing else may open a window meanwhile.
void RoadWindowTest::drawOpenList(juce::ComboBox& list, juce::Image& image)
{
    auto& desktop = juce::Desktop::getInstance();
    const int before = desktop.getNumComponents();
    list.showPopup();
    ASSERT_TRUE(pumpUntil([&] {
        return desktop.getNumComponents() > before && desktop.getComponent(desktop.getNumComponents() - 1)->isShowing();
    }));
    halvo::guitest::drainMessages();
    auto* menu = desktop.getComponent(desktop.getNumComponents() - 1);
    juce::Graphics g(image);
    // The picture's origin is the main component's corner, so its screen position is subtracted: a
    // menu at x = 500 over a window at x = 200 is drawn at 300.
    g.drawImageAt(menu->createComponentSnapshot(menu->getLocalBounds(), true, 1.0f),
        menu->getScreenX() - main->getScreenX(), menu->getScreenY() - main->getScreenY());
    juce::PopupMenu::dismissAllActiveMenus();
    // The menu must be gone before the next call, which takes the current number of components as
    // its baseline.
    ASSERT_TRUE(pumpUntil([&] { return desktop.getNumComponents() == before; }));
}

void RoadWindowTest::proceedFrom(int index)
{
    ASSERT_TRUE(pumpUntil([&] { return frame(index)->getProceedButton().isEnabled(); }, 120000));
    halvo::guitest::clickOnDisplay(frame(index)->getProceedButton());
    ASSERT_TRUE(pumpUntil([&] { return shown() == frame(index + 1); }));
}

void RoadWindowTest::chooseDevice(
    const std::function<bool(const juce::String&)>& wanted, const juce::String& configuration)
{
    auto* setup = findContent<SoundSetupComponent>(*frame(0));
    ASSERT_NE(setup, nullptr);
    auto& devices = setup->getDeviceList();
    ASSERT_TRUE(chooseByKeys(devices, wanted)) << devices.getText();
    halvo::guitest::drainMessages();
    // Not fatal: a different configuration is reported, but the device itself has been chosen and
    // the test can go on.
    EXPECT_EQ(setup->getConfigurationList().getText(), configuration);
}

void RoadWindowTest::chooseInput(const std::function<bool(const juce::String&)>& wanted, const juce::String& channel)
{
    auto* inputs = findContent<InputsPageComponent>(*frame(1));
    ASSERT_NE(inputs, nullptr);
    ASSERT_TRUE(chooseByKeys(inputs->getDeviceBox(), wanted)) << inputs->getDeviceBox().getText();
    EXPECT_EQ(inputs->getChannelBox().getText(), channel);
}

void RoadWindowTest::setInputGain(double position, float level)
{
    auto* levels = findContent<LevelsPageComponent>(*frame(2));
    ASSERT_NE(levels, nullptr);
    auto& inputGain = levels->getInputGainSlider();
    dragSliderTo(inputGain, position);
    EXPECT_NEAR(inputGain.getValue(), position, 0.01);
    // The slider's value and the capture level are separate scales, hence the two arguments. The
    // level may follow the drag with a delay, so it is polled until it is within 0.02.
    ASSERT_TRUE(pumpUntil([level] {
        return std::abs(audio::CaptureManager::getInstance()->getInputLevel() - level) < 0.02f;
    })) << audio::CaptureManager::getInstance()->getInputLevel();
}

void RoadWindowTest::playEveryRow(int rows)
{
    auto* levels = findContent<LevelsPageComponent>(*frame(2));
    ASSERT_NE(levels, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return levels->getChannelTable() != nullptr; }));
    auto* table = levels->getChannelTable();
    ASSERT_EQ(table->getNumRows(), rows);
    for (int row = 0; row < table->getNumRows(); ++row) {
        // The same button starts and stops the signal, and this pointer serves for both clicks, so
        // the row must keep its button while it plays.
        auto* play = findChild(*table->getRow(row), "Play");
        ASSERT_NE(play, nullptr) << row;
        halvo::guitest::clickOnDisplay(*play);
        ASSERT_TRUE(pumpUntil([&] { return table->isPlaying(); })) << row;
        // The condition is never true, so this simply keeps messages running for 300 ms while the
        // signal plays. Its result is ignored on purpose.
        pumpUntil([] { return false; }, 300);
        halvo::guitest::clickOnDisplay(*play);
        ASSERT_TRUE(pumpUntil([&] { return !table->isPlaying(); })) << row;
    }
}

void RoadWindowTest::measureThreePositions(const std::function<void(int)>& moveTo)
{
    auto* measurements = findContent<MeasurementPageComponent>(*frame(3));
    ASSERT_NE(measurements, nullptr);
    // Returns -1 while there is no room widget, so the waits below simply continue. The widget is
    // fetched anew on each call and no pointer to it is kept.
    const auto state = [&](std::uint32_t position) {
        const auto widget = measurements->getRoomView().getCurrentWidget();
        return widget != nullptr ? widget->getMicrophone(position)->getState() : -1;
    };
    for (std::uint32_t position = 0; position < 3; ++position) {
        // Microphones are counted from 0 here, but moveTo() is given positions 1 to 3.
        moveTo(static_cast<int>(position) + 1);
        // Cleared for each position, so failedBox() judges only the measurement started next.
        boxes->shown.clear();
        halvo::guitest::clickOnDisplay(measurements->getStartButton());
        // A failure box ends the wait as well, so a failed measurement is reported at once with
        // its text and not after two minutes.
        ASSERT_TRUE(pumpUntil([&] { return failedBox() || state(position) == Microphone::Passed; }, 120000))
            << position;
        ASSERT_FALSE(failedBox()) << position << "\n" << shownBoxes();
        // The sweet spot warning belongs to the first position. It must be the only box, and
        // failedBox() lets it through because of its title.
        if (position == 0) {
            ASSERT_EQ(boxes->shown.size(), 1u);
            EXPECT_TRUE(boxes->shown[0].message.startsWith("The first measurement MUST be taken in the sweet spot"));
        }
    }
    // All states are read again at the end, since a later measurement must not have changed an
    // earlier one's result.
    for (std::uint32_t position = 0; position < 3; ++position)
        EXPECT_EQ(state(position), Microphone::Passed) << position;
}

void RoadWindowTest::optimize()
{
    auto* design = dynamic_cast<GraphPage*>(workflow->getPageAt(4));
    ASSERT_NE(design, nullptr);
    auto& button = design->getOptimizeButton();
    ASSERT_TRUE(pumpUntil([&] { return button.isShowing() && button.isEnabled(); }));
    boxes->shown.clear();
    halvo::guitest::clickOnDisplay(button);
    // Waits for the run to begin. Without this step the next wait would be satisfied at once by
    // the button that is still enabled from before the click.
    ASSERT_TRUE(pumpUntil([&] { return !button.isEnabled(); }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return button.isEnabled() || failedBox(); }, 300000));
    // Stricter than failedBox(): here even a box titled "IMPORTANT!" counts as a failure.
    EXPECT_TRUE(boxes->shown.empty()) << shownBoxes();
    EXPECT_TRUE(frame(4)->getProceedButton().isEnabled()) << "the next step is offered again after the run";
    ASSERT_TRUE(HalvoFileManager::getInstance()->getDocument()->hasFilters());
}

void RoadWindowTest::saveProject(const juce::File& file)
{
    auto document = HalvoFileManager::getInstance()->getDocument();
    boxes->shown.clear();
    // The file is queued before the click, because the dialog takes its answer from the scripted
    // service.
    boxes->files.push_back(file);
    halvo::guitest::clickOnDisplay(main->getProgressWindow().getSaveButton());
    // The file can exist before saving has finished, so the document must also have lost its
    // modified state.
    ASSERT_TRUE(pumpUntil([&] { return file.existsAsFile() && !document->isModified(); }, 60000))
        << file.existsAsFile() << "\n"
        << shownBoxes();
    ASSERT_TRUE(pumpUntil([&] { return main->getProgressWindow().getSaveButton().isEnabled(); }));
}

void RoadWindowTest::loadProject(const juce::File& file)
{
    boxes->shown.clear();
    // Assigned and not appended, so answers left over from an earlier step cannot be taken for
    // this question.
    boxes->answers = {true}; // the new project the first page made may go
    boxes->files.push_back(file);
    halvo::guitest::clickOnDisplay(main->getProgressWindow().getLoadButton());
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The button alone could still be enabled from before the load, so measurements must
            // be present too. The document is fetched on every poll, as the load may put another
            // one in its place.
            return main->getProgressWindow().getLoadButton().isEnabled()
                && HalvoFileManager::getInstance()->getDocument()->hasMeasurements();
        },
        60000))
        << shownBoxes();
    ASSERT_TRUE(HalvoFileManager::getInstance()->getDocument()->hasFilters());
}

// The page is handed back through a reference because the fatal assertions need a function that
// returns void. It is set before the matrix has been read, so use it only when the call ended
// without a fatal failure.
void RoadWindowTest::openExportPage(ExportPageComponent*& page)
{
    const int exportIndex = workflow->getNumPages() - 1;
    ASSERT_TRUE(pumpUntil([&] { return main->getProgressWindow().isStepSelectable(exportIndex); })) << shownBoxes();
    // An export page that is already shown is not clicked again.
    if (shown() != frame(exportIndex))
        clickStep(exportIndex);
    ASSERT_TRUE(pumpUntil([&] { return shown() == frame(exportIndex); }));
    page = findContent<ExportPageComponent>(*frame(exportIndex));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->getMatrix() != nullptr && !page->getMatrix()->isReading(); }, 60000));
}

// Counts visible columns only. dragProjectOnto() hands the index to the header's
// getColumnPosition(), which counts the same way.
int RoadWindowTest::slotColumn(ExportPageComponent& page, const juce::String& title)
{
    auto& header = page.getMatrix()->getHeader();
    for (int i = 0; i < header.getNumColumns(true); ++i)
        if (header.getColumnName(header.getColumnIdOfIndex(i, true)) == title)
            return i;
    return -1;
}

namespace {

/** The matrix has taken the result of its job and read the device again. */
bool matrixSettled(ExportPageComponent& page)
{
    auto* matrix = page.getMatrix();
    // Both conditions are needed: the matrix may be enabled again while it is still reading the
    // device.
    return matrix != nullptr && matrix->isEnabled() && !matrix->isReading();
}

/**
 * Presses on the project's filter set, drags it over the matrix and releases it on the
 * column (once the image of the drag before has gone: while it is up, no other drag starts).
 */
void dragProjectOnto(ExportPageComponent& page, int column)
{
    // Catches the -1 that slotColumn() returns for an unknown title.
    ASSERT_GE(column, 0);
    auto& matrix = *page.getMatrix();
    auto& header = matrix.getHeader();
    auto* source = page.getProjectFilterSet();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !source->isDragAndDropActive(); }));
    const auto where = header.getColumnPosition(column);
    // The drop point is the middle of the column, 20 pixels below the header: a column from x =
    // 200 to 300 under a 28 pixel header gives (250, 48) in the matrix. It passes through page
    // coordinates into those of the source, in which the drag is made.
    const auto target = page.getLocalPoint(&matrix, juce::Point<int>(where.getCentreX(), header.getHeight() + 20));
    halvo::guitest::dragOnDisplay(*source, source->getLocalBounds().getCentre(), source->getLocalPoint(&page, target));
}

} // namespace

void RoadWindowTest::dropProjectOnColumn(ExportPageComponent& page, int column)
{
    ASSERT_TRUE(pumpUntil([&] { return matrixSettled(page); }, 60000));
    ASSERT_NO_FATAL_FAILURE(dragProjectOnto(page, column));
    // Checked straight after the drop: if the matrix had stayed enabled, the wait below would end
    // at once and pass without an export.
    EXPECT_FALSE(page.getMatrix()->isEnabled()) << "the drop started no export";
    ASSERT_TRUE(pumpUntil([&] { return matrixSettled(page); }, 300000)) << shownBoxes();
}

void RoadWindowTest::dropProjectRefused(ExportPageComponent& page, int column)
{
    // Unlike dropProjectOnColumn(), this does not wait for a settled matrix first, since a busy
    // one is the case being tested.
    ASSERT_NO_FATAL_FAILURE(dragProjectOnto(page, column));
    halvo::guitest::drainMessages();
    EXPECT_TRUE(halvo::audio::AudioManager::getInstance()->isRescanning() || !page.getMatrix()->isEnabled());
}

void RoadWindowTest::dropSetOnTrashCan(ExportPageComponent& page, ExportFilterSetComponent& set, bool confirm)
{
    auto* trash = page.getTrashCan();
    ASSERT_NE(trash, nullptr);
    // While the image of an earlier drag is still up, the framework starts no other drag.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return matrixSettled(page) && !set.isDragAndDropActive()
                && !page.getProjectFilterSet()->isDragAndDropActive();
        },
        60000));
    // The answer must be queued before the drag, because the question comes up on the drop.
    boxes->answers.push_back(confirm);
    // The set is taken by its name at its left edge: its filters fill the rest and take no drag.
    halvo::guitest::dragOnDisplay(page, page.getLocalPoint(&set, juce::Point<int>(9, set.getHeight() / 2)),
        page.getLocalPoint(trash, trash->getLocalBounds().getCentre()));
    ASSERT_TRUE(pumpUntil([&] { return matrixSettled(page); }, 60000)) << shownBoxes();
}

std::vector<std::vector<std::string>> RoadWindowTest::shownSlots(ExportPageComponent& page)
{
    std::vector<std::vector<std::string>> slots;
    const auto contents = page.getMatrix() != nullptr ? page.getMatrix()->getContents() : nullptr;
    // No contents give an empty result. A slot without sets still adds an empty entry, so the
    // position in the result remains the slot number.
    if (contents == nullptr)
        return slots;
    for (std::uint32_t s = 0; s < contents->slots.size(); ++s) {
        std::vector<std::string> names;
        auto* list = page.getMatrix()->getSlotList(s);
        for (int i = 0; list != nullptr && i < list->getNumSets(); ++i)
            names.push_back(list->getSet(i)->getSetName().toStdString());
        slots.push_back(names);
    }
    return slots;
}

void RoadWindowTest::loseAndFindAgain(int index, const juce::String& name, const std::string& tag,
    const std::function<void(int)>& end, const std::function<void()>& fresh, int& slowestMs,
    const std::function<void(int)>& rescan)
{
    auto* notices = DeviceNotices::getInstance();
    auto* audio = halvo::audio::AudioManager::getInstance();
    auto* setup = findContent<SoundSetupComponent>(*frame(0));
    ASSERT_NE(setup, nullptr);
    auto& bar = main->getNoticeBar();
    // Built from the program's own translated text, so the check holds in whichever language is
    // active.
    const juce::String words = StringFormatter(TRANS("DW_ProcessorLost")).arg(name);
    // The second round needs the device that the first one brought back, so each round ends only
    // when that device is current and connected.
    for (const int signal : {SIGTERM, SIGKILL}) {
        const std::string what = tag + (signal == SIGTERM ? ", stopped" : ", killed");
        ASSERT_EQ(shown(), frame(index)) << what;
        // A notice left from before would satisfy the wait below without the device having been
        // lost.
        ASSERT_FALSE(notices->has(DeviceNotices::Kind::lost)) << what << ": " << notices->getText();
        ASSERT_NO_FATAL_FAILURE(end(signal));
        // The clock starts after end() has returned, so the time taken to stop the device is not
        // counted.
        const auto ended = std::chrono::steady_clock::now();
        const bool told = pumpUntil(
            [&] {
                // The right text is not enough: the bar must have height and its button must be
                // showing, so that a user could see and use it.
                return bar.getTextLabel().getText() == words && bar.getRescanButton().isShowing()
                    && bar.getHeight() > 0;
            },
            2000);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
        const auto text = bar.getTextLabel().getText();
        std::cout << "lost " << what << ": " << ms.count() << " ms: \"" << text << "\"\n";
        ASSERT_TRUE(told) << what << ": the bar reads \"" << text << "\" after " << ms.count() << " ms";
        // Only ever raised, so a caller can collect the longest time over several calls; it must
        // set the variable before the first.
        slowestMs = std::max(slowestMs, static_cast<int>(ms.count()));
        ASSERT_EQ(shown(), frame(index)) << what;

        // The replacement must be there before the rescan, which would otherwise find no device of
        // that name.
        ASSERT_NO_FATAL_FAILURE(fresh());
        if (rescan) {
            ASSERT_NO_FATAL_FAILURE(rescan(signal));
        } else {
            halvo::guitest::clickOnDisplay(bar.getRescanButton());
        }
        // All of these must hold in the same poll. A finished scan alone would also be true before
        // the click has taken effect, while the lost notice is still up.
        ASSERT_TRUE(pumpUntil(
            [&] {
                const auto current = audio->getCurrentDevice();
                return !audio->isRescanning() && setup->isEnabled() && current.getDisplayName() == name
                    && current.wasConnectedWhenListed() && !notices->has(DeviceNotices::Kind::lost);
            },
            60000))
            << what << ", after the rescan: " << audio->getCurrentDevice().getDisplayName() << "; "
            << notices->getText() << "; " << shownBoxes();
        ASSERT_EQ(shown(), frame(index)) << what;
    }
}

// A box counts as a failure unless its title is "IMPORTANT!", the one that the warning before the
// first measurement is let through by.
bool RoadWindowTest::failedBox() const
{
    for (const auto& b : boxes->shown)
        if (b.title != "IMPORTANT!")
            return true;
    return false;
}

std::string RoadWindowTest::shownBoxes() const
{
    std::string text;
    for (const auto& b : boxes->shown)
        text += (b.kind + ": " + b.title + " | " + b.message + "\n").toStdString();
    return text;
}

} // namespace halvo::roadtest
