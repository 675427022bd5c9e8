#pragma once
// The task bar in the header: the logo while nothing runs, a progress bar with its text line
// (and a cancel button for cancellable work) while the task manager holds tasks. The bar
// reads the shown task through a lookup that the task manager supplies and is refreshed by
// update() after every change.
//
// Threading: message thread only.

#include "view/components/TaskManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

/** What the bar shows of one task: progress 0..1, above 1 for indeterminate work. */
struct TaskBarEntry {
    float progress = 0.0f;
    juce::String text;
    bool cancellable = false;
};

/** The source of the shown task: the task of an id (0: the only task or the composite), and its cancel. */
struct TaskBarSource {
    std::function<std::optional<TaskBarEntry>(int taskId)> getTask;
    std::function<void(int taskId)> cancel;
};

class ProgressBarComponent : public juce::Component, private juce::Timer, private juce::Button::Listener {
public:
    ProgressBarComponent(int taskId, TaskBarSource source);
    ~ProgressBarComponent() override;

    /** Re-reads the task: shows or hides the bar, lays the text out, starts or stops the animation. */
    void update();

    void paint(juce::Graphics& g) override;
    void resized() override;

    int getBarWidth() const { return barWidth; }
    int getAnimationCounter() const { return animationCounter; }
    float getTextX() const { return textX; }
    /** The size the text is set in: 13 px, less (down to 10 px) for a text the bar holds only so. */
    float getTextHeight() const { return textHeight; }
    bool isAnimating() const { return isTimerRunning(); }
    juce::Button& getCancelButton() { return *cancelButton; }
    /** One timer step (the timer calls it every 40 ms). */
    void tick() { timerCallback(); }

    /** The cached stripe image of a bar height: 2h x h, one white diagonal band. */
    static const juce::Image& getStripeImage(int height);

private:
    void timerCallback() override;
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override { }

    int taskId;
    TaskBarSource source;
    juce::Colour barColour {0xff858b98};
    float progress = 0.0f;
    int barWidth = 0;
    int animationCounter = 0;
    static constexpr float maxTextHeight = 13.0f;
    static constexpr float minTextHeight = 10.0f;
    static constexpr float textMargin = 3.0f;
    juce::TextLayout textLayout;
    float textWidth = 0.0f;
    float textHeight = maxTextHeight;
    int scrollTicks = 0;
    int lastScrollTick = 0;
    float textX = 0.0f;
    std::unique_ptr<juce::ImageButton> cancelButton;
};

class TaskBarComponent : public ITaskBar {
public:
    explicit TaskBarComponent(TaskBarSource source);
    ~TaskBarComponent() override;

    /** The source that reads the manager's tasks (id 0: the only task or the composite) and cancels them. */
    static TaskBarSource sourceFor(TaskManager* manager);
    /** Refreshes the progress bar from the tasks. */
    void update() override { progressBar->update(); }

    /** The logo named by the feature "179867d417f050aa" (default "tunvik.png"). */
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    ProgressBarComponent& getProgressBar() { return *progressBar; }

private:
    juce::Image logo;
    std::unique_ptr<ProgressBarComponent> progressBar;
};
