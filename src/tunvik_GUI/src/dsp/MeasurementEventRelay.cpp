/*
 * Carries measurement events from the calling thread to the message thread and fans them out
 * there. Each event method wraps its arguments in a message and posts it to this object; the
 * handle overload for that message type later calls the method of the same name on the registered
 * listeners. Errors take the same road but end in a message box, so listeners do not see them.
 */
#include "dsp/MeasurementEventRelay.h"

#include "utils/MessageBoxService.h"

#include <algorithm>

MeasurementEventRelay::~MeasurementEventRelay()
{
    // Done in this destructor's body, while the listener list and the handlers still exist; a
    // message delivered any later would reach a partly destroyed object.
    stopReceiving();
}

void MeasurementEventRelay::addListener(MeasurementsListener* listener)
{
    // Null is dropped here because forEachListener dereferences the entries unchecked. Duplicates
    // are kept: a listener added twice gets each event twice.
    if (listener != nullptr)
        listeners.push_back(listener);
}

void MeasurementEventRelay::removeListener(MeasurementsListener* listener)
{
    // Matches by pointer and removes all duplicates at once; a pointer that was not registered
    // leaves the list as it was.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void MeasurementEventRelay::stimulusStarted(std::int32_t channel)
{
    postMessage(new StartedStimulusMessage(channel));
}

void MeasurementEventRelay::stimulusStopped()
{
    postMessage(new StoppedStimulusMessage());
}

void MeasurementEventRelay::measurementStarted(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t id)
{
    // The message takes over the caller's reference, so the measurement outlives the call even if
    // the sender lets go of it.
    postMessage(new StartedMeasurementMessage(std::move(measurement), id));
}

void MeasurementEventRelay::measurementStopped(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t id)
{
    postMessage(new StoppedMeasurementMessage(std::move(measurement), id));
}

void MeasurementEventRelay::measurementFinished(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t id)
{
    postMessage(new FinishedMeasurementMessage(std::move(measurement), id));
}

void MeasurementEventRelay::processingCompleted(std::uint32_t measurementId, bool failed)
{
    postMessage(new CompletedProcessingMessage(measurementId, failed));
}

void MeasurementEventRelay::logEntry(const juce::String& text)
{
    postMessage(new LogEntryMessage(text));
}

void MeasurementEventRelay::postError(const juce::String& text, std::int32_t severity)
{
    postMessage(new MeasurementErrorMessage(text, severity));
}

void MeasurementEventRelay::handle(const StartedStimulusMessage& message)
{
    // Capturing by reference is enough, since the loop finishes before this handler returns and
    // the message still exists.
    forEachListener([&](MeasurementsListener& l) { l.stimulusStarted(message.channel); });
}

void MeasurementEventRelay::handle(const StoppedStimulusMessage&)
{
    forEachListener([](MeasurementsListener& l) { l.stimulusStopped(); });
}

void MeasurementEventRelay::handle(const StartedMeasurementMessage& message)
{
    forEachListener([&](MeasurementsListener& l) { l.measurementStarted(message.measurement, message.measurementId); });
}

void MeasurementEventRelay::handle(const StoppedMeasurementMessage& message)
{
    forEachListener([&](MeasurementsListener& l) { l.measurementStopped(message.measurement, message.measurementId); });
}

void MeasurementEventRelay::handle(const FinishedMeasurementMessage& message)
{
    forEachListener(
        [&](MeasurementsListener& l) { l.measurementFinished(message.measurement, message.measurementId); });
}

void MeasurementEventRelay::handle(const CompletedProcessingMessage& message)
{
    forEachListener([&](MeasurementsListener& l) { l.processingCompleted(message.measurementId, message.failed); });
}

void MeasurementEventRelay::handle(const LogEntryMessage& message)
{
    forEachListener([&](MeasurementsListener& l) { l.logEntry(message.text); });
}

void MeasurementEventRelay::handle(const MeasurementErrorMessage& message)
{
    using Icon = halvo::MessageBoxService::Icon;
    // Tests for one exact value, so error (2) and an unlisted level such as 0 both give the
    // warning box.
    if (message.severity == MeasurementErrorMessage::notification)
        halvo::messageBoxes()->showMessage(Icon::Info, "Measurement Notification", message.text);
    else
        halvo::messageBoxes()->showMessage(Icon::Warning, "Measurement Error", message.text);
}
