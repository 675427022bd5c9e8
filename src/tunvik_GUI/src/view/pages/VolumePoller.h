#pragma once
// Keeps a volume slider in step with a device's volume, and the interface through which the
// export slot matrix switches the export page's controls. Message thread.

#include "audio/AudioDeviceInfo.h"
#include "utils/FeatureKeys.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

/** The controls of a page that a running device job must keep disabled. */
class IDeviceControls {
public:
    virtual ~IDeviceControls() = default;
    virtual void setControlsEnabled(bool enable) = 0;
};

/**
 * Reads the volume source every interval and shows it on the slider while the slider is
 * enabled and on screen; a drag pauses polling until it ends. The source is usually a copy
 * of a device entry, which keeps its device alive for as long as the poller lives.
 */
class VolumePoller : public juce::Timer, public juce::Slider::Listener {
public:
    VolumePoller(std::function<float()> volumeSource, juce::Slider& slider, std::int32_t interval);
    ~VolumePoller() override;

    void timerCallback() override;
    void sliderValueChanged(juce::Slider*) override { }
    void sliderDragStarted(juce::Slider*) override { stopTimer(); }
    void sliderDragEnded(juce::Slider*) override { startTimer(interval); }

    std::int32_t getInterval() const { return interval; }

private:
    std::function<float()> volumeSource;
    juce::Slider& slider;
    std::int32_t interval;
};

/** Runtime feature key of the poll interval (integer ms; 0 or less: no poller). */
struct VolumePollerFeatures {
    static constexpr const char* pollInterval = halvo::features::volumePollInterval;
};

/**
 * Puts the device's volume position on slider: 0 to 1 in the device's volume steps (none
 * when the step is 0), enabled, with the device's model and maker as tooltip, and, when the
 * poll interval feature is positive, a new poller on a copy of the device. A negative
 * position (no volume control) sets 0 and disables the slider. True when the device has a
 * volume control.
 */
bool showDeviceVolume(const halvo::audio::AudioDeviceInfo& device, float position, juce::Slider& slider,
    std::unique_ptr<VolumePoller>& poller);
