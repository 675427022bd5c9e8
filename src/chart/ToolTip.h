#pragma once
// The small window next to the pointer that names a curve and gives the values under it.

#include <juce_gui_basics/juce_gui_basics.h>

/**
 * A temporary desktop window that takes no mouse clicks; positioned in screen coordinates
 * by the chart and hidden with setVisible(false). Knows nothing of charts. Message thread.
 */
class ToolTip : public juce::Component {
public:
    ToolTip();
    ~ToolTip() override;

    /** The text shown in brackets after the curve name by the next showText. */
    void setChannelLabel(const juce::String& label) { channelLabel = label; }
    /**
     * Three lines in a 13-point font: name (channel label), x text + suffix, y text + suffix.
     * Resizes to the text plus 8 pixels each way at the current position, shows and repaints.
     * Returns the bounds of the laid-out text.
     */
    juce::Rectangle<int> showText(const juce::String& name, const juce::String& xText, const juce::String& yText,
        const juce::String& xSuffix, const juce::String& ySuffix);
    const juce::String& getText() const { return text; }

    void paint(juce::Graphics& g) override;

private:
    juce::String channelLabel;
    juce::String text;
    juce::GlyphArrangement glyphs;
    juce::Colour outlineColour {juce::Colours::black};
    juce::Colour backgroundColour {juce::Colours::white};
    int borderThickness = 1;
};

/** A filled 5 x 5 red dot. */
class TooltipBall : public juce::Component {
public:
    TooltipBall() { setSize(5, 5); }
    void paint(juce::Graphics& g) override;
};
