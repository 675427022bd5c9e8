#pragma once
// The small clickable icon that stands for a hidden view in a corner of the shown one.

#include <boost/signals2/signal.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

/**
 * Draws a prepared image at its top-left corner, unscaled, and reports a click: a press on
 * the canvas followed by a release anywhere. The view that displays it places it
 * (getSnapshotWidth x getSnapshotHeight); the holder that created it deletes it (see
 * SnapshotHolder). Message thread only.
 */
class SnapshotCanvas : public juce::Component {
public:
    SnapshotCanvas();
    ~SnapshotCanvas() override;

    /** Emitted on the release that ends a press on the canvas. */
    boost::signals2::signal<void()> clicked;

    /**
     * Stores a copy of image rescaled (high resampling quality) to the canvas' current size
     * when the image is more than 1 pixel wide and the canvas at least 1 x 1 pixel; otherwise
     * stores image unchanged.
     */
    void setImage(const juce::Image& image);
    const juce::Image& getImage() const { return image; }

    /** The name of the view the canvas belongs to; not drawn. */
    void setCaption(const juce::String& text) { caption = text; }
    const juce::String& getCaption() const { return caption; }

    /** Size the displaying view gives the canvas, in pixels. */
    int getSnapshotWidth() const { return snapshotWidth; }
    int getSnapshotHeight() const { return snapshotHeight; }

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override { }

private:
    juce::Image image;
    bool pressed = false;
    int snapshotWidth = 80;
    int snapshotHeight = 40;
    juce::String caption {"Impulse Response"};
};
