#include "view/components/VULevelMeter.h"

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
    paintedPixels = {-1, -1};
    resized();
    repaint();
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
    if (scaleImage.isValid())
        g.drawImageAt(scaleImage, 0, 0);
}

void VULevelMeter::timerCallback()
{
    const float raw = readings->hasInputDevice() && isEnabled() ? readings->getInputPeakLevel() : 0.0f;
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
    // Sixteen meters tick 50 times a second: only a bar that looks different is drawn again,
    // and the scale's labels below the bar never are.
    const int width = meterArea.getWidth();
    const auto shown = std::pair {
        static_cast<int>(static_cast<float>(width) * level), static_cast<int>(static_cast<float>(width) * peak)};
    if (shown != paintedPixels) {
        paintedPixels = shown;
        repaint(meterArea);
    }
}
