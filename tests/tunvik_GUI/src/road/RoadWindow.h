#pragma once
// The running window of the whole-program tests: the application started and ended as a user
// starts and quits it, the pages reached and driven by synthesised clicks, drags and keys,
// screenshots of what the user sees, and the independent judges of what the road produced.

#include "GuiTestSupport.h"
#include "controller/HalvoApplication.h"
#include "model/HalvoDocument.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/PageContent.h"
#include "view/components/WorkPage.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/MainComponent.h"
#include "view/windows/WorkflowManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ExportPageComponent;
class ExportFilterSetComponent;
class MeasurementPageComponent;

namespace halvo::roadtest {

/** The application as the tests run it: a quit request is counted, not carried out. */
class TestApplication : public HalvoApplication {
public:
    void requestQuit() override { ++quits; }
    int quits = 0;
};

using halvo::guitest::findContent;

/** The first descendant of parent with the component name. */
juce::Component* findChild(juce::Component& parent, const juce::String& name);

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

/** Drags a horizontal slider's thumb to the position of value. */
void dragSliderTo(juce::Slider& slider, double value);

/** A key press at the window's peer, to the component that has (and is given) the keyboard focus. */
void pressKey(juce::Component& focus, const juce::KeyPress& key);

/** Steps a combo box by Down key presses until it shows the item whose text passes the test. */
bool chooseByKeys(juce::ComboBox& box, const std::function<bool(const juce::String&)>& wanted);

/** The section heading the item with the text is listed under; empty when none is above it. */
juce::String headingOf(juce::ComboBox& box, const juce::String& item);

/** The channel's target as the judge scripts read it (JSON: rate, limits, points, slopes); empty without one. */
std::string targetJson(const HalvoDocument& document, std::uint32_t channel);

/**
 * For every channel: the deviation of the corrected average (quick validation) from the
 * target is at least 40 % below the measured average's (RMS, 1/6 octave, 50 Hz - 16 kHz),
 * judged by an independent script from the document's spectra and the channel's target.
 */
void judgeCorrection(const HalvoDocument& document);

/**
 * Every measurement of the document against the room it was taken in (rooms[i] for the i-th
 * measurement: a WAV file of one impulse response per loudspeaker), judged by an independent
 * script from the stored responses, delays and gains: each magnitude within 0.5 dB of the
 * room's (1/6 octave, 50 Hz - 16 kHz, one level offset for all loudspeakers of a measurement),
 * and in the first measurement the loudspeakers' relative arrival within one sample of the
 * room's (the channel data lines the later positions' responses up with the first one's).
 */
void judgeMeasurements(const HalvoDocument& document, const std::vector<std::filesystem::path>& rooms);

/** The saved project, loaded into a new document, holds what the running one holds. */
void expectReloadsEqual(const HalvoDocument& document, const juce::File& file);

/** The room fixture of position 1 .. 3 (room_p<N>.wav). */
std::filesystem::path roomFixture(int position);

/**
 * The fixture of the road tests: a fresh application per start, the scripted message boxes,
 * the settings a first start finds, and the steps every road takes through the window. The
 * steps fail fatally: a test calls them through ASSERT_NO_FATAL_FAILURE. After a failure the
 * end of the program's log is printed.
 */
class RoadWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /** The simulated room's glitches (SimulatedRoom::report()), printed after a failure; none without a room. */
    virtual std::string roomReport() const { return {}; }

    /** Starts the program and waits until its first page is shown and its first device scan has ended. */
    void start();
    /** Ends the program as a quit does, and lets the next start scan the devices anew. */
    void stop();

    /** Clicks a step of the progress panel on the left, as the user does. */
    void clickStep(int index);
    /** Shows or hides the help view as the user does: a click on the "HELP" bar. */
    void showHelp(bool show);
    /**
     * The window as it is now at 1024x600 and 1280x720, each with the help closed and shown,
     * as <pictures>/road/<name> (halvo::test::pictureFolder())-WxH[-help].png, each checked as a user meets it
     * (WindowCheck), with openList's menu drawn open where it lies; the window stays at
     * 1280x720 with the help shown.
     */
    void shoot(const juce::String& name, juce::ComboBox* openList = nullptr);
    /** Opens the list's menu, draws it into the window's picture where it lies, and closes it. */
    void drawOpenList(juce::ComboBox& list, juce::Image& image);
    /** Proceed on page index; then page index + 1 is shown. */
    void proceedFrom(int index);

    /** Chooses the playback device on System Config by the keyboard; the configuration list shows configuration. */
    void chooseDevice(const std::function<bool(const juce::String&)>& wanted, const juce::String& configuration);
    /** Chooses the recording device on Mic config by the keyboard; its channel list shows channel. */
    void chooseInput(const std::function<bool(const juce::String&)>& wanted, const juce::String& channel);
    /** Drags the input gain slider of Output & Levels to position; the capture manager's input level becomes level. */
    void setInputGain(double position, float level);
    /** Plays the test signal of every row of Output & Levels in turn; the table has rows rows. */
    void playEveryRow(int rows);
    /**
     * Measures three positions on Measurements (moveTo(p) before position p = 1 .. 3), the first
     * in the sweet spot (its warning answered).
     */
    void measureThreePositions(const std::function<void(int)>& moveTo);
    /** Optimize on Filter Design (index 4), until the run ends without a box. */
    void optimize();
    /** Save as file, through the Save button and the file dialog. */
    void saveProject(const juce::File& file);
    /** Load through the Load button (the new project the first page made may go). */
    void loadProject(const juce::File& file);
    /** The export page, reached by its step, once its slot matrix has read the device. */
    void openExportPage(ExportPageComponent*& page);
    /** The index of the column titled title in the export page's matrix; -1 when none. */
    int slotColumn(ExportPageComponent& page, const juce::String& title);
    /** Drags the project's filter set onto the matrix column (index) and waits for the matrix to read the device again.
     */
    void dropProjectOnColumn(ExportPageComponent& page, int column);
    /** Drags the project's filter set onto the matrix column (index) of a matrix that refuses it; no export starts. */
    void dropProjectRefused(ExportPageComponent& page, int column);
    /** Drags a set in a slot onto the trash can, answers the question, and waits for the matrix to read the device
     * again. */
    void dropSetOnTrashCan(ExportPageComponent& page, ExportFilterSetComponent& set, bool confirm);
    /** The matrix's slots as the page shows them: per slot, the names of its sets. */
    std::vector<std::vector<std::string>> shownSlots(ExportPageComponent& page);

    /**
     * The device in use, listed as name, goes by end(signal) while page index is shown, once
     * stopped (SIGTERM) and once killed (SIGKILL): each time, within 2 s the notice bar says
     * "<name> stopped answering. ..." and offers its Rescan. Then fresh() brings a device of
     * that name back and rescan(signal) (when empty: a click on the bar's Rescan) finds it: it
     * is current and connected again, the notice has gone and page index is still shown. Each
     * notice's time and words are printed with tag; the longest time goes to slowestMs.
     */
    void loseAndFindAgain(int index, const juce::String& name, const std::string& tag,
        const std::function<void(int)>& end, const std::function<void()>& fresh, int& slowestMs,
        const std::function<void(int)>& rescan = {});

    bool failedBox() const;
    /** Every box shown so far, one per line, for failure messages. */
    std::string shownBoxes() const;

    juce::Component* shown() { return main->getContentWindow().getChildComponent(0); }
    PageContent* frame(int index) { return workflow->getPageAt(index)->getContent(); }

    bool running = false;
    std::shared_ptr<ScriptedMessageBoxService> boxes;
    TestApplication app;
    MainComponent* main = nullptr;
    WorkflowManager* workflow = nullptr;
};

} // namespace halvo::roadtest
