/*
 * Checks how measurement events posted on a worker thread reach listeners and message boxes on the
 * message thread. The recording listener and the recording box service write into one shared
 * Events list, so the order between ordinary events and error boxes can be compared as well. The
 * worker posts through the relay and ends, and the test then pumps messages until the expected
 * number of lines has arrived. A separate test covers the listener that ignores its events.
 */
#include "DspTestSupport.h"
#include "dsp/MeasurementEventRelay.h"
#include "utils/MessageBoxService.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using halvo::MultiChannelMeasurement;
using halvo::dsptest::drainMessages;
using halvo::dsptest::pumpUntil;

namespace {

/** One shared record of listener calls and boxes, in the order they happened. */
struct Events {
    std::vector<std::string> lines;
    // Starts true and would stay true for an empty record, so it says something only together with
    // a check of the lines.
    bool allOnMessageThread = true;

    void add(std::string line)
    {
        // Once one call comes from another thread the flag stays false. The list has no lock, as
        // the calls are expected on the message thread, which is also the one that reads it.
        allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        lines.push_back(std::move(line));
    }
};

// Shares its name with a class in the measurement-chain test; both are in unnamed namespaces, so
// they do not clash. This one implements the synchronous listener interface, the receiving side of
// the relay.
class RecordingListener : public MeasurementsListener {
public:
    explicit RecordingListener(Events& e) : events(e) { }

    void stimulusStarted(std::int32_t channel) override { events.add("stimulusStarted " + std::to_string(channel)); }
    void stimulusStopped() override { events.add("stimulusStopped"); }
    void measurementStarted(MultiChannelMeasurement::Ptr m, std::uint32_t id) override
    {
        note("measurementStarted", m, id);
    }
    void measurementStopped(MultiChannelMeasurement::Ptr m, std::uint32_t id) override
    {
        note("measurementStopped", m, id);
    }
    void measurementFinished(MultiChannelMeasurement::Ptr m, std::uint32_t id) override
    {
        note("measurementFinished", m, id);
    }
    void processingCompleted(std::uint32_t id, bool failed) override
    {
        events.add("processingCompleted " + std::to_string(id) + (failed ? " failed" : " ok"));
    }
    void logEntry(const juce::String& text) override { events.add("logEntry " + text.toStdString()); }

private:
    void note(const std::string& what, const MultiChannelMeasurement::Ptr& m, std::uint32_t id)
    {
        // The measurement is alive however the worker that posted it let go.
        events.add(what + " " + std::to_string(id) + " channels " + std::to_string(m->getNumChannels()));
    }

    // A reference, so the Events object has to outlive the listener. In the fixture it is a
    // member, while the listeners are locals of the test.
    Events& events;
};

/** A message-box service that writes into the shared event record. */
class RecordingBoxes : public halvo::MessageBoxService {
public:
    explicit RecordingBoxes(Events& e) : events(e) { }
    void showMessage(Icon icon, const juce::String& title, const juce::String& message) override
    {
        // The icon becomes the first word of the line, which lets a test tell a notification from
        // an error by comparing text.
        events.add(std::string(icon == Icon::Info  ? "info"
                           : icon == Icon::Warning ? "warning"
                                                   : "other")
            + " box " + title.toStdString() + ": " + message.toStdString());
    }
    // The questions below are answered at once with no, cancel or no file, so a test never waits
    // for a user.
    bool askOkCancel(Icon, const juce::String&, const juce::String&) override { return false; }
    bool askYesNo(Icon, const juce::String&, const juce::String&) override { return false; }
    std::optional<juce::File> chooseFileToOpen(const juce::String&, const juce::File&, const juce::String&) override
    {
        return std::nullopt;
    }
    std::optional<juce::File> chooseFileToSave(const juce::String&, const juce::File&, const juce::String&) override
    {
        return std::nullopt;
    }

private:
    Events& events;
};

// Puts the recording box service in place for a test and restores the previous one in TearDown,
// which runs before the members are destroyed, so the service is replaced while events still
// exists.
class MeasurementListenerTest : public ::testing::Test {
protected:
    void SetUp() override { previousBoxes = halvo::setMessageBoxService(std::make_shared<RecordingBoxes>(events)); }
    void TearDown() override { halvo::setMessageBoxService(previousBoxes); }

    Events events;
    std::shared_ptr<halvo::MessageBoxService> previousBoxes;
};

TEST_F(MeasurementListenerTest, EventsFromAWorkerReachListenersInPostingOrder)
{
    MeasurementEventRelay relay;
    RecordingListener first(events);
    RecordingListener second(events);
    relay.addListener(&first);
    relay.addListener(&second);
    // The second listener is removed before anything is posted. If it still received events, the
    // seven listener lines would appear twice and the total would be 17 instead of 10.
    relay.removeListener(&second);

    // The worker creates the measurement itself and drops its reference on leaving. Since the test
    // joins before it pumps, the events are delivered after the worker has gone.
    std::thread worker([&relay] {
        MultiChannelMeasurement::Ptr measurement(new MultiChannelMeasurement(6, false));
        MeasurementsListenerAsync& async = relay;
        async.stimulusStarted(3);
        async.stimulusStopped();
        async.measurementStarted(measurement, 4);
        async.measurementStopped(measurement, 4);
        relay.postError("Level too low", MeasurementErrorMessage::notification);
        async.measurementFinished(measurement, 4);
        async.processingCompleted(4, true);
        async.logEntry("Measurement stopped prematurely!");
        relay.postError("Device lost", MeasurementErrorMessage::error);
        // The type 7 is neither of the two named types used above; the expected line shows that it
        // gets the same warning box as an error.
        relay.postError("Odd", 7);
    });
    worker.join(); // the worker's references are gone; the queued messages hold the measurement
    ASSERT_TRUE(pumpUntil([&] { return events.lines.size() == 10; }));
    // Delivers whatever is still queued, so an unexpected extra event would show up in the
    // comparison below.
    drainMessages();
    // Seven listener calls and three boxes. The info box stands between measurementStopped and
    // measurementFinished, exactly where it was posted, so errors do not overtake events.
    EXPECT_EQ(events.lines,
        (std::vector<std::string> {
            "stimulusStarted 3",
            "stimulusStopped",
            "measurementStarted 4 channels 6",
            "measurementStopped 4 channels 6",
            "info box Measurement Notification: Level too low",
            "measurementFinished 4 channels 6",
            "processingCompleted 4 failed",
            "logEntry Measurement stopped prematurely!",
            "warning box Measurement Error: Device lost",
            "warning box Measurement Error: Odd",
        }));
    EXPECT_TRUE(events.allOnMessageThread);

    // Without listeners the events are consumed; errors still show their box.
    relay.removeListener(&first);
    relay.logEntry("nobody hears this");
    relay.postError("still shown", MeasurementErrorMessage::error);
    // Two things were posted but just one line is added, 10 + 1 = 11, because the log entry had no
    // listener left to record it.
    ASSERT_TRUE(pumpUntil([&] { return events.lines.size() == 11; }));
    drainMessages();
    EXPECT_EQ(events.lines.back(), "warning box Measurement Error: still shown");
}

// Passes a measurement through the shared dummy listener and checks the reference count straight
// afterwards, without pumping messages. A count of 1 shows that no copy was kept or left waiting
// in a queue.
TEST(DummyAsyncListener, SwallowsEveryEventAndReleasesTheMeasurement)
{
    MultiChannelMeasurement::Ptr measurement(new MultiChannelMeasurement(2, false));
    MeasurementsListenerAsync& listener = dummyAsyncListener;
    listener.stimulusStarted(1);
    listener.stimulusStopped();
    listener.measurementStarted(measurement, 0);
    listener.measurementStopped(measurement, 0);
    listener.measurementFinished(measurement, 0);
    listener.processingCompleted(0, false);
    listener.logEntry("ignored");
    EXPECT_EQ(measurement->getReferenceCount(), 1) << "only the test's own reference is left";
}

} // namespace
