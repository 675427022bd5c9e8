#pragma once
// One curve toggle of the controls panel: check box, curve name and a short line in the
// curve's colour; a click shows or hides the curve.

#include "chart/BaseControl.h"

class ChartControlSource;

/** The source is not owned and must outlive the toggle. Message thread. */
class ChartControl : public BaseControl {
public:
    explicit ChartControl(ChartControlSource* source);
    ~ChartControl() override;

    /** Hover only while the source's state is 0 or 1. */
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    /** While hovered: 0 becomes 1 and 1 becomes 0, with notification. */
    void mouseDown(const juce::MouseEvent& event) override;
    /** Nothing for a locked source. */
    void paint(juce::Graphics& g) override;
    void resized() override { }
    /** 6 + 17 + name width + 3 x 8 + check-box width. */
    int getPreferredWidth() override;
    ChartControlSource* getSource() override { return source; }
    int getControlHeight() override { return 50; }

    bool isHovered() const { return hover; }

private:
    const juce::Image& imageForState() const;
    int nameWidth() const;

    juce::Image emptyImage, tickedImage, tickedDisabledImage, emptyDisabledImage;
    juce::Colour hoverColour {245, 245, 245};
    float hoverThickness = 0.4f;
    juce::Font font {13.0f, juce::Font::plain};
    int legendLength = 17;
    float legendThickness = 4.0f;
    juce::Point<int> imagePosition {6, 6};
    int spacing = 8;
    bool hover = false;
    ChartControlSource* source;
};
