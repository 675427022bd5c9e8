/*
 * Shows modal message boxes and file choosers through JUCE and keeps the one service object that
 * the program asks for them. Callers fetch it with messageBoxes(); its boxes go through
 * runAlertBox, which ties them to the window given to setMessageBoxOwner, while its choosers use
 * juce::FileChooser directly. serviceLock guards the service pointer, but the owner data has no
 * lock and belongs to the message thread. Other threads go through showMessageFromAnyThread, which
 * hands the box over and waits.
 */
#include "utils/MessageBoxService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

namespace halvo {
namespace {

juce::MessageBoxIconType toJuceIcon(MessageBoxService::Icon icon)
{
    switch (icon) {
    case MessageBoxService::Icon::Info:
        return juce::MessageBoxIconType::InfoIcon;
    case MessageBoxService::Icon::Warning:
        return juce::MessageBoxIconType::WarningIcon;
    // JUCE has no icon of its own for errors, so they share the warning sign.
    case MessageBoxService::Icon::Error:
        return juce::MessageBoxIconType::WarningIcon;
    case MessageBoxService::Icon::Question:
        return juce::MessageBoxIconType::QuestionIcon;
    }
    return juce::MessageBoxIconType::NoIcon;
}

struct BoxOwner {
    // Turns null when the component is deleted, so boxes raised after the main window is gone
    // simply open without an owner.
    juce::Component::SafePointer<juce::Component> window;
    std::function<void(juce::Component&)> beforeShow;
};

BoxOwner& boxOwner()
{
    static BoxOwner owner;
    return owner;
}

/**
 * A modal box with buttons (the first answers 1, a second 0), run on the message thread. It
 * belongs to the owner window when one is showing and stays above every other window: a box
 * raised while another window has the focus would otherwise open behind the main window,
 * where the user waits for a program that waits for them.
 */
int runAlertBox(MessageBoxService::Icon icon, const juce::String& title, const juce::String& message,
    const juce::String& first, const juce::String& second)
{
    const auto& owner = boxOwner();
    juce::Component* window = owner.window.getComponent();
    if (window != nullptr && !window->isShowing())
        window = nullptr;
    auto& look = window != nullptr ? window->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    std::unique_ptr<juce::AlertWindow> box(
        look.createAlertWindow(title, message, first, second, {}, toJuceIcon(icon), second.isEmpty() ? 1 : 2, window));
    box->setAlwaysOnTop(true);
    // This must come before runModalLoop, which returns only once the box has been closed.
    if (window != nullptr && owner.beforeShow)
        owner.beforeShow(*box);
    return box->runModalLoop();
}

class JuceMessageBoxService final : public MessageBoxService {
public:
    void showMessage(Icon icon, const juce::String& title, const juce::String& message) override
    {
        runAlertBox(icon, title, message, TRANS("OK"), {});
    }

    bool askOkCancel(Icon icon, const juce::String& title, const juce::String& message) override
    {
        return runAlertBox(icon, title, message, TRANS("OK"), TRANS("Cancel")) == 1;
    }

    bool askYesNo(Icon icon, const juce::String& title, const juce::String& message) override
    {
        return runAlertBox(icon, title, message, TRANS("Yes"), TRANS("No")) == 1;
    }

    std::optional<juce::File> chooseFileToOpen(
        const juce::String& title, const juce::File& initial, const juce::String& patterns) override
    {
        juce::FileChooser chooser(title, initial, patterns);
        if (chooser.browseForFileToOpen())
            return chooser.getResult();
        return std::nullopt;
    }

    std::optional<juce::File> chooseFileToSave(
        const juce::String& title, const juce::File& initial, const juce::String& patterns) override
    {
        juce::FileChooser chooser(title, initial, patterns);
        if (chooser.browseForFileToSave(true))
            return chooser.getResult();
        return std::nullopt;
    }
};

std::mutex serviceLock;

std::shared_ptr<MessageBoxService>& installedService()
{
    static std::shared_ptr<MessageBoxService> service = std::make_shared<JuceMessageBoxService>();
    return service;
}

} // namespace

std::shared_ptr<MessageBoxService> messageBoxes()
{
    // The lock covers only the copying of the pointer, so an open box does not block other threads
    // here, and the copy outlives a replacement.
    const std::lock_guard<std::mutex> lock(serviceLock);
    return installedService();
}

std::shared_ptr<MessageBoxService> setMessageBoxService(std::shared_ptr<MessageBoxService> service)
{
    const std::lock_guard<std::mutex> lock(serviceLock);
    if (service == nullptr)
        service = std::make_shared<JuceMessageBoxService>();
    // The old service leaves through the return value, so if its last pointer dies, it does so
    // after the lock is released.
    return std::exchange(installedService(), std::move(service));
}

void setMessageBoxOwner(juce::Component* owner, std::function<void(juce::Component& box)> beforeShow)
{
    auto& current = boxOwner();
    current.window = owner;
    // Without an owner the callback is dropped too, together with whatever it captured.
    current.beforeShow = owner != nullptr ? std::move(beforeShow) : std::function<void(juce::Component&)>();
}

void showMessageFromAnyThread(MessageBoxService::Icon icon, const juce::String& title, const juce::String& message)
{
    auto show = [&] { messageBoxes()->showMessage(icon, title, message); };
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread()) {
        show();
        return;
    }
    // The call blocks until the function has run on the message thread, so the address of the
    // local show stays valid throughout. A caller must hold no lock that the message thread may
    // wait for, or both threads stop.
    messages->callFunctionOnMessageThread(
        [](void* function) -> void* {
            (*static_cast<decltype(show)*>(function))();
            return nullptr;
        },
        &show);
}

} // namespace halvo
