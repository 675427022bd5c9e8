// Choosing playback and capture rates, and the device rescan job's report.

#include "AudioTestSupport.h"
#include "CaptureTestSupport.h"
#include "FakeDevices.h"
#include "MeasurementTestSupport.h"

#include "audio/AudioManager.h"
#include "audio/capture/AudioSetup.h"
#include "audio/capture/RescanAudioDevicesJob.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

using namespace halvo::audio;
using namespace halvo::audiotest;

namespace {

/** A playback device offering the given rates, listed by the audio manager as its only device. */
class SetupFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The document starts with 44100 and 48000 as its filter rates in each test. A test that
        // narrows them has to put them back before its next case.
        document = new halvo::HalvoDocument();
        document->setFilterSampleRates({44100, 48000});
    }
    void TearDown() override
    {
        // The stream stops before its device goes away. The rescan with no plug-in creators then
        // leaves the shared audio manager without devices for the next test.
        AudioManager::getInstance()->stopAudioStream();
        AudioManager::getInstance()->setProcessorPluginCreators({}, {});
        AudioManager::getInstance()->rescanDevices(nullptr, false);
        // Both overrides are removed here too, because a failed ASSERT leaves the test before its
        // own removeSetting() and the forced rate would reach later tests.
        for (const char* key : {"PlaybackSampleRate", "CaptureSampleRate"})
            removeSetting(key);
    }

    // Installs a creator for one fake device, rescans so that it gets listed, and selects index 0.
    // The caller receives the device description by value. Calling this again replaces the earlier
    // device.
    AudioDeviceInfo playbackDevice(std::vector<std::int32_t> rates)
    {
        auto* audio = AudioManager::getInstance();
        audio->setProcessorPluginCreators(
            [rates](std::shared_ptr<SettingsManager::SettingsFile>) {
                halvo::fakes::FakeDeviceSpec spec;
                spec.description = "VESKO|Player|";
                // The rates go in exactly as given, unsorted, so a test can check that the choice
                // does not depend on their order.
                spec.rates = rates;
                spec.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kAudioCapture;
                return std::make_unique<PluginHolder>(new halvo::fakes::FakePlugin("Players", {spec}), false, 5);
            },
            {});
        audio->rescanDevices(nullptr, false);
        audio->setCurrentDevice(0);
        return audio->getCurrentDevice();
    }

    /** A capture input (index 0) offering the given rates. */
    void captureInput(juce::Array<double> rates)
    {
        // The type is replaced first and scanned afterwards, since the input list is built by the
        // scan. Index 0 is then the new "Mic" with two channels.
        capture->replaceDeviceType(
            std::make_unique<FakeInputType>(std::vector<FakeInputType::Input> {{"Mic", 2, rates, {}}}));
        capture->scanInputDevices();
    }

    // Declared first because boxes is initialised from it. Members are destroyed in reverse order,
    // so the document and the capture manager go while the scope still exists.
    AudioTestScope scope;
    const std::shared_ptr<halvo::ScriptedMessageBoxService> boxes = scope.boxes;
    FreshCaptureManager capture;
    halvo::HalvoDocument::Ptr document;
};

struct Rates {
    AudioSetupResult result;
    std::uint32_t capture, playback;
};

} // namespace

TEST_F(SetupFixture, RateChoices)
{
    auto query = [&](std::int32_t index, const AudioDeviceInfo& device) {
        // Both rates start at 0, so an output that the query leaves unwritten fails the
        // comparison.
        Rates r {NotApplicable, 0, 0};
        // The last argument is a preferred upper rate, not a hard limit: with 96000 as the only
        // candidate the query still returns 96000.
        r.result = querySampleRates(document.get(), index, device, &r.capture, &r.playback, 48000);
        return r;
    };
    auto expect = [](const Rates& r, AudioSetupResult result, std::uint32_t captureRate, std::uint32_t playbackRate) {
        EXPECT_EQ(r.result, result);
        EXPECT_EQ(r.capture, captureRate);
        EXPECT_EQ(r.playback, playbackRate);
    };

    // The device records itself: the highest common rate not above 48000.
    auto device = playbackDevice({96000, 44100, 48000}); // listed out of order
    // Index -2 means the playback device's own recording. Of 44100, 48000 and 96000 the filter
    // rates leave the first two, and 48000 is the higher.
    expect(query(-2, device), Ok, 48000, 48000);
    // Designed for 96000 only: the common rates narrow to it first.
    document->setFilterSampleRates({96000});
    // Only 96000 is left after narrowing, so it wins although it lies above the preferred 48000.
    expect(query(-2, device), Ok, 96000, 96000);
    document->setFilterSampleRates({44100, 48000});

    // No common rate: playback 48000; capture the lowest capture rate (96000 is not below 44100).
    device = playbackDevice({44100, 48000});
    captureInput({96000.0});
    // The input has 96000 alone and the device stops at 48000, so the two sides run at different
    // rates and the result is still Ok.
    expect(query(0, device), Ok, 96000, 48000);
    // Capture only 44100, playback 48000 and 96000: the highest capture rate, below the lowest playback rate.
    device = playbackDevice({48000, 96000});
    captureInput({44100.0});
    expect(query(0, device), Ok, 44100, 48000);

    // "PlaybackSampleRate" forces the playback rate whatever the device lists.
    setSetting("PlaybackSampleRate", 88200);
    captureInput({44100.0});
    // 88200 is in neither the device's list nor the filter rates. The capture side keeps its own
    // choice of 44100.
    expect(query(0, device), Ok, 44100, 88200);
    removeSetting("PlaybackSampleRate");

    // "CaptureSampleRate" asks before it overrides, and only for a rate the input has.
    captureInput({44100.0, 48000.0});
    setSetting("CaptureSampleRate", 96000);
    // The input lacks 96000, so the setting is passed over without a question and the common rate
    // 48000 stands.
    expect(query(0, device), Ok, 48000, 48000);
    EXPECT_TRUE(boxes->shown.empty());
    setSetting("CaptureSampleRate", 44100);
    // The answer is queued before the query, which asks its question while it runs. True accepts
    // the override.
    boxes->answers = {true};
    expect(query(0, device), Ok, 44100, 48000);
    // The list has not been cleared since the test began, so a count of one also proves that the
    // earlier queries asked nothing.
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Sample rate");
    EXPECT_EQ(boxes->shown[0].message, "Overriding capture rate 48000 with 44100 ?");
    removeSetting("CaptureSampleRate");
}

TEST_F(SetupFixture, ResultsAndTheirMessages)
{
    struct Case {
        const char* name;
        AudioSetupResult result;
        const char* box; // empty: none
    };
    const auto device = playbackDevice({48000, 96000});
    auto validate = [&](const halvo::HalvoDocument* doc, std::int32_t index, const AudioDeviceInfo& dev) {
        // Clearing first means that whatever is shown afterwards belongs to this one call.
        boxes->shown.clear();
        // Null rate pointers are accepted, so the same query can serve as a pure check.
        const auto result = querySampleRates(doc, index, dev, nullptr, nullptr, 48000);
        showAudioSetupError(result);
        return result;
    };

    captureInput({48000.0});
    // A missing document, an empty device description and capture index -1 each give
    // NotApplicable, although the other two arguments are valid each time.
    const auto noDocument = validate(nullptr, 0, device);
    const auto noDevice = validate(document.get(), 0, AudioDeviceInfo());
    const auto noCapture = validate(document.get(), -1, device);
    captureInput({22050.0});
    const auto noCaptureRate = validate(document.get(), 0, device);
    // Copied, because the next validate() clears the shown boxes.
    const auto noCaptureRateBox = boxes->shown;
    captureInput({48000.0});
    document->setMeasurement(new halvo::MultiChannelMeasurement(1, false), 0);
    // The measurement is in place and the project plays at 44100, which a device of 48000 and
    // 96000 cannot do. The input's 48000 would match the device, so the conflict comes from the
    // playback side alone.
    document->setPlaybackSampleRate(44100);
    const auto conflict = validate(document.get(), 0, device);
    const auto conflictBox = boxes->shown;
    EXPECT_EQ(noDocument, NotApplicable);
    EXPECT_EQ(noDevice, NotApplicable);
    EXPECT_EQ(noCapture, NotApplicable);
    EXPECT_EQ(noCaptureRate, NoCaptureRate);
    ASSERT_EQ(noCaptureRateBox.size(), 1u);
    EXPECT_EQ(noCaptureRateBox[0].message, "Recording device doesn't support any output device sample rate!");
    EXPECT_EQ(conflict, PlaybackRateConflict);
    ASSERT_EQ(conflictBox.size(), 1u);
    EXPECT_EQ(conflictBox[0].title, "Tunvik");
    EXPECT_EQ(conflictBox[0].message, "Playback device doesn't support project sample rate!");
    document->removeMeasurement(0);

    // Opening the input fails: result 4 with its box; the playback rate was already changed.
    capture->replaceDeviceType(
        std::make_unique<FakeInputType>(std::vector<FakeInputType::Input> {{"Busy mic", 1, {48000.0}, "busy"}}));
    capture->scanInputDevices();
    // From here on the project is the file manager's document, not the fixture's, so it needs its
    // own channel and filter rates.
    auto project = halvo::HalvoFileManager::getInstance()->getDocument();
    project->setNumChannels(1);
    project->setChannelInfo(0, 0, {});
    project->setFilterSampleRates({44100, 48000});
    boxes->shown.clear();
    EXPECT_FALSE(selectCaptureDevice(project.get(), 0, 0x1));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].icon, halvo::MessageBoxService::Icon::Info);
    EXPECT_EQ(
        boxes->shown[0].message, "Could not open recording device. Make sure it is not in use by another application.");
    // 48000 is the one rate shared by the input, the device (48000, 96000) and the project (44100,
    // 48000).
    EXPECT_EQ(project->getPlaybackSampleRate(), 48000u);

    // A working input: opened with all its channels, the choice recorded in the project.
    captureInput({48000.0});
    boxes->shown.clear();
    EXPECT_TRUE(selectCaptureDevice(project.get(), 0, 0x2));
    EXPECT_TRUE(boxes->shown.empty());
    // Mask 0x2 is bit 1, the second of the two channels. It is kept as the selection even though
    // the input opens with both.
    EXPECT_EQ(capture->getInputChannelMask(), 0x2u);
    EXPECT_EQ(project->getCaptureSampleRate(), 48000u);
    EXPECT_EQ(project->getRecordDeviceName(), "Mic");
    EXPECT_EQ(AudioManager::getInstance()->getSampleRate(), 48000);
}

namespace {

// Copies the rescan report out of the message. Messages are delivered on the thread that runs the
// dispatch loop, here the test's own, so plain fields need no lock.
class RescanListener : public juce::MessageListener {
public:
    void handleMessage(const juce::Message& message) override
    {
        if (const auto* m = dynamic_cast<const DevicesRescannedMessage*>(&message)) {
            device = m->previousDevice;
            input = m->previousInput;
            first = m->firstScan;
            received = true;
        }
    }
    juce::String device;
    // 99 can't be mistaken for the expected -1, so a match proves that the value came from the
    // message.
    std::int32_t input = 99;
    bool first = false;
    bool received = false;
};

} // namespace

TEST_F(SetupFixture, RescanWithNothingSelectedReportsAnEmptyKey)
{
    AudioManager::getInstance()->setProcessorPluginCreators({}, {});
    AudioManager::getInstance()->rescanDevices(nullptr, false);
    // Index -1 deselects, so the job finds no previous device to report.
    AudioManager::getInstance()->setCurrentDevice(-1);
    RescanListener listener;
    DspJobManager::getInstance()->addJob(new RescanAudioDevicesJob(&listener, true, 2000));
    // A deadline of 20 seconds turns a lost report into a failed assertion instead of a hang. The
    // loop has to dispatch messages, or the report would stay queued.
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (!listener.received && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    ASSERT_TRUE(listener.received);
    // Only the separator remains when there is no device to name. The input is -1 because this
    // test never sets one up.
    EXPECT_EQ(listener.device, ":");
    EXPECT_EQ(listener.input, -1);
    EXPECT_TRUE(listener.first);
}
