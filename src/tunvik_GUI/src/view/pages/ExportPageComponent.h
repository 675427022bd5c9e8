#pragma once
// The content of the export page: the project's filter set, the device's slot matrix and
// trash can, the filtering switch and the output volume. Rebuilt for the current device each
// time the page is entered or a project is loaded. Message thread only.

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
    /** Drops every control that talks to a device (the device changed or the project closed). */
    void releaseDevice();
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
};
