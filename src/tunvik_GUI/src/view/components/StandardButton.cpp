/*
 * Draws a push button from scratch and leaves clicks and keys to juce::Button, with two additions:
 * hover reactions are skipped while it is disabled, and a Return held since the focus arrived does
 * not click. That guard spans three methods: focusGained records whether Return is down,
 * keyStateChanged clears the flag on release, and keyPressed swallows Return while the flag is set
 * and the key is down.
 */
#include "view/components/StandardButton.h"

#include <algorithm>

StandardButton::StandardButton(const juce::String& buttonText) : juce::Button(buttonText), text(buttonText) { }

StandardButton::~StandardButton() = default;

void StandardButton::setImages(const juce::Image& normal, const juce::Image& over, const juce::Image& disabled)
{
    normalImage = normal;
    overImage = over;
    disabledImage = disabled;
    hasImages = true;
    iconOffset = 10;
}

void StandardButton::setButtonEnabled(bool enabled)
{
    // Only marks the area dirty; painting happens later and sees the new enabled state, so calling
    // it first does no harm.
    repaint();
    setEnabled(enabled);
}

void StandardButton::mouseEnter(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    juce::Button::mouseEnter(e);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void StandardButton::mouseExit(const juce::MouseEvent& e)
{
    if (!isEnabled())
        return;
    juce::Button::mouseExit(e);
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void StandardButton::mouseDown(const juce::MouseEvent& e)
{
    juce::Button::mouseDown(e);
}

void StandardButton::mouseUp(const juce::MouseEvent& e)
{
    juce::Button::mouseUp(e);
}

void StandardButton::focusGained(FocusChangeType cause)
{
    returnHeldSinceFocus = juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::returnKey);
    juce::Button::focusGained(cause);
}

bool StandardButton::keyStateChanged(bool isKeyDown)
{
    if (returnHeldSinceFocus && !juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::returnKey))
        returnHeldSinceFocus = false;
    return juce::Button::keyStateChanged(isKeyDown);
}

bool StandardButton::keyPressed(const juce::KeyPress& key)
{
    if (key.isKeyCode(juce::KeyPress::returnKey) && returnHeldSinceFocus) {
        if (juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::returnKey))
            return true; // a repeat of the key that closed the box: taken, and nothing clicked
        // The flag is still set but Return is no longer down, so its release was not noticed here;
        // this press counts as a new one.
        returnHeldSinceFocus = false;
    }
    return juce::Button::keyPressed(key);
}

void StandardButton::paintButton(juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const int w = getWidth();
    const int h = getHeight();
    const bool enabled = isEnabled();
    auto top = normalTop;
    auto bottom = normalBottom;
    // Pressed colours need the pointer over the button as well; the disabled ones are applied last
    // and override both.
    if (isMouseOverButton) {
        top = isButtonDown ? downTop : overTop;
        bottom = isButtonDown ? downBottom : overBottom;
    }
    if (!enabled) {
        top = disabledTop;
        bottom = disabledBottom;
    }
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);
    const auto t = static_cast<float>(outlineThickness);
    const auto c = static_cast<float>(cornerSize);
    g.setGradientFill(juce::ColourGradient(top, fw / 2, 0.0f, bottom, fw / 2, fh, false));
    g.fillRoundedRectangle(0.0f, 0.0f, fw, fh, c);
    g.setColour(innerOutline);
    g.drawRoundedRectangle(1.0f, 1.0f, fw - 2.0f * t, fh - 2.0f * t, c, t);
    g.setColour(outerOutline);
    g.drawRoundedRectangle(0.0f, 0.0f, fw, fh, c + 1.0f, t);

    int textLeft = iconOffset;
    if (hasImages) {
        const auto& image = !enabled ? disabledImage : (isMouseOverButton ? overImage : normalImage);
        // Matters only for a disabled button: the last argument of drawImage then fills the
        // image's alpha shape with this colour.
        g.setColour(juce::Colour(0xFF808080));
        // The picture stays inside the button (a taller one is shrunk to fit) and the label
        // starts after it, so that neither covers the other.
        const int side = std::min(image.getHeight(), h - 2 * iconMargin);
        // Keeps the aspect ratio. In a 90 x 26 button a 36 x 24 picture gets side min(24, 18) = 18
        // and width 36 * 18 / 24 = 27; the text starts at 10 + 27 + 4 = 41 and has 90 - 41 - 4 =
        // 45 pixels. An empty image gives width 0, which also avoids dividing by zero.
        const int width = image.getHeight() > 0 ? image.getWidth() * side / image.getHeight() : 0;
        if (side > 0)
            g.drawImage(
                image, iconOffset, h / 2 - side / 2, width, side, 0, 0, image.getWidth(), image.getHeight(), !enabled);
        textLeft = iconOffset + width + iconMargin;
    }
    g.setColour(!enabled ? textDisabledColour : (isMouseOverButton ? textOverColour : textColour));
    g.setFont(juce::Font(14.0f, juce::Font::plain));
    g.drawFittedText(
        text, textLeft, 0, w - textLeft - (hasImages ? iconMargin : 0), h, juce::Justification::centred, 1, 0.8f);
}
