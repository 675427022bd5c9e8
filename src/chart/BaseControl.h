#pragma once
// An item of a chart's controls panel: a curve toggle or the zoom controls.

#include <juce_gui_basics/juce_gui_basics.h>

class ChartControlSource;

/** Message thread. */
class BaseControl : public juce::Component {
public:
    /** The width the panel gives the control. */
    virtual int getPreferredWidth() = 0;
    /** The series the control stands for; null here. */
    virtual ChartControlSource* getSource() { return nullptr; }
    virtual int getControlHeight() { return 0; }
};
