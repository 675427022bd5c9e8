#pragma once
// The content of the export page: the project's filter set, the device's slot matrix and
// trash can, the filtering switch and the output volume. Rebuilt for the current device each
// time the page is entered or a project is loaded, and while it is shown also when the
// current device changes or a rescan has found it again. When the device goes away (its
// processor stops answering, a rescan lets go of it) the page keeps showing the project's
// filter set and the slots as last read, with every control off, until a device is back.
// Message thread only.

#include "audio/AudioDeviceInfo.h"
#include "view/components/ListenerHandlers.h"
#include "view/components/OnOffButtonComponent.h"
#include "view/pages/ExportMatrix.h"
#include "view/pages/VolumePoller.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ExportPageComponent : public juce::Component,
                            public juce::Slider::Listener,
                            public utility::ButtonListenerHandler,
                            public IDeviceControls {
public:
    ExportPageComponent();
    ~ExportPageComponent() override;

    void refreshFromCurrentDevice();
    void setDevice(halvo::audio::AudioDeviceInfo device);
    /** Drops every control that talks to a device (the project closed). */
    void releaseDevice();
    /**
     * The device went away or is being let go of: the matrix keeps its last reading with no
     * device behind it, every control is off and the device label says why (note is appended).
     */
    void showDeviceUnavailable(const juce::String& note);
    /** Since showDeviceUnavailable, until a usable device is set. */
    bool isDeviceUnavailable() const { return unavailable; }
    void setControlsEnabled(bool enable) override;
    void onFilteringButtonClicked();

    void sliderValueChanged(juce::Slider* slider) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    ExportMatrixListBox* getMatrix() const { return matrix.get(); }
    DocumentFilterWrapperComponent* getProjectFilterSet() const { return projectFilterSet.get(); }
    ExportTrashCanComponent* getTrashCan() const { return trashCan.get(); }
    OnOffButtonComponent* getFilteringButton() const { return filteringButton.get(); }
    juce::Slider& getVolumeSlider() { return *volumeSlider; }
    juce::Label* getVolumeLabel() const { return volumeLabel.get(); }
    juce::Label& getDeviceLabel() { return *deviceLabel; }
    VolumePoller* getVolumePoller() const { return volumePoller.get(); }

private:
    void removeExportControls();

    /** Below this width the controls above the matrix close up (1024 x 600 with the help shown). */
    static constexpr int narrowWidth = 724;
    /** Where "Output volume" is written; the slider follows it. */
    int volumeTitleX = 200;

    std::unique_ptr<OnOffButtonComponent> filteringButton;
    std::unique_ptr<ExportMatrixListBox> matrix;
    std::unique_ptr<DocumentFilterWrapperComponent> projectFilterSet;
    std::unique_ptr<ExportTrashCanComponent> trashCan;
    std::unique_ptr<juce::Label> deviceLabel;
    std::unique_ptr<juce::Label> volumeLabel;
    std::unique_ptr<juce::Slider> volumeSlider;
    std::unique_ptr<VolumePoller> volumePoller;
    boost::signals2::scoped_connection projectConnection;
    boost::signals2::scoped_connection deviceConnection;
    boost::signals2::scoped_connection rescanConnection;
    boost::signals2::scoped_connection connectionsConnection;
    bool unavailable = false;
    juce::String shownDevice; // "maker - name" of the device the controls were built for
};
