/*
 * Draws an event line and two progress wheels, all driven by their own juce::Timer. The log's
 * timer runs only while an event is on show, the wheels' timers only while the wheel is set
 * visible. Both wheels take their outlines from PetalGeometry::petal() and advance an index on
 * each tick. One then lights a child component that fades by itself, while the other repaints
 * whole.
 */
#include "view/components/BusyIndicators.h"

EventLog::EventLog(const juce::String& text) : defaultText(text), currentText(text) { }

EventLog::~EventLog()
{
    stopTimer();
}

// An event that comes 4 s after another replaces it and still gets its full 10 s, because
// startTimer() begins the interval anew.
void EventLog::addEvent(const juce::String& text)
{
    queue.push_back(text);
    currentText = queue.front();
    queue.pop_front();
    startTimer(showMs);
    repaint();
}

void EventLog::timerCallback()
{
    if (queue.empty()) {
        currentText = defaultText;
        // Without a stop here the callback would go on firing every 10 s with nothing to change;
        // addEvent() starts it again.
        stopTimer();
    } else {
        currentText = queue.front();
        queue.pop_front();
    }
    repaint();
}

void EventLog::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::black);
    g.setFont(12.0f);
    g.drawText(currentText, 5, 0, getWidth() - 5, getHeight(), juce::Justification::centredLeft, true);
    // getInstance() is null when the code runs outside a JUCEApplication; the version is then left
    // out.
    if (auto* app = juce::JUCEApplication::getInstance())
        g.drawText(app->getApplicationVersion(), getWidth() - 100, 0, 100, getHeight(),
            juce::Justification::centredLeft, true);
}

// Petal 0 hangs at the bottom centre and higher indices follow clockwise. In a 110 x 100 wheel the
// bar is 10 wide from x = 50 and runs from y = 73.7 down to 100; the pivot is (55, 49.8), close to
// the middle. Index 3 turns it by 0.2499 of a circle, to nine o'clock.
juce::Path PetalGeometry::petal(float w, float h, int index, bool round)
{
    juce::Path path;
    const float x = w / 2.0f - w / 22.0f;
    const float y = h - h / 3.8f;
    if (round) {
        // The width sets both diameters, so the dot stays a circle in a wheel that is not square.
        const float d = w * 0.02f + w / 11.0f;
        path.addEllipse(x, y, d, d);
    } else {
        path.addRoundedRectangle(x, y, w / 11.0f, h / 3.8f, h / 40.0f);
    }
    const float angle = juce::MathConstants<float>::twoPi * turnPerPetal * static_cast<float>(index);
    path.applyTransform(juce::AffineTransform::rotation(angle, w / 2.0f, h - h / 3.8f - h / 4.18f));
    return path;
}

MacStyleProgressWheel::ProgressPetal::ProgressPetal(int petalIndex) : index(petalIndex)
{
    setInterceptsMouseClicks(false, false);
    // Starts fully transparent, so only the wheel's faint resting petal shows until highlight() is
    // called.
    setAlpha(0.0f);
}

void MacStyleProgressWheel::ProgressPetal::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::grey.withAlpha(0.8f));
    g.fillPath(PetalGeometry::petal(static_cast<float>(getWidth()), static_cast<float>(getHeight()), index, false));
}

void MacStyleProgressWheel::ProgressPetal::highlight()
{
    // Drops a fade still running before the alpha goes back to 1. The new one keeps the bounds and
    // changes only the alpha, at constant speed. As 100 ms is longer than the 75 ms step, two
    // neighbours overlap for about 25 ms.
    animator.cancelAnimation(this, false);
    setAlpha(1.0f);
    animator.animateComponent(this, getBounds(), 0.0f, fadeMs, false, 1.0, 1.0);
}

MacStyleProgressWheel::MacStyleProgressWheel()
{
    for (int i = 0; i < PetalGeometry::petalCount; ++i) {
        petals[static_cast<std::size_t>(i)] = std::make_unique<ProgressPetal>(i);
        addAndMakeVisible(*petals[static_cast<std::size_t>(i)]);
    }
}

MacStyleProgressWheel::~MacStyleProgressWheel()
{
    stopTimer();
}

void MacStyleProgressWheel::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::grey.withAlpha(0.3f));
    for (int i = 0; i < PetalGeometry::petalCount; ++i)
        g.fillPath(PetalGeometry::petal(static_cast<float>(getWidth()), static_cast<float>(getHeight()), i, false));
}

void MacStyleProgressWheel::resized()
{
    // Every petal covers the whole wheel; its place on the circle comes from the rotated path, not
    // from its bounds.
    for (auto& petal : petals)
        petal->setBounds(getLocalBounds());
}

void MacStyleProgressWheel::visibilityChanged()
{
    if (isVisible())
        startTimer(stepMs);
    else
        stopTimer();
}

void MacStyleProgressWheel::timerCallback()
{
    // Steps before lighting, so the first petal lit is 1; 11 wraps to 0, and a turn takes 12 x 75
    // = 900 ms.
    current = (current + 1) % PetalGeometry::petalCount;
    petals[static_cast<std::size_t>(current)]->highlight();
}

ProgressWheel::ProgressWheel(bool round)
{
    for (int i = 0; i < PetalGeometry::petalCount; ++i)
        petals.emplace_back(i, round);
}

ProgressWheel::~ProgressWheel()
{
    stopTimer();
}

void ProgressWheel::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    for (int i = 0; i < PetalGeometry::petalCount; ++i) {
        g.setColour(i == current ? juce::Colours::navy.withAlpha(0.8f) : juce::Colours::red.withAlpha(0.3f));
        g.fillPath(petals[static_cast<std::size_t>(i)].outline(w, h));
    }
}

void ProgressWheel::visibilityChanged()
{
    if (isVisible())
        startTimer(stepMs);
    else
        stopTimer();
}

void ProgressWheel::timerCallback()
{
    current = (current + 1) % PetalGeometry::petalCount;
    // The highlight is only a colour picked in paint(), so moving it needs a repaint of the wheel.
    repaint();
}
