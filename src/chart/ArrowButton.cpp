/*
 * Draws a rounded button whose colour follows the hover and pressed flags, which the mouse
 * handlers set before asking for a repaint. The image child takes no clicks, so presses reach this
 * component, which emits clicked on the press and not on the release.
 */
#include "chart/ArrowButton.h"

namespace Halvo {

ArrowButton::ArrowButton(const juce::Image& image, const juce::String& text) : caption(text)
{
    const auto none = juce::Colours::transparentBlack;
    imageButton.setImages(false, true, true, image, 1.0f, none, image, 1.0f, none, image, 1.0f, none);
    imageButton.setInterceptsMouseClicks(false, false); // clicks belong to the whole button
    addAndMakeVisible(imageButton);
}

ArrowButton::~ArrowButton() = default;

void ArrowButton::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void ArrowButton::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    pressed = false;
    repaint();
}

void ArrowButton::mouseDown(const juce::MouseEvent&)
{
    // A press counts only after mouseEnter has set hover.
    if (!hover)
        return;
    pressed = true;
    repaint();
    clicked();
}

void ArrowButton::mouseUp(const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void ArrowButton::paint(juce::Graphics& g)
{
    // Pressed wins over hover, as both are set during a press.
    g.setColour(pressed ? pressedFill : hover ? hoverFill : fill);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
    if (caption.isNotEmpty()) {
        g.setColour(juce::Colours::black);
        g.setFont(juce::Font(12.0f, juce::Font::plain));
        g.drawText(caption, getLocalBounds().withTrimmedLeft(getHeight()), juce::Justification::centredLeft, false);
    }
}

// With a caption, an 80 x 24 button gives the image 20 x 20 pixels at (2, 2), and paint starts the
// text at x = 24.
void ArrowButton::resized()
{
    // The image keeps a square at the left; the caption takes the rest.
    imageButton.setBounds(getLocalBounds().withWidth(caption.isEmpty() ? getWidth() : getHeight()).reduced(2));
}

} // namespace Halvo
