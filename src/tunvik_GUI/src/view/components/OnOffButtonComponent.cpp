/*
 * Shows a toggle button as a sliding switch. resized() renders the track and the knob into two
 * images, and paint() only places them, with the knob at getKnobX(). A click sets target, and the
 * timer then moves position one step per tick until both agree. setOn() skips the slide by setting
 * position directly.
 */
#include "view/components/OnOffButtonComponent.h"

#include "view/components/HalvoLookAndFeel.h"

OnOffButtonComponent::OnOffButtonComponent()
{
    setName("OnOffButtonComponent");
    setClickingTogglesState(true);
    position = target = getToggleState() ? stepCount : 0;
}

OnOffButtonComponent::~OnOffButtonComponent()
{
    stopTimer();
}

void OnOffButtonComponent::setOn(bool on)
{
    setToggleState(on, juce::sendNotificationSync);
    // Set after the notification: for an enabled button a state change has run clicked(), which
    // may have started the timer, and its next tick then finds the knob at its target and stops.
    position = on ? stepCount : 0;
    repaint();
}

int OnOffButtonComponent::getKnobX() const
{
    const auto w = static_cast<unsigned>(getWidth());
    // Multiplies before dividing, since position / stepCount alone would truncate to 0 until the
    // last step. At width 80 the knob is 42 wide and travels 38 pixels, so halfway it stands at
    // 19.
    return static_cast<int>((w - (w / 2 + 2)) * static_cast<unsigned>(position) / static_cast<unsigned>(stepCount));
}

void OnOffButtonComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return;
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);
    background = createArgbImage(w, h, true);
    {
        juce::Graphics g(background);
        g.setGradientFill(
            juce::ColourGradient(juce::Colour(160, 183, 211), 0, 0, juce::Colour(30, 85, 151), 0, 23, false));
        g.fillRoundedRectangle(0.5f, 0.5f, fw * 0.5f, fh - 1.0f, 5.0f);
        // Squares off the inner rounded corners, so that the two halves meet in a straight edge;
        // the grey half does the same below.
        g.fillRect(static_cast<float>(w / 2 - 10), 0.5f, 10.0f, fh - 1.0f);
        g.setGradientFill(
            juce::ColourGradient(juce::Colour(220, 220, 220), 0, 0, juce::Colour(175, 175, 175), 0, 23, false));
        g.fillRoundedRectangle(static_cast<float>(w / 2) + 0.5f, 0.5f, fw * 0.5f, fh - 1.0f, 5.0f);
        g.fillRect(w / 2, 0, 10, h);
        g.setFont(16.0f);
        g.setColour(juce::Colours::white);
        g.drawText("On", 8, 0, w - 16, h, juce::Justification::centredLeft, false);
        g.setColour(juce::Colours::black);
        g.drawText("Off", 8, 0, w - 16, h, juce::Justification::centredRight, false);
        g.setColour(juce::Colour(160, 160, 160));
        g.drawRoundedRectangle(0.5f, 0.5f, fw - 1.0f, fh - 1.0f, 5.0f, 1.0f);
    }
    // One pixel larger than the component, because the outline is centred on the knob's edge and
    // reaches half a pixel beyond it.
    knob = createArgbImage(w + 1, h + 1, true);
    {
        juce::Graphics g(knob);
        const auto knobWidth = static_cast<float>(w / 2 + 2);
        g.setGradientFill(
            juce::ColourGradient(juce::Colour(220, 220, 220), 0, 0, juce::Colour(175, 175, 175), 0, 23, false));
        g.fillRoundedRectangle(0.0f, 0.0f, knobWidth, fh, 5.0f);
        g.setColour(juce::Colour(160, 160, 160));
        g.drawRoundedRectangle(0.0f, 0.0f, knobWidth, fh, 5.0f, 1.0f);
    }
}

void OnOffButtonComponent::paint(juce::Graphics& g)
{
    g.drawImageAt(background, 0, 0);
    g.drawImageAt(knob, getKnobX(), 0);
    if (!isEnabled())
        g.fillAll(juce::Colour(0xFFD3D3D3).withAlpha(0.5f));
}

void OnOffButtonComponent::clicked()
{
    // A disabled button slides to the off position even when its toggle state is on.
    target = (getToggleState() && isEnabled()) ? stepCount : 0;
    if (position != target)
        startTimer(20);
}

void OnOffButtonComponent::timerCallback()
{
    // Stopping takes a tick of its own, 20 ms after the last step.
    if (position == target) {
        stopTimer();
    } else {
        position += position < target ? 1 : -1;
    }
    repaint();
}
