#pragma once
// The envelope of a measurement's recording, drawn as one vertical bar per display column.
// While a measurement runs, a 10 ms timer turns the frames captured since the last tick
// into envelope values (the measurement's `waveform` entries) and repaints only that strip.
// Message thread only; the recording is read only up to the captured frame count, and only
// through the copy it hands out while it is as captured (CaptureData::copyCapturedFrames).

#include "model/MultiChannelMeasurement.h"
#include "view/components/CaptureReadings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

class WaveFormComponent : public juce::Component, public juce::Timer {
public:
    /** Frames before each column's right edge whose peak that column shows. */
    static constexpr std::int32_t windowFrames = 2048;
    /** Envelope values at or above this are drawn red (clipping). */
    static constexpr float clipLevel = 0.99f;

    WaveFormComponent();
    ~WaveFormComponent() override;

    /** The readings to poll (not owned; must outlive the component or be replaced first). */
    void setReadings(CaptureReadings& source) { readings = &source; }

    /**
     * Shows measurement (null clears the view). With startUpdates the envelope is filled
     * from the recording as it is captured; without, the stored envelope is drawn as it is.
     */
    void setCaptureData(halvo::MultiChannelMeasurement::Ptr measurement, bool startUpdates);
    /** Stops following the recording; the envelope stays. */
    void stopUpdates();

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** One poll: envelope values of the newly captured frames, repaint of their strip. */
    void timerCallback() override;

private:
    halvo::MultiChannelMeasurement::Ptr measurement;
    juce::Image background;
    std::int32_t lastFrameCount = 0;
    std::vector<float> frames; // the live recording's frames copied so far
    std::int64_t recordingLength = 0; // its length as captured
    CaptureReadings* readings = &CaptureReadings::live();
};
