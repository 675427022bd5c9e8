#pragma once
// A dimming layer for modal pop-ups: black at half opacity over whatever it covers.
//
// Threading: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class ModalPopupLayer : public juce::Component {
public:
    /** Component alpha 0.5; the owner sizes and places it. */
    ModalPopupLayer();

    /** Fills the whole layer with black (made half transparent by the component alpha). */
    void paint(juce::Graphics& g) override;
};
