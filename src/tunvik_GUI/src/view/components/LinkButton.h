#pragma once
// A hyperlink-style text button: blue bold text on white, light blue while hovered and
// darker while pressed, with an optional arrow picture. Message thread only.

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Halvo {

class LinkButton : public juce::Component {
public:
    /** Told of a click (button released after a press on it). */
    class Listener {
    public:
        virtual ~Listener() = default;
        /** The argument is always null. */
        virtual void linkClicked(LinkButton* button) = 0;
    };

    LinkButton(const juce::String& text, bool showArrow);
    ~LinkButton() override;

    /** The listener (not owned; null for none). */
    void setListener(Listener* newListener) { listener = newListener; }
    void setText(const juce::String& newText);

    int getPreferredWidth() const;
    int getPreferredHeight() const { return 2 * verticalMargin + 15; }
    int getTextWidth() const { return 13 * text.length(); }

    /** Kept for the owner's connections; the button does not emit it itself. */
    boost::signals2::signal<void()> clicked;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;

private:
    juce::String text;
    juce::Colour textColour {0xFF000000};
    juce::Colour normalColour {0xFFFFFFFF};
    juce::Colour hoveredColour {191, 219, 255};
    juce::Colour pressedColour {127, 179, 245};
    float cornerSize = 6.0f;
    int horizontalMargin = 6;
    int verticalMargin = 3;
    bool mouseOver = false;
    bool pressed = false;
    Listener* listener = nullptr;
    juce::Image arrow;
    bool showArrow;
};

} // namespace Halvo
