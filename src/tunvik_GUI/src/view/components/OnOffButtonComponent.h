#pragma once
// An on/off slide switch: a blue "On" and a grey "Off" half under a knob that slides to the
// chosen side in four 20 ms steps after a click, or jumps there when set in code.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class OnOffButtonComponent : public juce::ToggleButton, private juce::Timer {
public:
    OnOffButtonComponent();
    ~OnOffButtonComponent() override;

    /** Sets the state with notification and puts the knob at its end at once. */
    void setOn(bool on);

    /** Knob position, 0 (off) to getStepCount() (on). */
    int getKnobPosition() const { return position; }
    static constexpr int getStepCount() { return stepCount; }
    /** Knob x in pixels for the current position. */
    int getKnobX() const;
    bool isSliding() const { return isTimerRunning(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void clicked() override;

private:
    void timerCallback() override;

    static constexpr int stepCount = 4;
    int position = 0;
    int target = 0;
    juce::Image background;
    juce::Image knob;
};
