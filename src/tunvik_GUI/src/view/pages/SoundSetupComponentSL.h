#pragma once
// Content of the first wizard page in the simplified set-up: no choices, one playback device
// and the first microphone input are taken as found. Three status lines say what was found;
// the project is filled from the device (channels, layout, filter rates, name, topology) and
// the microphone; the next steps open when both are ready. Scans run as jobs on the DSP pool.
//
// Threading: message thread; the scan job reports by a posted DevicesRescannedMessage.

#include "view/components/ListenerHandlers.h"
#include "view/components/StandardButton.h"
#include "view/windows/DeviceNotices.h"

#include "audio/capture/RescanAudioDevicesJob.h"
#include "dsp/MessageListenerHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class SoundSetupComponentSL : public juce::Component,
                              public utility::ButtonListenerHandler,
                              public utility::MessageListenerHandler<halvo::audio::DevicesRescannedMessage> {
public:
    static constexpr int timedMessageMs = 25000;

    /** pageIndex is the page's place in the workflow (not used). Queues the first scan. */
    explicit SoundSetupComponentSL(int pageIndex = 0);
    /** Takes a scan that has not started off the pool and waits (bounded) for one that runs. */
    ~SoundSetupComponentSL() override;

    /** Drops the current device and input, resets the steps and scans again. */
    void rescanClicked();
    void handle(const halvo::audio::DevicesRescannedMessage& message) override;
    /** Fills the status lines and the project from the scan's result; opens the steps when ready. */
    void updateStatus();

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::Label& getDeviceLabel() { return deviceLabel; }
    juce::Label& getConfigurationLabel() { return configurationLabel; }
    juce::Label& getMicrophoneLabel() { return microphoneLabel; }
    StandardButton& getRescanButton() { return rescanButton; }

private:
    void startScan(bool initialScan);
    void setAllLabels(const juce::String& text);

    juce::Label deviceLabel {"new label", "device"};
    juce::Label configurationLabel {"new label", "config"};
    juce::Label microphoneLabel {"new label", "mic"};
    StandardButton rescanButton {"Rescan devices..."};
    /** The last scan handed to the pool (the pool deletes it when done); compared, never dereferenced. */
    halvo::audio::RescanAudioDevicesJob* scanJob = nullptr;
    std::unique_ptr<DeviceNotices::Attachment> notices; // the window's Rescan and the connection watch
};
