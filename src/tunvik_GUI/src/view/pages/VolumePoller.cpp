/*
 * Keeps a slider in step with a device's volume by reading it on a timer. showDeviceVolume
 * prepares the slider and creates the poller if the configured interval is positive.
 */
#include "view/pages/VolumePoller.h"

#include "utils/FeatureHolder.h"

VolumePoller::VolumePoller(std::function<float()> source, juce::Slider& s, std::int32_t pollInterval)
    : volumeSource(std::move(source)), slider(s), interval(pollInterval)
{
    slider.addListener(this);
    startTimer(interval);
}

VolumePoller::~VolumePoller()
{
    slider.removeListener(this);
    stopTimer();
}

void VolumePoller::timerCallback()
{
    // Nothing is read while the slider is disabled or hidden.
    if (!slider.isEnabled() || !slider.isShowing() || !volumeSource)
        return;
    const float value = volumeSource();
    // Values outside 0 to 1 leave the slider alone; suppressing notification keeps a polled value
    // from looking like a user's change.
    if (value >= 0.0f && value <= 1.0f)
        slider.setValue(value, juce::dontSendNotification);
}

bool showDeviceVolume(const halvo::audio::AudioDeviceInfo& device, float position, juce::Slider& slider,
    std::unique_ptr<VolumePoller>& poller)
{
    // A negative position means no volume control.
    if (position < 0.0f) {
        slider.setValue(0.0, juce::dontSendNotification);
        slider.setEnabled(false);
        slider.setTooltip("Playback device has no volume control");
        return false;
    }
    const float step = device.getVolumeStepSize();
    // A step of 0 makes the slider continuous.
    slider.setRange(0.0, 1.0, step > 0.0f ? step : 0.0);
    slider.setValue(position, juce::dontSendNotification);
    slider.setEnabled(true);
    slider.setTooltip(device.getModelName() + " (" + device.getManufacturer() + ")");
    const int interval = static_cast<int>(FeatureHolder::getFeature(VolumePollerFeatures::pollInterval, -1));
    if (interval > 0)
        poller = std::make_unique<VolumePoller>([device] { return device.getVolume(nullptr, 0); }, slider, interval);
    return true;
}
