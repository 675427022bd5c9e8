#pragma once
// The empty area in which the workflow shows the frame of the active page; it announces its
// size so that the active page follows it.

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

class ContentWindow : public juce::Component {
public:
    /** (width, height) after every resize. Message thread. */
    boost::signals2::signal<void(int, int)> sizeChanged;

    void resized() override { sizeChanged(getWidth(), getHeight()); }
};
