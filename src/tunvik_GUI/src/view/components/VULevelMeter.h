#pragma once
// Horizontal level meter of the microphone input: a bar that follows the input peak, a
// held peak that falls back after a while, a dB scale and a target zone. It polls the
// capture every 20 ms for its whole life. Message thread only.

#include "view/components/CaptureReadings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

class VULevelMeter : public juce::Component, public juce::Timer {
public:
    /** Scale ticks, in dB below full scale. */
    static constexpr int tickDecibels[] = {-36, -24, -12, -6, -3, 0};
    /** Ticks the held peak stays after a rise before it falls. */
    static constexpr int holdTicks = 40;
    static constexpr float peakFallPerTick = 0.02f;

    /** Reads the live capture (CaptureReadings::live) unless told otherwise; the timer starts at once. */
    VULevelMeter();
    ~VULevelMeter() override;

    /** The readings to poll (not owned; must outlive the meter or be replaced first). */
    void setReadings(CaptureReadings& source) { readings = &source; }

    /** Fill of the meter area (the channel row shows its highlight here); lays out and repaints. */
    void setBackgroundColour(juce::Colour colour);

    /** The bar's area inside the component. */
    juce::Rectangle<int> getMeterArea() const { return meterArea; }
    /** The x of a level of decibels on the scale (truncated). */
    int xOfDecibels(float decibels) const;
    /** Current level and held peak, 0..1 of the scale. */
    float getLevel() const { return level; }
    float getPeak() const { return peak; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** One poll: level from the input peak, peak hold and fall, repaint. */
    void timerCallback() override;

private:
    int zoneStart = -18;
    int zoneEnd = -6;
    int holdCounter = 0;
    float range = 36.0f;
    float level = 1e-6f;
    float peak = 0.0f;
    juce::Image scaleImage;
    juce::Colour backgroundColour = juce::Colours::white;
    juce::Rectangle<int> meterArea;
    /** Bar and peak widths of the last repaint request (-1: none yet). */
    std::pair<int, int> paintedPixels {-1, -1};
    CaptureReadings* readings = &CaptureReadings::live();
};
