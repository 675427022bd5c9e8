/*
 * Lays out three lines of text as glyphs, sizes a translucent window around them and paints it.
 * showText does the measuring and keeps the result in glyphs; paint only draws that stored layout,
 * so a changed label or text appears only after another showText.
 */
#include "chart/ToolTip.h"

#include <algorithm>

ToolTip::ToolTip()
{
    setOpaque(false);
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
        | juce::ComponentPeer::windowHasDropShadow);
}

ToolTip::~ToolTip()
{
    removeFromDesktop();
}

juce::Rectangle<int> ToolTip::showText(const juce::String& name, const juce::String& xText, const juce::String& yText,
    const juce::String& xSuffix, const juce::String& ySuffix)
{
    const juce::Font font(13.0f, juce::Font::plain);
    // A curve of no channel is named alone, not followed by an empty "()".
    const juce::String line1 = channelLabel.isEmpty() ? name : name + " (" + channelLabel + ")";
    const juce::String line2 = xText + xSuffix;
    const juce::String line3 = yText + ySuffix;
    text = line1 + "\n" + line2 + "\n" + line3;
    const int widest = std::max({font.getStringWidth(line1), font.getStringWidth(line2), font.getStringWidth(line3)});
    glyphs.clear();
    // Lines wider than the given limit would be wrapped, so the widest one gets 10% slack: 100
    // pixels allows 110. The text starts 4 pixels in, with its first baseline at 13.
    glyphs.addJustifiedText(
        font, text, 4.0f, 13.0f, static_cast<float>(static_cast<double>(widest) * 1.1), juce::Justification::left);
    const auto bounds = glyphs.getBoundingBox(0, -1, true).getSmallestIntegerContainer();
    // Adds 4 pixels on each side, matching the left inset; the returned bounds leave this margin
    // out.
    setSize(bounds.getWidth() + 8, bounds.getHeight() + 8);
    setVisible(true);
    repaint();
    return bounds;
}

void ToolTip::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour.withAlpha(0.7f));
    g.setColour(outlineColour.withAlpha(0.7f));
    g.drawRect(getLocalBounds(), borderThickness);
    g.setColour(juce::Colours::black);
    glyphs.draw(g);
}

void TooltipBall::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(255, 20, 20));
    g.fillEllipse(getLocalBounds().toFloat());
}
