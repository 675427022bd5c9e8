#pragma once
// One unit of background work as the task bar shows it: a text and a progress value, and the
// user's cancel request on its way back to the worker.

#include <juce_core/juce_core.h>

#include <atomic>

class TaskManager;

/**
 * A task of the TaskManager. Progress 0..1 is the done fraction; any value above 1 (2.0 for
 * indeterminate work) is shown as indeterminate.
 *
 * Threading: text and progress are written and read on the message thread; the cancelled
 * flag is atomic (set by the user's click, read and cleared by workers).
 */
class Task : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Task>;

    /** Progress of a task that shows activity without a fraction. */
    static constexpr float indeterminate = 2.0f;

    Task(const juce::String& text, float progress, bool cancellable);
    ~Task() override;

    virtual float getProgress() const;
    virtual juce::String getText() const;
    /** The user asks the work to stop. */
    virtual void cancel();
    virtual bool isCancelled() const;

    bool isCancellable() const { return cancellable; }
    /** Stored unchanged (no clamping). */
    void setProgress(float newProgress) { progress = newProgress; }
    void setText(const juce::String& newText) { text = newText; }
    void clearCancelled() { cancelled.store(false); }
    /** Reads the cancelled flag and clears it in one step. */
    bool takeCancelled() { return cancelled.exchange(false); }

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

private:
    juce::String text;
    float progress;
    bool cancellable;
    std::atomic<bool> cancelled {false};
};

/**
 * What the task bar shows while more than one task exists: the mean progress of all tasks
 * and their texts joined by " / " in id order. Cancelling it cancels every cancellable task
 * as well: the bar's one cancel button then stops the work the user sees, not nothing.
 * Message thread (reads the manager's tasks).
 */
class CompositeTask : public Task {
public:
    explicit CompositeTask(TaskManager& manager);
    ~CompositeTask() override;

    /** Mean of the tasks' progress (indeterminate ones count as 2.0); 0 without tasks. */
    float getProgress() const override;
    /** The only task's text, or every task's text in id order joined by " / ". */
    juce::String getText() const override;
    /** Sets the composite's own flag and cancels every cancellable task of the manager. */
    void cancel() override;

private:
    TaskManager& manager;
};
