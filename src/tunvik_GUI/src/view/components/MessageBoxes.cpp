#include "view/components/MessageBoxes.h"

#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "view/components/TaskManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace {

/** One box a worker waits for; finished once, by the box or by shutdown. */
struct PendingBox {
    void finish(bool okPressed)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (finished)
            return;
        finished = true;
        answer = okPressed;
        done.notify_all();
    }

    bool isFinished()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool answer = false;
};

/** The boxes workers wait for, and whether shutdown has begun. */
struct BoxGate {
    std::mutex mutex;
    std::atomic<bool> shutdown {false};
    std::set<std::shared_ptr<PendingBox>> pending;
};

BoxGate& gate()
{
    static BoxGate instance;
    return instance;
}

bool messageLoopStopping()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->hasStopMessageBeenSent();
}

halvo::MessageBoxService::Icon serviceIcon(juce::MessageBoxIconType icon)
{
    switch (icon) {
    case juce::MessageBoxIconType::QuestionIcon:
        return halvo::MessageBoxService::Icon::Question;
    case juce::MessageBoxIconType::WarningIcon:
        return halvo::MessageBoxService::Icon::Warning;
    case juce::MessageBoxIconType::NoIcon:
    case juce::MessageBoxIconType::InfoIcon:
        break;
    }
    return halvo::MessageBoxService::Icon::Info;
}

/**
 * Shows a box through show (message thread; returns the answer) and returns its answer, or
 * false without showing anything once shutdown has begun.
 */
bool runBox(const juce::String& title, std::function<bool()> show)
{
    if (hasMessageBoxShutdownBegun()) {
        HALVO_LOG(halvo::log::Warning, "Box \"" << title << "\" not shown: the program is shutting down");
        return false;
    }
    if (juce::MessageManager::existsAndIsCurrentThread())
        return show();

    auto& boxes = gate();
    auto pending = std::make_shared<PendingBox>();
    TaskManager::getInstance()->executeFunction(
        [pending, show] {
            if (pending->isFinished())
                return;
            if (hasMessageBoxShutdownBegun()) {
                pending->finish(false);
                return;
            }
            pending->finish(show());
        },
        0);
    bool registered = false;
    {
        // Registered after posting: a shutdown that began meanwhile has dropped the post or
        // makes the box give up; the flag, read under the lock, settles which.
        const std::lock_guard<std::mutex> lock(boxes.mutex);
        registered = !boxes.shutdown.load();
        if (registered)
            boxes.pending.insert(pending);
    }
    if (!registered)
        pending->finish(false); // keeps an answer the box gave already

    bool answer = false;
    {
        std::unique_lock<std::mutex> lock(pending->mutex);
        // The user may take as long as they like; the wait only looks now and then whether
        // the message loop has stopped, since a stopped loop never runs the box.
        while (!pending->done.wait_for(lock, std::chrono::milliseconds(50), [&] { return pending->finished; })) {
            if (messageLoopStopping())
                break;
        }
        answer = pending->finished && pending->answer;
    }
    const std::lock_guard<std::mutex> lock(boxes.mutex);
    boxes.pending.erase(pending);
    return answer;
}

} // namespace

void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    runBox(title, [icon, title, message] {
        halvo::messageBoxes()->showMessage(serviceIcon(icon), title, message);
        return true;
    });
}

bool showOkCancelBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    return runBox(title,
        [icon, title, message] { return halvo::messageBoxes()->askOkCancel(serviceIcon(icon), title, message); });
}

void showTranslatedMessageBox(juce::MessageBoxIconType icon, const juce::String& key)
{
    showMessageBox(icon, juce::translate(key + "Title"), juce::translate(key + "Message"));
}

bool showTranslatedOkCancelBox(juce::MessageBoxIconType icon, const juce::String& key)
{
    return showOkCancelBox(icon, juce::translate(key + "Title"), juce::translate(key + "Message"));
}

void beginMessageBoxShutdown()
{
    auto& boxes = gate();
    std::vector<std::shared_ptr<PendingBox>> waiting;
    {
        const std::lock_guard<std::mutex> lock(boxes.mutex);
        boxes.shutdown.store(true);
        waiting.assign(boxes.pending.begin(), boxes.pending.end());
    }
    for (const auto& box : waiting)
        box->finish(false);
}

void resetMessageBoxShutdown()
{
    gate().shutdown.store(false);
}

bool hasMessageBoxShutdownBegun()
{
    return gate().shutdown.load() || messageLoopStopping();
}

int getNumWaitingMessageBoxes()
{
    auto& boxes = gate();
    const std::lock_guard<std::mutex> lock(boxes.mutex);
    return static_cast<int>(boxes.pending.size());
}
