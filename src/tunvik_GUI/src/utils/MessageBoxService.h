#pragma once
// Message boxes and file choosers behind one small interface, so that code which asks
// the user something can run in tests: the product shows JUCE dialogs, tests install a
// scripted answerer (ScriptedMessageBoxService) that records what was shown.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace juce {
class Component;
}

namespace halvo {

class MessageBoxService {
public:
    enum class Icon { Info, Warning, Error, Question };

    virtual ~MessageBoxService() = default;

    /** Shows a modal box with an OK button and returns once it is closed. */
    virtual void showMessage(Icon icon, const juce::String& title, const juce::String& message) = 0;

    /** Modal box with OK and Cancel; true for OK. */
    virtual bool askOkCancel(Icon icon, const juce::String& title, const juce::String& message) = 0;

    /** Modal box with Yes and No; true for Yes. */
    virtual bool askYesNo(Icon icon, const juce::String& title, const juce::String& message) = 0;

    /** Modal chooser of an existing file; patterns like "*.txt;*.csv". Nothing when cancelled. */
    virtual std::optional<juce::File> chooseFileToOpen(
        const juce::String& title, const juce::File& initial, const juce::String& patterns)
        = 0;

    /** Modal chooser of a file to write (asks before replacing one). Nothing when cancelled. */
    virtual std::optional<juce::File> chooseFileToSave(
        const juce::String& title, const juce::File& initial, const juce::String& patterns)
        = 0;
};

/**
 * The service in use: the JUCE dialogs unless another was installed. Any thread may ask
 * for it; the JUCE dialogs run modal loops and must be called on the message thread.
 * Use it as messageBoxes()->showMessage(...): the pointer keeps the service alive.
 */
std::shared_ptr<MessageBoxService> messageBoxes();

/**
 * showMessage of the service in use, from any thread: on the message thread (or where no
 * message loop exists) at once, from another thread through the message thread, returning
 * once the box was closed.
 */
void showMessageFromAnyThread(MessageBoxService::Icon icon, const juce::String& title, const juce::String& message);

/** Installs a service (tests do) and returns the previous one; null restores the JUCE dialogs. */
std::shared_ptr<MessageBoxService> setMessageBoxService(std::shared_ptr<MessageBoxService> service);

/**
 * The window the JUCE dialogs belong to (the main window; null: none): a box opens centred on
 * it, in its look, and above every other window, also when another window (of this program
 * or another one) has the focus; beforeShow (may be empty) gets each box before it is shown,
 * so that the owner can tie it to itself at the window system. Message thread.
 */
void setMessageBoxOwner(juce::Component* owner, std::function<void(juce::Component& box)> beforeShow = {});

} // namespace halvo
