#pragma once
// A flat button with rounded corners, an image and an optional caption. Nothing in the
// program creates one yet.

#include <boost/signals2/signal.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Halvo {

/** Message thread. */
class ArrowButton : public juce::Component {
public:
    explicit ArrowButton(const juce::Image& image, const juce::String& caption = {});
    ~ArrowButton() override;

    /** Emitted on a mouse down while the pointer is over the button. */
    boost::signals2::signal<void()> clicked;

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    bool isHovered() const { return hover; }

private:
    juce::ImageButton imageButton {"ArrowButtonComponent"};
    juce::String caption;
    bool hover = false;
    bool pressed = false;
    juce::Colour fill {162, 211, 255};
    juce::Colour hoverFill {124, 190, 254};
    juce::Colour pressedFill {75, 132, 171};
};

} // namespace Halvo
