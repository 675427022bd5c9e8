#pragma once
// The six wizard pages in their order. Until their own contents exist each is an empty page
// with its title, icon and help page: the workflow, the step panel and the help view work
// with them as with the finished pages.

#include "view/components/WorkPage.h"

/** An empty page: its frame shows only Back and Proceed. */
class PlaceholderPage : public WorkPage {
public:
    /** iconName is an asset below "assets/img/". */
    PlaceholderPage(const juce::String& title, const juce::String& iconName, const juce::String& helpPage);
    void layoutContent() override { }
    void createContent() override { }
    void pageEntered() override { }
    void pageLeft() override { }
};

class SoundCardPage : public PlaceholderPage {
public:
    SoundCardPage();
    /** The sound set-up content: the simplified one when that feature is on, else the full one. */
    void createContent() override;
    /** Stops the running stream. */
    void pageEntered() override;
    void setBusy(bool busy) override;

private:
    juce::Component* setup = nullptr; // owned by the page frame
};

class InputsPageComponent;

class InputsPage : public PlaceholderPage {
public:
    InputsPage();
    /** The microphone inputs content, created on the first size. */
    void createContent() override;
    /** Stops the running stream and refreshes the device list without restoring the last input. */
    void pageEntered() override;
    void setBusy(bool busy) override;

private:
    InputsPageComponent* inputs = nullptr; // owned by the page frame
};

class LevelsPage : public PlaceholderPage {
public:
    LevelsPage();
};

class MeasurementPageComponent;

class MeasurementsPage : public PlaceholderPage {
public:
    MeasurementsPage();
    /** The measurement page content, and the advanced panel (kept only with "ShowAdvancedSettings"). */
    void createContent() override;
    void pageEntered() override;
    void setBusy(bool busy) override;
    void refresh() override;
    MeasurementPageComponent* getMeasurementComponent() const { return component; }

private:
    MeasurementPageComponent* component = nullptr; // owned by the page frame
};

class GraphPage : public PlaceholderPage {
public:
    explicit GraphPage(bool withExport);
};

class ExportPage : public PlaceholderPage {
public:
    ExportPage();
};
