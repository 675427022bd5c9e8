#pragma once
// The step panel: the column left of the page area that lists the wizard's steps with their
// icons, marks the active one with an open frame, greys out the steps the user cannot reach
// yet, and lets the user click a reachable step. The load and save buttons sit at its bottom:
// they run the project load and save jobs, check a loaded project against the devices and
// make it the current project.
//
// Threading: message thread only (the jobs post their outcome here).

#include "audio/AudioDeviceInfo.h"
#include "dsp/MessageListenerHandler.h"
#include "model/HalvoDocument.h"
#include "view/components/ListenerHandlers.h"
#include "view/components/StandardButton.h"
#include "view/windows/DocumentJobs.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class ProgressWindow : public juce::Component,
                       public juce::TooltipClient,
                       public utility::ButtonListenerHandler,
                       public utility::MessageListenerHandler<DocumentLoadedMessage>,
                       public utility::MessageListenerHandler<DocumentLoadError>,
                       public utility::MessageListenerHandler<DocumentSaveError>,
                       public utility::MessageListenerHandler<DocumentSaveMessage> {
public:
    /**
     * mainWindow (not owned, may be null) is the window whose title follows the project. With
     * the setting "OpenLast" on, the project named by "LastOpenedProject" starts loading.
     */
    explicit ProgressWindow(juce::DocumentWindow* mainWindow);
    ~ProgressWindow() override;

    /** Appends a step, unreachable and visible. */
    void addStep(const juce::String& title, const juce::Image& icon);
    void addSubStep(const juce::String& title, const juce::Image& icon);
    void clearSubSteps();
    /** Steps 0..last become reachable; no flag is cleared. */
    void setStepsReachableUpTo(int last);
    void clearReachableSteps();
    /** False for a negative index, true at or past the end, else reachable and not hidden. */
    bool isStepSelectable(int index) const;
    void setActiveStep(int index, bool isSubStep, int subStep);
    /** index must name a step. */
    void setStepVisible(int index, bool visible);
    bool isStepVisible(int index) const;
    bool isStepReachable(int index) const;
    void setProjectButtonsEnabled(bool enabled);

    int getNumSteps() const { return static_cast<int>(steps.size()); }
    int getActiveStep() const { return activeStep; }
    /** The step under a panel y, or -1; subStep tells a sub-step row. */
    int getStepAt(int y, bool& subStep) const;
    /**
     * What a locked step tells the pointer: which step to finish first (the last reachable one
     * before it). Empty for a step that can be chosen, a hidden one and a sub-step.
     */
    juce::String getLockedStepHint(int index) const;
    /** The hint of the step under the pointer (the row the last mouse move was over). */
    juce::String getTooltip() override;

    /** Load button: asks before unsaved changes are dropped, then a file chooser, then the load job. */
    void loadProjectClicked();
    /** Save button: requires both device names, then a file chooser; the file always ends in ".hprj". */
    void saveProjectClicked();
    /** Starts the load job for file and disables the project buttons until its outcome arrives. */
    void startLoad(const juce::File& file);

    /** A loaded project: checked against the devices, then (unless rejected) made the current project. */
    void handle(const DocumentLoadedMessage& message) override;
    void handle(const DocumentLoadError& message) override;
    void handle(const DocumentSaveError& message) override;
    void handle(const DocumentSaveMessage& message) override;

    /**
     * What the user reads when the project file could not be loaded: the file's name, what
     * failed in plain words (missing, unreadable, or not a project) and its full path. The
     * loader's technical text goes to the log instead.
     */
    static juce::String loadFailureText(const juce::File& file);

    /** The main window's title for a project title: "<application> (<title>)". */
    static juce::String windowTitleFor(const juce::String& projectTitle);

    StandardButton& getLoadButton() { return loadButton; }
    StandardButton& getSaveButton() { return saveButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void enablementChanged() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;

private:
    struct Step {
        juce::String title;
        juce::Image icon;
        bool reachable = false;
        bool hidden = false;
    };

    void updateImage();
    void updateHover(const juce::MouseEvent& e);
    void takeOver(halvo::HalvoDocument::Ptr document, halvo::audio::AudioDeviceInfo chosenDevice);

    void loadFailed();

    juce::DocumentWindow* mainWindow;
    /** The project file being loaded and the one being saved, for the messages and the log. */
    juce::File loadingFile;
    juce::File savingFile;
    std::vector<Step> steps;
    std::vector<Step> subSteps;
    juce::Image image;
    int activeStep = 0;
    bool activeSubStepFlag = false;
    int activeSubStep = 0;
    bool frameShown = false;
    int frameTop = 0;
    bool hover = false;
    int hoveredStep = -1;
    bool hoveredSubStep = false;
    StandardButton saveButton;
    StandardButton loadButton;
    juce::Image tick;
    boost::signals2::scoped_connection busyStartConnection;
    boost::signals2::scoped_connection busyEndConnection;
};
