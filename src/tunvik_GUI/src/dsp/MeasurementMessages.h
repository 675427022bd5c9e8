#pragma once
// The messages that carry measurement events to the message thread. Each is created with
// new by the sender and deleted by the message system after delivery; one that holds a
// measurement keeps it alive until then.

#include "model/MultiChannelMeasurement.h"

#include <juce_events/juce_events.h>

#include <cstdint>

class StartedStimulusMessage : public juce::Message {
public:
    explicit StartedStimulusMessage(std::int32_t channelIndex) : channel(channelIndex) { }
    const std::int32_t channel;
};

class StoppedStimulusMessage : public juce::Message { };

/** Shared shape of the three messages that carry a measurement and its id. */
class MeasurementEventMessage : public juce::Message {
public:
    MeasurementEventMessage(halvo::MultiChannelMeasurement::Ptr m, std::uint32_t id)
        : measurement(std::move(m)), measurementId(id)
    {
    }
    const halvo::MultiChannelMeasurement::Ptr measurement;
    const std::uint32_t measurementId;
};

class StartedMeasurementMessage : public MeasurementEventMessage {
public:
    using MeasurementEventMessage::MeasurementEventMessage;
};

class StoppedMeasurementMessage : public MeasurementEventMessage {
public:
    using MeasurementEventMessage::MeasurementEventMessage;
};

class FinishedMeasurementMessage : public MeasurementEventMessage {
public:
    using MeasurementEventMessage::MeasurementEventMessage;
};

class CompletedProcessingMessage : public juce::Message {
public:
    CompletedProcessingMessage(std::uint32_t id, bool hasFailed) : measurementId(id), failed(hasFailed) { }
    const std::uint32_t measurementId;
    const bool failed;
};

class LogEntryMessage : public juce::Message {
public:
    explicit LogEntryMessage(const juce::String& line) : text(line) { }
    const juce::String text;
};

/** A measurement problem for a message box: severity 3 is a notification, anything else an error. */
class MeasurementErrorMessage : public juce::Message {
public:
    static constexpr std::int32_t error = 2;
    static constexpr std::int32_t notification = 3;

    MeasurementErrorMessage(const juce::String& message, std::int32_t level) : text(message), severity(level) { }
    const juce::String text;
    const std::int32_t severity;
};
