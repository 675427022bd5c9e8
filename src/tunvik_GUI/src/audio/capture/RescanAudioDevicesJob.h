#pragma once
// Rebuilds the device list and the capture inputs on the DSP pool, then tells the page which
// device and input were in use before so that it can select them again.

#include "audio/AudioManager.h"
#include "dsp/jobs/DspJobBase.h"

#include <juce_events/juce_events.h>

#include <cstdint>

namespace halvo::audio {

/** The result of a rescan, posted to the page's listener. */
class DevicesRescannedMessage : public juce::Message {
public:
    DevicesRescannedMessage(const juce::String& device, const juce::String& name, std::int32_t input, bool first)
        : previousDevice(device), previousName(name), previousInput(input), firstScan(first)
    {
    }
    const juce::String previousDevice; // key of the device current before the scan; ":" for none
    const juce::String previousName; // its display name (which of several devices of one model); empty for none
    const std::int32_t previousInput; // the capture input index before the scan (-1 none, -2 the device's own)
    const bool firstScan;
};

/**
 * A group-less DSP job: stops the stream, closes the capture input, rescans devices and
 * inputs behind a task, and posts one DevicesRescannedMessage to listener (not owned; it
 * outlives the job). Threading: run on a DSP pool thread.
 */
class RescanAudioDevicesJob : public DspJobBase, public IRescanProgress {
public:
    /** unusedMs is accepted for the callers' sake and not used. */
    RescanAudioDevicesJob(juce::MessageListener* listener, bool firstScan, std::int32_t unusedMs);

    halvotoolbox::ERR_CODE run() override;
    /** Fractions above 0 go to the task; 0 and below keep it indeterminate. */
    void setProgress(float fraction) override;
    /** A scan waits on the network devices' answers and searches: it may outlast the shutdown's wait. */
    bool mayOutlastShutdownWait() const override { return true; }

private:
    juce::MessageListener* listener;
    const bool firstScan;
    std::uint32_t taskId = 0;
};

} // namespace halvo::audio
