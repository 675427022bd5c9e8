#pragma once
// Helpers of the tests of the measurement road: the surroundings an audio test runs in, and a
// measurements listener that notes every event it hears.

#include "../model/ModelTestSupport.h"

#include "dsp/MeasurementsListener.h"
#include "utils/MessageBoxService.h"
#include "utils/ScriptedMessageBoxService.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace halvo::audiotest {

/**
 * For its lifetime: the constructing thread is the message thread, message boxes are answered
 * by `boxes` (which records them), and the PC's sound cards are left out of device scans.
 */
class AudioTestScope {
public:
    AudioTestScope()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        halvo::setMessageBoxService(boxes);
        halvo::modeltest::setSetting("Soundcards", false);
    }
    ~AudioTestScope()
    {
        halvo::setMessageBoxService(nullptr);
        halvo::modeltest::removeSetting("Soundcards");
    }
    AudioTestScope(const AudioTestScope&) = delete;
    AudioTestScope& operator=(const AudioTestScope&) = delete;

    const std::shared_ptr<halvo::ScriptedMessageBoxService> boxes
        = std::make_shared<halvo::ScriptedMessageBoxService>();
};

/** Notes each event as a short text ("stimulusStarted 1", "processingCompleted", ...); message thread. */
class RecordingListener : public MeasurementsListener {
public:
    void stimulusStarted(std::int32_t channel) override
    {
        events.push_back("stimulusStarted " + std::to_string(channel));
    }
    void stimulusStopped() override { events.push_back("stimulusStopped"); }
    void measurementStarted(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override
    {
        events.push_back("measurementStarted");
    }
    void measurementStopped(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override
    {
        events.push_back("measurementStopped");
    }
    void measurementFinished(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override
    {
        events.push_back("measurementFinished");
    }
    void processingCompleted(std::uint32_t, bool failed) override
    {
        events.push_back(failed ? "processingFailed" : "processingCompleted");
    }
    void logEntry(const juce::String& text) override { events.push_back("log " + text.toStdString()); }
    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    std::vector<std::string> events;
};

} // namespace halvo::audiotest
