/*
 * Keeps at most one text for each kind of notice and fires changed when the texts, the rescan
 * action or the rescan state change. The connection watch sets and clears the lost notice by
 * itself, while other kinds come in through set(). An Attachment supplies the rescan action and
 * runs the watch for as long as it lives.
 */
#include "view/windows/DeviceNotices.h"

#include "audio/AudioManager.h"
#include "model/StringFormatter.h"

DeviceNotices::~DeviceNotices()
{
    rescanConnection.disconnect();
    stopTimer();
}

void DeviceNotices::initSingleton()
{
    rescanConnection = halvo::audio::AudioManager::getInstance()->rescanStateChanged.connect([](bool) {
        juce::MessageManager::callAsync([] {
            // The queued call may run after the singleton has been deleted, so it looks the
            // instance up instead of capturing this.
            if (auto* notices = getInstanceWithoutCreating())
                notices->changed();
        });
    });
}

void DeviceNotices::set(Kind kind, const juce::String& text)
{
    const auto found = texts.find(kind);
    if (text.isEmpty()) {
        if (found == texts.end())
            return;
        texts.erase(found);
    } else {
        // The watch repeats the same notice every 250 ms; without this check each look would make
        // listeners update again.
        if (found != texts.end() && found->second == text)
            return;
        texts[kind] = text;
    }
    changed();
}

juce::String DeviceNotices::getText() const
{
    juce::StringArray lines;
    // The map iterates in the order of the Kind enumerators, which fixes the order of the lines.
    for (const auto& [kind, text] : texts)
        lines.add(text);
    return lines.joinIntoString("\n");
}

void DeviceNotices::setRescanAction(std::function<void()> action)
{
    rescanAction = std::move(action);
    changed();
}

bool DeviceNotices::canRescan() const
{
    return static_cast<bool>(rescanAction) && !halvo::audio::AudioManager::getInstance()->isRescanning();
}

void DeviceNotices::rescan()
{
    // Checked again here, as a rescan may have begun since the button was shown.
    if (canRescan())
        rescanAction();
}

void DeviceNotices::watchConnections(bool on)
{
    if (on)
        startTimer(watchIntervalMs);
    else
        stopTimer();
}

void DeviceNotices::checkConnections()
{
    auto* audio = halvo::audio::AudioManager::getInstance();
    audio->refreshConnections();
    if (audio->isRescanning())
        return;
    const auto current = audio->getCurrentDevice();
    // An entry whose getDevice2() is null does not count as lost and clears an earlier notice.
    if (current.getDevice2() != nullptr && !current.wasConnectedWhenListed())
        set(Kind::lost, StringFormatter(TRANS("DW_ProcessorLost")).arg(current.getDisplayName()));
    else
        clear(Kind::lost);
}

DeviceNotices::Attachment::Attachment(std::function<void()> rescan)
{
    auto* notices = getInstance();
    notices->setRescanAction(std::move(rescan));
    notices->watchConnections(true);
}

DeviceNotices::Attachment::~Attachment()
{
    if (auto* notices = getInstanceWithoutCreating()) {
        notices->watchConnections(false);
        // Drops the page's callback, so that nothing can call into the page once it has gone.
        notices->setRescanAction({});
    }
}
