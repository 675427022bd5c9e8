#pragma once
// Horizontal level meter of the microphone input: a bar that follows the input peak, a
// held peak that falls back after a while, a dB scale, a target zone and a red zone at its top
// that lights up (with a red outline) for a second whenever the input clips. It polls the
// capture every 20 ms for its whole life. Message thread only.

#include "view/components/CaptureReadings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>
#include <tuple>

class VULevelMeter : public juce::Component, public juce::Timer {
public:
    /** Scale ticks, in dB below full scale. */
    static constexpr int tickDecibels[] = {-36, -24, -12, -6, -3, 0};
    /** Ticks the held peak stays after a rise before it falls. */
    static constexpr int holdTicks = 40;
    static constexpr float peakFallPerTick = 0.02f;
    /** The red zone runs from this level to full scale. */
    static constexpr float clipZoneDecibels = -1.0f;
    /** Ticks the clipping stays shown after the input last clipped (1 s). */
    static constexpr int clipHoldTicks = 50;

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
    /** The input clipped within the last clipHoldTicks polls: the red zone is lit. */
    bool isShowingClipping() const { return clipHold > 0; }
    /** The red zone's area in the component (from clipZoneDecibels to the meter's right end). */
    juce::Rectangle<int> getClipZone() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /**
     * One poll: level from the input peak, peak hold and fall; clipping when the peak reaches
     * full scale or the capture counted a clipped block since the last poll; repaint.
     */
    void timerCallback() override;

private:
    int zoneStart = -18;
    int zoneEnd = -6;
    int holdCounter = 0;
    float range = 36.0f;
    float level = 1e-6f;
    float peak = 0.0f;
    int clipHold = 0;
    /** The capture's clip count at the last poll; none before the first. */
    std::optional<std::uint32_t> lastClipCount;
    juce::Image scaleImage;
    juce::Colour backgroundColour = juce::Colours::white;
    juce::Rectangle<int> meterArea;
    /** Bar and peak widths and the clipping shown at the last repaint request (-1: none yet). */
    std::tuple<int, int, bool> painted {-1, -1, false};
    CaptureReadings* readings = &CaptureReadings::live();
};
