#pragma once
// The translucent rectangle a chart shows while the user drags out a zoom area.

#include <juce_gui_basics/juce_gui_basics.h>

/** Invisible and 0 x 0 until the chart's zoom layer places it. Message thread. */
class ZoomRectangle : public juce::Component {
public:
    ZoomRectangle();
    /** Blue fill at opacity 0.5 and a white outline. */
    void paint(juce::Graphics& g) override;

private:
    juce::Colour outlineColour {0xFFFFFFFFu};
    juce::Colour fillColour {73, 154, 233};
    int outlineThickness = 1;
};
