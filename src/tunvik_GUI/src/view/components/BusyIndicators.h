#pragma once
// Small self-animating status widgets: a one-line event log and two spinning progress
// wheels. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <deque>
#include <memory>
#include <vector>

/** One line of text that shows each added event for 10 s, then the default text again. */
class EventLog : public juce::Component, public juce::Timer {
public:
    static constexpr int showMs = 10000;

    explicit EventLog(const juce::String& defaultText);
    ~EventLog() override;

    /** Shows text at once (through the queue) and restarts the 10 s timer. */
    void addEvent(const juce::String& text);
    const juce::String& getCurrentText() const { return currentText; }

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

private:
    juce::String defaultText;
    juce::String currentText;
    std::deque<juce::String> queue;
};

/** Geometry shared by the wheels: the petal at angle 0 and the point the petals turn about. */
struct PetalGeometry {
    static constexpr int petalCount = 12;
    static constexpr float turnPerPetal = 0.0833f;
    /** The petal outline in a w x h wheel, rotated to petal index; circular petals when round. */
    static juce::Path petal(float w, float h, int index, bool round);
};

/** Twelve grey petals; a highlighted petal steps round every 75 ms and fades out over 100 ms. */
class MacStyleProgressWheel : public juce::Component, public juce::Timer {
public:
    static constexpr int stepMs = 75;
    static constexpr int fadeMs = 100;

    /** One petal as a component of the wheel's size, so the animator can fade it. */
    class ProgressPetal : public juce::Component {
    public:
        explicit ProgressPetal(int index);
        void paint(juce::Graphics& g) override;
        void highlight();
        int getIndex() const { return index; }

    private:
        int index;
        juce::ComponentAnimator animator;
    };

    MacStyleProgressWheel();
    ~MacStyleProgressWheel() override;

    int getHighlightedPetal() const { return current; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void timerCallback() override;

private:
    std::array<std::unique_ptr<ProgressPetal>, PetalGeometry::petalCount> petals;
    int current = 0;
};

/** As MacStyleProgressWheel without the fade: red resting petals and a navy highlight. */
class ProgressWheel : public juce::Component, public juce::Timer {
public:
    static constexpr int stepMs = 75;

    /** The outline of one petal of this wheel. */
    class ProgressPetal {
    public:
        ProgressPetal(int index, bool round) : index(index), round(round) { }
        juce::Path outline(float w, float h) const { return PetalGeometry::petal(w, h, index, round); }

    private:
        int index;
        bool round;
    };

    /** round: circular petals instead of rounded rectangles. */
    explicit ProgressWheel(bool round = false);
    ~ProgressWheel() override;

    int getHighlightedPetal() const { return current; }

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void timerCallback() override;

private:
    std::vector<ProgressPetal> petals;
    int current = 0;
};
