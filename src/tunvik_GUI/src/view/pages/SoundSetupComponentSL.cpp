/*
 * Drives a scan-and-report cycle for a page that offers no choice of devices. The constructor or
 * rescanClicked queues a scan job, its posted message arrives in handle, and handle restores a
 * selection before updateStatus reads the audio and capture managers, writes the result into the
 * project document and decides which workflow steps open. The rescan button doubles as the busy
 * flag: it is disabled before a scan is queued and enabled again in handle, so a second scan is
 * not started from this page while one is pending.
 */
#include "view/pages/SoundSetupComponentSL.h"

#include "view/components/TaskManager.h"
#include "view/pages/ChannelLayoutRules.h"
#include "view/pages/MicInputRules.h"
#include "view/pages/WizardPages.h"
#include "view/windows/WorkflowManager.h"

#include "audio/AudioDeviceTopology.h"
#include "audio/AudioManager.h"
#include "audio/capture/AudioSetup.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/ParsedCalibrationFile.h"

#include <algorithm>
#include <vector>

using halvo::audio::AudioManager;
using halvo::audio::CaptureManager;

namespace {

constexpr const char* defaultCalibrationFeature = "e894ac97a5062285";
// Upper limit, 20 seconds, on how long the destructor blocks the message thread for a running
// scan.
constexpr int scanWaitMs = 20000;

} // namespace

SoundSetupComponentSL::SoundSetupComponentSL(int)
{
    for (auto* label : {&deviceLabel, &configurationLabel, &microphoneLabel}) {
        label->setFont(juce::Font(20.0f, juce::Font::bold));
        label->setJustificationType(juce::Justification::centredLeft);
        label->setEditable(false, false, false);
        label->setColour(juce::Label::textColourId, juce::Colour::fromRGB(64, 64, 64));
        label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible(*label);
    }
    // Overrides the centring set in the loop, because this label is 50 pixels high and a one-line
    // name should stay level with its caption.
    microphoneLabel.setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(rescanButton);
    setAllLabels(TRANS("SC_Initializing"));
    addCallback(&rescanButton, [this] { rescanClicked(); });
    setSize(600, 400);
    rescanButton.setButtonEnabled(false);
    // The notice window can ask for a rescan at any moment. Testing the button drops such a
    // request while a scan is pending, which keeps scanJob pointing at the one outstanding job.
    notices = std::make_unique<DeviceNotices::Attachment>([this] {
        if (rescanButton.isEnabled())
            rescanClicked();
    });
    startScan(true);
}

SoundSetupComponentSL::~SoundSetupComponentSL()
{
    // The callback held here captures this, so it goes first, before the wait below and before the
    // members it uses are destroyed.
    notices.reset();
    // The scan works on the audio and capture managers: it must not outlive the page, which
    // goes before those managers when the window closes.
    auto* pool = DspJobManager::getInstanceWithoutCreating();
    // The pool deletes finished jobs, so scanJob may dangle; contains only compares the address.
    // Passing false lets a running scan finish without being asked to stop, while one still queued
    // is simply removed.
    if (pool != nullptr && scanJob != nullptr && pool->contains(scanJob))
        pool->removeJob(scanJob, false, scanWaitMs);
}

void SoundSetupComponentSL::startScan(bool initialScan)
{
    scanJob = new halvo::audio::RescanAudioDevicesJob(this, initialScan, 0);
    DspJobManager::getInstance()->addJob(scanJob);
}

void SoundSetupComponentSL::setAllLabels(const juce::String& text)
{
    for (auto* label : {&deviceLabel, &configurationLabel, &microphoneLabel})
        label->setText(text, juce::dontSendNotification);
}

void SoundSetupComponentSL::rescanClicked()
{
    rescanButton.setButtonEnabled(false);
    // Both selections are cleared before the job is queued, so the page holds no current device or
    // input while the lists are rebuilt. The later steps close for the same reason, until
    // updateStatus opens them again.
    CaptureManager::getInstance()->setInputDeviceIndex(-1);
    AudioManager::getInstance()->setCurrentDevice(-1);
    setAllLabels(TRANS("SC_Initializing"));
    WorkflowManager::getInstance()->resetSteps();
    // Notices from the previous scan can stay up for 25 seconds and would otherwise still be
    // showing while the new one runs.
    removeTimedMessage(TRANS("SCE03"));
    removeTimedMessage(TRANS("SCE02"));
    startScan(false);
}

void SoundSetupComponentSL::handle(const halvo::audio::DevicesRescannedMessage& message)
{
    rescanButton.setButtonEnabled(true);
    auto* audio = AudioManager::getInstance();
    // An empty key or a bare ":" counts as no previous device and skips the lookup. If several
    // entries match the key, the first is taken.
    const auto previous = message.previousDevice.isNotEmpty() && message.previousDevice != ":"
        ? audio->findDevicesByKey(message.previousDevice)
        : std::vector<halvo::audio::AudioDeviceInfo> {};
    if (!previous.empty()) {
        audio->selectDevice(previous.front());
    } else {
        // Without a match the first entry becomes current, and an empty entry there means that
        // nothing was found.
        audio->setCurrentDevice(0);
        if (audio->getDevice(0).isEmpty())
            showTimedMessage(TRANS("SCE02"), timedMessageMs);
        else
            removeTimedMessage(TRANS("SCE02"));
    }
    // This choice lasts only if the filtered input list is empty; otherwise updateStatus selects
    // the first input of that list.
    if (message.previousInput != -1)
        CaptureManager::getInstance()->setInputDeviceIndex(message.previousInput);
    updateStatus();
    setEnabled(true);
}

void SoundSetupComponentSL::updateStatus()
{
    auto* audio = AudioManager::getInstance();
    auto* capture = CaptureManager::getInstance();
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    // Any failure below clears this flag, but the microphone part still runs, so its status line
    // is filled even when the playback device is unusable.
    bool ready = true;

    const int n = audio->getNumDevices();
    if (n == 0) {
        deviceLabel.setText(TRANS("SC_NoDeviceConnected"), juce::dontSendNotification);
        configurationLabel.setText(TRANS("SC_NoDeviceConnected"), juce::dontSendNotification);
        ready = false;
    } else if (n > 1) {
        deviceLabel.setText(
            TRANS("SC_MultipleDevicesConnected").replace("{1}", juce::String(n)), juce::dontSendNotification);
        configurationLabel.setText({}, juce::dontSendNotification);
        ready = false;
    } else {
        auto entry = audio->getDevice(0);
        // The connection state is consulted only for entries with a non-null getDevice2(); others
        // go straight to the attempt to select them.
        if (entry.getDevice2() != nullptr && !entry.isConnected()) {
            deviceLabel.setText(TRANS("SC_NoDeviceConnected"), juce::dontSendNotification);
            configurationLabel.setText(TRANS("SC_NoDeviceConnected"), juce::dontSendNotification);
            // This condition also performs the selection. The sample rates read further down are
            // those of the current device, so they depend on it having succeeded.
            ready = false;
        } else if (!audio->selectDevice(entry)) {
            deviceLabel.setText(TRANS("SC_FailedToEnableDevice"), juce::dontSendNotification);
            configurationLabel.setText(TRANS("SC_FailedToEnableDevice"), juce::dontSendNotification);
            ready = false;
        } else {
            deviceLabel.setText(entry.getManufacturer() + " - " + entry.getDisplayName(), juce::dontSendNotification);
            const auto count = entry.getNumOutputChannels();
            // Read before setCustomSystem(true) below, so the channel query sees the document's
            // earlier state; a later pass over the same document sees the value set here.
            const bool custom = document->isCustomSystem();
            std::vector<halvo::audio::OutputChannelInfo> outputs;
            for (std::uint32_t j = 0; j < count; ++j) {
                // A negative index means that no output is named and the channel keeps its own
                // position: for j = 2, index 5 gives output 5, while -1 gives output 2. The info
                // is moved into the list last, after its fields have been used.
                auto info = entry.getOutputChannelInfo(custom, j, static_cast<std::int32_t>(count));
                // On the output the device names for it, as the full set-up page does.
                document->setChannelInfo(j, info.index >= 0 ? static_cast<std::uint32_t>(info.index) : j, {});
                document->setSubwoofer(j, info.subwoofer);
                document->setNoEq(j, info.noDsp);
                outputs.push_back(std::move(info));
            }
            const auto layout = channellayout::simplifiedLayoutFromOutputs(outputs);
            document->setChannelGroups(layout.groups);
            configurationLabel.setText(layout.configurationName, juce::dontSendNotification);

            std::vector<std::uint32_t> rates;
            // Non-positive rates are dropped before the cast, since -1 would turn into 4294967295
            // as an unsigned value.
            for (const auto rate : audio->getCurrentDeviceSampleRates())
                if (rate > 0)
                    rates.push_back(static_cast<std::uint32_t>(rate));
            document->setFilterSampleRates(rates);
            document->setNumChannels(count);
            document->setCustomSystem(true);
            halvo::audio::AudioDeviceTopology topology(entry);
            document->queryTopologyInformation(topology);
            document->setPlaybackDeviceName(entry.getKey());
        }
    }

    const auto inputs = capture->getFilteredInputDevices();
    bool microphone = false;
    if (inputs.empty()) {
        microphoneLabel.setText(TRANS("SC_NoDeviceConnected"), juce::dontSendNotification);
        showTimedMessage(TRANS("SCE03"), timedMessageMs);
        ready = false;
    } else {
        microphone = true;
        removeTimedMessage(TRANS("SCE03"));
        // Selecting the input comes first because the name and the index used below are both read
        // back from the capture manager.
        capture->setInputDeviceIndex(inputs.front());
        microphoneLabel.setText(capture->getCurrentInputDeviceName(false), juce::dontSendNotification);
        // Set before selectCaptureDevice, which is passed the record channel read back from the
        // document.
        document->setRecordChannel(1);
        halvo::audio::selectCaptureDevice(document.get(), capture->getInputDeviceIndex(), document->getRecordChannel());
        // The feature's text selects the calibration file within the MicCalFiles folder. If there
        // is no such file, the document's calibration stays as it was and nothing is logged; a
        // file that yields no points leaves it alone too, but with a warning.
        const auto file = micinputs::calibrationFileInFolder(getApplicationDirectory(ApplicationDirectory::MicCalFiles),
            FeatureHolder::getFeature(defaultCalibrationFeature).toString());
        if (file.existsAsFile()) {
            ParsedCalibrationFile calibration;
            if (calibration.loadFromFile(file) > 0)
                document->setMicCalibration(calibration.getPoints(), file);
            else
                HALVO_LOG(halvo::log::Warning,
                    "default microphone calibration '" << file.getFullPathName().toStdString()
                                                       << "' not loaded: " << calibration.getProblem().describe());
        }
    }

    auto* workflow = WorkflowManager::getInstance();
    if (ready && microphone) {
        workflow->enableStepsUpToPage<LevelsPage>();
    } else {
        // Steps opened by an earlier successful scan must close again, so everything is reset
        // before the steps up to this page are reopened.
        workflow->resetSteps();
        workflow->enableStepsUpToPage<SoundCardPage>();
    }
}

void SoundSetupComponentSL::paint(juce::Graphics& g)
{
    // The captions end at x = 184 and the status labels start at 216; their rows have to follow
    // the label positions in resized.
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(20.0f, juce::Font::plain));
    g.drawText("Playback Device", 4, 4, 180, 30, juce::Justification::centredRight, true);
    g.drawText("Speaker System", 4, 44, 180, 30, juce::Justification::centredRight, true);
    g.drawText("Microphone", 4, 84, 180, 30, juce::Justification::centredRight, true);
}

void SoundSetupComponentSL::resized()
{
    // The names take the page's width; a microphone's name (the card and its input) may need
    // two lines, which the space above the rescan button holds.
    const int w = std::max(100, getWidth() - 216);
    // At the initial width of 600 the labels get 600 - 216 = 384 pixels; at 300 the remaining 84
    // is raised to 100.
    deviceLabel.setBounds(216, 7, w, 24);
    configurationLabel.setBounds(216, 46, w, 24);
    microphoneLabel.setBounds(216, 87, w, 50);
    rescanButton.setBounds(216, 160, 120, 24);
}
