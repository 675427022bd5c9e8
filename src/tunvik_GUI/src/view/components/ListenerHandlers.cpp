/*
 * Turns button clicks, combo box changes and label edits into calls of the bound functions: each
 * JUCE callback hands its control to invokeCallback, which finds the function.
 */
#include "view/components/ListenerHandlers.h"

namespace utility {

ButtonListenerHandler::~ButtonListenerHandler() = default;

void ButtonListenerHandler::buttonClicked(juce::Button* button)
{
    invokeCallback(button);
}

ComboBoxListenerHandler::~ComboBoxListenerHandler() = default;

void ComboBoxListenerHandler::comboBoxChanged(juce::ComboBox* comboBox)
{
    invokeCallback(comboBox);
}

LabelListenerHandler::~LabelListenerHandler() = default;

void LabelListenerHandler::labelTextChanged(juce::Label* label)
{
    invokeCallback(label);
}

} // namespace utility
