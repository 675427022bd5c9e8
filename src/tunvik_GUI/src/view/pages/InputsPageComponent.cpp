/*
 * Runs the page on which the user picks a recording device, a channel and a microphone
 * calibration, and passes the choices to the capture manager, the project and the user settings.
 * refreshDeviceList fills the device box; a change there reaches onDeviceChanged, which validates
 * the input, stores it and looks for a calibration. A background thread indexes the calibration
 * folder and posts the result; until it arrives, choiceWaiting and matchWaiting record which
 * decision is still open. Input changes signalled by the capture manager come back as messages and
 * pass through the same box.
 */
#include "view/pages/InputsPageComponent.h"

#include "view/components/MessageBoxes.h"
#include "view/components/TaskManager.h"
#include "view/pages/WizardPages.h"
#include "view/windows/WorkflowManager.h"

#include "audio/AudioManager.h"
#include "audio/capture/AudioSetup.h"
#include "audio/capture/CaptureManager.h"
#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/ResourceManager.h"
#include "utils/Settings.h"

#include <algorithm>
#include <utility>
#include <vector>

using halvo::audio::AudioManager;
using halvo::audio::CaptureManager;

namespace {

// The feature's text is handed to isInternalMicrophone together with the device name, to decide
// whether the warning is shown.
constexpr const char* internalMicFeature = "7e24783e5a65f158";
// The feature names a file in the calibration folder, used for the preferred input when neither
// the project nor the stored mapping gives an existing file.
constexpr const char* defaultCalibrationFeature = "e894ac97a5062285";
constexpr const char* lastInputKey = "LastSelectedInput";
// Size of the buffer for one channel name; the device call and the conversion to text must both be
// given this same size.
constexpr int channelNameBytes = 128;
constexpr int messageMs = 5000;

SettingsManager::SettingsFile& userSettings()
{
    return *SettingsManager::Props::getInstance()->getUserSettings();
}

// The document is fetched anew on each call, so the page keeps no member that could still refer to
// a project replaced by a reload.
halvo::HalvoDocument::Ptr project()
{
    return halvo::HalvoFileManager::getInstance()->getDocument();
}

juce::File calibrationFolder()
{
    return getApplicationDirectory(ApplicationDirectory::MicCalFiles);
}

/** The page's text colour, also for its labels (the look and feel's label text is light). */
juce::Colour textColour()
{
    return juce::Colour::fromRGB(50, 58, 63);
}

// Compares paths without regard to case, so "Cal/Mic.txt" and "cal/mic.TXT" count as one file and
// are not loaded a second time.
bool sameFile(const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase(b.getFullPathName());
}

/** Why a calibration file was not loaded, in the words of the box after Load. */
juce::String refusalForUser(const ParsedCalibrationFile::Problem& problem, const juce::File& file)
{
    using Kind = ParsedCalibrationFile::Problem::Kind;
    // The translated texts carry numbered placeholders: {1} is the file name, {2} the size limit
    // or the line number, {3} the refused text. Kinds without a case of their own get the general
    // sentence.
    switch (problem.kind) {
    case Kind::notRegular:
        return TRANS("IP_CalibrationNotRegular").replace("{1}", file.getFileName());
    case Kind::tooLarge:
        return TRANS("IP_CalibrationTooLarge")
            .replace("{1}", file.getFileName())
            .replace("{2}", juce::String(ParsedCalibrationFile::maxFileBytes));
    case Kind::value:
        return TRANS("IP_CalibrationValueRefused")
            .replace("{1}", file.getFileName())
            .replace("{2}", juce::String(problem.line))
            .replace("{3}", problem.value);
    default:
        return "The application failed to read the selected file.";
    }
}

// With levels true the workflow opens as far as the levels page; with false it stops at this page,
// which is used when an input fails validation.
void reachUpTo(bool levels)
{
    auto* workflow = WorkflowManager::getInstance();
    if (levels)
        workflow->enableStepsUpToPage<LevelsPage>();
    else
        workflow->enableStepsUpToPage<InputsPage>();
}

} // namespace

// Turns a device box id into a capture manager index. Ordinary inputs are listed with id = index +
// 1, because a JUCE combo box keeps id 0 for "nothing selected": id 3 gives index 2. The processor
// has its own id and index, and an id below 1 means no input, -1.
int InputsPageComponent::captureIndexOfId(int id)
{
    if (id < 1)
        return -1;
    return id == processorInputId ? processorInputIndex : id - 1;
}

InputsPageComponent::InputsPageComponent(int)
{
    deviceBox.setEditableText(false);
    deviceBox.setJustificationType(juce::Justification::centredLeft);
    deviceBox.setTextWhenNothingSelected({});
    deviceBox.setTextWhenNoChoicesAvailable("(no choices)");
    deviceBox.setLookAndFeel(&boxLook);
    addAndMakeVisible(deviceBox);

    const auto upload = ResourceManager::getImageNamed("assets/img/upload.png");
    loadButton.setImages(upload, upload, upload);
    addAndMakeVisible(loadButton);
    const auto clear = ResourceManager::getImageNamed("assets/img/clear.png");
    clearButton.setImages(clear, clear, clear);
    addAndMakeVisible(clearButton);

    fileLabel.setText(emptyFileText, juce::dontSendNotification);
    fileLabel.setFont(juce::Font(15.0f, juce::Font::plain));
    fileLabel.setJustificationType(juce::Justification::centredLeft);
    fileLabel.setEditable(false);
    fileLabel.setColour(juce::Label::textColourId, textColour());
    fileLabel.setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
    fileLabel.setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    fileLabel.addListener(this);
    addAndMakeVisible(fileLabel);

    channelBox.setEditableText(false);
    channelBox.setJustificationType(juce::Justification::centred);
    channelBox.setTextWhenNoChoicesAvailable("(no choices)");
    addAndMakeVisible(channelBox);

    warningLabel.setText("Make sure the microphone selection is correct. Using an internal laptop microphone is not "
                         "recommended.",
        juce::dontSendNotification);
    warningLabel.setFont(juce::Font(15.0f, juce::Font::plain));
    warningLabel.setColour(juce::Label::textColourId, textColour());
    // Added hidden, like the icon below; onDeviceChanged shows both together when an internal
    // microphone is selected.
    addChildComponent(warningLabel);
    warningIcon.setImage(ResourceManager::getImageNamed("assets/img/warning_icon.png"));
    addChildComponent(warningIcon);

    // Setting the size calls resized(), so it comes after the child components have been set up.
    setSize(600, 400);

    // A folder of many thousands of files takes seconds to index: the page opens at once and
    // the index follows from a thread of its own.
    indexer = std::jthread([folder = calibrationFolder(), target = utility::MessageListenerBase::getMessageTarget()](
                               std::stop_token stop) {
        // The thread works on its own copies of the folder and the message target and does not
        // touch the page. The index travels in the message, so calibrationIndex is written on the
        // receiving side only. A stopped build posts nothing, as its index may be incomplete.
        auto index = micinputs::buildCalibrationIndex(folder, stop);
        if (!stop.stop_requested())
            target.post(new CalibrationIndexMessage(std::move(index)));
    });

    utility::ComboBoxListenerHandler::addCallback(&deviceBox, [this] { onDeviceChanged(); });
    utility::ComboBoxListenerHandler::addCallback(&channelBox, [this] { onChannelChanged(); });
    addCallback(&loadButton, [this] { onLoadFileClicked(); });
    addCallback(&clearButton, [this] {
        matchWaiting = false; // the user's Clear stands when the index comes in
        clearCalibration();
    });

    projectConnection = DataProxy::getInstance()->projectReloaded.connect([this] { refreshDeviceList(true); });
    // The capture manager fires on the thread that opened the input: act on the message thread.
    inputConnection = CaptureManager::getInstance()->inputChanged.connect([this] {
        utility::MessageListenerHandler<CaptureDeviceChangedMessage>::postMessage(new CaptureDeviceChangedMessage());
    });

    // Runs last, because it relies on the callbacks above and may select an input at once.
    refreshDeviceList(true);
}

// The indexer is stopped and joined before the members go. The two connections and the label
// listener refer to this page, so they are released here as well.
InputsPageComponent::~InputsPageComponent()
{
    indexer.request_stop();
    if (indexer.joinable())
        indexer.join();
    inputConnection.disconnect();
    projectConnection.disconnect();
    fileLabel.removeListener(this);
    // boxLook is a member, and JUCE requires that no component still uses a look and feel when it
    // is destroyed.
    deviceBox.setLookAndFeel(nullptr);
}

void InputsPageComponent::showFileLabel(const juce::String& text)
{
    fileLabel.setText(text, juce::dontSendNotification);
}

// Rebuilds the device box from the capture manager's filtered inputs and the connected processor.
// With restore true it also brings back the last input from the settings and shows the project's
// calibration file; with false the present input and label are kept.
void InputsPageComponent::refreshDeviceList(bool restore)
{
    auto* capture = CaptureManager::getInstance();
    const int remembered = deviceBox.getSelectedId();
    // JUCE's combo box delivers this notification later, so the callback sees the selection made
    // by the rest of this method and not the empty list.
    deviceBox.clear(juce::sendNotification);
    boxLook.itemGroups.clear();
    listedHeadingKeys.clear();

    auto device = AudioManager::getInstance()->getCurrentDevice();
    // True while a connected processor that can capture audio still has no entry in the box. The
    // loop clears it when a listed input stands for that processor; otherwise the processor is
    // appended after the loop, so it appears once.
    bool processorPending = !device.isEmpty()
        && (static_cast<std::uint32_t>(device.getCapabilities()) & tunvik_io::Capability_kAudioCapture) != 0;

    juce::String previousHeading;
    for (const int k : capture->getFilteredInputDevices()) {
        juce::String name = capture->getInputDeviceName(k);
        if (capture->getInputDeviceTypeName(k) == processorDriverType) {
            if (processorPending && name == device.getModelName()) {
                deviceBox.addSectionHeading(device.getManufacturer());
                deviceBox.addItem(device.getModelName(), processorInputId);
                processorPending = false;
                continue;
            }
            // Another device with this driver type is listed like an ordinary input, with the type
            // added in parentheses so that it can serve as the heading.
            name << " (" << processorDriverType << ")";
        }
        const juce::String heading = micinputs::extractParenthesised(name);
        // The heading is cut from the end of the name together with its two parentheses. For "Mic
        // (USB Audio)" with the heading "USB Audio", 9 + 2 = 11 characters go and the trimmed item
        // reads "Mic".
        const juce::String itemText
            = heading.isNotEmpty() ? name.dropLastCharacters(heading.length() + 2).trim() : name;
        // A heading is written only when it differs from that of the entry before, so neighbouring
        // inputs of one device share it. The same heading appears again if other entries come
        // between.
        if (heading != previousHeading && heading.isNotEmpty())
            deviceBox.addSectionHeading(heading);
        previousHeading = heading;
        // Keeps the device index with its comparison key for selectDefaultInput. A processor entry
        // is skipped by the continue above and takes no part in that matching.
        listedHeadingKeys.emplace_back(k, micinputs::normalisedKey(heading));
        deviceBox.addItem(itemText, k + 1);
        boxLook.itemGroups[k + 1] = heading;
    }
    // Tells a processor appended here from one found in the list; only the appended one is
    // selected by a restore that finds no current input.
    const bool processorAdded = processorPending;
    if (processorPending) {
        deviceBox.addSectionHeading(device.getManufacturer());
        deviceBox.addItem(device.getDisplayName(), processorInputId);
    }
    deviceBox.addItem("<<None>>", noneId);
    // Puts the earlier choice back silently. If that id is no longer listed, JUCE reports 0,
    // nothing selected.
    deviceBox.setSelectedId(remembered, juce::dontSendNotification);

    if (restore) {
        const juce::String last = userSettings().getValue(lastInputKey, {});
        if (last.isNotEmpty())
            if (const int index = capture->indexOfInputDevice(last); index >= 0)
                capture->setInputDeviceIndex(index);
    }

    // Read after the restore step, so that it already reflects an input brought back from the
    // settings.
    const int current = capture->getInputDeviceIndex();
    if (current != -1)
        deviceBox.setSelectedId(
            current == processorInputIndex ? processorInputId : current + 1, juce::dontSendNotification);
    else if (restore && processorAdded)
        deviceBox.setSelectedId(processorInputId, juce::sendNotificationAsync);

    bool waitForIndex = false;
    if (deviceBox.getSelectedId() < 0) {
        if (capture->getFilteredInputDevices().size() == 1)
            deviceBox.setSelectedItemIndex(0, juce::sendNotificationAsync);
        else if (indexPending)
            waitForIndex = true; // a calibration file may name one of the inputs
        else
            selectDefaultInput();
    }

    const int selected = deviceBox.getSelectedId();
    // The silent selections above raise no callback, so the handler is called directly when the
    // selected id, converted by this subtraction, differs from the manager's index.
    if (current != (selected > 0 ? selected - 1 : selected))
        onDeviceChanged();
    // Set anew by each refresh, so a wait left by an earlier one does not outlive a list in which
    // a choice could be made.
    choiceWaiting = waitForIndex;

    if (restore) {
        const auto file = project()->getMicCalFile();
        showFileLabel(file != juce::File() ? file.getFileName() : juce::String(emptyFileText));
    }
}

// Scores each listed heading against the calibration index and selects the input with the highest
// similarity. Below the threshold, or with no match at all (the score stays at -1), the capture
// manager's preferred input is taken. The selection is notified, so onDeviceChanged does the rest.
void InputsPageComponent::selectDefaultInput()
{
    // The input whose heading best matches a calibration file (the first of equals), when the
    // match is close enough.
    double bestSimilarity = -1.0;
    int match = -1;
    for (const auto& [k, key] : listedHeadingKeys)
        if (const auto best = micinputs::bestCalibrationMatch(calibrationIndex, key);
            best && best->similarity > bestSimilarity) {
            bestSimilarity = best->similarity;
            match = k;
        }
    if (bestSimilarity < micinputs::calibrationMatchThreshold)
        match = -1;
    const int choice = match >= 0 ? match : CaptureManager::getInstance()->getPreferredInputDeviceIndex();
    deviceBox.setSelectedId(choice + 1, juce::sendNotificationAsync);
}

juce::File InputsPageComponent::calibrationMatchByName(const juce::String& key) const
{
    // The search key is the text from the first "(" to the last ")": "Mic (USB (2) Audio)" gives
    // "USB (2) Audio". A name without parentheses leaves an empty text.
    const auto nameKey = micinputs::normalisedKey(
        key.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false));
    if (nameKey.empty() || project()->getMicCalFile() != juce::File())
        return {};
    const auto best = micinputs::bestCalibrationMatch(calibrationIndex, nameKey);
    return best && best->similarity >= micinputs::calibrationMatchThreshold ? best->file : juce::File();
}

void InputsPageComponent::handle(const CalibrationIndexMessage& message)
{
    // The index is stored and the pending flag dropped first, so that a device change set off
    // below looks files up directly and does not wait again.
    calibrationIndex = std::move(message.index);
    indexPending = false;
    // A device chosen meanwhile (by the user or a refresh) stands.
    if (std::exchange(choiceWaiting, false) && deviceBox.getSelectedId() <= 0) {
        // Selecting an input leads to onDeviceChanged, which looks for a calibration itself, so a
        // waiting match needs no handling here.
        selectDefaultInput();
        return;
    }
    if (std::exchange(matchWaiting, false)) {
        // Nothing is matched while the project has a calibration of its own.
        if (const auto file = calibrationMatchByName(CaptureManager::getInstance()->getCurrentInputDeviceName(true));
            file != juce::File())
            autoLoadCalibration(file);
    }
}

// Applies the selected input: it refills the channel box, validates the device, stores it in the
// manager and the settings and then settles the calibration. It runs from the box's callback and
// directly from refreshDeviceList, so it must cope with being repeated for the same device.
void InputsPageComponent::onDeviceChanged()
{
    // A match by name that waited for the index belonged to the device chosen before.
    matchWaiting = false;
    auto* capture = CaptureManager::getInstance();
    const int selectedId = deviceBox.getSelectedId();
    const int d = captureIndexOfId(selectedId);
    const int n = capture->getNumInputChannels(d);
    const juce::String listedName = capture->getInputDeviceName(d);

    const bool warn = d != processorInputIndex && selectedId > 0
        && micinputs::isInternalMicrophone(listedName, FeatureHolder::getFeature(internalMicFeature).toString());
    warningLabel.setVisible(warn);
    warningIcon.setVisible(warn);

    channelBox.clear(juce::sendNotification);
    // Without channels (a processor's own microphone, no input) there is nothing to choose.
    channelBox.setEnabled(false);
    if (n > 0) {
        // Stays empty for ordinary inputs, whose channels are then numbered. For a processor the
        // first failed name query ends the list: with 4 channels and a failure on the third, two
        // names are followed by "3" and "4".
        juce::StringArray names;
        if (d == processorInputIndex) {
            const auto device = AudioManager::getInstance()->getCurrentDevice();
            char buffer[channelNameBytes];
            for (int i = 0; i < n; ++i) {
                std::fill(std::begin(buffer), std::end(buffer), '\0');
                if (device.getInputChannelName(static_cast<std::uint32_t>(i), buffer, channelNameBytes)
                    != tunvik_io::Result_kOk)
                    break;
                names.add(micinputs::deviceBufferText(buffer, channelNameBytes));
            }
        }
        for (int c = 1; c <= n; ++c)
            channelBox.addItem(c <= names.size() ? names[c - 1] : juce::String(c), c);
        channelBox.setSelectedId(1, juce::dontSendNotification);
        channelBox.setEnabled(n > 1);
    }

    std::uint32_t mask = capture->getInputChannelMask();
    if (mask != 0) {
        // Finds the lowest set bit as a channel number counted from 1: mask 4 (binary 100) gives c
        // = 3. The loop ends only because the mask is known to be non-zero.
        int c = 1;
        while ((mask & (1u << (c - 1))) == 0)
            ++c;
        if (channelBox.getNumItems() >= c)
            channelBox.setSelectedId(c, juce::dontSendNotification);
        else
            mask = 1;
    } else if (channelBox.getSelectedId() > 0) {
        mask = 1u << (channelBox.getSelectedId() - 1);
    }

    auto document = project();
    // Checked before anything is stored. A refused device leaves the manager, the settings and the
    // calibration untouched here, and the box goes back to "<<None>>".
    if (!halvo::audio::validateCaptureDevice(document.get(), d)) {
        deviceBox.setSelectedId(noneId, juce::sendNotificationAsync);
        reachUpTo(false);
        return;
    }

    // Must be worked out before the new index is set, or the comparison would always find them
    // equal. Only a real change drops the project's calibration, so a repeated call for the same
    // input keeps it.
    const bool inputChanged = d != capture->getInputDeviceIndex();
    capture->setInputDeviceIndex(d);
    const juce::String key = capture->getCurrentInputDeviceName(true);
    userSettings().setValue(lastInputKey, key);
    if (inputChanged)
        document->clearMicCalibration();

    // The project's own file comes first, then the file stored for this input in the user
    // settings.
    juce::File candidate = document->getMicCalFile();
    if (candidate == juce::File())
        candidate = lookupMicCalMapping(key);

    // The index test comes first because takeCalibrationFromDevice can change the project. The
    // label shows "-" since this calibration has no file.
    if (d == processorInputIndex && takeCalibrationFromDevice()) {
        showFileLabel("-");
        reachUpTo(true);
        return;
    }

    loadButton.setEnabled(true);
    clearButton.setEnabled(true);

    // Sources are tried in order: the existing candidate file, the default file if this is the
    // preferred input, then a match by name. The name match is put off while the index is still
    // being built.
    juce::File toLoad;
    if (candidate != juce::File() && candidate.existsAsFile()) {
        toLoad = candidate;
    } else if (d == capture->getPreferredInputDeviceIndex()) {
        const juce::String preferred = FeatureHolder::getFeature(defaultCalibrationFeature).toString();
        if (preferred.isNotEmpty())
            toLoad = micinputs::calibrationFileInFolder(calibrationFolder(), preferred);
    }
    if (toLoad == juce::File()) {
        if (indexPending)
            matchWaiting = true; // looked up by name once the index is in
        else
            toLoad = calibrationMatchByName(key);
    }

    if (toLoad != juce::File()) {
        // A file already in effect is not read again, which also avoids repeating the timed
        // message.
        if (!sameFile(toLoad, document->getMicCalFile()))
            autoLoadCalibration(toLoad);
    } else if (loadedHere) {
        // Only a calibration loaded through this page is removed here; one that came with the
        // project is left alone.
        clearCalibration();
    }
    reachUpTo(true);
}

// Loads a calibration without asking the user. The file is parsed into a new object that replaces
// calibrationFile only on success, and the stored mapping for the input is not written.
void InputsPageComponent::autoLoadCalibration(const juce::File& file)
{
    auto parsed = std::make_unique<ParsedCalibrationFile>();
    if (parsed->loadFromFile(file) <= 0) {
        // A file that cannot be used loses nothing: the stored choice stays for a later,
        // corrected file, and the label only drops a calibration that is no longer in effect.
        HALVO_LOG(halvo::log::Warning,
            "microphone calibration '" << file.getFullPathName().toStdString()
                                       << "' not loaded automatically: " << parsed->getProblem().describe());
        if (project()->getMicCalPoints().empty())
            showFileLabel(emptyFileText);
        return;
    }
    calibrationFile = std::move(parsed);
    project()->setMicCalibration(calibrationFile->getPoints(), file);
    showFileLabel(file.getFileName());
    showTimedMessage(TRANS("IP_MicAutoLoad"), messageMs);
    loadedHere = true;
}

// Returns true when the calibration in effect comes from the processor itself, false when the
// caller should go on looking for a file.
bool InputsPageComponent::takeCalibrationFromDevice()
{
    const auto device = AudioManager::getInstance()->getCurrentDevice();
    const auto& filter = device.getMicFilter();
    if (filter.taps.empty())
        return false;
    auto document = project();
    // Points without a file are the mark of a calibration taken from the device, as set below. If
    // a file is named, it takes precedence over the device's filter.
    if (!document->getMicCalPoints().empty())
        return document->getMicCalFile() == juce::File();
    const auto points = micinputs::micCalibrationFromFilter(filter);
    if (!points)
        return false;
    document->setMicCalibration(*points, juce::File());
    showTimedMessage(TRANS("IP_MicFilterAutoLoad"), messageMs);
    if (userSettings().getBoolValue("DataDump", false)) {
        const auto dump = getApplicationDirectory(ApplicationDirectory::Wav).getChildFile(micinputs::micFilterDumpName);
        micinputs::writeMicFilterDump(dump, CaptureManager::getInstance()->getCurrentInputDeviceName(true), *points);
    }
    return true;
}

void InputsPageComponent::onChannelChanged()
{
    auto* capture = CaptureManager::getInstance();
    const int d = capture->getInputDeviceIndex();
    const int channel = channelBox.getSelectedId();
    if (channel < 1)
        return; // the box was emptied for a new device
    // One bit per channel, counted from 1 in the box: channel 3 gives 1 << 2 = 4.
    const std::uint32_t mask = 1u << (channel - 1);
    auto document = project();
    // The device is checked again before the channel is stored, and a refusal has the same effect
    // as in onDeviceChanged.
    if (!halvo::audio::validateCaptureDevice(document.get(), d)) {
        deviceBox.setSelectedId(noneId, juce::sendNotificationAsync);
        reachUpTo(false);
        return;
    }
    document->setRecordChannel(mask);
    capture->setInputChannelMask(mask);
    reachUpTo(true);
}

void InputsPageComponent::onLoadFileClicked()
{
    const auto folder = calibrationFolder();
    folder.createDirectory();
    const auto chosen = halvo::messageBoxes()->chooseFileToOpen("Load Microphone Calibration File...", folder, {});
    if (!chosen || !chosen->existsAsFile())
        return;
    if (loadCalibrationFile(*chosen, false))
        loadedHere = true;
}

// Loads a file and returns whether it is now in effect. Unless quiet is set, a message follows: an
// offer to remember the file for the current input, or the reason for the refusal. Setting
// loadedHere is left to the caller.
bool InputsPageComponent::loadCalibrationFile(const juce::File& file, bool quiet)
{
    auto parsed = std::make_unique<ParsedCalibrationFile>();
    if (parsed->loadFromFile(file) > 0) {
        calibrationFile = std::move(parsed);
        project()->setMicCalibration(calibrationFile->getPoints(), file);
        showFileLabel(file.getFileName());
        if (!quiet) {
            auto* capture = CaptureManager::getInstance();
            const juce::String text
                = TRANS("IP_MicStoreSelection").replace("{1}", capture->getCurrentInputDeviceName(false));
            // A filled device name makes the receiver ask whether to store the mapping; the
            // failure message below leaves it empty and gets a plain box.
            utility::MessageListenerHandler<MyErrorMessage>::postMessage(
                new MyErrorMessage({}, text, capture->getCurrentInputDeviceName(true), file));
        }
        return true;
    }
    // The earlier calibration stays in place (label, stored choice, project): a wrong pick
    // must not cost the good one.
    HALVO_LOG(halvo::log::Warning,
        "microphone calibration '" << file.getFullPathName().toStdString()
                                   << "' not loaded: " << parsed->getProblem().describe());
    if (!quiet)
        utility::MessageListenerHandler<MyErrorMessage>::postMessage(
            new MyErrorMessage("File read error", refusalForUser(parsed->getProblem(), file), {}, {}));
    return false;
}

void InputsPageComponent::handle(const MyErrorMessage& message)
{
    if (message.deviceName.isEmpty()) {
        // The box opens after this handler has returned, so the lambda takes copies of the texts
        // and refers neither to the message nor to the page.
        juce::MessageManager::callAsync([title = message.title, text = message.text] {
            showMessageBox(juce::MessageBoxIconType::InfoIcon, title, text);
        });
        return;
    }
    // The file is already in use at this point; Cancel only means that it is not stored for this
    // input.
    if (showOkCancelBox(juce::MessageBoxIconType::InfoIcon, message.title, message.text))
        saveMicCalMapping(message.deviceName, message.file);
}

void InputsPageComponent::handle(const CaptureDeviceChangedMessage&)
{
    onCaptureDeviceChanged();
}

// Drops the calibration from the label, the page and the project, and passes an empty file as the
// stored choice for the current input. Without a current input there is no key to store under.
void InputsPageComponent::clearCalibration()
{
    showFileLabel(emptyFileText);
    loadedHere = false;
    calibrationFile.reset();
    const juce::String key = CaptureManager::getInstance()->getCurrentInputDeviceName(true);
    if (key.isNotEmpty())
        saveMicCalMapping(key, {});
    project()->clearMicCalibration();
}

juce::File InputsPageComponent::lookupMicCalMapping(const juce::String& deviceName) const
{
    return micinputs::lookupMicCalMapping(userSettings(), deviceName);
}

void InputsPageComponent::saveMicCalMapping(const juce::String& deviceName, const juce::File& file)
{
    micinputs::saveMicCalMapping(userSettings(), deviceName, file);
}

// Brings the box in line with the manager, using the reverse of captureIndexOfId. When the change
// began on this page the id is already selected, so JUCE sends no notification and the exchange
// ends here.
void InputsPageComponent::onCaptureDeviceChanged()
{
    const int index = CaptureManager::getInstance()->getInputDeviceIndex();
    const int id = index == processorInputIndex ? processorInputId : (index == -1 ? noneId : index + 1);
    deviceBox.setSelectedId(id, juce::sendNotification);
}

// Empties the box only; the next refreshDeviceList fills it again.
void InputsPageComponent::clearDeviceList()
{
    deviceBox.clear(juce::sendNotification);
}

void InputsPageComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour(textColour());
    g.setFont(juce::Font(15.0f, juce::Font::plain));
    // These captions are painted rather than held in labels, so their positions must be kept in
    // step with resized(). The channel caption takes its x from the box and moves with it.
    g.drawText("Recording device", 4, 4, w - 4, 24, juce::Justification::topLeft, false);
    g.drawText("Microphone calibration file:", 4, 84, w - 4, 24, juce::Justification::centredLeft, false);
    g.drawText("Recording channel", channelBox.getX() + 4, 4, w - 4, 24, juce::Justification::topLeft, false);
}

void InputsPageComponent::resized()
{
    const int w = getWidth();
    // A page narrower than the two boxes side by side (1024 x 600 with the help shown) gives
    // the channel box its right end and the device box the rest.
    constexpr int narrowChannelWidth = 140;
    // The wide layout needs 386 + 236 = 622 pixels. At w = 500 the channel box starts at 360 with
    // width 140, and the device box gets 500 - 140 - 12 = 348, leaving a gap of 12.
    const bool narrow = w < 386 + 236;
    deviceBox.setBounds(0, 24, narrow ? w - narrowChannelWidth - 12 : 362, 24);
    channelBox.setBounds(narrow ? w - narrowChannelWidth : 386, 24, narrow ? narrowChannelWidth : 236, 24);
    loadButton.setBounds(0, 110, 100, 26);
    clearButton.setBounds(110, 110, 100, 26);
    // Starts at 180 to leave room for the caption painted on the same row; the width is kept from
    // going negative on a very narrow page.
    fileLabel.setBounds(180, 84, std::max(0, w - 180), 24);
    // A drawable places itself by its own coordinate origin, not by its component position.
    warningIcon.setOriginWithOriginalSize({0.0f, 50.0f});
    warningLabel.setBounds(32, 50, std::min(600, w - 32), 32);
}
