#pragma once
// The main window's strip for the device notices (DeviceNotices): the sentences on a light
// amber band across the page area, and a Rescan button while a rescan can be started. It
// takes no room when there is nothing to tell; its owner lays the window out again when its
// height changes. Message thread only.

#include "view/components/StandardButton.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class DeviceNoticeBar : public juce::Component {
public:
    /** heightChanged (may be empty) is called when the height the bar wants has changed. */
    explicit DeviceNoticeBar(std::function<void()> heightChanged);
    ~DeviceNoticeBar() override;

    /** 0 without notices; else enough for the text wrapped at width, at least one button high. */
    int getWantedHeight(int width) const;

    void paint(juce::Graphics& g) override;
    void resized() override;

    const juce::Label& getTextLabel() const { return text; }
    StandardButton& getRescanButton() { return rescanButton; }

    static constexpr int buttonWidth = 90;
    static constexpr int margin = 6;

private:
    void update();
    int textWidth(int width) const;

    juce::Label text;
    StandardButton rescanButton;
    std::function<void()> heightChanged;
    int wantedHeight = 0;
    boost::signals2::scoped_connection noticesConnection;
};
