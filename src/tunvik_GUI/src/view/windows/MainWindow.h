#pragma once
// The application's only top-level window: named after the product and the project, 1280 x
// 720 centred (full screen on a smaller display), holding the main component.
//
// Threading: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class MainWindow : public juce::DocumentWindow {
public:
    MainWindow();
    ~MainWindow() override;

    void paint(juce::Graphics& g) override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    /** Hands the decision to the application's quit request. */
    void closeButtonPressed() override;

    /** The window size for a display user area: min(W, 1280) x min(H, 720). */
    static juce::Rectangle<int> initialSize(juce::Rectangle<int> userArea);
};
