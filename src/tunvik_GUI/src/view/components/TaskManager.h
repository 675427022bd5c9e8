#pragma once
// The bridge between worker threads and the user for long work: tasks that any thread
// creates, updates and removes, shown in the task bar on the message thread, and the user's
// cancel travelling back to the worker as TaskCancelledException.

#include "dsp/ExecuteFunctionMessageHandler.h"
#include "utils/Singleton.h"
#include "utils/TaskCancelledException.h"
#include "view/components/Task.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace halvo {
class ITaskManager;
}

/**
 * What the task manager needs of the task bar: a component it owns and refreshes after every
 * change of its tasks. The task bar reads the tasks back through TaskManager::getTask.
 */
class ITaskBar : public juce::Component {
public:
    ~ITaskBar() override = default;
    /** Shows the manager's tasks as they are now. Message thread. */
    virtual void update() = 0;
};

class TimedMessageTask;

/**
 * Process-wide registry of tasks. Every change is posted to the message thread and applied
 * there, in the order of posting; the task bar shows the result. While it exists it is also
 * the pipeline's task manager (halvo::taskManager()).
 *
 * Threading: addTask, addCancellableTask, removeTask, setProgress, setText, isCancelled,
 * getTask, cancelAllTasks and showNotice from any thread; the rest on the message thread.
 * The task map changes only on the message thread, under the task lock.
 */
class TaskManager : public Halvo::Singleton<TaskManager>, public utility::ExecuteFunctionMessageHandler {
public:
    using TaskBarFactory = std::function<std::unique_ptr<ITaskBar>(TaskManager*)>;

    ~TaskManager() override;

    /** Adds a task that cannot be cancelled (indeterminate: progress 2.0, else 0.0); returns its id (1, 2, ...). */
    int addTask(const juce::String& text, bool indeterminate);
    /** As addTask, but the task bar offers to cancel it. */
    int addCancellableTask(const juce::String& text, bool indeterminate);
    /**
     * Removes the task. With delayMs above 0 it first shows the task full (progress 1.0) and
     * removes it after delayMs; with 0 it is removed at once. Unknown ids: nothing.
     */
    void removeTask(int id, int delayMs);
    /** Posts the new progress, then throws TaskCancelledException when the task was cancelled. */
    void setProgress(int id, float progress);
    /** Posts the new text, then throws TaskCancelledException when the task was cancelled. */
    void setText(int id, const juce::String& text);
    /** The task's cancelled flag, cleared by this call; false for an unknown id. */
    bool isCancelled(int id);
    /**
     * The task with this id (null when absent). Id 0: null without tasks, the only task when
     * there is one, otherwise the composite of all.
     */
    Task::Ptr getTask(int id);
    /** Cancels every task and waits up to 10 s for the workers to remove them. */
    void cancelAllTasks();
    /** Shows text as an indeterminate task, then full for ms milliseconds before it goes. */
    void showNotice(const juce::String& text, int ms);

    /**
     * The task bar, created by the installed factory on the first call and owned by this
     * manager; null while no factory is installed. Message thread.
     */
    ITaskBar* getTaskBar();
    /** How getTaskBar creates the task bar (the application installs the real one; tests a fake). */
    static void setTaskBarFactory(TaskBarFactory factory);

    /** The live tasks in id order, taken under the task lock. Any thread. */
    std::vector<Task::Ptr> getTasks() const;
    /** The composite that id 0 resolves to while several tasks exist. */
    Task::Ptr getCompositeTask() const { return composite.get(); }

    // Message-thread halves of the changes; they run only through posted functions.
    void doAddTask(Task::Ptr task, int id);
    void doRemoveTask(int id);
    void doSetProgress(int id, float progress);
    void doSetText(int id, const juce::String& text);

    /** Timed messages (message thread): the newest task showing each text. */
    void registerTimedMessage(std::unique_ptr<TimedMessageTask> message);
    void timedMessageFired(TimedMessageTask* message);
    void removeTimedMessage(const juce::String& text);
    /** Number of timed messages whose timer has not fired yet. */
    std::size_t getNumTimedMessages() const { return timedMessages.size(); }

private:
    friend class Halvo::Singleton<TaskManager>;
    TaskManager();

    int add(const juce::String& text, bool indeterminate, bool cancellable);
    /** Throws TaskCancelledException when the task exists and is cancelled. */
    void throwIfCancelled(int id);
    void refreshDisplay();

    juce::CriticalSection taskLock;
    std::map<int, Task::Ptr> tasks;
    juce::ReferenceCountedObjectPtr<CompositeTask> composite;
    std::unique_ptr<ITaskBar> taskBar;
    // Every manager hands out ids from 1; the program has one manager for its whole run.
    std::atomic<int> lastId {0};

    std::map<juce::String, int> timedMessageIds; // text -> id of the newest task showing it
    std::vector<std::unique_ptr<TimedMessageTask>> timedMessages; // timers not fired yet

    std::shared_ptr<halvo::ITaskManager> pipelineBridge; // installed as halvo::taskManager()
};

/** Shows text as an indeterminate task for ms milliseconds. Message thread. */
void showTimedMessage(const juce::String& text, int ms);
/** Removes the newest task showing text, if a timed message holds it. Message thread. */
void removeTimedMessage(const juce::String& text);

/** One timed message: its task goes when the timer fires. Owned by the task manager. Message thread. */
class TimedMessageTask : public juce::Timer {
public:
    /** Adds an indeterminate task with the text and starts the timer with period ms. */
    TimedMessageTask(const juce::String& text, int ms);
    ~TimedMessageTask() override;

    /** Stops, forgets its text if it is still the newest, removes its task; then it is released. */
    void timerCallback() override;

    int getId() const { return id; }
    const juce::String& getText() const { return text; }

private:
    juce::String text;
    int id;
};

/** Owns a task for its lifetime: added by the constructor, removed by the destructor. Any thread. */
class ScopedTask {
public:
    ScopedTask(const juce::String& text, bool indeterminate);
    ~ScopedTask();

    int getId() const { return id; }

    ScopedTask(const ScopedTask&) = delete;
    ScopedTask& operator=(const ScopedTask&) = delete;

private:
    int id;
};
