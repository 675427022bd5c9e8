#pragma once
// The progress display as the DSP side sees it: tasks with a text and a progress bar. The
// GUI's task manager implements it and installs itself; without one, a stand-in hands out
// task ids (job groups are keyed by them) and shows nothing.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace halvo {

/** Threading: every operation may be called from any thread and returns at once. */
class ITaskManager {
public:
    /** Progress value that shows a task as busy without a fraction. */
    static constexpr float indeterminateProgress = 2.0f;

    virtual ~ITaskManager() = default;

    /** Adds a task that cannot be cancelled (progress indeterminate or 0); returns its id, unique and never 0. */
    virtual std::uint32_t addTask(const juce::String& text, bool indeterminate) = 0;
    /** New progress (0..1, or indeterminateProgress). Unknown ids are ignored. Throws TaskCancelledException for a
     * cancelled task. */
    virtual void setProgress(std::uint32_t taskId, float fraction) = 0;
    /** New text. Throws TaskCancelledException for a cancelled task. */
    virtual void setText(std::uint32_t taskId, const juce::String& text) = 0;
    /** Removes the task; with a delay above 0 it first shows progress 1.0 and goes after delayMs. */
    virtual void removeTask(std::uint32_t taskId, std::uint32_t delayMs) = 0;
    /** Shows the text as an indeterminate task for durationMs. */
    virtual void showNotice(const juce::String& text, std::uint32_t durationMs) = 0;
};

/** The installed task manager (the id-only stand-in until one is installed). Any thread; the pointer keeps it alive. */
std::shared_ptr<ITaskManager> taskManager();

/** Installs a task manager (null restores the stand-in) and returns the previous one. */
std::shared_ptr<ITaskManager> setTaskManager(std::shared_ptr<ITaskManager> manager);

/** Restores the stand-in if installed is still the installed task manager. */
void removeTaskManager(const std::shared_ptr<ITaskManager>& installed);

} // namespace halvo
