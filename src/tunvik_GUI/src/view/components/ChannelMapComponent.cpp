/*
 * Implements one channel's row of controls and a small image button with hover and pressed states.
 * User actions in the row go to a listener, which may be null; the setters change the controls
 * silently, except setAttenuation() when asked to notify. Two sets of flags shape the row:
 * updateControls() turns them into visible and enabled states, and resized() reads the same layout
 * flags to close up the columns. The play button switches between startTestSignal() and
 * stopTestSignal(). Attenuations are positive outside the row and negative gains on the slider.
 */
#include "view/components/ChannelMapComponent.h"

#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"
#include "utils/ResourceManager.h"

#include <algorithm>

namespace {

const char* const playImageName = "assets/img/button-play.png";
const char* const stopImageName = "assets/img/button-stop.png";
/** Runtime feature: the gain value and its unit are shown beside the slider. */
const char* const gainValueLabelsFeature = halvo::features::gainValueLabels;

const juce::Colour valueTextColour {14, 62, 112};

void styleValueLabel(juce::Label& label, juce::Justification justification)
{
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, valueTextColour);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
}

} // namespace

ChannelMapComponent::ChannelMapComponent(bool isCustomSystem, std::int32_t channel, std::int32_t output,
    std::uint32_t /*channelCount*/, std::uint32_t outputs, const std::vector<OutputChoice>& choices,
    const DefaultChannelNames& defaultNames, std::int32_t layout, std::int32_t disable)
    : channelIndex(channel),
      layoutFlags(static_cast<std::uint32_t>(layout)),
      disableFlags(static_cast<std::uint32_t>(disable)),
      outputChannel(output),
      outputCount(outputs),
      customSystem(isCustomSystem)
{
    setName("ChannelMapping");

    addAndMakeVisible(nameLabel);
    nameLabel.setFont(juce::Font(15.0f, juce::Font::plain));
    nameLabel.setJustificationType(juce::Justification::centredLeft);
    nameLabel.setEditable(true, true, false);
    nameLabel.setColour(juce::Label::backgroundColourId, juce::Colours::aliceblue);
    nameLabel.setColour(juce::Label::outlineColourId, juce::Colours::black);
    nameLabel.setColour(juce::Label::textColourId, juce::Colours::black);
    nameLabel.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    nameLabel.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));

    addAndMakeVisible(outputCombo);
    outputCombo.setEditableText(false);
    outputCombo.setJustificationType(juce::Justification::centredLeft);
    outputCombo.setTextWhenNothingSelected({});
    outputCombo.setTextWhenNoChoicesAvailable(juce::translate("(no choices)"));

    addAndMakeVisible(playButton);
    playButton.setButtonText(juce::translate("new button"));

    addAndMakeVisible(levelMeter);
    levelMeter.setName("VUMeter");

    addAndMakeVisible(gainSlider);
    gainSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    gainSlider.setTextBoxStyle(juce::Slider::NoTextBox, true, 80, 20);
    gainSlider.addListener(this);

    addAndMakeVisible(subwooferToggle);
    subwooferToggle.setName("Subwoofer");

    addAndMakeVisible(gainValueLabel);
    styleValueLabel(gainValueLabel, juce::Justification::centredRight);
    addAndMakeVisible(unitLabel);
    unitLabel.setText(juce::translate("dB"), juce::dontSendNotification);
    styleValueLabel(unitLabel, juce::Justification::centredLeft);

    setPlayImage(ResourceManager::getImageNamed(playImageName));

    addCallback(&playButton, [this] { startTestSignal(); });
    addCallback(&subwooferToggle, [this] { subwooferClicked(); });
    // Until the list gives a gain range (devices without per-channel attenuation) the slider
    // is disabled at 0 dB, so the row reports no attenuation rather than a made-up one.
    gainSlider.setRange(-10.0, 0.0);
    gainSlider.setValue(0.0, juce::dontSendNotification);
    gainSlider.setEnabled(false);
    addCallback(&nameLabel, [this] { nameLabelChanged(); });
    addCallback(&outputCombo, [this] { outputComboChanged(); });

    // The row itself may take the keyboard focus, but the combo box does not, not even when it is
    // clicked.
    setWantsKeyboardFocus(true);
    outputCombo.setWantsKeyboardFocus(false);
    outputCombo.setMouseClickGrabsKeyboardFocus(false);
    setSize(600, 100);

    // One item per output, even when there are fewer choices: with 4 outputs and 2 choices the
    // last two become "Output 3" and "Output 4" with ids 3 and 4. A listed choice uses its device
    // index + 1, so index 5 gets id 6; the + 1 keeps index 0 off id 0, which ComboBox reserves for
    // "nothing selected".
    bool anySubwoofer = false;
    for (std::uint32_t i = 0; i < outputCount; ++i) {
        const bool listed = i < choices.size();
        const auto name = listed ? choices[i].name : juce::String();
        const auto id = listed ? choices[i].deviceIndex + 1 : static_cast<int>(i) + 1;
        outputCombo.addItem(name.isNotEmpty() ? name : "Output " + juce::String(i + 1), id);
        anySubwoofer = anySubwoofer || (listed && choices[i].subwoofer);
    }
    // An output of -1 gives id 0 and so leaves nothing selected.
    outputCombo.setSelectedId(output + 1, juce::dontSendNotification);

    // Guards the indexing below: the choices may be fewer than the channels, and the channel may
    // be negative.
    const bool choiceAtChannel = channel >= 0 && static_cast<std::size_t>(channel) < choices.size();
    // The default name is looked up by output, the fallback by channel; if neither gives one, the
    // label stays blank. A label that takes no clicks cannot be opened for editing with the mouse.
    // In a custom system the name is not set here but through setChannelName().
    if (!customSystem) {
        if (const auto found = defaultNames.find(output); found != defaultNames.end())
            nameLabel.setText(found->second, juce::dontSendNotification);
        else if (choiceAtChannel && choices[static_cast<std::size_t>(channel)].name.isNotEmpty())
            nameLabel.setText(choices[static_cast<std::size_t>(channel)].name, juce::dontSendNotification);
        nameLabel.setInterceptsMouseClicks(false, false);
    } else if (static_cast<bool>(FeatureHolder::getFeature(halvo::features::guidedMode, false))) {
        // The guided mode keeps the names the set-up gave the channels.
        nameLabel.setEditable(false, false, false);
    }
    // Without a subwoofer among the listed outputs the toggle keeps its initial state.
    if (anySubwoofer && choiceAtChannel)
        subwooferToggle.setToggleState(
            choices[static_cast<std::size_t>(channel)].subwoofer, juce::dontSendNotification);

    // Runs last so that the flags have the final word on what is enabled and visible.
    updateControls();
}

ChannelMapComponent::~ChannelMapComponent()
{
    gainSlider.removeListener(this);
}

// The same image serves the normal, hover and pressed states, without a tint, so the picture
// changes only through this call. The button keeps its size and scales the image in proportion.
void ChannelMapComponent::setPlayImage(const juce::Image& image)
{
    playButton.setImages(false, true, true, image, 1.0f, juce::Colours::transparentBlack, image, 1.0f,
        juce::Colours::transparentBlack, image, 1.0f, juce::Colours::transparentBlack);
}

// Updates the stored output along with the box, since outputComboChanged() compares against it and
// reports it as the old output. The listener is not told.
void ChannelMapComponent::setOutputChannel(std::int32_t index)
{
    outputChannel = index;
    outputCombo.setSelectedId(index + 1, juce::dontSendNotification);
}

void ChannelMapComponent::setChannelName(const juce::String& name)
{
    nameLabel.setText(name, juce::dontSendNotification);
}

void ChannelMapComponent::setSubwoofer(bool on)
{
    subwooferToggle.setToggleState(on, juce::dontSendNotification);
}

// A maximum of 12 with step 0.5 gives a slider from -12 to 0 in half steps. The value goes back to
// 0, so call setAttenuation() after this, not before.
void ChannelMapComponent::setGainRange(float maxAttenuation, float step)
{
    gainSlider.setRange(-static_cast<double>(maxAttenuation), 0.0, static_cast<double>(step));
    gainSlider.setValue(0.0, juce::dontSendNotification);
    showGainValue();
    gainSlider.setEnabled(true);
}

float ChannelMapComponent::getAttenuation() const
{
    // + 0.0f: a slider at 0 reports 0, not -0.
    return -static_cast<float>(gainSlider.getValue()) + 0.0f;
}

// The slider limits the value to its range: 20 on a slider from -12 to 0 ends at -12. With notify,
// a changed value also reaches the listener through sliderValueChanged().
void ChannelMapComponent::setAttenuation(float attenuation, bool notify)
{
    gainSlider.setValue(
        -static_cast<double>(attenuation) + 0.0, notify ? juce::sendNotification : juce::dontSendNotification);
    // Needed because a silent change does not call sliderValueChanged(), which otherwise refreshes
    // the text.
    showGainValue();
}

void ChannelMapComponent::showGainValue()
{
    // Adding 0.0 turns a negative zero into plain zero, which would otherwise print as "-0.0".
    gainValueLabel.setText(juce::String::formatted("%.1lf", gainSlider.getValue() + 0.0), juce::dontSendNotification);
}

void ChannelMapComponent::setHighlighted(bool on)
{
    highlighted = on;
    // The meter has a background of its own, so it is given the row's colour too, and white when
    // the highlight ends.
    levelMeter.setBackgroundColour(on ? highlightColour : juce::Colours::white);
    repaint();
}

// Writes the enabled states from disableFlags alone, whatever was set before; stopTestSignal()
// relies on this to undo the locks of a running test. A set bit in disableFlags locks a control,
// while a set bit in layoutFlags shows one. It moves nothing: the positions come from resized().
void ChannelMapComponent::updateControls()
{
    nameLabel.setEnabled((disableFlags & lockName) == 0);
    subwooferToggle.setEnabled((disableFlags & lockSubwoofer) == 0);
    gainSlider.setEnabled((disableFlags & lockGain) == 0);
    outputCombo.setEnabled((disableFlags & lockOutput) == 0);

    subwooferToggle.setVisible((layoutFlags & showSubwoofer) != 0);
    gainSlider.setVisible((layoutFlags & showGain) != 0);
    outputCombo.setVisible((layoutFlags & showOutput) != 0);

    const bool valueLabels = FeatureHolder::getFeature(gainValueLabelsFeature, false);
    gainValueLabel.setVisible(valueLabels);
    unitLabel.setVisible(valueLabels);
}

// Positions depend on the layout flags, not on the row's width. With everything shown the output
// box starts at 140, the play button at 272, the meter at 308, the toggle at 484, the slider at
// 548 and the unit ends at 756. Without the output box the play button moves up to 140 and the
// meter to 176.
void ChannelMapComponent::resized()
{
    constexpr int y = 8;
    constexpr int h = 24;
    // The columns close up so that a narrow window (1024 x 600 with the help shown) still shows
    // the level meter whole; what follows it is reached by scrolling sideways.
    nameLabel.setBounds(8, y, 124, h);
    int x = 140;
    if ((layoutFlags & showOutput) != 0) {
        outputCombo.setBounds(x, y, 122, h);
        x = 272;
    }
    playButton.setBounds(x, y, 24, h);
    levelMeter.setBounds(x + 36, y, 152, h);
    x += 212;
    if ((layoutFlags & showSubwoofer) != 0) {
        subwooferToggle.setBounds(x, y, 24, h);
        x += 64;
    }
    if ((layoutFlags & showGain) != 0) {
        gainSlider.setBounds(x, y, 120, h);
        gainValueLabel.setBounds(x + 128, y, 40, h);
        unitLabel.setBounds(x + 168, y, 40, h);
    }
}

// Takes the right edge of the rightmost visible child plus a margin of 8: 764 when the unit label
// is the last one, 676 when the slider is, with all columns shown. It reads the actual bounds, so
// resized() and updateControls() must have run.
int ChannelMapComponent::getNeededWidth() const
{
    int right = 0;
    for (auto* child : getChildren())
        if (child->isVisible())
            right = std::max(right, child->getRight());
    return right + 8;
}

void ChannelMapComponent::paint(juce::Graphics& g)
{
    if (highlighted)
        g.fillAll(highlightColour);
}

// Asks the listener first; if there is none or it declines, the row stays as it was. Once
// accepted, the next click is set to stop the signal, and the output and subwoofer controls are
// locked so they cannot be changed while it plays.
void ChannelMapComponent::startTestSignal()
{
    if (listener == nullptr || !listener->playClicked(this))
        return;
    setPlayImage(ResourceManager::getImageNamed(stopImageName));
    addCallback(&playButton, [this] { stopTestSignal(); });
    outputCombo.setEnabled(false);
    subwooferToggle.setEnabled(false);
}

void ChannelMapComponent::stopTestSignal()
{
    setPlayImage(ResourceManager::getImageNamed(playImageName));
    addCallback(&playButton, [this] { startTestSignal(); });
    // Restores the states from the flags instead of enabling both controls, so one that was locked
    // before the test stays locked. The row is back to idle before the listener hears of the stop.
    updateControls();
    if (listener != nullptr)
        listener->playStopped(this);
}

void ChannelMapComponent::outputComboChanged()
{
    // Reverses the id scheme: id 4 is output 3, and id 0 (nothing selected) gives -1. Picking the
    // current output again is not reported.
    const std::int32_t newOutput = outputCombo.getSelectedId() - 1;
    if (newOutput == outputChannel)
        return;
    const std::int32_t oldOutput = outputChannel;
    // Stored before the call, so that a listener which answers with setOutputChannel() is not
    // overwritten afterwards.
    outputChannel = newOutput;
    if (listener != nullptr)
        listener->outputChanged(this, oldOutput, newOutput);
}

void ChannelMapComponent::subwooferClicked()
{
    if (listener != nullptr)
        listener->subwooferChanged(this, subwooferToggle.getToggleState());
}

void ChannelMapComponent::nameLabelChanged()
{
    if (listener != nullptr)
        listener->nameChanged(this, nameLabel.getText());
}

void ChannelMapComponent::sliderValueChanged(juce::Slider* slider)
{
    if (slider != &gainSlider)
        return;
    // The listener stores attenuations (0 and up); the slider shows them as negative gains.
    if (listener != nullptr)
        listener->gainChanged(this, getAttenuation());
    showGainValue();
}

ChannelRemoveButton::ChannelRemoveButton()
    : normalImage(ResourceManager::getImageNamed("assets/img/chart/link-button.png")),
      hoverImage(ResourceManager::getImageNamed("assets/img/chart/unlink-button.png")),
      pressedImage(ResourceManager::getImageNamed("assets/img/chart/unlink-button-over.png"))
{
}

ChannelRemoveButton::~ChannelRemoveButton() = default;

void ChannelRemoveButton::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void ChannelRemoveButton::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void ChannelRemoveButton::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

// The click counts on release, not on press. JUCE sends mouseUp to the component where the press
// began, so letting go outside the button counts as well.
void ChannelRemoveButton::mouseUp(const juce::MouseEvent&)
{
    if (pressed) {
        clicked();
        pressed = false;
    }
    repaint();
}

void ChannelRemoveButton::paint(juce::Graphics& g)
{
    // Pressed takes precedence over hover. The image is drawn unscaled from the top left corner,
    // so the button's size must suit the images.
    g.drawImageAt(pressed ? pressedImage : (hover ? hoverImage : normalImage), 0, 0, false);
}

juce::String ChannelRemoveButton::getTooltip()
{
    return "Click to detach channel from group";
}
