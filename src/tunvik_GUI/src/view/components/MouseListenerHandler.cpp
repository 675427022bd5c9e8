#include "view/components/MouseListenerHandler.h"

#include "view/components/TaskManager.h"

namespace {

/** How long an ordinary hint stays after the pointer has left its component. */
constexpr std::uint32_t lingerAfterExitMs = 2000;

} // namespace

MouseListenerHandler::MouseListenerMessage::MouseListenerMessage(
    const juce::String& hintText, int showTimeMs, int hoverDelay, bool once)
    : text(hintText), showMs(showTimeMs), hoverDelayMs(hoverDelay), showOnce(once)
{
}

MouseListenerHandler::MouseListenerMessage::~MouseListenerMessage()
{
    stopTimer();
    // At shutdown the task manager may be gone already, and its timed messages with it.
    if (shown) {
        if (auto* manager = TaskManager::getInstanceWithoutCreating())
            manager->removeTimedMessage(text);
    }
}

void MouseListenerHandler::MouseListenerMessage::mouseEnter(const juce::MouseEvent&)
{
    if (showOnce && shown)
        return;
    startTimer(std::max(hoverDelayMs, 1));
}

void MouseListenerHandler::MouseListenerMessage::mouseExit(const juce::MouseEvent&)
{
    // A show-once hint runs its course: a pending one still shows, a shown one stays its time.
    if (showOnce)
        return;
    if (isTimerRunning()) {
        stopTimer();
        return;
    }
    auto* manager = TaskManager::getInstance();
    // Posted on the manager itself, so it never runs after the manager is gone.
    manager->executeFunction([manager, hint = text] { manager->removeTimedMessage(hint); }, lingerAfterExitMs);
}

void MouseListenerHandler::MouseListenerMessage::timerCallback()
{
    stopTimer();
    showTimedMessage(text, showMs);
    shown = showOnce;
}

MouseListenerHandler::MouseListenerHandler() = default;

MouseListenerHandler::~MouseListenerHandler() = default;

MouseListenerHandler::MouseListenerMessage* MouseListenerHandler::getMessage(
    const juce::String& text, int showMs, int hoverDelayMs, bool showOnce)
{
    auto& slot = messages[text];
    if (slot == nullptr)
        slot = std::make_unique<MouseListenerMessage>(text, showMs, hoverDelayMs, showOnce);
    return slot.get();
}

MouseListenerHandler::MouseListenerMessage* MouseListenerHandler::findMessage(const juce::String& text) const
{
    const auto found = messages.find(text);
    return found != messages.end() ? found->second.get() : nullptr;
}

MouseListenerHandler::MouseListenerMessage* getHoverMessage(
    const juce::String& text, int showMs, int hoverDelayMs, bool showOnce)
{
    return MouseListenerHandler::getInstance()->getMessage(text, showMs, hoverDelayMs, showOnce);
}

void removeHoverMessage(juce::MouseListener* listener)
{
    if (auto* message = dynamic_cast<MouseListenerHandler::MouseListenerMessage*>(listener))
        removeTimedMessage(message->getText());
}
