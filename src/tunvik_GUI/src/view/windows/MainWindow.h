#pragma once
// The application's only top-level window: named after the product and the project, 1280 x
// 720 centred (full screen on a smaller display), holding the main component.
//
// Threading: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class MainWindow : public juce::DocumentWindow, private juce::Timer {
public:
    MainWindow();
    ~MainWindow() override;

    void paint(juce::Graphics& g) override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    /** Hands the decision to the application's quit request. */
    void closeButtonPressed() override;

    /**
     * Moves the window (and shrinks it when it is larger) so that the whole of it, the window
     * manager's frame and title bar included, lies in the user area of the display it is
     * mostly on. A window state saved on a larger screen would otherwise leave the title
     * bar's buttons and the page's buttons out of reach. The frame is known only once the
     * window manager has framed the window: the fit is repeated then.
     */
    void keepInsideUserArea();

    /** Bounds (of the window without its frame) that put the framed window inside userArea. */
    static juce::Rectangle<int> fitInto(
        juce::Rectangle<int> bounds, const juce::BorderSize<int>& frame, juce::Rectangle<int> userArea);

    /** The window size for a display user area: min(W, 1280) x min(H, 720). */
    static juce::Rectangle<int> initialSize(juce::Rectangle<int> userArea);

private:
    void timerCallback() override;
    void fitOnce();

    int framePolls = 0;
};
