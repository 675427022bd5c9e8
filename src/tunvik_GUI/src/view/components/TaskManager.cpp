/*
 * Carries task changes from worker threads to the task bar and the user's cancel back to the
 * workers. Public calls wrap each change in a posted function, and its do... counterpart edits the
 * task and refreshes the bar, which reads the tasks back through getTask. Cancelling only sets a
 * flag; a worker meets it as an exception at its next setProgress or setText. The pipeline reaches
 * the manager through a bridge object that can outlive it, and timed messages and scoped tasks are
 * built on the same add and remove calls.
 */
#include "view/components/TaskManager.h"

#include "dsp/ITaskManager.h"
#include "view/components/MessageBoxes.h"

#include <algorithm>
#include <mutex>

namespace {

TaskManager::TaskBarFactory& taskBarFactory()
{
    static TaskManager::TaskBarFactory factory;
    return factory;
}

std::mutex& factoryLock()
{
    static std::mutex lock;
    return lock;
}

/**
 * The task manager as the pipeline sees it. Workers may hold this object past the manager's
 * end (they keep the pointer for a call); once detached it hands their calls to whatever is
 * installed then.
 */
class PipelineTaskManager final : public halvo::ITaskManager {
public:
    explicit PipelineTaskManager(TaskManager& owner) : manager(&owner) { }

    // Waits for a call that is still running in the manager, because that call holds the mutex.
    // Once this returns, no bridge call can reach the manager.
    void detach()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        manager = nullptr;
    }

    std::uint32_t addTask(const juce::String& text, bool indeterminate) override
    {
        {
            // The block releases the mutex before the successor is called, so the lock is never
            // held during a call into another task manager. The other forwarding methods do the
            // same.
            const std::lock_guard<std::mutex> lock(mutex);
            if (manager != nullptr)
                return static_cast<std::uint32_t>(manager->addTask(text, indeterminate));
        }
        return successor()->addTask(text, indeterminate);
    }

    void setProgress(std::uint32_t taskId, float fraction) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // The manager may throw TaskCancelledException here; the guard releases the mutex as
            // the exception passes on to the worker.
            if (manager != nullptr)
                return manager->setProgress(static_cast<int>(taskId), fraction);
        }
        successor()->setProgress(taskId, fraction);
    }

    void setText(std::uint32_t taskId, const juce::String& text) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (manager != nullptr)
                return manager->setText(static_cast<int>(taskId), text);
        }
        successor()->setText(taskId, text);
    }

    void removeTask(std::uint32_t taskId, std::uint32_t delayMs) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (manager != nullptr)
                return manager->removeTask(static_cast<int>(taskId), clampToInt(delayMs));
        }
        successor()->removeTask(taskId, delayMs);
    }

    void showNotice(const juce::String& text, std::uint32_t durationMs) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (manager != nullptr)
                return manager->showNotice(text, clampToInt(durationMs));
        }
        successor()->showNotice(text, durationMs);
    }

private:
    static int clampToInt(std::uint32_t value)
    {
        // Without the limit, 4294967295 would typically become -1, which removeTask treats as no
        // delay instead of a very long one.
        return static_cast<int>(std::min<std::uint32_t>(value, static_cast<std::uint32_t>(INT32_MAX)));
    }

    /** What is installed after this one was detached (the stand-in, or a newer manager). */
    std::shared_ptr<halvo::ITaskManager> successor() const
    {
        auto current = halvo::taskManager();
        if (current.get() == this) {
            // Detached but still installed (the manager is ending right now): the stand-in takes over.
            halvo::removeTaskManager(current);
            current = halvo::taskManager();
        }
        return current;
    }

    std::mutex mutex; // held while a call runs in the manager, so the manager cannot end meanwhile
    TaskManager* manager;
};

} // namespace

TaskManager::TaskManager()
{
    composite = new CompositeTask(*this);
    pipelineBridge = std::make_shared<PipelineTaskManager>(*this);
    halvo::setTaskManager(pipelineBridge);
}

TaskManager::~TaskManager()
{
    // Workers waiting for a box are answered now: the boxes they wait for cannot run any more.
    beginMessageBoxShutdown();
    // Detaching comes before the flush, so that the pipeline cannot post new changes to this
    // manager while the pending ones run. Those functions use this object's members, so they must
    // run before the members are cleared.
    static_cast<PipelineTaskManager&>(*pipelineBridge).detach();
    halvo::removeTaskManager(pipelineBridge);

    // Pending delayed changes (removals after a delay) run now; none of them shows a box.
    flushDeferredFunctions();
    timedMessages.clear();
    taskBar.reset();
    const juce::ScopedLock sl(taskLock);
    tasks.clear();
    composite = nullptr;
}

int TaskManager::add(const juce::String& text, bool indeterminate, bool cancellable)
{
    // Counting starts at 1, which keeps 0 free as the id of the overall view. The id is returned
    // without waiting for the posted insertion, so getTask may still give null for it; the posted
    // function holds its own reference to the task until then.
    const int id = ++lastId;
    Task::Ptr task = new Task(text, indeterminate ? Task::indeterminate : 0.0f, cancellable);
    executeFunction([this, task, id] { doAddTask(task, id); }, 0);
    return id;
}

int TaskManager::addTask(const juce::String& text, bool indeterminate)
{
    return add(text, indeterminate, false);
}

int TaskManager::addCancellableTask(const juce::String& text, bool indeterminate)
{
    return add(text, indeterminate, true);
}

void TaskManager::removeTask(int id, int delayMs)
{
    // A delay of 500 posts progress 1.0 now and the removal for 500 ms later. A negative delay
    // also fills the bar first, but its removal is posted with delay 0.
    if (delayMs != 0) {
        executeFunction([this, id] { doSetProgress(id, 1.0f); }, 0);
        executeFunction([this, id] { doRemoveTask(id); }, static_cast<std::uint32_t>(std::max(delayMs, 0)));
    } else {
        executeFunction([this, id] { doRemoveTask(id); }, 0);
    }
}

void TaskManager::setProgress(int id, float progress)
{
    // The change is posted before the check, so a cancelled task's last value still goes out. The
    // check leaves the flag set, so every later setProgress or setText throws as well until
    // isCancelled clears it.
    executeFunction([this, id, progress] { doSetProgress(id, progress); }, 0);
    throwIfCancelled(id);
}

void TaskManager::setText(int id, const juce::String& text)
{
    executeFunction([this, id, text] { doSetText(id, text); }, 0);
    throwIfCancelled(id);
}

void TaskManager::throwIfCancelled(int id)
{
    const auto task = getTask(id);
    // A task that is not inserted yet or is already removed counts as not cancelled, so late
    // updates do not throw.
    if (task != nullptr && task->isCancelled())
        throw TaskCancelledException();
}

bool TaskManager::isCancelled(int id)
{
    const juce::ScopedLock sl(taskLock);
    const auto found = tasks.find(id);
    // Looks only in the map, so id 0 gives false and never consults the composite.
    return found != tasks.end() && found->second->takeCancelled();
}

Task::Ptr TaskManager::getTask(int id)
{
    const juce::ScopedLock sl(taskLock);
    if (tasks.empty())
        return nullptr;
    if (id != 0) {
        const auto found = tasks.find(id);
        return found != tasks.end() ? found->second : nullptr;
    }
    if (tasks.size() == 1)
        return tasks.begin()->second;
    return composite.get();
}

// Returns counted copies, so callers can walk the list without the lock while tasks are removed.
// The map's order provides the id order.
std::vector<Task::Ptr> TaskManager::getTasks() const
{
    const juce::ScopedLock sl(taskLock);
    std::vector<Task::Ptr> result;
    result.reserve(tasks.size());
    for (const auto& [id, task] : tasks)
        result.push_back(task);
    return result;
}

void TaskManager::cancelAllTasks()
{
    {
        const juce::ScopedLock sl(taskLock);
        if (tasks.empty())
            return;
        // Sets the flag on tasks that offer no cancel button too.
        for (const auto& [id, task] : tasks)
            task->cancel();
    }
    const auto start = juce::Time::getMillisecondCounter();
    // The unsigned difference stays right when the millisecond counter wraps. The lock is free
    // during each sleep, since doRemoveTask needs it to empty the map. After 10 s the call returns
    // even if tasks remain.
    while (juce::Time::getMillisecondCounter() - start < 10000) {
        {
            const juce::ScopedLock sl(taskLock);
            if (tasks.empty())
                return;
        }
        juce::Thread::sleep(100);
    }
}

void TaskManager::showNotice(const juce::String& text, int ms)
{
    // The removal is posted straight after the addition, so the text is shown full for ms; with 0
    // it goes at once.
    removeTask(addTask(text, true), ms);
}

ITaskBar* TaskManager::getTaskBar()
{
    if (taskBar == nullptr) {
        TaskBarFactory factory;
        {
            // The factory is copied under the lock and called outside it, so a factory may itself
            // install another one without deadlock.
            const std::lock_guard<std::mutex> lock(factoryLock());
            factory = taskBarFactory();
        }
        if (factory)
            taskBar = factory(this);
    }
    return taskBar.get();
}

void TaskManager::setTaskBarFactory(TaskBarFactory factory)
{
    const std::lock_guard<std::mutex> lock(factoryLock());
    // A task bar that already exists is kept; the new factory matters only to a manager that has
    // none yet.
    taskBarFactory() = std::move(factory);
}

void TaskManager::refreshDisplay()
{
    if (taskBar != nullptr)
        taskBar->update();
}

void TaskManager::doAddTask(Task::Ptr task, int id)
{
    {
        const juce::ScopedLock sl(taskLock);
        tasks[id] = std::move(task);
    }
    // The lock is released first, so workers are not held up while the bar lays out its text.
    refreshDisplay();
}

void TaskManager::doRemoveTask(int id)
{
    {
        const juce::ScopedLock sl(taskLock);
        tasks.erase(id);
    }
    refreshDisplay();
}

void TaskManager::doSetProgress(int id, float progress)
{
    // Needs no lock: the map changes only on the message thread, where this runs. A task that was
    // removed in the meantime is ignored.
    const auto found = tasks.find(id);
    if (found == tasks.end())
        return;
    found->second->setProgress(progress);
    refreshDisplay();
}

void TaskManager::doSetText(int id, const juce::String& text)
{
    const auto found = tasks.find(id);
    if (found == tasks.end())
        return;
    found->second->setText(text);
    refreshDisplay();
}

void TaskManager::registerTimedMessage(std::unique_ptr<TimedMessageTask> message)
{
    // A second message with the same text replaces the entry, so removeTimedMessage reaches only
    // the newer task; the older one stays until its own timer fires.
    timedMessageIds[message->getText()] = message->getId();
    timedMessages.push_back(std::move(message));
}

void TaskManager::timedMessageFired(TimedMessageTask* message)
{
    const int id = message->getId();
    // Searches by id rather than by text, so that an older message does not drop the entry of a
    // newer one with the same text.
    const auto entry
        = std::find_if(timedMessageIds.begin(), timedMessageIds.end(), [id](const auto& e) { return e.second == id; });
    if (entry != timedMessageIds.end())
        timedMessageIds.erase(entry);
    executeFunction([this, id] { doRemoveTask(id); }, 0);
    // Released once its callback has returned: a timer is not deleted from inside its own callback.
    executeFunction(
        [this, message] {
            const auto owned = std::find_if(timedMessages.begin(), timedMessages.end(),
                [message](const auto& candidate) { return candidate.get() == message; });
            if (owned != timedMessages.end())
                timedMessages.erase(owned);
        },
        0);
}

void TaskManager::removeTimedMessage(const juce::String& text)
{
    const auto found = timedMessageIds.find(text);
    if (found == timedMessageIds.end())
        return;
    const int id = found->second;
    // Only the task goes now. The timer object stays in timedMessages and fires later, when
    // removing the absent id changes nothing.
    executeFunction([this, id] { doRemoveTask(id); }, 0);
    timedMessageIds.erase(found);
}

void showTimedMessage(const juce::String& text, int ms)
{
    // The constructor adds the task and starts the timer before registration. The timer cannot
    // fire in between, as its callback needs the message thread that is busy here.
    TaskManager::getInstance()->registerTimedMessage(std::make_unique<TimedMessageTask>(text, ms));
}

void removeTimedMessage(const juce::String& text)
{
    TaskManager::getInstance()->removeTimedMessage(text);
}

TimedMessageTask::TimedMessageTask(const juce::String& messageText, int ms)
    : text(messageText), id(TaskManager::getInstance()->addTask(messageText, true))
{
    startTimer(std::max(ms, 1));
}

TimedMessageTask::~TimedMessageTask()
{
    stopTimer();
}

void TimedMessageTask::timerCallback()
{
    // A JUCE timer repeats until stopped, and this message may fire only once.
    stopTimer();
    TaskManager::getInstance()->timedMessageFired(this);
}

ScopedTask::ScopedTask(const juce::String& text, bool indeterminate)
    : id(TaskManager::getInstance()->addTask(text, indeterminate))
{
}

// Also runs while an exception unwinds, so a worker stopped by TaskCancelledException still takes
// its task off the bar. removeTask makes no cancel check, so the set flag does not throw again
// from this destructor.
ScopedTask::~ScopedTask()
{
    TaskManager::getInstance()->removeTask(id, 0);
}
