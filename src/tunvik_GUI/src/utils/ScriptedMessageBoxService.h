#pragma once
// A MessageBoxService for tests: records every box it is asked to show and answers
// from a script instead of showing anything.

#include "utils/MessageBoxService.h"

#include <deque>
#include <vector>

namespace halvo {

class ScriptedMessageBoxService final : public MessageBoxService {
public:
    /** One box that was asked for; kind names the call ("message", "okCancel", "yesNo", "open", "save"). */
    struct Shown {
        juce::String kind;
        Icon icon = Icon::Info;
        juce::String title;
        juce::String message;
    };

    /** Answers of the next questions, in order; a question beyond the script is answered false / cancelled. */
    std::deque<bool> answers;
    /** Files the next choosers return, in order; none left means cancelled. */
    std::deque<juce::File> files;
    /** Every box and chooser asked for, in order. */
    std::vector<Shown> shown;

    void showMessage(Icon icon, const juce::String& title, const juce::String& message) override;
    bool askOkCancel(Icon icon, const juce::String& title, const juce::String& message) override;
    bool askYesNo(Icon icon, const juce::String& title, const juce::String& message) override;
    std::optional<juce::File> chooseFileToOpen(
        const juce::String& title, const juce::File& initial, const juce::String& patterns) override;
    std::optional<juce::File> chooseFileToSave(
        const juce::String& title, const juce::File& initial, const juce::String& patterns) override;

private:
    bool nextAnswer();
    std::optional<juce::File> nextFile();
};

} // namespace halvo
