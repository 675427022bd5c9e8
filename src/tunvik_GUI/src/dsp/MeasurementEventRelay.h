#pragma once
// The measurement side's end of the listener road: takes MeasurementsListenerAsync calls
// from any thread as messages to itself and, on the message thread, calls every registered
// MeasurementsListener; measurement errors end in a message box instead.

#include "dsp/MeasurementMessages.h"
#include "dsp/MeasurementsListener.h"
#include "dsp/MessageListenerHandler.h"

#include <vector>

/**
 * The measurement manager derives from this. Threading: the MeasurementsListenerAsync
 * operations and postError from any thread (each posts one message and returns); the listener
 * list and every handler on the message thread, so the list needs no lock.
 */
class MeasurementEventRelay : public MeasurementsListenerAsync,
                              public utility::MessageListenerHandler<StartedStimulusMessage>,
                              public utility::MessageListenerHandler<StoppedStimulusMessage>,
                              public utility::MessageListenerHandler<StartedMeasurementMessage>,
                              public utility::MessageListenerHandler<StoppedMeasurementMessage>,
                              public utility::MessageListenerHandler<FinishedMeasurementMessage>,
                              public utility::MessageListenerHandler<CompletedProcessingMessage>,
                              public utility::MessageListenerHandler<LogEntryMessage>,
                              public utility::MessageListenerHandler<MeasurementErrorMessage> {
public:
    MeasurementEventRelay() = default;
    ~MeasurementEventRelay() override;

    /** Registers a listener (not owned; it unregisters before it dies). Message thread. */
    void addListener(MeasurementsListener* listener);
    /** Unregisters every registration of the listener. Message thread. */
    void removeListener(MeasurementsListener* listener);

    // MeasurementsListenerAsync: each posts the matching message to this object.
    void stimulusStarted(std::int32_t channel) override;
    void stimulusStopped() override;
    void measurementStarted(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) override;
    void measurementStopped(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) override;
    void measurementFinished(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) override;
    void processingCompleted(std::uint32_t measurementId, bool failed) override;
    void logEntry(const juce::String& text) override;

    /** Posts a MeasurementErrorMessage (shown as a box, not passed to listeners). Any thread. */
    void postError(const juce::String& text, std::int32_t severity);

    // Handlers (message thread).
    void handle(const StartedStimulusMessage& message) override;
    void handle(const StoppedStimulusMessage& message) override;
    void handle(const StartedMeasurementMessage& message) override;
    void handle(const StoppedMeasurementMessage& message) override;
    void handle(const FinishedMeasurementMessage& message) override;
    void handle(const CompletedProcessingMessage& message) override;
    void handle(const LogEntryMessage& message) override;
    /** Severity 3: info box "Measurement Notification"; otherwise warning box "Measurement Error". */
    void handle(const MeasurementErrorMessage& message) override;

private:
    /** Calls f on every listener from index 0 up, reading the size again before each step. */
    template <typename F> void forEachListener(F&& f)
    {
        for (std::size_t i = 0; i < listeners.size(); ++i)
            f(*listeners[i]);
    }

    std::vector<MeasurementsListener*> listeners;
};
