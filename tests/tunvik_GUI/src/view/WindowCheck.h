#pragma once
// What a user meets on one picture of the window, checked: every control can be reached, none
// covers another, and every text can be read. The window is painted as the screen shows it,
// through a renderer that notes the size of every glyph it draws.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace halvo::viewtest {

struct WindowCheck {
    /** The window as painted (its local bounds, scale 1). */
    juce::Image picture;
    /** Every fault found, one sentence each, naming the component and where it lies. */
    std::vector<juce::String> faults;
    /** How many controls and glyphs were looked at (a check that saw nothing proves nothing). */
    int controls = 0;
    int glyphs = 0;
};

/**
 * Paints window and checks, on what it shows:
 * - every visible control (button, combo box, slider, text editor, label with text, and the
 *   charts, their curve toggles and the level meters as wholes) lies inside the area its ancestors show, or inside the
 *   viewed component of a viewport that shows a scroll bar in every direction in which that
 *   component is larger than its view;
 * - no two controls overlap (a label counts as the box of its text);
 * - no label's text is longer or taller than the label shows;
 * - no text is drawn smaller than minTextHeight pixels (font height as drawn, after every
 *   transform): components buffered to an image paint live for it, and the charts' axis
 *   labels, which they draw into a background picture of their own, are asked for.
 * A part of the window narrower or lower than 6 pixels (the help view while it is closed) is
 * not looked into. Message thread.
 */
WindowCheck checkWindow(juce::Component& window, float minTextHeight = 9.0f);

} // namespace halvo::viewtest
