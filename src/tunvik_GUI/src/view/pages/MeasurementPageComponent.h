/*
 * Connects two kinds of callback: MeasurementsListener calls that report progress, and handle
 * overloads that run later, when the posted message is delivered. A message holds its data as
 * const members, so the handler sees what the notification reported. The page owns its child
 * components through unique pointers created in the constructor, and the inline methods
 * dereference these without a check. Signal connections that capture the page are stored beside
 * them and have to go before the children do.
 */
#pragma once
// The content of the measurements page: numbered step instructions, the room view, the
// Start/Stop button, the input level meter and the waveform of the current or a stored
// recording. Measurement notifications are posted to the page as its own messages and acted
// on when delivered. Message thread only.

#include "dsp/MessageListenerHandler.h"
#include "view/components/ListenerHandlers.h"
#include "view/components/StandardButton.h"
#include "view/components/VULevelMeter.h"
#include "view/components/WaveFormComponent.h"
#include "view/pages/MeasurementRooms.h"

#include <memory>
#include <vector>

// The type alone selects the handle overload, so these messages carry no data.
class EventLogMessage : public juce::Message { };
class UpdateListBoxMessage : public juce::Message { };
class MeasurementCompletedMessage : public juce::Message { };
class EnableStartStopButtonMessage : public juce::Message { };

// Holding the Ptr in the message keeps it at hand between the notification and its delivery.
class MeasurementStartedMessage : public juce::Message {
public:
    explicit MeasurementStartedMessage(halvo::MultiChannelMeasurement::Ptr m) : measurement(std::move(m)) { }
    const halvo::MultiChannelMeasurement::Ptr measurement;
};

class MeasurementStoppedMessage : public juce::Message {
public:
    explicit MeasurementStoppedMessage(halvo::MultiChannelMeasurement::Ptr m) : measurement(std::move(m)) { }
    const halvo::MultiChannelMeasurement::Ptr measurement;
};

class ProcessingCompletedMessage : public juce::Message {
public:
    ProcessingCompletedMessage(std::uint32_t id, bool hasFailed) : index(id), failed(hasFailed) { }
    const std::uint32_t index;
    const bool failed;
};

// A message type is received through its own MessageListenerHandler base, so a new one needs both
// another base here and a matching handle override.
class MeasurementPageComponent : public juce::Component,
                                 public MeasurementsListener,
                                 public utility::MessageListenerHandler<EventLogMessage>,
                                 public utility::MessageListenerHandler<UpdateListBoxMessage>,
                                 public utility::MessageListenerHandler<MeasurementCompletedMessage>,
                                 public utility::MessageListenerHandler<MeasurementStartedMessage>,
                                 public utility::MessageListenerHandler<MeasurementStoppedMessage>,
                                 public utility::MessageListenerHandler<EnableStartStopButtonMessage>,
                                 public utility::MessageListenerHandler<ProcessingCompletedMessage>,
                                 public utility::ButtonListenerHandler {
public:
    MeasurementPageComponent();
    ~MeasurementPageComponent() override;

    void pageEntered();
    void setBusy(bool busy) { roomView->setBusy(busy); }
    void refresh() { roomView->refresh(); }

    // Picks the position itself and checks the limit. startMeasurement takes a position counted
    // from 0 and leaves that check to its caller.
    void startNextMeasurement();
    void startMeasurement(std::uint32_t position);
    void stopMeasurement();
    void restoreStartButton();
    // At the limit the button disappears instead of being disabled; a later call with false brings
    // it back.
    void onMeasurementLimitChanged(bool reached) { startButton->setVisible(!reached); }
    void showMeasurementWaveform(std::uint32_t id);
    void onMeasurementRemoved(std::uint32_t id);
    // Drops the page's pointer to the recording as well as emptying the view.
    void clearWaveform() { showRecording(nullptr, false); }

    // These references point into the page's own children and end with the page.
    StandardButton& getStartButton() { return *startButton; }
    VULevelMeter& getMeter() { return *meter; }
    WaveFormComponent& getWaveform() { return *waveform; }
    MeasurementsContainer& getRoomView() { return *roomView; }
    /** The guided mode's hover hint over the room view (owned by the hint registry); null without one. */
    juce::MouseListener* getRoomHint() const { return roomHint; }
    static constexpr const char* roomHintId = "MEI01";
    static constexpr int roomHintShowMs = 10000;
    static constexpr int roomHintDelayMs = 1000;
    const std::vector<std::unique_ptr<juce::Label>>& getStepLabels() const { return stepLabels; }
    /** The recording the waveform view shows (null when empty). */
    halvo::MultiChannelMeasurement::Ptr getShownMeasurement() const { return shown; }

    // Stimulus events change nothing on the page itself; the room view is registered as a listener
    // of its own and forwards them to the current room.
    void stimulusStarted(std::int32_t) override { }
    void stimulusStopped() override { }
    void measurementStarted(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t) override;
    void measurementStopped(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t) override;
    void measurementFinished(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override;
    void processingCompleted(std::uint32_t index, bool failed) override;
    void logEntry(const juce::String&) override { }

    void handle(const EventLogMessage&) override { }
    void handle(const UpdateListBoxMessage&) override { }
    // Completion and stopping end in the same button state, so both handlers share one method.
    void handle(const MeasurementCompletedMessage&) override { restoreStartButton(); }
    void handle(const MeasurementStartedMessage& message) override;
    void handle(const MeasurementStoppedMessage&) override { restoreStartButton(); }
    // Enables the button without touching its role: image, text and callback stay as they are.
    void handle(const EnableStartStopButtonMessage&) override { startButton->setButtonEnabled(true); }
    void handle(const ProcessingCompletedMessage& message) override;

    void resized() override;
    void paint(juce::Graphics&) override { }

private:
    void setButtonImages(const juce::String& name);
    void showRecording(halvo::MultiChannelMeasurement::Ptr measurement, bool live);

    // Entry i holds step i + 1 and is placed in column i by resized.
    std::vector<std::unique_ptr<juce::Label>> stepLabels;
    std::unique_ptr<StandardButton> startButton;
    std::unique_ptr<VULevelMeter> meter;
    std::unique_ptr<WaveFormComponent> waveform;
    std::unique_ptr<MeasurementsContainer> roomView;
    halvo::MultiChannelMeasurement::Ptr shown;
    // A scoped connection disconnects when it is destroyed, so clearing this list is enough to cut
    // the page off from its signals.
    std::vector<boost::signals2::scoped_connection> connections;
    // Not owned, so the destructor detaches it from the room view and does not delete it.
    juce::MouseListener* roomHint = nullptr;
};
