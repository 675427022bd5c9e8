#pragma once
// Shared helpers of the GUI tests. The test process runs a real JUCE message loop on its main
// thread (the thread that runs the tests) and shows components in windows on the display
// (Xvfb under scripts/test.sh). Events are synthesised at the window's peer, so they take the
// framework's own route: hit testing, enter and exit, focus, click counting. All synthesised
// mouse events take their times from one clock, so that they never go back in time.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvo::guitest {

/** Runs the message loop until the condition holds or timeoutMs has passed; returns the condition's last value. */
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

/** Runs the message loop until everything posted before this call has been delivered. */
void drainMessages();

/** A top-level window on the display that holds one component at (0, 0), and the input it receives. */
class TestWindow {
public:
    /** Shows content (not owned) in a window of content's size. */
    explicit TestWindow(juce::Component& content);
    ~TestWindow();

    /** Pointer moves to a point of target (in target's coordinates), without buttons. */
    void moveTo(juce::Component& target, juce::Point<int> position);
    /** Left button goes down at a point of target. */
    void press(juce::Component& target, juce::Point<int> position);
    /** Left button comes up at a point of target (also one outside it). */
    void release(juce::Component& target, juce::Point<int> position);
    /** Move, press and release at one point; separate calls never count as a double click. */
    void click(juce::Component& target, juce::Point<int> position);
    /** Two clicks in quick succession at one point: the second one arrives as a double click. */
    void doubleClick(juce::Component& target, juce::Point<int> position);
    /** Left button held while the pointer moves to a point of target (press first). */
    void dragTo(juce::Component& target, juce::Point<int> position) { press(target, position); }
    /** Click at the centre of target. */
    void click(juce::Component& target) { click(target, target.getLocalBounds().getCentre()); }

    /** Key presses as the keyboard gives them, one per character, to the focused component. */
    void type(const juce::String& text);
    void pressKey(const juce::KeyPress& key);

    /** Paints the window's content into an image, as the screen would show it. */
    juce::Image paint();

    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

private:
    void send(juce::Component& target, juce::Point<int> position, juce::ModifierKeys buttons);

    juce::Component host;
};

/** A left click at a point of a component already on the display (in any window; in target's coordinates),
 * synthesised at its window's peer; separate calls never count as a double click. */
void clickOnDisplay(juce::Component& target, juce::Point<int> position);
/** A left click at the centre of a component already on the display. */
inline void clickOnDisplay(juce::Component& target)
{
    clickOnDisplay(target, target.getLocalBounds().getCentre());
}
/** A left-button drag on a component already on the display, synthesised at its window's peer: a press at from,
 * moves in steps to to, the release there (target's coordinates; to may lie outside target). */
void dragOnDisplay(juce::Component& target, juce::Point<int> from, juce::Point<int> to);

/**
 * Writes image as folder/<name>-<width>x<height>[-help].png (replacing the file), the name
 * the screenshot tests give the pictures they keep; false when it cannot be written.
 */
bool writeScreenshot(const juce::Image& image, const juce::File& folder, const juce::String& name, bool help);

/**
 * What the display shows of target now (target's size, read back from the screen): the
 * pixels the window last put there, stale ones included, unlike a fresh paint of it.
 */
juce::Image grabDisplay(juce::Component& target);

/**
 * The display shows of area (target's coordinates) what target paints now: every pixel that
 * the fresh paint makes opaque is on the screen, each colour channel within 2.
 */
bool displayShows(juce::Component& target, juce::Rectangle<int> area);

/** Pixel of an ARGB image as an opaque-or-not colour (x, y inside the image). */
juce::Colour pixel(const juce::Image& image, int x, int y);

/** The frame's content component of type T (also inside a scrolled view); null when it holds none. */
template <typename T> T* findContent(juce::Component& frame)
{
    for (auto* child : frame.getChildren()) {
        if (auto* found = dynamic_cast<T*>(child))
            return found;
        if (auto* found = findContent<T>(*child))
            return found;
    }
    return nullptr;
}

} // namespace halvo::guitest
