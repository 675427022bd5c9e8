#include "view/pages/VolumePoller.h"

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
    if (!slider.isEnabled() || !slider.isShowing() || !volumeSource)
        return;
    const float value = volumeSource();
    if (value >= 0.0f && value <= 1.0f)
        slider.setValue(value, juce::dontSendNotification);
}
