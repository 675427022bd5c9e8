/*
 * Builds one row per channel from the document and the current device, then carries each edit
 * back. Rows report through the listener methods, which write to the document by channel index
 * and, for attenuation, to the device by output number. A test signal runs from playClicked, which
 * hands the relay to the device, to playStopped; a completion on the device's thread is posted to
 * the message thread and arrives there as a stop command. Once measurements exist, changing an
 * output or a subwoofer flag asks first, and the project is cleared before the new value is
 * written.
 */
#include "view/pages/ChannelMapsComponent.h"

#include "audio/AudioManager.h"
#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/UserMessages.h"
#include "utils/Utilities.h"
#include "view/components/MessageBoxes.h"
#include "view/components/Promotion.h"

#include <algorithm>
#include <vector>

namespace utility {

void KeyPressHandler::addKeyHandler(int keyCode, Function function, bool ignoreRepeats)
{
    handlers[keyCode] = Entry {std::move(function), ignoreRepeats};
}

// Returns false for a key without an entry, so that JUCE offers the press to other listeners and
// parents. A swallowed repeat returns true: it counts as handled although its function doesn't
// run.
bool KeyPressHandler::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const int code = key.getKeyCode();
    const auto found = handlers.find(code);
    if (found == handlers.end())
        return false;
    if (found->second.ignoreRepeats) {
        if (keysDown.count(code) != 0)
            return true;
        keysDown.insert(code);
    }
    // The copy keeps the callable alive should it replace its own entry while it runs.
    const Function function = found->second.function;
    return function(key);
}

// JUCE reports that some key went up but not which one, so each held code is checked against the
// real keyboard. erase() returns the following iterator, which keeps the loop valid after a
// removal.
bool KeyPressHandler::keyStateChanged(bool isKeyDown, juce::Component*)
{
    if (!isKeyDown)
        for (auto it = keysDown.begin(); it != keysDown.end();)
            it = juce::KeyPress::isKeyCurrentlyDown(*it) ? std::next(it) : keysDown.erase(it);
    return false;
}

} // namespace utility

namespace {

halvo::HalvoDocument::Ptr document()
{
    return halvo::HalvoFileManager::getInstance()->getDocument();
}

// The device info carries two device pointers; either one being set counts as having a device.
bool hasDevice(const halvo::audio::AudioDeviceInfo& device)
{
    return device.getDevice() != nullptr || device.getDevice2() != nullptr;
}

/** Outputs are device channel numbers; a row without one (-1) is stored as its own channel. */
std::uint32_t storedOutput(const ChannelMapComponent* row)
{
    // Row 3 with output -1 is stored as output 3, row 3 with output 5 as 5. The cast to unsigned
    // relies on the negative case being taken out first.
    const std::int32_t output = row->getOutputChannel();
    return static_cast<std::uint32_t>(output >= 0 ? output : row->getChannelIndex());
}

} // namespace

// Only asks. A caller that gets true must clear the project itself, and one that gets false must
// put its control back to the old value.
bool confirmChannelConfigurationChange()
{
    return showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Channel configuration changed",
        "Current setup has settings or measurements that will be discarded if you change the channel "
        "configuration, continue?");
}

void clearCurrentDocument()
{
    HALVO_LOG(halvo::log::Info, "Clearing current document!");
    document()->clearAll();
    auto* proxy = DataProxy::getInstance();
    proxy->clearChannelData();
    proxy->clearGroups();
    // The steps are reset first and then opened again as far as the measurements, so the user can
    // go on measuring with the emptied project.
    halvo::workflowSteps()->resetSteps();
    halvo::workflowSteps()->enableStepsUpToMeasurements();
}

void ChannelMapsComponent::ChannelMapComponentContainer::resized()
{
    const int n = getNumChildComponents();
    // Without rows the division below would be by zero.
    if (n == 0)
        return;
    // The table sizes this container to 40 pixels per row, so the division comes out even: 5 rows
    // in 200 pixels get 40 each.
    const int h = getHeight() / n;
    for (int i = 0; i < n; ++i)
        getChildComponent(i)->setBounds(0, i * h, getWidth(), h);
}

// Waits for a reader that holds the lock; once this returns, onStimulusCompleted and its posted
// lambda find null.
void ChannelMapsComponent::StimulusRelay::detach()
{
    const std::lock_guard<std::mutex> guard(lock);
    table = nullptr;
}

// Runs on the device's thread and touches no component there. Returns 1 when the stop was posted,
// and 0 when the table is gone or the message could not be posted.
std::int32_t ChannelMapsComponent::StimulusRelay::onStimulusCompleted()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (table == nullptr)
            return 0;
    }
    // The table is looked up again on the message thread: it may be gone by then.
    auto self = shared_from_this();
    // The captured shared pointer keeps the relay and its mutex alive until the message has run,
    // even if the table has dropped its own reference by then.
    const bool posted = juce::MessageManager::callAsync([self] {
        ChannelMapsComponent* target = nullptr;
        {
            const std::lock_guard<std::mutex> guard(self->lock);
            target = self->table;
        }
        // Called after the lock is released, so that a device thread entering onStimulusCompleted
        // isn't kept waiting while the rows stop. The pointer stays valid because the table is
        // also destroyed on the message thread.
        if (target != nullptr)
            target->handleCommandMessage(stopAllCommand);
    });
    return posted ? 1 : 0;
}

// Gathers names, choices and locks from the outputs first, since each row needs the whole list
// when it is made. Then it builds the rows, and last it sets up scrolling, keys and focus.
ChannelMapsComponent::ChannelMapsComponent(std::uint32_t channelCount, std::uint32_t outputCount)
    : stimulus(std::make_shared<StimulusRelay>(this))
{
    const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
    float maxAttenuation = 0.0f;
    float step = 0.0f;
    if (hasDevice(device)) {
        maxAttenuation = device.getMaxChannelAttenuation();
        step = device.getAttenuationStepSize();
    }
    const bool deviceLayout = static_cast<bool>(FeatureHolder::getFeature(ChannelMapsFeatures::deviceLayout, true));
    columnFlags = ChannelMapComponent::showOutput | ChannelMapComponent::showSubwoofer;
    // A device that can't attenuate, or no device at all, leaves the maximum at 0, and the volume
    // column is left out.
    if (maxAttenuation > 0.0f)
        columnFlags |= ChannelMapComponent::showGain;

    auto doc = document();
    customSystem = doc->isCustomSystem();
    const auto n = static_cast<std::int32_t>(doc->getNumChannels());

    DefaultChannelNames defaultNames;
    std::vector<OutputChoice> choices;
    bool deviceNamesSubwoofer = false;
    bool useDeviceSubwoofer = false;
    std::int32_t lockFlags = 0;
    for (std::uint32_t i = 0; i < outputCount; ++i) {
        const auto info = device.getOutputChannelInfo(customSystem, i, n);
        if (info.subwoofer && info.named)
            deviceNamesSubwoofer = true;
        // The flags are shared by the rows: one output named by the device locks name and output
        // in each of them.
        if (info.named && deviceLayout)
            lockFlags |= ChannelMapComponent::lockName | ChannelMapComponent::lockOutput;
        bool fromDevice = false;
        juce::String label = device.getChannelLabel(static_cast<std::uint32_t>(n), i, &fromDevice);
        // The device's label is preferred. The output's own name steps in when the label is empty,
        // or when the device names the output but the label did not come from it.
        if (label.isEmpty() || (info.named && !fromDevice))
            label = info.name;
        defaultNames[doc->getChannelOutput(i)] = label;
        choices.push_back(OutputChoice {info.name, info.subwoofer, info.index});
        if (info.subwoofer)
            useDeviceSubwoofer = true;
    }
    if (deviceNamesSubwoofer && (!customSystem || deviceLayout))
        lockFlags |= ChannelMapComponent::lockSubwoofer;

    for (std::uint32_t i = 0; i < channelCount; ++i) {
        auto* row = new ChannelMapComponent(customSystem, static_cast<std::int32_t>(i), doc->getChannelOutput(i),
            channelCount, outputCount, choices, defaultNames, columnFlags, lockFlags);
        // The container owns the row from here on and deletes it in its destructor.
        container.addAndMakeVisible(row);
        row->setListener(this);
        if (maxAttenuation > 0.0f)
            row->setGainRange(maxAttenuation, step);
        std::int32_t output = doc->getChannelOutput(i);
        if (output == -1) {
            doc->setChannelInfo(i, i, {});
            output = static_cast<std::int32_t>(i);
        } else if (customSystem && !deviceLayout) {
            // A custom system with an output already assigned keeps the subwoofer flags of the
            // document. The switch stays off for the rows after this one too.
            useDeviceSubwoofer = false;
        }
        // A channel that had no output keeps the one it was just given, also on a device
        // without per-channel attenuation; otherwise the row would write -1 back.
        row->setOutputChannel(output);
        if (maxAttenuation > 0.0f)
            row->setAttenuation(device.getChannelAttenuation(static_cast<std::uint32_t>(output)), false);
        // There may be more channels than outputs; a row beyond the last choice takes its flag
        // from the document.
        if (useDeviceSubwoofer && i < choices.size()) {
            doc->setSubwoofer(i, choices[i].subwoofer);
            row->setSubwoofer(choices[i].subwoofer);
        } else {
            row->setSubwoofer(doc->isSubwoofer(i));
        }
        // Set with the first row, so a table without channels leaves it false and
        // stopAllTestSignals does nothing.
        rowsBuilt = true;
        juce::String name = doc->getChannelName(i);
        if (name.isEmpty()) {
            const auto found = defaultNames.find(doc->getChannelOutput(i));
            if (found != defaultNames.end())
                name = found->second;
        }
        row->setChannelName(name);
        if (i == 0)
            row->setHighlighted(true);
    }

    viewport.setName({});
    // False leaves ownership with this class: the container is a member, and the viewport must not
    // delete it.
    viewport.setViewedComponent(&container, false);
    viewport.setViewPosition(0, 0);
    // A page narrower than a row (1024 x 600 with the help shown) scrolls the rows sideways.
    viewport.setScrollBarsShown(true, true);
    // Keyboard focus belongs to the table, whose key listener would otherwise miss the arrow keys.
    viewport.setWantsKeyboardFocus(false);
    viewport.setScrollBarThickness(16);
    addAndMakeVisible(viewport);

    addKeyListener(&keyHandler);
    keyHandler.addKeyHandler(
        juce::KeyPress::upKey, [this](const juce::KeyPress&) { return moveSelection(-1), true; }, true);
    keyHandler.addKeyHandler(
        juce::KeyPress::downKey, [this](const juce::KeyPress&) { return moveSelection(1), true; }, true);
    // Left and right act on auto-repeat as well, so holding the key keeps changing the level. The
    // value is an attenuation: left adds 1 dB and makes the channel quieter, right takes 1 dB off.
    keyHandler.addKeyHandler(
        juce::KeyPress::leftKey, [this](const juce::KeyPress&) { return adjustSelectedGain(1.0f), true; }, false);
    keyHandler.addKeyHandler(
        juce::KeyPress::rightKey, [this](const juce::KeyPress&) { return adjustSelectedGain(-1.0f), true; }, false);
    keyHandler.addKeyHandler(
        juce::KeyPress::spaceKey, [this](const juce::KeyPress&) { return togglePlaySelected(), true; }, true);

    if (static_cast<bool>(FeatureHolder::getFeature(halvo::features::guidedMode, false))) {
        promotionTrigger = getPromotionHoverMessage("OLP01", 0);
        addMouseListener(promotionTrigger, true);
    }

    halvo::audio::AudioManager::getInstance()->tryStartAudioStream();
    setWantsKeyboardFocus(true);
    // Posted because the table isn't on screen while it is being constructed, and a component that
    // isn't showing can't take the focus.
    postCommandMessage(grabFocusCommand);
}

ChannelMapsComponent::~ChannelMapsComponent()
{
    // After this no device thread reaches the table: a completion already on its way finds
    // the relay detached.
    if (playing) {
        const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
        if (hasDevice(device))
            device.stopStimulus();
    }
    // Done even when nothing plays: a completion posted earlier may still be waiting in the
    // message queue.
    stimulus->detach();
    removeKeyListener(&keyHandler);
    if (promotionTrigger != nullptr) {
        // The registry owns the trigger, so it is unhooked here before the registry is told to
        // remove it.
        removeMouseListener(promotionTrigger);
        removePromotionHoverMessage(promotionTrigger);
    }
    // The rows are destroyed with the container, after this body has run; without a listener they
    // can't call into a table that is half gone.
    for (int i = 0; i < getNumRows(); ++i)
        getRow(i)->setListener(nullptr);
}

// An index out of range gives null, as JUCE returns no child for it, so callers with an unchecked
// index must test the result.
ChannelMapComponent* ChannelMapsComponent::getRow(int index) const
{
    return dynamic_cast<ChannelMapComponent*>(container.getChildComponent(index));
}

// Writes output, name, subwoofer flag and attenuation of each row under its position, which is
// also its channel index. The device isn't touched.
void ChannelMapsComponent::writeRowsToDocument(const halvo::HalvoDocument::Ptr& doc)
{
    for (int i = 0; i < getNumRows(); ++i) {
        auto* row = getRow(i);
        const auto channel = static_cast<std::uint32_t>(i);
        doc->setChannelInfo(channel, storedOutput(row), row->getChannelName());
        doc->setSubwoofer(channel, row->isSubwoofer());
        doc->setChannelAttenuation(channel, row->getAttenuation());
    }
}

void ChannelMapsComponent::stopAllTestSignals()
{
    if (!rowsBuilt)
        return;
    for (int i = 0; i < getNumRows(); ++i)
        getRow(i)->stopTestSignal();
}

void ChannelMapsComponent::adjustSelectedGain(float dB)
{
    if (auto* row = getRow(selectedRow))
        row->setAttenuation(row->getAttenuation() + dB, true);
}

// Moves the highlight only; selectedRow, which the keys act on, stays as it was.
void ChannelMapsComponent::highlightOnly(ChannelMapComponent* row)
{
    for (int i = 0; i < getNumRows(); ++i)
        getRow(i)->setHighlighted(getRow(i) == row);
}

void ChannelMapsComponent::moveSelection(std::int32_t step)
{
    const int n = getNumRows();
    if (n == 0)
        return;
    // Read before the stop, because playStopped sets playing to false.
    const bool wasPlaying = playing;
    if (wasPlaying)
        getRow(selectedRow)->stopTestSignal();
    // Adding n keeps the sum from going negative: with 5 rows, step -1 from row 0 gives (-1 + 5 +
    // 0) % 5 = 4, and step 1 from row 4 gives 10 % 5 = 0.
    selectedRow = (step + n + selectedRow) % n;
    auto* row = getRow(selectedRow);
    if (wasPlaying)
        row->startTestSignal();
    else
        highlightOnly(row);

    // Scrolls just far enough to show the whole row. With a 200 pixel view at 0 and 40 pixel rows,
    // row 6 starts at 240, which is beyond 160, so the view moves to 240 + 40 - 200 = 80. The
    // sideways position is kept.
    const int y = row->getY();
    const int rowHeight = row->getHeight();
    const int viewY = viewport.getViewPositionY();
    const int viewHeight = viewport.getViewHeight();
    const int viewX = viewport.getViewPositionX();
    if (y < viewY)
        viewport.setViewPosition(viewX, y);
    else if (y > viewY + viewHeight - rowHeight)
        viewport.setViewPosition(viewX, y + rowHeight - viewHeight);
}

void ChannelMapsComponent::togglePlaySelected()
{
    auto* row = getRow(selectedRow);
    if (row == nullptr)
        return;
    if (playing)
        row->stopTestSignal();
    else
        row->startTestSignal();
}

void ChannelMapsComponent::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(15.0f));
    struct Column {
        const char* title;
        bool shown;
        int width;
    };
    // The titles stand over the controls only while these widths agree with the layout of the
    // rows. With each column shown they start at 8, 140, 272, 317, 462 and 550; a hidden column
    // adds no width, so those after it move left. The last width is 0 because nothing follows it.
    const Column columns[] = {
        {"Channel name", true, 132},
        {"Output channel", (columnFlags & ChannelMapComponent::showOutput) != 0, 132},
        {"Test", true, 45},
        {"Level", true, 145},
        {"Subwoofer", (columnFlags & ChannelMapComponent::showSubwoofer) != 0, 88},
        {"Channel volume", (columnFlags & ChannelMapComponent::showGain) != 0, 0},
    };
    // The titles stand over their columns wherever the rows are scrolled to.
    int x = 8 - viewport.getViewPositionX();
    juce::Graphics::ScopedSaveState clip(g);
    g.reduceClipRegion(0, 0, getWidth(), 24);
    for (const auto& column : columns) {
        if (!column.shown)
            continue;
        const bool grey = juce::String(column.title) == "Subwoofer" && !customSystem;
        if (grey)
            g.setColour(juce::Colour(128, 128, 128));
        g.drawText(juce::translate(column.title), x, 0, 150, 24, juce::Justification::centredLeft, false);
        if (grey)
            g.setColour(juce::Colours::black);
        x += column.width;
    }
}

// One scroll bar can call for the other. With a table 600 wide and 224 high, 5 rows need 200
// pixels and just fit. If the rows need a width of 700, the horizontal bar takes 16 pixels, 200
// exceeds 184, and the vertical bar appears as well.
void ChannelMapsComponent::resized()
{
    const int rowsHeight = 40 * getNumRows();
    int rowWidth = 0;
    for (int i = 0; i < getNumRows(); ++i)
        rowWidth = std::max(rowWidth, getRow(i)->getNeededWidth());
    viewport.setBounds(0, 24, getWidth(), getHeight() - 24);
    // The rows are as wide as the view shows (the vertical scroll bar taken off when the rows
    // need it), and as wide as their controls when the view is narrower.
    const int viewHeight = viewport.getHeight() - (rowWidth > getWidth() ? viewport.getScrollBarThickness() : 0);
    const int viewWidth = getWidth() - (rowsHeight > viewHeight ? viewport.getScrollBarThickness() : 0);
    container.setBounds(0, 0, std::max(viewWidth, rowWidth), rowsHeight);
}

void ChannelMapsComponent::handleCommandMessage(int command)
{
    if (command == stopAllCommand)
        stopAllTestSignals();
    else if (command == grabFocusCommand && isShowing())
        grabKeyboardFocus();
}

// Swaps instead of refusing a taken output: if row A goes from 0 to 2 and row C had 2, C gets 0.
// On a refused confirmation the row returns to its old output and the document stays unchanged.
void ChannelMapsComponent::outputChanged(ChannelMapComponent* row, std::int32_t oldOutput, std::int32_t newOutput)
{
    auto doc = document();
    if (doc->hasMeasurements()) {
        if (!confirmChannelConfigurationChange()) {
            row->setOutputChannel(oldOutput);
            return;
        }
        // Must come before the rows are written below, or it would wipe the new outputs again.
        clearCurrentDocument();
    }
    for (int i = 0; i < getNumRows(); ++i) {
        auto* other = getRow(i);
        if (other == row || other->getOutputChannel() != newOutput)
            continue;
        other->setOutputChannel(oldOutput);
        // The attenuation belongs to the physical output, so the two values change rows along with
        // the outputs and the device's own settings remain right.
        const float mine = row->getAttenuation();
        row->setAttenuation(other->getAttenuation(), false);
        other->setAttenuation(mine, false);
        break;
    }
    for (int i = 0; i < getNumRows(); ++i) {
        auto* r = getRow(i);
        r->setHighlighted(r == row);
        doc->setChannelInfo(static_cast<std::uint32_t>(i), storedOutput(r), {});
        doc->setChannelAttenuation(static_cast<std::uint32_t>(i), r->getAttenuation());
    }
    halvo::audio::AudioManager::getInstance()->tryStartAudioStream();
}

void ChannelMapsComponent::nameChanged(ChannelMapComponent* row, const juce::String& name)
{
    highlightOnly(row);
    document()->setChannelInfo(static_cast<std::uint32_t>(row->getChannelIndex()), storedOutput(row), name);
}

void ChannelMapsComponent::gainChanged(ChannelMapComponent* row, float attenuationDb)
{
    highlightOnly(row);
    const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
    if (!hasDevice(device) || row->getOutputChannel() < 0)
        return;
    // The device is never sent more than it can attenuate.
    const float limited = juce::jlimit(0.0f, juce::jmax(0.0f, device.getMaxChannelAttenuation()), attenuationDb);
    device.setChannelAttenuation(static_cast<std::uint32_t>(row->getOutputChannel()), limited);
    document()->setChannelAttenuation(static_cast<std::uint32_t>(row->getChannelIndex()), limited);
}

// Without measurements the flag is stored at once. With them, a refusal sets the row back to the
// document's flag, and consent clears the project first so that the new flag survives.
void ChannelMapsComponent::subwooferChanged(ChannelMapComponent* row, bool on)
{
    auto doc = document();
    const auto channel = static_cast<std::uint32_t>(row->getChannelIndex());
    if (!doc->hasMeasurements()) {
        doc->setSubwoofer(channel, on);
        return;
    }
    if (confirmChannelConfigurationChange()) {
        clearCurrentDocument();
        document()->setSubwoofer(channel, on);
    } else {
        row->setSubwoofer(doc->isSubwoofer(channel));
    }
}

// Selects the row and disables the others until playStopped enables them again. Returns true only
// when the device accepted the stimulus; both failure paths leave the rows enabled and playing
// false.
bool ChannelMapsComponent::playClicked(ChannelMapComponent* row)
{
    for (int i = 0; i < getNumRows(); ++i) {
        auto* r = getRow(i);
        r->setHighlighted(r == row);
        if (r == row)
            selectedRow = i;
        else
            r->setEnabled(false);
    }
    const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
    if (!hasDevice(device)) {
        for (int i = 0; i < getNumRows(); ++i)
            getRow(i)->setEnabled(true);
        return false;
    }
    const std::vector<std::int32_t> channels(stimulusRepeats, row->getChannelIndex());
    const std::int32_t kind = row->isSubwoofer() ? tunvik_io::Stimulus_kSubwooferLevelCal : tunvik_io::Stimulus_kNoise;
    const auto result = device.playStimulus(kind, channels.data(), stimulusRepeats, stimulus.get());
    if (result == tunvik_io::Result_kOk) {
        playing = true;
        return true;
    }
    // Read before playStopped calls the device again, which could replace the last error.
    const juce::String error = halvo::audio::AudioManager::getInstance()->getLastErrorMessage();
    HALVO_LOG(halvo::log::Error, "Play stimulus failed (" << resultToString(result) << "): " << error);
    const juce::String text = halvo::userText::forDeviceFailure(result, error, device.getModelName());
    playStopped(row);
    // Shown after this call has returned, so the row gets its answer before a box opens. The
    // lambda holds only the text and works even if the table is closed meanwhile.
    juce::MessageManager::callAsync(
        [text] { showMessageBox(juce::MessageBoxIconType::WarningIcon, "Play error", text); });
    return false;
}

// Also the clean-up after a failed start, so the device may be told to stop when nothing is
// playing.
void ChannelMapsComponent::playStopped(ChannelMapComponent* row)
{
    for (int i = 0; i < getNumRows(); ++i) {
        auto* r = getRow(i);
        r->setHighlighted(r == row);
        r->setEnabled(true);
    }
    const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
    if (hasDevice(device))
        device.stopStimulus();
    playing = false;
}
