/*
 * Replaces the global task manager during a test and records new tasks, text changes and notices
 * in one list, while progress and removals are ignored. The scoped helper installs the recorder,
 * gives access to it and puts the previous manager back at the end.
 */
#pragma once
// A task manager for view tests that keeps every text a task showed, in order, from any thread.

#include "dsp/ITaskManager.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace halvo::viewtest {

class RecordedTasks : public halvo::ITaskManager {
public:
    std::uint32_t addTask(const juce::String& text, bool) override
    {
        record(text);
        // Ids start at 1, so 0 is not handed out until the counter wraps.
        return ++nextId;
    }
    void setProgress(std::uint32_t, float) override { }
    void setText(std::uint32_t, const juce::String& text) override { record(text); }
    void removeTask(std::uint32_t, std::uint32_t) override { }
    void showNotice(const juce::String& text, std::uint32_t) override { record(text); }

    // Returns a copy made under the lock, so a caller can loop over it while other threads go on
    // recording.
    std::vector<juce::String> texts() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }

private:
    void record(const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        shown.push_back(text);
    }

    mutable std::mutex mutex;
    std::vector<juce::String> shown;
    std::atomic<std::uint32_t> nextId {0};
};

/** Installs a RecordedTasks for its lifetime. */
class ScopedRecordedTasks {
public:
    ScopedRecordedTasks() : previous(halvo::setTaskManager(tasks)) { }
    ~ScopedRecordedTasks() { halvo::setTaskManager(previous); }
    RecordedTasks* operator->() const { return tasks.get(); }

private:
    // Must stay declared before previous: members are initialised in this order, and the
    // constructor passes the recorder on while initialising previous.
    std::shared_ptr<RecordedTasks> tasks = std::make_shared<RecordedTasks>();
    std::shared_ptr<halvo::ITaskManager> previous;
};

} // namespace halvo::viewtest
