/*
 * Edits each channel's delay and gain overrides in a scrolling list, together with the switch that
 * puts them into the filters. Field edits are clamped and stored in the channel data at once,
 * marking the project modified when a value really changes. The popup remembers the overrides as
 * they stand after its rows are built, and OK compares against them to decide whether the filters
 * must be invalidated. The switch itself reaches the document only through OK.
 */
#include "view/components/DelayGainPopup.h"

#include "dsp/DataProxy.h"
#include "model/HalvoFileManager.h"

#include <algorithm>
#include <cmath>

namespace {

halvo::HalvoDocument::Ptr currentDocument()
{
    return halvo::HalvoFileManager::getInstance()->getDocument();
}

/** The field's number (0 when it holds none, or nothing finite), limited to lo..hi. */
float clampedValue(const juce::Label& label, float lo, float hi)
{
    const float value = label.getText().getFloatValue();
    // Input such as "-." reads as 0, and a digit string too long for a float becomes infinite and
    // is also replaced by 0 before the clamp.
    return std::clamp(std::isfinite(value) ? value : 0.0f, lo, hi);
}

// The pair is delay first, gain second. A channel without data gives zeros each time, so it never
// counts as changed.
std::pair<float, float> overridesOf(const halvo::ChannelData* data)
{
    return data != nullptr ? std::pair {data->getDelayOverride(), data->getGainOverride()} : std::pair {0.0f, 0.0f};
}

} // namespace

juce::String DelayGainChannel::NumericFilter::filterNewText(juce::TextEditor&, const juce::String& newInput)
{
    // Filters characters, not syntax: pasting "12.5 dB" leaves "12.5", but "1-2" passes and is
    // left to the number reader.
    return newInput.retainCharacters("-.0123456789");
}

DelayGainChannel::DelayGainChannel(
    std::uint32_t channelIndex, const juce::String& name, halvo::ChannelData::Ptr channelData, bool reset)
    : nameLabel({}, name), index(channelIndex), data(std::move(channelData))
{
    // Resetting comes first so that the fields filled below already show the corrections.
    if (reset)
        resetToCorrections();
    for (auto* label : {&nameLabel, &gainLabel, &delayLabel}) {
        addAndMakeVisible(*label);
        // Dark text on the light grey rows, whatever the look and feel's defaults.
        label->setColour(juce::Label::textColourId, juce::Colours::black);
    }
    for (auto* label : {&gainLabel, &delayLabel}) {
        label->setEditable(true, false, false);
        // Without channel data there is nowhere to store a value, so the fields stay empty and
        // locked.
        label->setEnabled(data != nullptr);
        label->addListener(this);
    }
    showOverrides();
    setSize(300, 24);
}

DelayGainChannel::~DelayGainChannel()
{
    gainLabel.removeListener(this);
    delayLabel.removeListener(this);
}

void DelayGainChannel::storeOverride(float delayMs, float gainDb)
{
    // Skipping equal values keeps the project unmodified when the popup merely opens or a field is
    // confirmed without a real change.
    if (data == nullptr || (data->getDelayOverride() == delayMs && data->getGainOverride() == gainDb))
        return;
    data->setOverride(delayMs, gainDb);
    // The overrides are saved with the project: quitting or loading must ask first.
    currentDocument()->setModified(true);
}

void DelayGainChannel::resetToCorrections()
{
    if (data != nullptr)
        storeOverride(data->getDelayCorrection(), data->getGainCorrection());
    showOverrides();
}

void DelayGainChannel::showOverrides()
{
    if (data == nullptr)
        return;
    gainLabel.setText(juce::String(data->getGainOverride(), 1), juce::dontSendNotification);
    delayLabel.setText(juce::String(data->getDelayOverride(), 1), juce::dontSendNotification);
}

void DelayGainChannel::storeShownValues()
{
    // The fields show one decimal, so reading them back loses precision. The edited test protects
    // untouched rows: an override of 2.345 shown as 2.3 would otherwise be rewritten as 2.3.
    if (data != nullptr && edited)
        storeOverride(delayLabel.getText().getFloatValue(), gainLabel.getText().getFloatValue());
}

void DelayGainChannel::labelTextChanged(juce::Label* label)
{
    if (data == nullptr)
        return;
    edited = true;
    if (label == &gainLabel) {
        const float gain = clampedValue(gainLabel, minGainDb, maxGainDb);
        gainLabel.setText(juce::String(gain, 1), juce::dontSendNotification);
        // The delay is taken from the stored data rather than from its field, so editing the gain
        // does not round the delay here.
        storeOverride(data->getDelayOverride(), gain);
    } else if (label == &delayLabel) {
        const float delay = clampedValue(delayLabel, minDelayMs, maxDelayMs);
        delayLabel.setText(juce::String(delay, 1), juce::dontSendNotification);
        storeOverride(delay, data->getGainOverride());
    }
}

void DelayGainChannel::editorShown(juce::Label*, juce::TextEditor& editor)
{
    // The editor takes ownership of the filter. The label makes a new editor for each edit, so the
    // filter has to be installed each time.
    editor.setInputFilter(new NumericFilter, true);
}

void DelayGainChannel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::lightgrey.withAlpha(index % 2 == 1 ? 0.1f : 0.5f));
}

void DelayGainChannel::resized()
{
    auto area = getLocalBounds();
    nameLabel.setBounds(area.removeFromLeft(150));
    gainLabel.setBounds(area.removeFromLeft(75));
    delayLabel.setBounds(area.removeFromLeft(75));
}

void DelayGainContainer::addChannel(std::unique_ptr<DelayGainChannel> channel)
{
    // The reference is taken before the move, because channel is null afterwards while the row
    // lives on in the vector.
    auto& row = *channel;
    channels.push_back(std::move(channel));
    // The row must already be in the vector: growing the container triggers resized, which
    // positions it too. With rows 24 high, four of them make the container 96 high.
    setSize(row.getWidth(), static_cast<int>(channels.size()) * row.getHeight());
    addAndMakeVisible(row);
}

void DelayGainContainer::resized()
{
    int y = 0;
    for (const auto& row : channels) {
        row->setTopLeftPosition(0, y);
        y += row->getHeight();
    }
}

DelayGainPopup::DelayGainPopup()
    : resetButton(juce::translate("Reset")), cancelButton(juce::translate("Cancel")), okButton(juce::translate("OK"))
{
    addAndMakeVisible(viewport);
    viewport.setScrollBarsShown(true, false);
    inFilterSwitch.setButtonText(juce::translate("GP_PreComputeDelayGain"));
    inFilterSwitch.setColour(juce::ToggleButton::textColourId, juce::Colours::black);
    inFilterSwitch.setColour(juce::ToggleButton::tickColourId, juce::Colours::black);
    inFilterSwitch.setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::grey);
    addAndMakeVisible(inFilterSwitch);
    for (auto* button : {&resetButton, &cancelButton, &okButton})
        addAndMakeVisible(*button);

    const auto document = currentDocument();
    const bool inFilter = document->isGainDelayInFilter();
    inFilterSwitch.setToggleState(inFilter, juce::dontSendNotification);
    for (std::uint32_t i = 0; i < document->getNumChannels(); ++i) {
        // With the switch off, building a row sets its overrides to the computed corrections,
        // which can already mark the project modified.
        auto row = std::make_unique<DelayGainChannel>(
            i, document->getChannelName(i), document->getChannelData(i), !inFilter);
        // Must follow the row's construction, so that the remembered values include that reset and
        // OK does not mistake it for a user edit. One entry is added per row, keeping both lists
        // aligned by index.
        openedOverrides.push_back(overridesOf(document->getChannelData(i).get()));
        container.addChannel(std::move(row));
    }
    // The container is a member, so the viewport is told not to delete it.
    viewport.setViewedComponent(&container, false);
    setSize(300, 400);

    addCallback(&resetButton, [this] { reset(); });
    addCallback(&cancelButton, [this] { cancel(); });
    addCallback(&okButton, [this] { ok(); });
}

DelayGainPopup::~DelayGainPopup()
{
    // Detaches the container before the members are destroyed, so the viewport does not hold on to
    // it meanwhile.
    viewport.setViewedComponent(nullptr, false);
}

void DelayGainPopup::reset()
{
    // The switch changes on screen only, whereas the overrides below are stored immediately.
    inFilterSwitch.setToggleState(false, juce::dontSendNotification);
    for (const auto& row : container.getChannels())
        row->resetToCorrections();
}

void DelayGainPopup::cancel()
{
    // Edits and a Reset are already stored; only the switch is left unapplied.
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState(1);
}

void DelayGainPopup::ok()
{
    auto* dialog = findParentComponentOfClass<juce::DialogWindow>();
    // Without a dialog nothing is stored or invalidated.
    if (dialog == nullptr)
        return;
    const auto document = currentDocument();
    const auto& rows = container.getChannels();
    bool overridesChanged = false;
    // The document is fetched anew, so its channel count is checked along with the number of rows
    // built at opening.
    for (std::uint32_t i = 0; i < document->getNumChannels() && i < rows.size(); ++i) {
        // Runs for each row before the comparison, which stops evaluating once a change has been
        // found.
        rows[i]->storeShownValues();
        overridesChanged = overridesChanged || overridesOf(document->getChannelData(i).get()) != openedOverrides[i];
    }
    const bool inFilter = inFilterSwitch.getToggleState();
    // With the switch on the filters carry the overrides, so changed overrides make them stale too.
    if (inFilter != document->isGainDelayInFilter()) {
        document->setGainDelayInFilter(inFilter);
        document->setModified(true);
        DataProxy::getInstance()->invalidateAllFilters();
    } else if (inFilter && overridesChanged) {
        // With the switch off, changed overrides alone leave the filters valid.
        DataProxy::getInstance()->invalidateAllFilters();
    }
    dialog->exitModalState(0);
}

void DelayGainPopup::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(15.0f, juce::Font::bold));
    // The headings use the same column starts as the rows: 0, 150 and 225.
    g.drawText("Channel", 0, 0, 150, 24, juce::Justification::centred, true);
    g.drawText("Gain (dB)", 150, 0, 75, 24, juce::Justification::centredLeft, true);
    g.drawText("Delay (ms)", 225, 0, 75, 24, juce::Justification::centredLeft, true);
}

void DelayGainPopup::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop(25);
    // At the initial height of 400, the heading takes 25, the list 325, and the switch and the
    // buttons 25 each.
    viewport.setBounds(area.removeFromTop(area.getHeight() - 50));
    inFilterSwitch.setBounds(area.removeFromTop(25));
    auto buttons = area.removeFromBottom(25);
    const int third = getWidth() / 3;
    resetButton.setBounds(buttons.removeFromLeft(third));
    cancelButton.setBounds(buttons.removeFromLeft(third));
    okButton.setBounds(buttons);
}
