/*
 * Draws a clickable text and reports clicks to a single listener. The mouse handlers keep the
 * hover and press flags and request a repaint, and paint() chooses the background from those
 * flags. The width offered to the owner is a flat 13 pixels per character plus a margin, not a
 * measurement of the font.
 */
#include "view/components/LinkButton.h"

#include "utils/ResourceManager.h"

namespace Halvo {

LinkButton::LinkButton(const juce::String& buttonText, bool withArrow)
    : text(buttonText), arrow(ResourceManager::getImageNamed("assets/img/link-arrow.png")), showArrow(withArrow)
{
}

LinkButton::~LinkButton() = default;

void LinkButton::setText(const juce::String& newText)
{
    // The component keeps its size, so an owner that fits it to getPreferredWidth() has to do so
    // again.
    text = newText;
    repaint();
}

int LinkButton::getPreferredWidth() const
{
    return (showArrow ? 2 * horizontalMargin : horizontalMargin / 2) + getTextWidth();
}

void LinkButton::mouseEnter(const juce::MouseEvent&)
{
    mouseOver = true;
    repaint();
}

void LinkButton::mouseExit(const juce::MouseEvent&)
{
    mouseOver = false;
    repaint();
}

void LinkButton::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void LinkButton::mouseUp(const juce::MouseEvent&)
{
    // The listener must not delete the button, because its members are still used after the call.
    if (pressed && listener != nullptr)
        listener->linkClicked(nullptr);
    pressed = false;
    repaint();
}

void LinkButton::paint(juce::Graphics& g)
{
    const auto background = pressed ? pressedColour : (mouseOver ? hoveredColour : normalColour);
    // The normal colour is not painted, so whatever lies behind the button shows through.
    if (background != normalColour) {
        g.setColour(background);
        g.fillRoundedRectangle(
            0.0f, 0.0f, static_cast<float>(getPreferredWidth()), static_cast<float>(getPreferredHeight()), cornerSize);
    }
    g.setColour(juce::Colour(51, 118, 204));
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    const int x = horizontalMargin + (showArrow ? 18 : 8);
    g.drawText(text, x, 3 * verticalMargin + 1, getTextWidth(), 15, juce::Justification::topLeft, false);
    if (showArrow)
        g.drawImageAt(arrow, horizontalMargin, verticalMargin);
}

} // namespace Halvo
