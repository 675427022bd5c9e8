/*
 * Gives combo boxes a plain text label, and implements a label that overlays the selected item's
 * group heading, refreshed both when its own text changes and when the box reports a change.
 */
#include "view/components/CompositeBoxLookAndFeel.h"

CompositeBoxLookAndFeel::CompositeBoxLookAndFeel() = default;

juce::Label* CompositeBoxLookAndFeel::createComboBoxTextBox(juce::ComboBox&)
{
    return new juce::Label({}, {});
}

CompositeBoxLookAndFeel::CompositeBoxLabel::CompositeBoxLabel(
    juce::ComboBox& owner, const std::map<int, juce::String>& itemGroups)
    : groups(&itemGroups), box(&owner), groupLabel(std::make_unique<juce::Label>())
{
    addChildComponent(*groupLabel);
    groupLabel->setJustificationType(juce::Justification::centredRight);
    // Clicks pass through the overlay, which spans nearly the whole box, to the label beneath it.
    groupLabel->setInterceptsMouseClicks(false, false);
    groupLabel->setColour(juce::Label::textColourId, juce::Colour(0xFF555555));
    box->addListener(this);
}

CompositeBoxLookAndFeel::CompositeBoxLabel::~CompositeBoxLabel()
{
    box->removeListener(this);
}

void CompositeBoxLookAndFeel::CompositeBoxLabel::resized()
{
    groupLabel->setBounds(0, 0, getWidth() - 10, getHeight());
}

void CompositeBoxLookAndFeel::CompositeBoxLabel::textWasChanged()
{
    // Id 0 means no selection, so the heading is hidden; an id missing from the map shows an empty
    // heading instead.
    const int id = box->getSelectedId();
    if (id == 0) {
        groupLabel->setVisible(false);
        return;
    }
    const auto found = groups->find(id);
    groupLabel->setText(found != groups->end() ? found->second : juce::String(), juce::dontSendNotification);
    groupLabel->setVisible(true);
}

void CompositeBoxLookAndFeel::CompositeBoxLabel::comboBoxChanged(juce::ComboBox*)
{
    textWasChanged();
}
