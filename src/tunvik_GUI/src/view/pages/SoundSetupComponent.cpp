/*
 * Ties the output device, the system configuration and the channel count on screen to the audio
 * manager and the project. A scan job reports back by message; its handler refills the device
 * list, picks a device and unlocks the page. A change then runs down from device to configuration
 * to channel count, and each stage may ask before measurements are discarded. deviceIndex,
 * configurationId and channelCount hold the last accepted choices: they tell a real change from a
 * repeated callback and give a refused one something to return to.
 */
#include "view/pages/SoundSetupComponent.h"

#include "view/components/MessageBoxes.h"
#include "view/pages/ChannelLayoutRules.h"
#include "view/pages/WizardPages.h"
#include "view/windows/WorkflowManager.h"

#include "audio/AudioDeviceTopology.h"
#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"
#include "utils/Log.h"
#include "utils/Settings.h"

#include <algorithm>

using halvo::audio::AudioDeviceInfo;
using halvo::audio::AudioManager;
using halvo::audio::CaptureManager;

namespace {

constexpr const char* deviceLayoutFeature = halvo::features::deviceLayout;
constexpr const char* filterRateSelectionFeature = halvo::features::filterRateSelection;
constexpr const char* deviceSettingsButtonFeature = halvo::features::deviceSettingsButton;
constexpr const char* customConfigurationDefaultFeature = halvo::features::customConfigurationDefault;
constexpr const char* lastOutputKey = "LastSelectedOutput";
constexpr const char* deviceChangedTitle = "Device changed";
// Longest wait of the destructor for a running scan, 20 seconds.
constexpr int scanWaitMs = 20000;

bool feature(const char* key, bool fallback)
{
    return static_cast<bool>(FeatureHolder::getFeature(key, fallback));
}

halvo::HalvoDocument::Ptr project()
{
    return halvo::HalvoFileManager::getInstance()->getDocument();
}

bool ask(const juce::String& title, const juce::String& text)
{
    return showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, text);
}

// Drops zero and negative rates, because the cast would turn -1 into 4294967295.
std::vector<std::uint32_t> toUnsigned(const std::vector<std::int32_t>& rates)
{
    std::vector<std::uint32_t> result;
    for (const auto rate : rates)
        if (rate > 0)
            result.push_back(static_cast<std::uint32_t>(rate));
    return result;
}

} // namespace

// Keeps the addresses of both arguments, so they must outlive this object. The flag true also
// reports mouse events of nested components, such as the text label inside the combo box, which
// covers most of its area.
DeviceUpdator::DeviceUpdator(juce::ComboBox& list, CompositeBoxLookAndFeel& look_) : deviceList(&list), look(&look_)
{
    deviceList->addMouseListener(this, true);
}

DeviceUpdator::~DeviceUpdator()
{
    deviceList->removeMouseListener(this);
}

// Rebuilds the list from the audio manager. Item ids are the device index plus one, because a
// combo box uses id 0 for "nothing selected"; code that goes from an id back to a device subtracts
// one.
void DeviceUpdator::updateDeviceList()
{
    auto* audio = AudioManager::getInstance();
    const int remembered = deviceList->getSelectedId();
    deviceList->clear(juce::dontSendNotification);
    // The groups are keyed by item id, and the ids are dealt out anew below, so old entries must
    // go together with the old items.
    look->itemGroups.clear();
    juce::String heading;
    const int count = audio->getNumDevices();
    for (int i = 1; i <= count; ++i) {
        const auto entry = audio->getDevice(static_cast<std::uint32_t>(i - 1));
        // A heading is added when the manufacturer differs from the previous device's.
        // Manufacturers A, A, B give a heading before id 1 and before id 3; a device of A after
        // that would start a second A group.
        if (entry.getManufacturer() != heading) {
            heading = entry.getManufacturer();
            deviceList->addSectionHeading(heading);
        }
        juce::String text = entry.getDisplayName();
        const bool connected = entry.wasConnectedWhenListed();
        if (!connected)
            text << " " << TRANS("SS_NotConnected");
        deviceList->addItem(text, i);
        deviceList->setItemEnabled(i, connected);
        look->itemGroups[i] = heading;
    }
    // Restores the position, not the device: after a rescan the same id may belong to another one.
    // The scan handler therefore clears the selection and chooses by device key.
    if (remembered != 0)
        deviceList->setSelectedId(remembered, juce::dontSendNotification);
}

// The number is both the channel count and the item id. Custom has count 0, which cannot be an
// item id, so refreshSelections puts customConfigurationId in its place.
const std::vector<std::pair<juce::String, int>>& SoundSetupComponent::systemConfigurations()
{
    static const std::vector<std::pair<juce::String, int>> list {{"Mono System", 1}, {"Stereo Speaker System", 2},
        {"5.1 Speaker System", 6}, {"7.1 Speaker System", 8}, {"Custom System", 0}};
    return list;
}

SoundSetupComponent::SoundSetupComponent(int)
{
    for (std::size_t i = 0; i < detailLabels.size(); ++i) {
        detailLabels[i] = std::make_unique<juce::Label>();
        detailLabels[i]->setFont(juce::Font(15.0f, i == 0 ? juce::Font::bold : juce::Font::plain));
        detailLabels[i]->setColour(juce::Label::textColourId, juce::Colour::fromRGB(50, 58, 63)); // on the white page
        addAndMakeVisible(*detailLabels[i]);
    }
    for (auto* list : {&deviceList, &configurationList, &channelCountList}) {
        list->setEditableText(false);
        list->setTextWhenNoChoicesAvailable("(no choices)");
    }
    deviceList.setJustificationType(juce::Justification::centredLeft);
    configurationList.setJustificationType(juce::Justification::centredLeft);
    channelCountList.setJustificationType(juce::Justification::centred);
    channelCountList.setTextWhenNothingSelected({});
    addAndMakeVisible(deviceList);
    addAndMakeVisible(configurationList);
    addChildComponent(channelCountList);

    channelCountLabel.setText("Number of channels", juce::dontSendNotification);
    channelCountLabel.setFont(juce::Font(15.0f, juce::Font::plain));
    channelCountLabel.setJustificationType(juce::Justification::topLeft);
    channelCountLabel.setEditable(false);
    channelCountLabel.setColour(juce::Label::textColourId, juce::Colour::fromRGB(50, 58, 63));
    channelCountLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    addChildComponent(channelCountLabel);

    addAndMakeVisible(rescanButton);
    addChildComponent(settingsButton);

    deviceList.setTextWhenNothingSelected("Initialising...");
    configurationList.setTextWhenNothingSelected("Initialising...");
    deviceList.setLookAndFeel(&deviceListLookAndFeel);

    if (feature(deviceLayoutFeature, true)) {
        title = "System configuration";
        configurationList.setEnabled(false);
    }

    auto* audio = AudioManager::getInstance();
    // The address controls exist only under these conditions. Elsewhere both pointers stay null,
    // which is why later code tests them before use.
    if (AudioManager::networkPlugin && manualAddressPort > 0 && audio->getSharedSettings() != nullptr) {
        auto shared = audio->getSharedSettings();
        manualAddressToggle = std::make_unique<juce::ToggleButton>("Enable manual IP address");
        addressEditor = std::make_unique<IPSettingComponent>();
        addAndMakeVisible(*manualAddressToggle);
        addAndMakeVisible(*addressEditor);
        addCallback(manualAddressToggle.get(), [this] { manualAddressToggled(); });
        if (manualAddressProtocolVersion != 2)
            shared->setValue("HalvoIOVersion", manualAddressProtocolVersion);
        // Set silently, so showing the stored state does not run manualAddressToggled and write it
        // back.
        manualAddressToggle->setToggleState(
            shared->getBoolValue("EnableIPOverride", false), juce::dontSendNotification);
        addressEditor->setEnabled(manualAddressToggle->getToggleState());
        addressEditor->setAddress(shared->getValue("Device", "TCP:127.0.0.1:" + juce::String(manualAddressPort)));
    }

    // Triggers the first resized(), so it comes after the optional address controls have been
    // created; the sample-rate block does not exist yet.
    setSize(600, 400);

    deviceConnection = audio->deviceChanged.connect([this] { onDeviceChanged(); });
    utility::ComboBoxListenerHandler::addCallback(&deviceList, [this] { deviceSelectionChanged(); });
    utility::ComboBoxListenerHandler::addCallback(&configurationList, [this] { configurationChanged(); });
    utility::ComboBoxListenerHandler::addCallback(&channelCountList, [this] { channelCountChanged(); });
    addCallback(&rescanButton, [this] { rescanDevices(); });
    addCallback(&settingsButton, [this] { showDeviceSettings(); });
    projectConnection = DataProxy::getInstance()->projectReloaded.connect([this] { onProjectLoaded(); });

    deviceUpdator = std::make_unique<DeviceUpdator>(deviceList, deviceListLookAndFeel);

    // The page stays locked until the handler of DevicesRescannedMessage enables it, since the
    // lists are empty and a choice would have no device behind it.
    setEnabled(false);
    HALVO_LOG(halvo::log::Trace, "Initial device scan started");
    startScan(true);
}

// The signals are cut first so that no callback reaches a half-destroyed page. The scan job holds
// a pointer to this page, so it is removed, or waited for, before the members go.
SoundSetupComponent::~SoundSetupComponent()
{
    deviceConnection.disconnect();
    projectConnection.disconnect();
    // Does not create the job manager just to shut down. The raw job pointer may be stale once a
    // scan has finished, so it is looked up in the pool by address before it is used.
    auto* pool = DspJobManager::getInstanceWithoutCreating();
    if (pool != nullptr && scanJob != nullptr && pool->contains(scanJob))
        pool->removeJob(scanJob, false, scanWaitMs);
    sampleRates.reset();
    // The updator unregisters itself from the device list and so goes while the list is alive. The
    // list must also let go of its look and feel before that member is destroyed.
    deviceUpdator.reset();
    deviceList.setLookAndFeel(nullptr);
}

void SoundSetupComponent::startScan(bool initialScan)
{
    // The job gets this page as its receiver; the pointer is kept for the destructor's lookup.
    scanJob = new halvo::audio::RescanAudioDevicesJob(this, initialScan, 0);
    DspJobManager::getInstance()->addJob(scanJob);
}

// Second half of a scan. The device is chosen in the order: the one in use before the scan, the
// one remembered in the settings, the first one listed. If several devices share the key, the
// first match is taken.
void SoundSetupComponent::handle(const halvo::audio::DevicesRescannedMessage& message)
{
    auto* audio = AudioManager::getInstance();
    deviceUpdator->updateDeviceList();
    // The notification is delivered later from the message loop and several of them merge into
    // one. deviceSelectionChanged thus sees the selection that refreshSelections makes below, not
    // this 0.
    deviceList.setSelectedId(0, juce::sendNotificationAsync);

    std::vector<AudioDeviceInfo> chosen;
    if (message.previousDevice.isNotEmpty() && message.previousDevice != ":")
        chosen = audio->findDevicesByKey(message.previousDevice);
    if (chosen.empty()) {
        const juce::String last = SettingsManager::Props::getInstance()->getUserSettings()->getValue(lastOutputKey, {});
        if (last.isNotEmpty())
            chosen = audio->findDevicesByKey(last);
    }
    if (chosen.empty() && audio->getNumDevices() > 0)
        chosen.push_back(audio->getDevice(0));
    if (!chosen.empty())
        audio->selectDevice(chosen.front());

    // An index of -1 means there was no input to restore.
    if (message.previousInput != -1)
        CaptureManager::getInstance()->setInputDeviceIndex(message.previousInput);
    // This order matters: refreshSelections copies the shown configuration into configurationId,
    // so the direct call after it finds no change, asks nothing and clears no channel info. It
    // just updates which devices can be picked and passes the channel count on.
    refreshSelections(message.firstScan);
    configurationChanged();
    setEnabled(true);
    deviceList.setTextWhenNothingSelected("<None selected>");
    configurationList.setTextWhenNothingSelected("<None selected>");
    if (feature(deviceLayoutFeature, true))
        configurationList.setEnabled(false);
}

// Brings the lists in line with the current device and the project. It reads the project but does
// not write to it; the asynchronous selections made here do that later through their callbacks.
void SoundSetupComponent::refreshSelections(bool keepFirstDevice)
{
    auto* audio = AudioManager::getInstance();
    auto document = project();
    maxOutputChannels = 0;
    for (int i = 0; i < audio->getNumDevices(); ++i)
        maxOutputChannels = std::max(maxOutputChannels,
            static_cast<int>(audio->getDevice(static_cast<std::uint32_t>(i)).getNumOutputChannels()));

    if (!feature(deviceLayoutFeature, true)) {
        configurationId = configurationList.getSelectedId();
        configurationList.clear(juce::sendNotificationAsync);
        for (const auto& [name, count] : systemConfigurations()) {
            const int id = count > 0 ? count : customConfigurationId;
            configurationList.addItem(name, id);
            // Layouts that no listed device can play are greyed. If the largest device has 2
            // outputs, the 5.1 and 7.1 entries with 6 and 8 are disabled, while Custom with count
            // 0 never is.
            if (count > maxOutputChannels)
                configurationList.setItemEnabled(id, false);
        }
        if (configurationId != 0)
            configurationList.setSelectedId(configurationId, juce::dontSendNotification);
    }

    // Makes the next deviceSelectionChanged with a device treat it as a change, so the project is
    // checked against it again and the sample-rate block is rebuilt.
    deviceIndex = -1;
    const auto current = audio->getCurrentDevice();
    if (current.isEmpty()) {
        if (keepFirstDevice)
            deviceList.setSelectedId(deviceList.isItemEnabled(1) ? 1 : 0, juce::dontSendNotification);
        else
            deviceList.setSelectedId(0, juce::sendNotificationAsync);
    } else if (current.wasConnectedWhenListed()) {
        // Headings do not count as items in a combo box, so the item index equals the device
        // index. A current device that is listed but not connected falls through both branches and
        // leaves the selection as it is.
        deviceList.setSelectedItemIndex(audio->indexOfDevice(current), juce::sendNotificationAsync);
    }

    const auto n = static_cast<int>(document->getNumChannels());
    // A project without channels is shown as stereo, item id 2, without writing this to the
    // project.
    if (n == 0) {
        configurationList.setSelectedId(2, juce::dontSendNotification);
    } else {
        if (document->isCustomSystem()) {
            configurationList.setSelectedId(customConfigurationId, juce::dontSendNotification);
            if (!feature(deviceLayoutFeature, true)) {
                channelCountLabel.setVisible(true);
                channelCountList.setVisible(true);
            }
        } else {
            configurationList.setSelectedId(n, juce::dontSendNotification);
            channelCountLabel.setVisible(false);
            channelCountList.setVisible(false);
        }
        channelCountList.setSelectedId(n, juce::dontSendNotification);
    }
    // Read back from the lists so that callbacks still pending compare equal with what is shown
    // and do not ask the user to confirm a change nobody made.
    channelCount = channelCountList.getSelectedId();
    configurationId = configurationList.getSelectedId();
}

// Silent, because a notification would start the same questions again. A deviceIndex of -1 clears
// the selection.
void SoundSetupComponent::revertDevice()
{
    deviceList.setSelectedItemIndex(deviceIndex, juce::dontSendNotification);
}

// Runs in two stages. First the questions: until they are answered neither the audio manager nor
// deviceIndex has changed, so a refusal only has to put the list back. Then the device is made
// current, its name goes into the project, and the configuration and channel lists are set up,
// whose own callbacks finish the job.
void SoundSetupComponent::deviceSelectionChanged()
{
    auto* audio = AudioManager::getInstance();
    auto document = project();
    const int idx = deviceList.getSelectedItemIndex();
    const bool changed = idx != deviceIndex;
    title = "Choose system configuration";

    if (idx < 0) {
        sampleRates.reset();
        // With nothing listed there is no first entry to fall back to.
        audio->setCurrentDevice(audio->getNumDevices() > 0 ? 0 : -1);
        for (auto& label : detailLabels)
            label->setText({}, juce::dontSendNotification);
        // Measurements keep the name of the device they were made with, even while no device is
        // selected.
        if (!document->hasMeasurements())
            document->setPlaybackDeviceName({});
        repaint();
        deviceIndex = idx;
        return;
    }

    auto entry = audio->getDevice(static_cast<std::uint32_t>(idx));
    if (document->hasMeasurements()) {
        if (changed) {
            const auto rate = document->getPlaybackSampleRate();
            HALVO_LOG(halvo::log::Info, "Device change: Doc samplerate playback " + juce::String(rate));
            // A rate of 0 means the project has no playback rate yet. A project at 96000 and a
            // device limited to 44100 and 48000 leads to the question, and agreeing clears the
            // project.
            if (rate != 0 && entry.lacksSampleRate(static_cast<std::int32_t>(rate))) {
                HALVO_LOG(halvo::log::Warning,
                    "Device " + entry.getModelName() + " does not support document playback samplerate");
                if (!ask(deviceChangedTitle,
                        "Current setup has settings or measurements that will be discarded if you change the output "
                        "device, continue?")) {
                    revertDevice();
                    return;
                }
                clearCurrentDocument();
            }
            const auto playbackName = document->getPlaybackDeviceName();
            // Asked only when the project's own playback device is no longer listed. With a
            // different number of outputs the measurements cannot be kept and the project is
            // cleared. With an equal number they stay, and just the stored device name is replaced
            // further down.
            if (playbackName.isNotEmpty() && audio->findDevicesByKey(playbackName).empty()) {
                if (document->getNumChannels() != entry.getNumOutputChannels()) {
                    if (!ask(deviceChangedTitle,
                            "Channels mismatch between current project and selected selected device, measurements "
                            "will be discarded. Continue ?")) {
                        revertDevice();
                        return;
                    }
                    clearCurrentDocument();
                } else if (!ask(deviceChangedTitle,
                               "Current project has a reference to a non-existant playback device that will be "
                               "discarded if you change the output device, continue?")) {
                    revertDevice();
                    return;
                }
            }
        }
    } else {
        // Nothing measured, so the assignment is dropped without asking. This also lets
        // applyChannelCount fill in defaults for the new device, as it does so only when no
        // channel info is present.
        document->clearChannelInfo();
    }

    deviceIndex = idx;
    if (changed)
        sampleRates.reset();
    // Must come before createSampleRates, which reads the rates of the current device, not of
    // entry.
    audio->setCurrentDevice(idx);
    HALVO_LOG(halvo::log::Info, "Current playback device selected '" + entry.getDisplayName() + "'");
    auto* workflow = WorkflowManager::getInstance();
    workflow->enableStepsUpToPage<InputsPage>();
    workflow->setPageStepVisible<ExportPage>(
        (static_cast<std::uint32_t>(entry.getCapabilities()) & tunvik_io::Capability_kFilterSlots) != 0);
    document->setPlaybackDeviceName(audio->getDeviceKey(static_cast<std::uint32_t>(idx)));

    if (feature(filterRateSelectionFeature, false) && sampleRates == nullptr)
        createSampleRates(false);

    const auto outputs = static_cast<int>(entry.getNumOutputChannels());
    // Item ids equal the channel counts, so getSelectedId() gives the count directly. A list that
    // already has the right length is left alone and keeps its selection.
    if (channelCountList.getNumItems() != outputs) {
        channelCountList.clear(juce::sendNotificationAsync);
        for (int c = 1; c <= outputs; ++c)
            channelCountList.addItem(juce::String(c), c);
    }

    if (feature(deviceLayoutFeature, true)) {
        applyDeviceConfiguration(entry);
    } else {
        configurationList.setEnabled(true);
        channelCountList.setVisible(true);
        if (feature(customConfigurationDefaultFeature, true)) {
            // A combo box notifies only when its selection changes. Going silently through 0 makes
            // sure that configurationChanged runs even if this entry was already selected; the
            // same step is used wherever a list is set again in this class.
            configurationList.setSelectedId(0, juce::dontSendNotification);
            configurationList.setSelectedId(customConfigurationId, juce::sendNotificationAsync);
            // The previous configuration is kept if the new device list still allows it; otherwise
            // the first entry is taken.
            channelCountList.setSelectedId(maxOutputChannels, juce::sendNotificationAsync);
        } else if (configurationId != 0 && configurationList.isItemEnabled(configurationId)) {
            const int id = configurationId;
            configurationList.setSelectedId(0, juce::dontSendNotification);
            configurationList.setSelectedId(id, juce::sendNotificationAsync);
        } else {
            configurationList.setSelectedItemIndex(0, juce::sendNotificationAsync);
        }
    }

    const bool builtIn = entry.isBuiltIn();
    detailLabels[0]->setText(builtIn ? juce::String() : "HalvoIO Details", juce::dontSendNotification);
    detailLabels[1]->setText(
        builtIn ? juce::String() : "Manufacturer: " + entry.getPluginManufacturer(), juce::dontSendNotification);
    detailLabels[2]->setText(
        builtIn ? juce::String() : "Version: " + entry.getPluginVersion(), juce::dontSendNotification);
    detailLabels[3]->setText(
        builtIn ? juce::String() : "Date: " + entry.getPluginBuildDate(), juce::dontSendNotification);
    repaint();
    deviceIndex = idx;
}

// Constructing the block already writes its ticks to the project, so the flag decides what happens
// to the stored rates: false drops those above 48 kHz other than the device's first rate, true
// keeps the project's choice.
void SoundSetupComponent::createSampleRates(bool keepDocumentRates)
{
    sampleRates
        = std::make_unique<SampleRatesComponent>(toUnsigned(AudioManager::getInstance()->getCurrentDeviceSampleRates()),
            project()->getFilterSampleRates(), keepDocumentRates);
    addAndMakeVisible(*sampleRates);
    // The page size has not changed, so the new block would not be placed without this call.
    resized();
}

// Takes channels, subwoofer flags and groups from the device's own description instead of from a
// choice by the user. The configuration list is reduced to one fixed entry that shows the
// resulting name.
void SoundSetupComponent::applyDeviceConfiguration(AudioDeviceInfo entry)
{
    auto document = project();
    title = "System configuration";
    const auto count = entry.getNumOutputChannels();
    // The device-described configuration is stored as a custom system, so the outputs are read
    // under that flag: the project check reads them the same way when the project is loaded
    // again, and a second scan gives the same configuration as the first.
    document->setCustomSystem(true);
    std::vector<halvo::audio::OutputChannelInfo> outputs;
    for (std::uint32_t j = 0; j < count; ++j) {
        auto info = entry.getOutputChannelInfo(true, j, static_cast<std::int32_t>(count));
        // A negative index means the device names no output, and the position is used: reported
        // indices 4 and -1 give outputs 4 and 1.
        document->setChannelInfo(j, info.index >= 0 ? static_cast<std::uint32_t>(info.index) : j, {});
        document->setSubwoofer(j, info.subwoofer);
        document->setNoEq(j, info.noDsp);
        outputs.push_back(std::move(info));
    }
    const auto layout = channellayout::layoutFromOutputs(outputs, entry.getSystemName());
    document->setChannelGroups(layout.groups);
    configurationList.clear(juce::dontSendNotification);
    configurationList.addItem(layout.configurationName, customConfigurationId);
    configurationList.setSelectedId(customConfigurationId, juce::dontSendNotification);
    configurationList.setEnabled(false);
    configurationId = 1;
    channelCountList.setVisible(false);
    // The list may not hold this count, as it is the largest of all devices. With 8 there and 2
    // outputs here, no item matches, getSelectedId() returns 0, and channelCountChanged falls back
    // to the current device's 2 outputs.
    channelCountList.setSelectedId(maxOutputChannels, juce::sendNotificationAsync);
}

// Checks a new configuration against the project, updates which devices fit it and hands the
// matching count to the channel list. The count reaches the project in channelCountChanged, not
// here.
void SoundSetupComponent::configurationChanged()
{
    auto* audio = AudioManager::getInstance();
    auto document = project();
    const int id = configurationList.getSelectedId();
    const bool custom = id == customConfigurationId;
    if (id != configurationId) {
        // Asks only when the change crosses between custom and fixed. Going from stereo to 5.1
        // with measurements passes here, and the question comes from channelCountChanged because 2
        // differs from 6.
        if (document->hasMeasurements() && document->isCustomSystem() != custom) {
            if (!confirmConfigurationChange()) {
                configurationList.setSelectedId(configurationId, juce::dontSendNotification);
                return;
            }
            clearCurrentDocument();
        }
        document->clearChannelInfo();
    }
    configurationId = id;
    for (int i = 0; i < deviceList.getNumItems(); ++i) {
        const int d = deviceList.getItemId(i);
        const auto entry = audio->getDevice(static_cast<std::uint32_t>(d - 1));
        // For a fixed layout the id is the number of outputs needed: with 5.1 selected, a
        // connected device with 2 outputs is greyed. Custom accepts any connected device.
        deviceList.setItemEnabled(
            d, entry.wasConnectedWhenListed() && (custom || static_cast<int>(entry.getNumOutputChannels()) >= id));
    }
    if (custom) {
        // Read before the list is reset to 0 below. The project's count wins, then this earlier
        // choice, then 1: with no channels in the project and 4 selected, the result is 4.
        const int p = channelCountList.getSelectedId();
        const auto c = static_cast<int>(document->getNumChannels());
        document->setCustomSystem(true);
        if (!feature(deviceLayoutFeature, true)) {
            channelCountLabel.setVisible(true);
            channelCountList.setVisible(true);
        }
        channelCountList.setSelectedId(0, juce::dontSendNotification);
        channelCountList.setSelectedId(c > 0 ? c : (p > 0 ? p : 1), juce::sendNotificationAsync);
    } else {
        document->setCustomSystem(false);
        channelCountLabel.setVisible(false);
        channelCountList.setVisible(false);
        channelCountList.setSelectedId(0, juce::dontSendNotification);
        channelCountList.setSelectedId(id, juce::sendNotificationAsync);
    }
}

// Settles the final channel count, asks if it would cost measurements, and applies it.
// channelCount changes only after the answer, so a refusal can restore the old value.
void SoundSetupComponent::channelCountChanged()
{
    auto document = project();
    int n = channelCountList.getSelectedId();
    // No usable entry is selected. A fixed configuration gives its id as the count; a custom one
    // takes the outputs of the current device, or 2 if there are none.
    if (n == 0) {
        n = configurationList.getSelectedId();
        if (n == customConfigurationId) {
            n = static_cast<int>(AudioManager::getInstance()->getNumOutputChannels());
            if (n == 0)
                n = 2;
        }
    }
    // A project loaded with 6 channels raises no question when the list is set to 6, even if
    // channelCount still holds 2, because nothing would be lost.
    if (n != channelCount && document->hasMeasurements() && static_cast<int>(document->getNumChannels()) != n) {
        if (!confirmConfigurationChange()) {
            channelCountList.setSelectedId(channelCount, juce::dontSendNotification);
            return;
        }
        clearCurrentDocument();
    }
    channelCount = n;
    applyChannelCount(n);
}

// Writes the count to the project and gives channels without an assignment a default one. It does
// not ask; channelCountChanged has done so.
void SoundSetupComponent::applyChannelCount(int n)
{
    auto* audio = AudioManager::getInstance();
    auto document = project();
    const auto current = audio->getCurrentDevice();
    const bool hasDevice = !current.isEmpty();
    // The device is too small for the count, so the first entry that configurationChanged left
    // enabled is selected, or none. The selection is handled later; the rest of this method still
    // works with the old device.
    if (hasDevice && static_cast<int>(current.getNumOutputChannels()) < n) {
        int choice = -1;
        for (int i = 0; i < deviceList.getNumItems() && choice < 0; ++i)
            if (deviceList.isItemEnabled(deviceList.getItemId(i)))
                choice = i;
        if (choice >= 0)
            deviceList.setSelectedItemIndex(choice, juce::sendNotificationAsync);
        else
            deviceList.setSelectedId(0, juce::sendNotificationAsync);
    }
    if (hasDevice)
        WorkflowManager::getInstance()->enableStepsUpToPage<InputsPage>();
    // No channels means a new or emptied project. The message is handled after this method has
    // returned, so it resets the modified flag once the defaults below are in place, and the
    // project does not count as edited.
    if (document->getNumChannels() == 0)
        utility::MessageListenerHandler<DocumentResetMessage>::postMessage(new DocumentResetMessage());
    document->setNumChannels(static_cast<std::uint32_t>(n));
    // Channel i goes to output i. An existing assignment, from the user or from the device
    // description, is left alone. Subwoofer flags are taken from the device just for fixed
    // layouts.
    if (hasDevice && !document->hasChannelInfo()) {
        for (int i = 0; i < n; ++i) {
            document->setChannelInfo(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i), {});
            if (!document->isCustomSystem())
                document->setSubwoofer(static_cast<std::uint32_t>(i),
                    current.getOutputChannelInfo(false, static_cast<std::uint32_t>(i), n).subwoofer);
        }
    }
}

void SoundSetupComponent::handle(const DocumentResetMessage&)
{
    project()->setModified(false);
}

// Callers ask the user first, as there is no way back. The project object is emptied, not
// exchanged, so document pointers the callers hold stay valid. The proxy's channel data and groups
// are cleared with it, so that they do not outlive the project they belong to.
void SoundSetupComponent::clearCurrentDocument()
{
    HALVO_LOG(halvo::log::Info, "Clearing current document!");
    project()->clearAll();
    auto* proxy = DataProxy::getInstance();
    proxy->clearChannelData();
    proxy->clearGroups();
    WorkflowManager::getInstance()->resetSteps();
    CaptureManager::getInstance()->openInputDevice(-1, 0.0, 0);
}

bool SoundSetupComponent::confirmConfigurationChange()
{
    return ask("System configuration changed",
        "Current setup has settings or measurements that will be discarded if you change the system configuration, "
        "continue?");
}

void SoundSetupComponent::onProjectLoaded()
{
    refreshSelections(false);
    const auto current = AudioManager::getInstance()->getCurrentDevice();
    if (!current.isEmpty() && current.wasConnectedWhenListed()) {
        auto* workflow = WorkflowManager::getInstance();
        workflow->enableStepsUpToPage<InputsPage>();
        auto entry = current;
        workflow->setPageStepVisible<ExportPage>(
            (static_cast<std::uint32_t>(entry.getCapabilities()) & tunvik_io::Capability_kFilterSlots) != 0);
    }
    sampleRates.reset();
    // True keeps the loaded rates exactly. With false, merely opening a project would change its
    // stored rates above 48 kHz.
    if (feature(filterRateSelectionFeature, false))
        createSampleRates(true);
}

// Runs on the audio manager's signal. Without a device it only hides the settings button and
// leaves the remembered output key untouched, so that a later scan can still find that device.
void SoundSetupComponent::onDeviceChanged()
{
    auto current = AudioManager::getInstance()->getCurrentDevice();
    if (current.isEmpty()) {
        utility::MessageListenerHandler<EnableSettingsPanelButtonMessage>::postMessage(
            new EnableSettingsPanelButtonMessage(false));
        return;
    }
    halvo::audio::AudioDeviceTopology topology(current);
    project()->queryTopologyInformation(topology);
    // Second choice of the scan handler when the device used before the scan is gone.
    SettingsManager::Props::getInstance()->getUserSettings()->setValue(lastOutputKey, current.getKey());
    const bool show = feature(deviceSettingsButtonFeature, false)
        && (static_cast<std::uint32_t>(current.getCapabilities()) & tunvik_io::Capability_kControlPanel) != 0;
    // Posted, not called, so the button and the layout change on the message thread in a later
    // turn.
    utility::MessageListenerHandler<EnableSettingsPanelButtonMessage>::postMessage(
        new EnableSettingsPanelButtonMessage(show));
}

void SoundSetupComponent::handle(const EnableSettingsPanelButtonMessage& message)
{
    settingsButton.setVisible(message.show);
    // The width of the device list depends on whether the button is visible.
    resized();
}

void SoundSetupComponent::rescanDevices()
{
    setEnabled(false);
    auto shared = AudioManager::getInstance()->getSharedSettings();
    // Stored before the scan starts, because the job may begin at once and would otherwise run
    // with the old address.
    if (manualAddressToggle != nullptr && manualAddressToggle->getToggleState() && shared != nullptr)
        shared->setValue("Device", "TCP:" + addressEditor->getAddress());
    HALVO_LOG(halvo::log::Trace, "Rescan initiated by user");
    startScan(false);
}

void SoundSetupComponent::handle(const RescanForcedMessage&)
{
    // Playback is stopped before the scan is queued, unlike in rescanDevices.
    AudioManager::getInstance()->stopAudioStream();
    CaptureManager::getInstance()->openInputDevice(-1, 0.0, 0);
    setEnabled(false);
    HALVO_LOG(halvo::log::Trace, "Forced rescan started");
    startScan(true);
}

void SoundSetupComponent::showDeviceSettings()
{
    AudioManager::getInstance()->getCurrentDevice().showControlPanel();
}

void SoundSetupComponent::manualAddressToggled()
{
    auto shared = AudioManager::getInstance()->getSharedSettings();
    if (shared == nullptr || manualAddressToggle == nullptr)
        return;
    // Stores only the switch; the address typed beside it is saved by rescanDevices.
    shared->setValue("EnableIPOverride", manualAddressToggle->getToggleState());
    addressEditor->setEnabled(manualAddressToggle->getToggleState());
}

// The captions are drawn at fixed places that must match resized(): the one at y 84 sits above the
// device list at 110, the one at 164 above the sample-rate block at 192. A change of title shows
// after the next repaint.
void SoundSetupComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour(juce::Colour::fromRGB(50, 58, 63));
    g.setFont(juce::Font(15.0f, juce::Font::plain));
    g.drawText("Test signal playback device", 4, 84, w, 24, juce::Justification::topLeft, false);
    g.drawText(title, 4, 4, w, 24, juce::Justification::topLeft, false);
    if (feature(filterRateSelectionFeature, false))
        g.drawText("Sample rates at which filters are created", 4, 164, w, 24, juce::Justification::topLeft, false);
}

void SoundSetupComponent::resized()
{
    // On a narrow page (1024 x 600 with the help shown) the device list and the texts below it
    // take the width there is, the settings button keeping its place right of the list.
    const int w = getWidth();
    // The 90 pixels are the gap of 20 plus the button's width of 70. At a page width of 640 the
    // list gets 550 and the button spans 570 to 640; from 690 on the list keeps its full 600.
    const int listWidth = std::min(600, settingsButton.isVisible() ? w - 90 : w);
    deviceList.setBounds(0, 110, listWidth, 24);
    configurationList.setBounds(0, 24, 200, 24);
    channelCountList.setBounds(248, 24, 150, 24);
    channelCountLabel.setBounds(247, 3, 150, 16);
    for (std::size_t i = 0; i < detailLabels.size(); ++i)
        detailLabels[i]->setBounds(0, 300 + 20 * static_cast<int>(i), std::min(600, w), 20);
    // Only moved, as the block sets its own size when it is built.
    if (sampleRates != nullptr)
        sampleRates->setTopLeftPosition(4, 192);
    rescanButton.setBounds(180, 80, 70, 24);
    settingsButton.setBounds(listWidth + 20, 109, 70, 26);
    if (manualAddressToggle != nullptr)
        manualAddressToggle->setBounds(4, 160, 200, 24);
    if (addressEditor != nullptr)
        addressEditor->setTopLeftPosition(4, 186);
}
