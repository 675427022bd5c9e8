#pragma once
// The application's push button: a gradient body with a double outline, an optional icon
// left of its text, and a pointing hand over it while it is enabled. Draws itself
// completely; the look and feel's button drawing is not used. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class StandardButton : public juce::Button {
public:
    /** A button whose name and text are text. */
    explicit StandardButton(const juce::String& text);
    ~StandardButton() override;

    /** The buttons along the bottom of the window (page frame, step column, help) share one line: their
     * height and the distance of their lower edge from the bottom of the area they sit in. */
    static constexpr int bottomLineHeight = 26;
    static constexpr int bottomLineMargin = 20;

    /**
     * Icon drawn at x 10, shrunk to fit the button's height, and the text centred in the rest:
     * over while hovered, disabled as a grey silhouette.
     */
    void setImages(const juce::Image& normal, const juce::Image& over, const juce::Image& disabled);

    /** Replaces the text; shown at the next repaint (no repaint here). */
    void setText(const juce::String& newText) { text = newText; }
    const juce::String& getText() const { return text; }

    /** Repaints, then enables or disables the button. */
    virtual void setButtonEnabled(bool enabled);

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void resized() override { }

    /**
     * Return clicks the focused button, except while a Return that was already held when the
     * button got the focus is still down: the press that closed a message box hands the focus
     * back here, and its key repeats must not start a measurement or a load.
     */
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType cause) override;

protected:
    void paintButton(juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    juce::Colour normalTop {250, 250, 250};
    juce::Colour normalBottom = juce::Colour(0xFF858B98).brighter(0.9f);
    juce::Colour overTop {255, 255, 255};
    juce::Colour overBottom {220, 220, 220};
    juce::Colour downTop = juce::Colour(0xFF858B98).brighter(0.9f);
    juce::Colour downBottom = juce::Colour(0xFF858B98).brighter(0.2f);
    juce::Colour disabledTop {232, 232, 232};
    juce::Colour disabledBottom {189, 194, 197};
    juce::Colour textColour {50, 58, 63};
    juce::Colour textOverColour {50, 58, 63};
    juce::Colour textDisabledColour {92, 92, 92};
    juce::Colour outerOutline {255, 255, 255};
    juce::Colour innerOutline {99, 99, 99};
    juce::Image normalImage, overImage, disabledImage;
    juce::String text;
    int iconOffset = 0;
    static constexpr int iconMargin = 4;
    int cornerSize = 3;
    int outlineThickness = 1;
    bool hasImages = false;
    bool returnHeldSinceFocus = false;
};
