#pragma once
// The six wizard pages in their order. Each names its step (title, icon, help page), creates
// its content the first time it gets a size and passes the workflow's calls on to it. The
// filter design page has a header of its own (GraphPage.h).
//
// Threading: message thread only.

#include "view/components/WorkPage.h"
#include "view/pages/GraphPage.h"

/** The common part of the five small pages: their naming, and no layout, entry or exit of their own. */
class WizardStepPage : public WorkPage {
public:
    /** iconName is an asset below "assets/img/". */
    WizardStepPage(const juce::String& title, const juce::String& iconName, const juce::String& helpPage);
    void layoutContent() override { }
    void createContent() override { }
    void pageEntered() override { }
    void pageLeft() override { }
};

class SoundCardPage : public WizardStepPage {
public:
    SoundCardPage();
    /** The sound set-up content: the simplified one when that feature is on, else the full one. */
    void createContent() override;
    /** Asks for its promotion and stops the running stream. */
    void pageEntered() override;
    /** The whole content is disabled while DSP jobs run. */
    void setBusy(bool busy) override;
    juce::Component* getSetupComponent() const { return setup; }

private:
    juce::Component* setup = nullptr; // owned by the page frame
};

class InputsPageComponent;

class InputsPage : public WizardStepPage {
public:
    InputsPage();
    /** The microphone inputs content, created on the first size. */
    void createContent() override;
    /** Stops the running stream and refreshes the device list without restoring the last input. */
    void pageEntered() override;
    /** The whole content is disabled while DSP jobs run. */
    void setBusy(bool busy) override;
    InputsPageComponent* getInputsComponent() const { return inputs; }

private:
    InputsPageComponent* inputs = nullptr; // owned by the page frame
};

class LevelsPageComponent;

class LevelsPage : public WizardStepPage {
public:
    LevelsPage();
    /** The output and levels content. */
    void createContent() override;
    /**
     * Asks for a promotion without an id, shows the levels hint in the guided mode and brings
     * the sliders and the channel table up to date with the devices.
     */
    void pageEntered() override;
    /** Takes the levels hint away and stops a playing test signal. */
    void pageLeft() override;

    /** The guided mode's timed message while the page is shown: its text id and show time. */
    static constexpr const char* levelsHintId = "OLI01";
    static constexpr int levelsHintMs = 10000;
    LevelsPageComponent* getLevelsComponent() const { return levels; }

private:
    LevelsPageComponent* levels = nullptr; // owned by the page frame
};

class MeasurementPageComponent;

class MeasurementsPage : public WizardStepPage {
public:
    MeasurementsPage();
    /** The content fills the frame above its button area. */
    void layoutContent() override;
    /** The measurement page content, and the advanced panel (kept only with "ShowAdvancedSettings"). */
    void createContent() override;
    /** Asks for its promotion, then the content's entry. */
    void pageEntered() override;
    /** The workflow's step changes leave this page's Proceed button alone: the content decides. */
    void setProceedEnabled(bool) override { }
    void setBusy(bool busy) override;
    void refresh() override;
    MeasurementPageComponent* getMeasurementComponent() const { return component; }

private:
    MeasurementPageComponent* component = nullptr; // owned by the page frame
};

class ExportPageComponent;

class ExportPage : public WizardStepPage {
public:
    ExportPage();
    /** The export content. */
    void createContent() override;
    /** Stops the running stream and rebuilds the content for the current device. */
    void pageEntered() override;
    ExportPageComponent* getExportComponent() const { return exportContent; }

private:
    ExportPageComponent* exportContent = nullptr; // owned by the page frame
};
