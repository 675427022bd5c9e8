#pragma once
// The header band: transparent (the main component draws the decoration and the logo) and
// holding the task bar, centred near its top.

#include <juce_gui_basics/juce_gui_basics.h>

class HeaderWindow : public juce::Component {
public:
    /** taskBar (not owned; may be null) is placed in the band. */
    explicit HeaderWindow(juce::Component* taskBar);
    ~HeaderWindow() override;

    void paint(juce::Graphics&) override { }
    void resized() override;

    int getTaskBarWidth() const { return taskBarWidth; }

private:
    juce::Component* taskBar;
    int taskBarWidth = 450;
    int taskBarHeight = 70;
};
