#pragma once
// The error report that the DSP manager posts to itself and shows as a warning box.

#include <juce_events/juce_events.h>

/** Caption and body of a warning box, carried to the message thread. */
class ErrorMessage : public juce::Message {
public:
    ErrorMessage(const juce::String& titleText, const juce::String& bodyText) : title(titleText), text(bodyText) { }

    const juce::String title;
    const juce::String text;
};

/**
 * Shows the message as a warning box with one OK button through the message-box service and
 * returns when it is closed (an empty text still shows the title). Message thread.
 */
void showErrorMessage(const ErrorMessage& message);
