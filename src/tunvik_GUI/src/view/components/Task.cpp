/*
 * Holds a task's text, progress and cancel flag, and lets several tasks pass as one by asking the
 * manager for its current tasks on every call.
 */
#include "view/components/Task.h"

#include "view/components/TaskManager.h"

Task::Task(const juce::String& initialText, float initialProgress, bool isCancellableTask)
    : text(initialText), progress(initialProgress), cancellable(isCancellableTask)
{
}

Task::~Task() = default;

float Task::getProgress() const
{
    return progress;
}

juce::String Task::getText() const
{
    return text;
}

void Task::cancel()
{
    cancelled.store(true);
}

bool Task::isCancelled() const
{
    return cancelled.load();
}

// The base text and progress are never shown, since both getters are overridden; true makes the
// bar offer its cancel button.
CompositeTask::CompositeTask(TaskManager& owner) : Task({}, 0.0f, true), manager(owner) { }

CompositeTask::~CompositeTask() = default;

float CompositeTask::getProgress() const
{
    const auto tasks = manager.getTasks();
    if (tasks.empty())
        return 0.0f;
    // An unweighted mean: 0.5 and an indeterminate 2.0 give 2.5 / 2 = 1.25, which is above 1 and
    // so shows as indeterminate.
    float sum = 0.0f;
    for (const auto& task : tasks)
        sum += task->getProgress();
    return sum / static_cast<float>(tasks.size());
}

juce::String CompositeTask::getText() const
{
    const auto tasks = manager.getTasks();
    if (tasks.size() == 1)
        return tasks.front()->getText();
    juce::String joined;
    for (const auto& task : tasks) {
        if (joined.isNotEmpty())
            joined << " / ";
        joined << task->getText();
    }
    return joined;
}

void CompositeTask::cancel()
{
    Task::cancel();
    for (const auto& task : manager.getTasks())
        if (task->isCancellable())
            task->cancel();
}
