#include "view/components/VULevelMeter.h"

#include "audio/capture/CaptureManager.h"

#include <algorithm>
#include <cmath>
#include <utility>

VULevelMeter::VULevelMeter()
{
    startTimer(20);
}

VULevelMeter::~VULevelMeter()
{
    stopTimer();
}

void VULevelMeter::setBackgroundColour(juce::Colour colour)
{
    backgroundColour = colour;
    painted = {-1, -1, false};
    resized();
    repaint();
}

juce::Rectangle<int> VULevelMeter::getClipZone() const
{
    const int x = xOfDecibels(clipZoneDecibels);
    return {x, meterArea.getY(), meterArea.getRight() - x, meterArea.getHeight()};
}

int VULevelMeter::xOfDecibels(float decibels) const
{
    return static_cast<int>(
        (static_cast<double>(decibels) + range) * (meterArea.getWidth() - 1) / range + meterArea.getX());
}

void VULevelMeter::resized()
{
    if (scaleImage.isValid() && scaleImage.getWidth() == getWidth() && scaleImage.getHeight() == getHeight())
        return;
    meterArea = {8, 0, getWidth() - 16, getHeight() - 12};
    if (getWidth() <= 0 || getHeight() <= 0) {
        scaleImage = {};
        return;
    }
    // Drawn once per size, so that a tick only fills two bars and copies this image.
    scaleImage = juce::Image(juce::Image::ARGB, getWidth(), getHeight(), true);
    juce::Graphics g(scaleImage);
    g.setColour(juce::Colours::grey);
    range = 36.0f;
    g.setFont(10.0f);
    const int meterHeight = meterArea.getHeight();
    for (const int d : tickDecibels) {
        const int x = xOfDecibels(static_cast<float>(d));
        g.drawVerticalLine(x, 0.0f, static_cast<float>(meterHeight + 3));
        g.drawText(juce::String(d), x - 10, meterHeight + 3, 20, 8, juce::Justification::centredTop, false);
    }
    if (zoneStart < zoneEnd) {
        g.setColour(juce::Colours::lightgreen.withAlpha(0.5f));
        const int x0 = xOfDecibels(static_cast<float>(zoneStart));
        const int x1 = xOfDecibels(static_cast<float>(zoneEnd));
        g.fillRect(x0, 0, x1 - x0, meterHeight);
    }
    // The red zone: a level in it clips the recording.
    g.setColour(juce::Colours::red.withAlpha(0.3f));
    g.fillRect(getClipZone());
    g.setColour(juce::Colours::grey);
    g.drawRect(meterArea, 1);
}

void VULevelMeter::paint(juce::Graphics& g)
{
    g.setColour(backgroundColour);
    g.fillRect(meterArea);
    const int width = meterArea.getWidth();
    const int levelPixels = static_cast<int>(static_cast<float>(width) * level);
    const int peakPixels = static_cast<int>(static_cast<float>(width) * peak);
    g.setColour(juce::Colours::lightblue);
    g.fillRect(meterArea.getX(), meterArea.getY(), levelPixels, meterArea.getHeight());
    if (peakPixels > levelPixels) {
        g.setColour(juce::Colours::lightblue.darker(0.2f));
        g.fillRect(meterArea.getX() + levelPixels, 0, peakPixels - levelPixels, meterArea.getHeight());
    }
    if (clipHold > 0) {
        g.setColour(juce::Colours::red);
        g.fillRect(getClipZone());
    }
    if (scaleImage.isValid())
        g.drawImageAt(scaleImage, 0, 0);
    if (clipHold > 0) {
        g.setColour(juce::Colours::red);
        g.drawRect(meterArea, 2);
    }
}

void VULevelMeter::timerCallback()
{
    const bool hasInput = readings->hasInputDevice();
    const bool reading = hasInput && isEnabled();
    const float raw = reading ? readings->getInputPeakLevel() : 0.0f;
    // log10 of 0 is minus infinity, and a NaN must not reach the bar: both read as silence.
    float scaled = 0.0f;
    if (raw > 0.0f)
        scaled = std::clamp((20.0f * std::log10(raw) + range) / range, 0.0f, 1.0f);
    ++holdCounter;
    level = scaled;
    if (holdCounter >= holdTicks)
        peak -= peakFallPerTick;
    if (level > peak) {
        peak = level;
        holdCounter = 0;
    }
    // A clipped block between two polls counts even when the smoothed peak never gets there.
    // The count is followed while the meter is off too, so that what clipped meanwhile is not
    // shown as new when it comes on again.
    const auto clips = hasInput ? std::optional(readings->getInputClipCount()) : std::nullopt;
    const bool clippedSince = clips && lastClipCount && *clips != *lastClipCount;
    if (clips)
        lastClipCount = clips;
    if (reading && (raw >= halvo::audio::inputClipLevel || clippedSince))
        clipHold = clipHoldTicks;
    else if (clipHold > 0)
        --clipHold;
    // Sixteen meters tick 50 times a second: only a bar that looks different is drawn again,
    // and the scale's labels below the bar never are.
    const int width = meterArea.getWidth();
    const auto shown = std::tuple {static_cast<int>(static_cast<float>(width) * level),
        static_cast<int>(static_cast<float>(width) * peak), clipHold > 0};
    if (shown != painted) {
        painted = shown;
        repaint(meterArea);
    }
}
