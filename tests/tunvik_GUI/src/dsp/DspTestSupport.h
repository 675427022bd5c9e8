#pragma once
// Shared helpers of the DSP-side tests. The test process runs a real JUCE message loop on
// its main thread (the thread that runs the tests); tests pump it until a condition holds.
// Settings, the private settings folder and the log capture are the model tests' own
// (ModelTestSupport.h, compiled into this executable too).

#include "dsp/ITaskManager.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>
#include <vector>

namespace halvo::dsptest {

/**
 * Runs the message loop until the condition holds or timeoutMs has passed; returns the
 * condition's last value. Message thread (the test's own thread).
 */
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

/** Runs the message loop until everything posted before this call has been delivered. */
void drainMessages();

/** A task manager that records every call (any thread). */
class RecordingTaskManager : public halvo::ITaskManager {
public:
    struct Progress {
        std::uint32_t taskId;
        float fraction;
    };

    std::uint32_t addTask(const juce::String& text, bool indeterminate) override;
    void setProgress(std::uint32_t taskId, float fraction) override;
    void setText(std::uint32_t taskId, const juce::String& text) override;
    void removeTask(std::uint32_t taskId, std::uint32_t delayMs) override;
    void showNotice(const juce::String& text, std::uint32_t durationMs) override;

    std::vector<Progress> progressOf(std::uint32_t taskId) const;
    std::vector<juce::String> taskTexts() const;
    /** The texts given to setText, in order. */
    std::vector<juce::String> textUpdates() const;
    int numCalls() const;

private:
    mutable std::mutex mutex;
    std::uint32_t nextId = 100;
    std::vector<juce::String> texts;
    std::vector<juce::String> updatedTexts;
    std::vector<Progress> progress;
    int calls = 0;
};

/** Installs a RecordingTaskManager for its lifetime. */
class ScopedTaskManager {
public:
    ScopedTaskManager();
    ~ScopedTaskManager();
    RecordingTaskManager& operator*() const { return *manager; }
    RecordingTaskManager* operator->() const { return manager.get(); }

private:
    std::shared_ptr<RecordingTaskManager> manager;
    std::shared_ptr<halvo::ITaskManager> previous;
};

/** The shipped English language file as the translation table for its lifetime (none before and after). */
class ScopedEnglish {
public:
    ScopedEnglish();
    ~ScopedEnglish();
    ScopedEnglish(const ScopedEnglish&) = delete;
    ScopedEnglish& operator=(const ScopedEnglish&) = delete;
};

} // namespace halvo::dsptest
