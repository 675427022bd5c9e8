/*
 * Builds the child controls of two panels, places them at fixed positions and, for the sample
 * rates, stores the user's choice. Both constructors create their children first, register as
 * listener and call setSize() last, because that runs resized(), which dereferences the children.
 * The rate box uses the rate itself as item id, which lets comboBoxChanged() store the selected id
 * without a lookup.
 */
#include "view/components/AdvancedParamsComponents.h"

#include "model/StandardSampleRates.h"
#include "utils/Settings.h"

namespace {

void setUpComboBox(juce::ComboBox& box)
{
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable("(no choices)");
}

} // namespace

MeasurementAdvancedParamsComponent::MeasurementAdvancedParamsComponent()
{
    label = std::make_unique<juce::Label>("new label", "label text");
    label->setFont(juce::Font(15.0f, juce::Font::plain));
    label->setJustificationType(juce::Justification::centredLeft);
    // A single or double click starts editing; the last argument keeps the typed text when the
    // focus is lost.
    label->setEditable(true, true, false);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::white);
    label->setColour(juce::Label::outlineColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    label->addListener(this);
    addAndMakeVisible(*label);
    comboBox = std::make_unique<juce::ComboBox>("new combo box");
    setUpComboBox(*comboBox);
    comboBox->addListener(this);
    addAndMakeVisible(*comboBox);
    setSize(600, 400);
}

MeasurementAdvancedParamsComponent::~MeasurementAdvancedParamsComponent() = default;

void MeasurementAdvancedParamsComponent::resized()
{
    label->setBounds(16, 48, 216, 24);
    comboBox->setBounds(16, 120, 216, 24);
}

void MeasurementAdvancedParamsComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::azure);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(14.0f, juce::Font::plain));
    g.drawText("Example advanced page", 12, 4, getWidth(), 20, juce::Justification::topLeft, false);
    g.drawText("Parameter label", 12, 28, getWidth(), 20, juce::Justification::topLeft, false);
}

InputAdvancedParamsComponent::InputAdvancedParamsComponent()
{
    comboBox = std::make_unique<juce::ComboBox>();
    setUpComboBox(*comboBox);
    // The id is the rate cut to an int: 44100 gets id 44100. ComboBox reserves id 0 for "nothing
    // selected", so a rate must not be 0. No item is selected here; the box starts empty.
    for (const auto rate : getStandardSampleRates())
        comboBox->addItem(juce::String(rate), static_cast<int>(rate));
    comboBox->addListener(this);
    addAndMakeVisible(*comboBox);
    setSize(600, 400);
}

InputAdvancedParamsComponent::~InputAdvancedParamsComponent() = default;

void InputAdvancedParamsComponent::resized()
{
    comboBox->setBounds(8, 48, 232, 24);
}

void InputAdvancedParamsComponent::comboBoxChanged(juce::ComboBox* box)
{
    SettingsManager::Props::getInstance()->getUserSettings()->setValue("CaptureRate", box->getSelectedId());
}
