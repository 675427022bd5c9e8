/*
 * Records each request in shown before answering it from a queue. Both kinds of question draw on
 * answers and both choosers on files, so a script lists its replies in call order across the two
 * kinds. showMessage consumes nothing.
 */
#include "utils/ScriptedMessageBoxService.h"

namespace halvo {

void ScriptedMessageBoxService::showMessage(Icon icon, const juce::String& title, const juce::String& message)
{
    shown.push_back({"message", icon, title, message});
}

bool ScriptedMessageBoxService::askOkCancel(Icon icon, const juce::String& title, const juce::String& message)
{
    shown.push_back({"okCancel", icon, title, message});
    return nextAnswer();
}

bool ScriptedMessageBoxService::askYesNo(Icon icon, const juce::String& title, const juce::String& message)
{
    shown.push_back({"yesNo", icon, title, message});
    return nextAnswer();
}

std::optional<juce::File> ScriptedMessageBoxService::chooseFileToOpen(
    const juce::String& title, const juce::File&, const juce::String& patterns)
{
    // The patterns are recorded in the message field; the initial file is not recorded.
    shown.push_back({"open", Icon::Question, title, patterns});
    return nextFile();
}

std::optional<juce::File> ScriptedMessageBoxService::chooseFileToSave(
    const juce::String& title, const juce::File&, const juce::String& patterns)
{
    shown.push_back({"save", Icon::Question, title, patterns});
    return nextFile();
}

bool ScriptedMessageBoxService::nextAnswer()
{
    if (answers.empty())
        return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<juce::File> ScriptedMessageBoxService::nextFile()
{
    if (files.empty())
        return std::nullopt;
    // Copied before pop_front, which destroys the queue's own element.
    juce::File file = files.front();
    files.pop_front();
    return file;
}

} // namespace halvo
