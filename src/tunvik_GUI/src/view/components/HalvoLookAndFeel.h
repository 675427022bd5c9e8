#pragma once
// The application's own look of the framework's standard widgets: push and toggle buttons,
// combo boxes, labels, sliders, window frame and title bar, tooltips and tab buttons. Every
// widget and colour not drawn here keeps the framework's V3 look. The application installs
// one instance as the default at start-up.
//
// Threading: message thread only, as all drawing.

#include "dsp/ExecuteFunctionMessageHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
 * A software ARGB image of width x height, cleared to transparent when clearImage is set.
 * Throws std::bad_alloc ("bad allocation") when the image has no pixel memory.
 */
juce::Image createArgbImage(int width, int height, bool clearImage);

/**
 * Makes destination a folder when it is not one: a copy of source when source is a folder,
 * else an empty folder. A failed copy or creation is ignored (later file operations fail
 * on their own).
 */
void copyFolderIfMissing(const juce::File& source, const juce::File& destination);

class HalvoLookAndFeel : public juce::LookAndFeel_V3, public utility::ExecuteFunctionMessageHandler {
public:
    /** The narrowest a label's text is squeezed (of its width) before it is shortened with an ellipsis. */
    static constexpr float labelSqueeze = 0.8f;

    HalvoLookAndFeel();
    ~HalvoLookAndFeel() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
        bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton(
        juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton, bool isButtonDown) override;

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
        int buttonW, int buttonH, juce::ComboBox& box) override;

    void drawLabel(juce::Graphics& g, juce::Label& label) override;

    void drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    void drawResizableWindowBorder(
        juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border, juce::ResizableWindow& window) override;

    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
        int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void positionDocumentWindowButtons(juce::DocumentWindow& window, int titleBarX, int titleBarY, int titleBarW,
        int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton, juce::Button* closeButton,
        bool positionTitleBarButtonsOnLeft) override;

    juce::Rectangle<int> getTooltipBounds(
        const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) override;

    void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;

    /** Message boxes: the icon whole inside the box's icon column (the framework's own runs off the corner). */
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
        juce::TextLayout& textLayout) override;
    /** Where drawAlertBox puts the icon of a box whose text area is textArea. */
    static juce::Rectangle<float> alertIconArea(const juce::Rectangle<int>& textArea);

    /** A rectangle path whose corners are each rounded with cornerSize or left square. Not used by the program. */
    static juce::Path createRoundedRectanglePath(
        juce::Rectangle<float> area, float cornerSize, bool topLeft, bool topRight, bool bottomLeft, bool bottomRight);

    /** The tooltip text laid out as the tooltips draw it: plain 15 px, centred, at most 400 px wide. Not used by the
     * program. */
    static juce::TextLayout layoutTooltipText(const juce::String& text);
};
