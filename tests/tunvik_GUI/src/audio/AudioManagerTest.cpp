// The audio manager with the ALSA test output and fake processor plug-ins in the places of
// the plug-and-play and network plug-ins.

#include "AudioTestSupport.h"
#include "FakeDevices.h"
#include "JackServer.h"

#include "audio/AudioManager.h"
#include "model/HalvoFileManager.h"
#include "model/StandardSampleRates.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/UserMessages.h"

#include <gtest/gtest.h>

#include <thread>

using namespace halvo::audio;
using namespace halvo::audiotest;
using halvo::fakes::FakeDeviceSpec;
using halvo::fakes::FakePlugin;

namespace {

// Makes the recipe for one fake device. The description has parts split by '|':
// "VESKO|AVR-1|Attic" is listed under the key "VESKO:AVR-1" and shown as "AVR-1 'Attic'". Passing
// {} as rates makes a device that reports no sample rate. Fields not set here, such as
// capabilities and startResult, keep their defaults until a test changes them.
FakeDeviceSpec spec(
    const std::string& description, std::vector<std::int32_t> rates = {48000}, const std::string& lastError = {})
{
    FakeDeviceSpec s;
    s.description = description;
    s.rates = std::move(rates);
    s.lastError = lastError;
    return s;
}

/** Creates a fake plug-in at each rescan and remembers the latest. */
struct FakeSource {
    std::string name;
    std::vector<FakeDeviceSpec> specs;
    // With 5 a device can be used through its Device2 interface; the filter download test sets 4,
    // and getDevice2() then gives null.
    std::uint32_t interfaceVersion = 5;
    // Overwritten at each creation, so a reference reached through it belongs to the plug-in of
    // one particular rescan and must be fetched again after the next.
    FakePlugin* latest = nullptr;

    // The returned function holds a pointer to this object, which therefore must stay in place for
    // as long as a manager may rescan with it. It reads name, specs and interfaceVersion when it
    // runs, so a test can change them after installing the creator and the next rescan picks them
    // up.
    AudioManager::PluginCreator creator()
    {
        return [this](std::shared_ptr<SettingsManager::SettingsFile> shared) {
            EXPECT_NE(shared, nullptr); // the shared plug-in settings reach the plug-in
            latest = new FakePlugin(name, specs);
            return std::make_unique<PluginHolder>(latest, false, interfaceVersion);
        };
    }
};

// Applies a tree holding a single property. The pattern test calls this twice in a row, for the
// include and then the exclude pattern, and needs both to hold, so applying one key must leave
// earlier overrides of other keys in place. The values are process-wide and last until
// resetToDefaults().
void setFeature(const char* key, const juce::var& value)
{
    juce::ValueTree overrides(FeatureHolder::treeType);
    overrides.setProperty(key, value, nullptr);
    FeatureHolder::applyOverrides(overrides);
}

// Collects the keys in list order, so a comparison checks which devices were let through as well
// as the order of the plug-ins they came from.
std::vector<std::string> keys(const AudioManager& manager)
{
    std::vector<std::string> out;
    for (int i = 0; i < manager.getNumDevices(); ++i)
        out.push_back(manager.getDevice(static_cast<std::uint32_t>(i)).getKey().toStdString());
    return out;
}

class AudioManagerTest : public ::testing::Test {
protected:
    // Sound cards are off by default here, which puts the first plug-and-play device at index 0;
    // many tests address devices by such fixed indices. The scripted box service records messages
    // in boxes->shown, where a test can count and read them.
    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        setSetting("Soundcards", false);
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
    }
    // The box service, the features and the settings outlive a test, so each is put back here. The
    // list of keys has to include every setting a test of this fixture writes, or its value would
    // leak into the next test.
    void TearDown() override
    {
        halvo::setMessageBoxService(nullptr);
        FeatureHolder::resetToDefaults();
        for (const char* key : {"Soundcards", "ExcludedHostAPIs", "NameRemap"})
            removeSetting(key);
    }

    /**
     * Puts the two fake sources in the plug-and-play and network places and rescans; then
     * gives the project 3 channels on outputs 2, 0, 1 (a rescan clears the outputs).
     */
    void scan(AudioManager& manager)
    {
        // The creators have to be installed before the rescan, because the rescan is what calls
        // them.
        manager.setProcessorPluginCreators(plugAndPlay.creator(), network.creator());
        manager.rescanDevices(nullptr, true);
        auto document = halvo::HalvoFileManager::getInstance()->getDocument();
        document->setNumChannels(3);
        // Deliberately not in ascending order: a manager that sorted the outputs, or counted up
        // from 0, would fail the check for {2, 0, 1} in the stream test.
        const std::uint32_t outputs[] = {2, 0, 1};
        for (std::uint32_t c = 0; c < 3; ++c)
            document->setChannelInfo(c, outputs[c], {});
    }

    // The default include pattern lets the first two through and drops "Acme:Box" and
    // "vesko:lower", the latter showing that the match is case-sensitive unless the pattern says
    // otherwise.
    FakeSource plugAndPlay {
        "Plug and play", {spec("VESKO|AVR-1|Den"), spec("Brontel|Amp|"), spec("Acme|Box|"), spec("vesko|lower|")}};
    FakeSource network {"Network", {spec("Quastor|Pre|")}};
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
};

} // namespace

TEST_F(AudioManagerTest, PluginOrderAndDevicePatterns)
{
    const std::string alsa = std::string("Sound cards (ALSA):") + testOutputName;
    struct Case {
        const char* name;
        bool soundCards;
        const char* excludedApis;
        juce::var include; // void: the default pattern
        const char* exclude;
        std::vector<std::string> expected;
    };
    // The patterns are matched against the whole listed key, including the sound card type in
    // front. In the exclude row, "Brontel.*|Sound cards.*" takes the ALSA output and "Brontel:Amp"
    // out of the four default devices, which leaves "VESKO:AVR-1" and "Quastor:Pre".
    const Case cases[] = {
        {"defaults", true, "", {}, "", {alsa, "VESKO:AVR-1", "Brontel:Amp", "Quastor:Pre"}},
        {"sound cards off", false, "", {}, "", {"VESKO:AVR-1", "Brontel:Amp", "Quastor:Pre"}},
        {"both types excluded", true, "JACK;ALSA", {}, "", {"VESKO:AVR-1", "Brontel:Amp", "Quastor:Pre"}},
        {"JACK excluded", true, "JACK", {}, "", {alsa, "VESKO:AVR-1", "Brontel:Amp", "Quastor:Pre"}},
        {"no include pattern", false, "", "", "",
            {"VESKO:AVR-1", "Brontel:Amp", "Acme:Box", "vesko:lower", "Quastor:Pre"}},
        {"exclude pattern", true, "", {}, "Brontel.*|Sound cards.*", {"VESKO:AVR-1", "Quastor:Pre"}},
        {"case-insensitive include", false, "", "(?i)vesko.*", "", {"VESKO:AVR-1", "vesko:lower"}},
    };
    for (const auto& c : cases) {
        FeatureHolder::resetToDefaults();
        // A void value and an empty string differ: void leaves the default pattern in force, while
        // "" replaces it and lets every fake device through, "Acme:Box" and "vesko:lower"
        // included.
        if (!c.include.isVoid())
            setFeature("faf8bf3ca12efe75", c.include);
        setFeature("faf8bb787b90ce23", c.exclude);
        setSetting("Soundcards", c.soundCards);
        setSetting("ExcludedHostAPIs", c.excludedApis);
        // A new capture for each case, so that a count of 1 refers to a single scan and not to the
        // sum of the cases run so far.
        LogCapture log;
        AudioManager manager;
        scan(manager);
        EXPECT_EQ(keys(manager), c.expected) << c.name;
        if (std::string(c.name) == "defaults") {
            EXPECT_EQ(log.count(halvo::log::Trace, "AudioManager: 'Acme:Box' not included"), 1);
            EXPECT_EQ(log.count(halvo::log::Info, "Loading 'VESKO:AVR-1'..."), 1);
            EXPECT_EQ(log.count(halvo::log::Debug, "Loaded ALSA plugin"), 1);
            // No JACK server runs in the tests' environment: one line says why JACK lists nothing.
            EXPECT_EQ(log.count(halvo::log::Info, "No JACK server is running: no JACK devices are listed"), 1);
            // Adding up the three levels proves that the line checked above is the sole one naming
            // JACK at info level or higher.
            EXPECT_EQ(log.count(halvo::log::Info, "JACK") + log.count(halvo::log::Warning, "JACK")
                    + log.count(halvo::log::Error, "JACK"),
                1);
        }
        if (std::string(c.name) == "exclude pattern") {
            EXPECT_EQ(log.count(halvo::log::Trace, "AudioManager: 'Brontel:Amp' excluded"), 1);
        }
    }
}

TEST_F(AudioManagerTest, ExcludedHostApisDecideWhichSoundCardKindsAreCreated)
{
    // Has to be up before the first scan and stay up for the whole loop, since each case builds a
    // new manager that looks for the server again.
    halvo::test::JackServer jack; // its own ports are the JACK device "system"
    ASSERT_TRUE(jack.ready()) << jack.output();
    const std::string jackSystem = "JACK:system";
    const std::string alsa = std::string("Sound cards (ALSA):") + testOutputName;
    const std::vector<std::string> processors {"VESKO:AVR-1", "Brontel:Amp", "Quastor:Pre"};
    struct Case {
        const char* excluded;
        std::vector<std::string> soundCards;
    };
    // Excluding "ASIO" removes the JACK device just as "JACK" does. A comma, a semicolon or a
    // space may stand between the words: "WASAPI ASIO" still drops JACK and keeps ALSA.
    const Case cases[] = {
        {"", {jackSystem, alsa}}, {"ASIO", {alsa}}, // the word of the kind that records itself
        {"JACK", {alsa}}, {"ASIO,JACK", {alsa}}, {"ALSA", {jackSystem}}, {"WASAPI ASIO", {alsa}}, {"JACK;ALSA", {}},
        {"jack asio", {jackSystem, alsa}}, // case-sensitive
    };
    setSetting("Soundcards", true);
    for (const auto& c : cases) {
        setSetting("ExcludedHostAPIs", c.excluded);
        AudioManager manager;
        scan(manager);
        auto expected = c.soundCards;
        expected.insert(expected.end(), processors.begin(), processors.end());
        EXPECT_EQ(keys(manager), expected) << "'" << c.excluded << "'";
        // JACK is listed ahead of ALSA, so whenever it is expected at all it is the entry at index
        // 0.
        if (!c.soundCards.empty() && c.soundCards.front() == jackSystem) {
            // The JACK kind records itself and takes channel names as they are.
            auto entry = manager.getDevice(0);
            EXPECT_TRUE(entry.hasPlainChannelNames());
            EXPECT_NE(static_cast<std::uint32_t>(entry.getCapabilities()) & tunvik_io::Capability_kAudioCapture, 0u);
        }
    }
}

TEST_F(AudioManagerTest, DevicesWithoutRatesAreListedOnlyWithAnErrorText)
{
    // The first entry matches the name with its error text already appended, which pins the order
    // of the steps: the text is added first, the remapping is looked up afterwards.
    setSetting("NameRemap",
        R"xml(<remap><entry from="AVR-4 (Busy)" to="Shown"/><entry from="AVR-1" to="Renamed"/></remap>)xml");
    // One device for each outcome. AVR-1 has a rate and is merely renamed. AVR-2 has none but is
    // kept with its error text in the name. AVR-3 has neither rate nor text and is dropped. AVR-4
    // becomes "AVR-4 (Busy)" and is then remapped to "Shown". AVR-5 is dropped although it has a
    // text, so an invalid device handle counts differently from a busy device.
    plugAndPlay.specs = {spec("VESKO|AVR-1|"), spec("VESKO|AVR-2|", {}, "Driver said no"), spec("VESKO|AVR-3|", {}),
        spec("VESKO|AVR-4|", {}, "Busy"), spec("VESKO|AVR-5|", {}, "Open failed: invalid device handle")};
    LogCapture log;
    AudioManager manager;
    scan(manager);
    EXPECT_EQ(keys(manager),
        (std::vector<std::string> {"VESKO:Renamed", "VESKO:AVR-2 (Driver said no)", "VESKO:Shown", "Quastor:Pre"}));
    EXPECT_EQ(log.count(halvo::log::Error, "Device 'VESKO:AVR-3' supports NO samplerates, disabled!"), 1);
    EXPECT_EQ(log.count(halvo::log::Error, "Device 'VESKO:AVR-2' last error: 'Driver said no'"), 1);
}

// Covers two kinds of failure at two depths: a memory fault that ends the scan of a whole plug-in,
// and a C++ exception from one device, after which the next device of the same plug-in must still
// be listed.
TEST_F(AudioManagerTest, FaultsInsidePluginsCostOnlyTheirOwnDevices)
{
    struct Faulting : FakePlugin {
        using FakePlugin::FakePlugin;
        // An access violation inside the plug-in, which the sanitizers must leave to the fault guard.
        __attribute__((noinline, no_sanitize("address", "undefined"))) bool scanForDevices() override
        {
            // Both the pointer and the int are volatile, so the compiler can neither foresee the
            // null address nor drop the write, and the fault really happens at run time.
            volatile int* volatile target = nullptr;
            *target = 1;
            return true;
        }
    };
    struct ThrowingName : halvo::fakes::FakeDevice {
        using FakeDevice::FakeDevice;
        const char* getName() override { throw std::runtime_error("no name today"); }
    };
    struct Mixed : FakePlugin {
        using FakePlugin::FakePlugin;
        bool scanForDevices() override
        {
            devices.clear();
            // The throwing device comes first on purpose: "Quastor:Pre" can appear in the list
            // only if the loop carries on after the exception.
            devices.push_back(std::make_unique<ThrowingName>(FakeDeviceSpec {}));
            devices.push_back(std::make_unique<halvo::fakes::FakeDevice>(spec("Quastor|Pre|")));
            return true;
        }
    };
    LogCapture log;
    AudioManager manager;
    manager.setProcessorPluginCreators(
        [](auto) { return std::make_unique<PluginHolder>(new Faulting("Bad", {}), false, 5); },
        [](auto) { return std::make_unique<PluginHolder>(new Mixed("Network", {}), false, 5); });
    manager.rescanDevices(nullptr, true);
    EXPECT_EQ(keys(manager), std::vector<std::string> {"Quastor:Pre"});
    EXPECT_EQ(log.count(halvo::log::Error, "Exception c0000005 when scanning for devices ('0xC0000005')"), 1);
    EXPECT_EQ(log.count(halvo::log::Error, "Exception ('') code = no name today"), 1);
}

// Follows the counters of two fake devices through every reason to restart: a new rate, changed
// project outputs, another device, and an explicit stop. In between, calls that change nothing
// must leave the counters alone.
TEST_F(AudioManagerTest, StreamStartsOnceForUnchangedChannelsRateAndCallback)
{
    plugAndPlay.specs = {spec("VESKO|AVR-1|"), spec("VESKO|AVR-2|")};
    // Has to be set before scan(), which builds the fake devices from these specs.
    plugAndPlay.specs[1].capabilities |= tunvik_io::Capability_kAudioCapture;
    AudioManager manager;
    scan(manager);
    int deviceChanges = 0;
    int rateChanges = 0;
    int streams = 0;
    manager.deviceChanged.connect([&] { ++deviceChanges; });
    manager.sampleRateChanged.connect([&] { ++rateChanges; });
    manager.streamStarted.connect([&] { ++streams; });
    // These references stay valid because the test does not rescan again, which would replace the
    // plug-in and its devices.
    auto& first = plugAndPlay.latest->devices[0]->log;
    auto& second = plugAndPlay.latest->devices[1]->log;

    EXPECT_EQ(manager.getCurrentDevice().getKey(), ":");
    // The return value is true because the device changed, even though no stream starts; the same
    // call further down returns false.
    EXPECT_TRUE(manager.setCurrentDevice(0)); // rate 0: nothing to start
    EXPECT_EQ(first.starts, 0);
    EXPECT_TRUE(manager.setSampleRate(48000));
    EXPECT_EQ(first.starts, 1);
    EXPECT_EQ(first.channels, (std::vector<std::int32_t> {2, 0, 1}));
    EXPECT_EQ(first.capture, nullptr);
    EXPECT_FALSE(manager.tryStartAudioStream()); // already runs as wanted
    EXPECT_EQ(first.starts, 1);
    EXPECT_FALSE(manager.setCurrentDevice(0)); // the same index: no stop, no signal, nothing to start
    EXPECT_EQ(first.stops, 0);
    EXPECT_EQ(deviceChanges, 1);

    EXPECT_TRUE(manager.setSampleRate(96000)); // a change restarts
    EXPECT_EQ(first.stops, 1);
    EXPECT_EQ(first.starts, 2);
    EXPECT_EQ(first.rate, 96000);

    // Moves channel 1 from output 0 to output 3. The manager does not react by itself: the new
    // list {2, 3, 1} reaches the device with the next start attempt.
    halvo::HalvoFileManager::getInstance()->getDocument()->setChannelInfo(1, 3, {});
    EXPECT_TRUE(manager.tryStartAudioStream()); // the project's outputs changed
    EXPECT_EQ(first.channels, (std::vector<std::int32_t> {2, 3, 1}));

    // Another device with the rate set again starts even with the same channel list, and a
    // device that records gets the capture callback nobody listens to.
    EXPECT_TRUE(manager.setCurrentDevice(1));
    // The three stops come from the change to 96000, the changed outputs and the switch to the
    // other device.
    EXPECT_EQ(first.stops, 3);
    // Switching the device resets the rate to 0, so the new device stays silent until a rate is
    // chosen for it.
    EXPECT_EQ(manager.getSampleRate(), 0);
    EXPECT_TRUE(manager.setSampleRate(96000));
    EXPECT_EQ(second.starts, 1);
    ASSERT_NE(second.capture, nullptr);
    EXPECT_EQ(second.capture->getCaptureChannel(), 0);
    EXPECT_EQ(deviceChanges, 2);
    // Counts 48000, 96000, and 96000 once more on the second device; the reset to 0 in between
    // sends no signal.
    EXPECT_EQ(rateChanges, 3);
    // Three starts on the first device and one on the second. The refused start attempts did not
    // emit the signal.
    EXPECT_EQ(streams, 4);

    manager.stopAudioStream();
    EXPECT_EQ(second.stops, 1);
    EXPECT_TRUE(manager.tryStartAudioStream()); // forgotten: starts again
    EXPECT_EQ(second.starts, 2);
}

TEST_F(AudioManagerTest, StreamIsNotStartedForIncompleteProjects)
{
    AudioManager manager;
    scan(manager);
    manager.setCurrentDevice(0);
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    // The three channels remain but have lost their outputs; the second half of the test then
    // covers a project with no channels. Neither may reach the device's start.
    document->clearChannelInfo(); // no channel has an output
    EXPECT_FALSE(manager.setSampleRate(48000));
    document->setNumChannels(0);
    EXPECT_FALSE(manager.tryStartAudioStream());
    EXPECT_EQ(plugAndPlay.latest->devices[0]->log.starts, 0);
}

TEST_F(AudioManagerTest, FailedStartShowsTheDeviceTextAndForgetsTheOldStream)
{
    plugAndPlay.specs = {spec("VESKO|AVR-1|")};
    AudioManager manager;
    scan(manager);
    manager.setCurrentDevice(0);
    ASSERT_TRUE(manager.setSampleRate(48000));
    auto& device = *plugAndPlay.latest->devices[0];
    // Changed on the live device rather than in plugAndPlay.specs, which would take effect only at
    // the next rescan.
    device.spec.startResult = tunvik_io::Result_kFailed;
    device.spec.lastError = "Busy";
    EXPECT_FALSE(manager.setSampleRate(44100));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Device Error");
    // The device's text goes to the log; the box says what happened in words.
    EXPECT_EQ(boxes->shown[0].message, juce::translate("DR_Failed").replace("{1}", "AVR-1"));
    EXPECT_EQ(manager.getLastErrorMessage(), "Busy");

    // The old stream was stopped for the attempt: asking for it again must start it again.
    device.spec.startResult = tunvik_io::Result_kOk;
    EXPECT_TRUE(manager.setSampleRate(48000));
    // The fake counts attempts: 48000, the failed 44100, and 48000 again. Had the manager still
    // remembered the first stream, it would have taken the last request as already fulfilled and
    // the count would be 2.
    EXPECT_EQ(device.log.starts, 3);

    // Whatever the device answers, the box is words of the language file, never its own text.
    halvo::loadLanguageFile("en_US_generated");
    // Combines every result code in the range, both ends included, with each text. Within one code
    // the rate is the same four times and a box is still expected each time, so a rate whose start
    // failed must not be remembered as running.
    for (int code = tunvik_io::Result_kFailed; code <= tunvik_io::Result_kNoErrors; ++code)
        for (const char* text : {"Busy", "Deadline Exceeded", "failed to connect to all addresses", "Socket closed"}) {
            boxes->shown.clear();
            device.spec.startResult = static_cast<tunvik_io::EResult>(code);
            device.spec.lastError = text;
            EXPECT_FALSE(manager.setSampleRate(code % 2 == 1 ? 44100 : 48000)); // a rate the stream does not run at
            ASSERT_EQ(boxes->shown.size(), 1u) << code << " " << text;
            EXPECT_FALSE(halvo::userText::showsIdentifier(boxes->shown[0].message)) << boxes->shown[0].message;
            EXPECT_FALSE(boxes->shown[0].message.contains(text)) << boxes->shown[0].message;
        }
    // The mappings are process-wide in JUCE, so the language file is taken out again for the tests
    // that follow.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

TEST_F(AudioManagerTest, FailedStartOnAWorkerShowsItsBoxOnTheMessageThread)
{
    // Records on which thread the message is shown. The other overrides exist because the
    // interface requires them, and they answer as if the user had cancelled.
    struct ThreadRecordingBoxes : halvo::MessageBoxService {
        void showMessage(Icon, const juce::String& title, const juce::String&) override
        {
            titles.add(title);
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        }
        bool askOkCancel(Icon, const juce::String&, const juce::String&) override { return false; }
        bool askYesNo(Icon, const juce::String&, const juce::String&) override { return false; }
        std::optional<juce::File> chooseFileToOpen(const juce::String&, const juce::File&, const juce::String&) override
        {
            return {};
        }
        std::optional<juce::File> chooseFileToSave(const juce::String&, const juce::File&, const juce::String&) override
        {
            return {};
        }
        juce::StringArray titles;
        bool onMessageThread = false;
    };
    const auto recording = std::make_shared<ThreadRecordingBoxes>();
    halvo::setMessageBoxService(recording);
    // Makes the test's own thread the message thread, so the worker below is certain to be a
    // different one.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    plugAndPlay.specs = {spec("VESKO|AVR-1|", {48000}, "Busy")};
    plugAndPlay.specs[0].startResult = tunvik_io::Result_kFailed;
    AudioManager manager;
    scan(manager);
    manager.setCurrentDevice(0);
    std::atomic<bool> done {false};
    std::thread worker([&] {
        EXPECT_FALSE(manager.setSampleRate(48000));
        done = true;
    });
    // The message thread has to keep dispatching while the worker runs, or a box handed over to it
    // would not be shown. The loop is bounded at 1000 rounds of 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && !done.load(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    worker.join();
    EXPECT_EQ(recording->titles, juce::StringArray("Device Error"));
    EXPECT_TRUE(recording->onMessageThread);
    // Removes the message manager created for this test, so later tests do not find one tied to
    // this thread.
    juce::MessageManager::deleteInstance();
}

TEST_F(AudioManagerTest, RescanReportsProgressPerPluginAndReplacesTheListWhole)
{
    setSetting("Soundcards", true);
    setSetting("ExcludedHostAPIs", "JACK"); // three plug-ins: ALSA, plug-and-play, network
    struct Progress : IRescanProgress {
        explicit Progress(AudioManager& m) : manager(m) { }
        void setProgress(float fraction) override
        {
            fractions.push_back(fraction);
            EXPECT_TRUE(manager.isRescanning());
        }
        AudioManager& manager;
        std::vector<float> fractions;
    };
    AudioManager manager;
    manager.setProcessorPluginCreators(plugAndPlay.creator(), network.creator());
    Progress progress(manager);
    manager.rescanDevices(&progress, true);
    EXPECT_FALSE(manager.isRescanning());
    // Each plug-in reports twice, at its beginning and at its end. With three plug-ins the steps
    // are 0 to 1/3, 1/3 to 2/3 and 2/3 to 1, which is why the inner values appear in pairs.
    const std::vector<float> expected {0.0f, 1.0f / 3, 1.0f / 3, 2.0f / 3, 2.0f / 3, 1.0f};
    ASSERT_EQ(progress.fractions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(progress.fractions[i], expected[i]) << i;

    // A reader on another thread sees the old list, the empty one the rescan holds while the
    // plug-ins are reloaded, or the new one, never a list in between. The count and the entry
    // are two reads: when the empty list comes between them, the entry is an empty one.
    std::atomic<bool> done {false};
    std::atomic<int> reads {0};
    std::thread reader([&] {
        while (!done.load()) {
            const int n = manager.getNumDevices();
            // The clamp matters for the empty list: n - 1 would be -1 and turn into a huge
            // unsigned index.
            const auto last = manager.getDevice(static_cast<std::uint32_t>(std::max(n - 1, 0)));
            // "Quastor:Pre" is the last entry of the old list and "VESKO:AVR-9" of the new one.
            // Any other key at the end would mean that a half-built list was visible.
            EXPECT_TRUE(n == 0 || last.isEmpty() || last.getKey() == "Quastor:Pre" || last.getKey().startsWith("VESKO"))
                << n << " " << last.getKey();
            ++reads;
        }
    });
    // The reader touches nothing but the manager, so the specs can be changed here while it runs.
    network.specs.push_back(spec("VESKO|AVR-9|"));
    // Gives channel 0 a real output first; otherwise the -1 at the end would not prove that the
    // rescan cleared it.
    halvo::HalvoFileManager::getInstance()->getDocument()->setChannelInfo(0, 5, {});
    manager.rescanDevices(nullptr, false);
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(keys(manager).back(), "VESKO:AVR-9");
    EXPECT_EQ(halvo::HalvoFileManager::getInstance()->getDocument()->getChannelOutput(0), -1); // map cleared
}

TEST_F(AudioManagerTest, LookupsByKeyPointerAndIndex)
{
    // The first two differ only in the third part, which is not in the key. A key lookup therefore
    // finds both, and telling them apart takes the index or the device itself.
    plugAndPlay.specs = {spec("VESKO|AVR-1|Den"), spec("VESKO|AVR-1|Attic"), spec("VESKO|AVR:X|")};
    AudioManager manager;
    scan(manager);
    EXPECT_EQ(manager.findDevicesByKey("VESKO:AVR-1").size(), 2u);
    EXPECT_TRUE(manager.findDevicesByKey("VESKO:AVR:X").empty()); // three parts
    EXPECT_TRUE(manager.findDevicesByKey("VESKO").empty());
    const auto attic = manager.getDevice(1);
    EXPECT_EQ(attic.getDisplayName(), "AVR-1 'Attic'");
    EXPECT_EQ(manager.getDevice(2).getDisplayName(), "AVR:X");
    EXPECT_EQ(manager.indexOfDevice(attic), 1);
    EXPECT_EQ(manager.indexOfDevice(AudioDeviceInfo()), -1);
    EXPECT_TRUE(manager.getDevice(99).isEmpty());
    // The network plug-in follows the three plug-and-play devices, which puts its device at index
    // 3.
    EXPECT_EQ(manager.getDeviceKey(3), "Quastor:Pre");
    EXPECT_EQ(manager.getDeviceKeyOf(attic.getDevice()), "VESKO:AVR-1");
    int changes = 0;
    manager.deviceChanged.connect([&] { ++changes; });
    EXPECT_TRUE(manager.selectDevice(attic));
    EXPECT_EQ(manager.getCurrentDeviceIndex(), 1);
    EXPECT_FALSE(manager.selectDevice(AudioDeviceInfo()));
    // Still 1: selecting an entry that is not in the list fails without a signal and keeps the
    // current device.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(manager.getCurrentDeviceSampleRates(), std::vector<std::int32_t> {48000});
    EXPECT_EQ(manager.getNumOutputChannels(), 8u);
    EXPECT_EQ(attic.getPluginVersion(), "1.2.3");
    char serial[16];
    EXPECT_EQ(attic.getSerialNumber(serial, sizeof(serial)), tunvik_io::Result_kOk);
    EXPECT_STREQ(serial, "SN-0001");
}

TEST_F(AudioManagerTest, FilterDownloadUsesDevice2OnlyForCurrentInterfaces)
{
    plugAndPlay.specs = {spec("VESKO|AVR-1|")};
    network.interfaceVersion = 4; // devices of an older interface are used as Device only
    network.specs = {spec("Quastor|Pre|")};
    AudioManager manager;
    scan(manager);
    const char text[] = "<Halvo/>";
    // The size leaves out the terminating zero: the array has 9 bytes, the text 8.
    EXPECT_EQ(manager.getDevice(0).loadFilter(1, text, sizeof(text) - 1, nullptr), tunvik_io::Result_kOk);
    EXPECT_EQ(plugAndPlay.latest->devices[0]->log.progressLoads, 1);
    EXPECT_EQ(manager.getDevice(1).getDevice2(), nullptr);
    EXPECT_EQ(manager.getDevice(1).loadFilter(1, text, sizeof(text) - 1, nullptr), tunvik_io::Result_kOk);
    EXPECT_EQ(network.latest->devices[0]->log.plainLoads, 1);
    EXPECT_EQ(network.latest->devices[0]->log.progressLoads, 0);
}

TEST(AudioManagerFunctions, StandardSampleRatesAndNearestValues)
{
    FeatureHolder::resetToDefaults();
    EXPECT_EQ(getStandardSampleRates(), (std::vector<std::uint32_t> {44100, 48000, 96000}));
    // With 192000 under this key the list gains 176400 as well as 192000, not just the value
    // given.
    setFeature("296ccb508a080577", 192000);
    EXPECT_EQ(getStandardSampleRates(), (std::vector<std::uint32_t> {44100, 48000, 96000, 176400, 192000}));
    FeatureHolder::resetToDefaults();

    const std::vector<std::int32_t> sizes {256, 512, 1024};
    struct Case {
        std::int32_t wanted, nearest;
    };
    // The cases sit around the midpoints. 384 is 128 away from both 256 and 512, and the tie goes
    // to the smaller value; 385 is nearer to 512. Between 512 and 1024 the midpoint is 768, so 767
    // goes down and 769 goes up. Values beyond either end get the end itself.
    for (const Case c : {Case {100, 256}, Case {256, 256}, Case {384, 256}, Case {385, 512}, Case {767, 512},
             Case {769, 1024}, Case {5000, 1024}})
        EXPECT_EQ(findNearestValue(sizes, c.wanted), c.nearest) << c.wanted;
}

// The plug-in settings file is outside input like the user settings: bytes that are not
// UTF-8 read as an empty file, and a value stored afterwards is written as valid XML.
TEST_F(AudioManagerTest, SharedSettingsWithHostileBytesStartEmpty)
{
    // This is the real location in the user's settings directory, so the previous content is kept
    // in memory and put back at the end, or the file deleted if there was none.
    const juce::File file = SettingsManager::Props::getUserSettingsFile().getSiblingFile("halvoio.settings");
    juce::MemoryBlock old;
    const bool hadFile = file.existsAsFile() && file.loadFileAsData(old);
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    // \xC3 opens a two-byte UTF-8 sequence, but a quotation mark follows it, and \xFF cannot occur
    // in UTF-8 at all.
    const char hostile[] = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"k\" val=\"\xC3\"/></PROPERTIES>\xFF";
    ASSERT_TRUE(file.replaceWithData(hostile, sizeof hostile - 1));
    {
        AudioManager manager;
        auto shared = manager.getSharedSettings();
        ASSERT_NE(shared, nullptr);
        EXPECT_FALSE(shared->containsKey("k"));
        shared->setValue("k", "v");
    }
    // Read through a separate object after the manager and the shared settings have gone out of
    // scope, so the value must come from the file and not from memory.
    SettingsManager::SettingsFile reread(file, true);
    EXPECT_EQ(reread.getValue("k"), "v");
    if (hadFile)
        file.replaceWithData(old.getData(), old.getSize());
    else
        file.deleteFile();
}

TEST_F(AudioManagerTest, FilterSlotsOfTheCurrentDeviceReachTheDspSide)
{
    plugAndPlay.specs = {spec("VESKO|AVR-1|"), spec("VESKO|AVR-2|")};
    plugAndPlay.specs[0].capabilities |= tunvik_io::Capability_kFilterSlots;
    ASSERT_FALSE(halvo::deviceCapabilities()->currentDeviceHasFilterSlots()); // the stand-in: no device

    // The process-wide manager installs itself; the answer follows its current device.
    auto* manager = AudioManager::getInstance();
    scan(*manager);
    const auto dsp = halvo::deviceCapabilities();
    struct Case {
        std::int32_t index;
        bool slots;
    };
    // Index -1 means no current device. Going back to 0 after 1 shows that the answer is worked
    // out from the present device and not remembered from the first time.
    for (const Case c : {Case {-1, false}, Case {0, true}, Case {1, false}, Case {0, true}}) {
        manager->setCurrentDevice(c.index);
        EXPECT_EQ(manager->currentDeviceHasFilterSlots(), c.slots) << c.index;
        EXPECT_EQ(dsp->currentDeviceHasFilterSlots(), c.slots) << c.index;
    }

    // Deleting the manager restores the stand-in, but not over an answerer installed after it.
    AudioManager::getInstance(true);
    // The test still holds dsp, so its address cannot have been reused and the comparison really
    // tells two objects apart.
    EXPECT_NE(halvo::deviceCapabilities(), dsp);
    EXPECT_FALSE(halvo::deviceCapabilities()->currentDeviceHasFilterSlots());
    struct AlwaysSlots : halvo::IDeviceCapabilities {
        bool currentDeviceHasFilterSlots() override { return true; }
    };
    // The order matters: the manager installs itself first and the fake goes on top, so the
    // deletion that follows meets an answerer that is not its own and must leave it alone.
    AudioManager::getInstance();
    const auto fake = std::make_shared<AlwaysSlots>();
    halvo::setDeviceCapabilities(fake);
    AudioManager::getInstance(true);
    EXPECT_EQ(halvo::deviceCapabilities(), fake);
    halvo::setDeviceCapabilities(nullptr);
}
