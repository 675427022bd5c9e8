#pragma once
// The message that asks the help view to show a help page: the topic is the file name of a
// page in the application's "HTML" folder.

#include <juce_events/juce_events.h>

class GoToURLMessage : public juce::Message {
public:
    explicit GoToURLMessage(const juce::String& helpTopic) : topic(helpTopic) { }
    const juce::String topic;
};
