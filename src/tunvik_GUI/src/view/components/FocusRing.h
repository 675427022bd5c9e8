#pragma once
// Where the keyboard acts: a ring around the focused control (a button, box, slider or text
// field) inside an owner component. Tab moves the focus and Return presses the focused button;
// the ring shows the user which one that is. Views that take the focus for their own keys (the
// channel table, which highlights its selected row; a scrolled view) get none. The owner calls paint from its
// paintOverChildren, so the ring lies over the control and its neighbours alike.
//
// Threading: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class FocusRing : private juce::FocusChangeListener {
public:
    static constexpr float thickness = 2.0f;
    /** How far the ring stands outside the control. */
    static constexpr int gap = 3;
    static juce::Colour colour() { return {30, 110, 200}; }

    /** Follows the keyboard focus inside owner (not owned) from now on. */
    explicit FocusRing(juce::Component& owner);
    ~FocusRing() override;

    /** The ring's area in the owner; empty while no control inside it has the focus or it cannot be seen. */
    juce::Rectangle<int> getArea() const;
    /** Draws the ring (the owner's graphics, in the owner's coordinates). */
    void paint(juce::Graphics& g) const;

private:
    void globalFocusChanged(juce::Component* focused) override;

    juce::Component& owner;
    /** What was repainted for the ring last, to clear it when the focus moves. */
    juce::Rectangle<int> shownArea;
};
