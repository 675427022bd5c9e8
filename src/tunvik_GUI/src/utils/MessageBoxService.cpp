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
    case MessageBoxService::Icon::Error:
        return juce::MessageBoxIconType::WarningIcon;
    case MessageBoxService::Icon::Question:
        return juce::MessageBoxIconType::QuestionIcon;
    }
    return juce::MessageBoxIconType::NoIcon;
}

class JuceMessageBoxService final : public MessageBoxService {
public:
    void showMessage(Icon icon, const juce::String& title, const juce::String& message) override
    {
        juce::AlertWindow::showMessageBox(toJuceIcon(icon), title, message);
    }

    bool askOkCancel(Icon icon, const juce::String& title, const juce::String& message) override
    {
        return juce::AlertWindow::showOkCancelBox(toJuceIcon(icon), title, message, {}, {}, nullptr, nullptr);
    }

    bool askYesNo(Icon icon, const juce::String& title, const juce::String& message) override
    {
        return juce::AlertWindow::showOkCancelBox(
            toJuceIcon(icon), title, message, TRANS("Yes"), TRANS("No"), nullptr, nullptr);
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
    const std::lock_guard<std::mutex> lock(serviceLock);
    return installedService();
}

std::shared_ptr<MessageBoxService> setMessageBoxService(std::shared_ptr<MessageBoxService> service)
{
    const std::lock_guard<std::mutex> lock(serviceLock);
    if (service == nullptr)
        service = std::make_shared<JuceMessageBoxService>();
    return std::exchange(installedService(), std::move(service));
}

void showMessageFromAnyThread(MessageBoxService::Icon icon, const juce::String& title, const juce::String& message)
{
    auto show = [&] { messageBoxes()->showMessage(icon, title, message); };
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread()) {
        show();
        return;
    }
    messages->callFunctionOnMessageThread(
        [](void* function) -> void* {
            (*static_cast<decltype(show)*>(function))();
            return nullptr;
        },
        &show);
}

} // namespace halvo
