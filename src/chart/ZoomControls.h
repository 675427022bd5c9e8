#pragma once
// The zoom part of a chart's controls panel: the zoom-out button (shown only while the
// chart is zoomed in) and the zoom-level text ("1x", "20x", "MAX ").

#include "chart/BaseControl.h"

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

/** Created once per chart by its controls panel. Message thread. */
class ZoomControls : public BaseControl, public juce::Button::Listener {
public:
    ZoomControls();
    ~ZoomControls() override;

    /** Emitted with (false, false) when the zoom-out button is clicked. */
    boost::signals2::signal<void(bool, bool)> zoomOutClicked;
    /** The panel's connection from zoomOutClicked to the chart; cut on destruction. */
    boost::signals2::connection chartConnection;

    /** Stores the text, appending "x" unless it contains "max" in any case; repaints. */
    void setZoomText(const juce::String& text);
    const juce::String& getZoomText() const { return zoomText; }
    /** True while the chart's zoom history is not empty: the button shows. */
    void setZoomed(bool isZoomed);
    bool isZoomed() const { return zoomed; }
    void setZoomHistoryAvailable(bool available) { historyAvailable = available; }
    bool isZoomHistoryAvailable() const { return historyAvailable; }
    juce::ImageButton& getButton() { return *button; }

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Image width + 5 + 40. */
    int getPreferredWidth() override;
    void buttonClicked(juce::Button* clicked) override;

private:
    boost::shared_ptr<juce::ImageButton> button;
    juce::Image buttonImage;
    bool hover = false;
    juce::String zoomText {"1x"};
    int textReserve = 40;
    int hoverMargin = 2;
    juce::Colour hoverColour {168, 196, 215};
    int spacing = 5;
    bool zoomed = false;
    bool historyAvailable = false;
};
