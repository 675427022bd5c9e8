#pragma once
// One row of the output and levels page: the channel's name, the device output that feeds
// it, a play button for the test signal, the input level meter, a subwoofer switch and an
// attenuation slider. The row keeps no project state; it reports every user action to its
// listener (the list of rows), which changes the document and drives the device.
// Also the small link/unlink button of the filter design page's channel strip.
// Message thread only.

#include "view/components/ListenerHandlers.h"
#include "view/components/VULevelMeter.h"

#include <boost/signals2/signal.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <map>
#include <vector>

/** One device output as the list offers it to its rows. */
struct OutputChoice {
    juce::String name; // may be empty: the row then lists "Output <position + 1>"
    bool subwoofer = false;
    std::int32_t deviceIndex = 0; // the row's combo item id is deviceIndex + 1
};

/** Default channel labels of the list, keyed by device output. */
using DefaultChannelNames = std::map<std::int32_t, juce::String>;

class ChannelMapComponent : public juce::Component,
                            public utility::LabelListenerHandler,
                            public utility::ButtonListenerHandler,
                            public utility::ComboBoxListenerHandler,
                            public juce::Slider::Listener {
public:
    /** Layout flags: which optional columns are shown. */
    static constexpr std::uint32_t showOutput = 2;
    static constexpr std::uint32_t showSubwoofer = 4;
    static constexpr std::uint32_t showGain = 8;
    /** Disable flags: which controls are locked. */
    static constexpr std::uint32_t lockName = 1;
    static constexpr std::uint32_t lockOutput = 2;
    static constexpr std::uint32_t lockSubwoofer = 4;
    static constexpr std::uint32_t lockGain = 8;

    /** Receives the row's user actions. */
    class Listener {
    public:
        virtual ~Listener() = default;
        /** The user picked another output; the row already holds newOutput. */
        virtual void outputChanged(ChannelMapComponent* row, std::int32_t oldOutput, std::int32_t newOutput) = 0;
        /** The user asked for the test signal; true when it plays (on false the listener has told the user why). */
        virtual bool playClicked(ChannelMapComponent* row) = 0;
        virtual void playStopped(ChannelMapComponent* row) = 0;
        virtual void nameChanged(ChannelMapComponent* row, const juce::String& name) = 0;
        /** attenuationDb >= 0: the negated slider value. */
        virtual void gainChanged(ChannelMapComponent* row, float attenuationDb) = 0;
        virtual void subwooferChanged(ChannelMapComponent* row, bool on) = 0;
    };

    /**
     * customSystem: the name is edited in place (not in the guided mode); otherwise it comes
     * from defaultNames (by output) or the choice at channelIndex and cannot be clicked.
     * output -1 selects nothing. channelCount is the list's and not used by the row.
     */
    ChannelMapComponent(bool customSystem, std::int32_t channelIndex, std::int32_t output, std::uint32_t channelCount,
        std::uint32_t outputCount, const std::vector<OutputChoice>& choices, const DefaultChannelNames& defaultNames,
        std::int32_t layoutFlags, std::int32_t disableFlags);
    ~ChannelMapComponent() override;

    using utility::ButtonListenerHandler::addCallback;
    using utility::ComboBoxListenerHandler::addCallback;
    using utility::LabelListenerHandler::addCallback;

    void setListener(Listener* newListener) { listener = newListener; }
    std::int32_t getChannelIndex() const { return channelIndex; }
    std::int32_t getOutputChannel() const { return outputChannel; }
    /** Selects the output without notification. */
    void setOutputChannel(std::int32_t index);
    juce::String getChannelName() const { return nameLabel.getText(); }
    void setChannelName(const juce::String& name);
    bool isSubwoofer() const { return subwooferToggle.getToggleState(); }
    void setSubwoofer(bool on);
    /** Slider -maxAttenuation .. 0 dB in steps of step, at 0 (no notification), enabled. */
    void setGainRange(float maxAttenuation, float step);
    /** >= 0 dB; 0 before a gain range was given. */
    float getAttenuation() const;
    /** Slider at -attenuation; notify reports it to the listener (asynchronously, as the slider does). */
    void setAttenuation(float attenuation, bool notify);
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return highlighted; }
    /** Applies the layout and disable flags to the controls. */
    void updateControls();
    /** Asks the listener to play; on success the play button becomes a stop button. */
    void startTestSignal();
    /** Back to the play button; always tells the listener. */
    void stopTestSignal();

    VULevelMeter& getLevelMeter() { return levelMeter; }

    /** The width the row's shown controls take (their layout is fixed), with the margin after the last. */
    int getNeededWidth() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    void outputComboChanged();
    void subwooferClicked();
    void nameLabelChanged();
    void showGainValue();
    void setPlayImage(const juce::Image& image);

    std::int32_t channelIndex;
    std::uint32_t layoutFlags;
    std::uint32_t disableFlags;
    std::int32_t outputChannel;
    std::uint32_t outputCount;
    Listener* listener = nullptr;
    bool highlighted = false;
    juce::Colour highlightColour = juce::Colours::lightblue.brighter(0.8f);
    bool customSystem;
    juce::Label nameLabel {"ChannelName", {}};
    juce::ComboBox outputCombo {"TargetChannel"};
    juce::ImageButton playButton {"Play"};
    VULevelMeter levelMeter;
    juce::Slider gainSlider {"Gain"};
    juce::ToggleButton subwooferToggle;
    juce::Label gainValueLabel;
    juce::Label unitLabel;
};

/** Link/unlink button of a channel strip; takes no room while inactive. */
class ChannelRemoveButton : public juce::Component, public juce::TooltipClient {
public:
    ChannelRemoveButton();
    ~ChannelRemoveButton() override;

    /** Fired when a press on the button is released, wherever the release happens. */
    boost::signals2::signal<void()> clicked;
    /** The owner's connection to clicked, released with the button. */
    boost::signals2::scoped_connection connection;

    void setActive(bool isActive) { active = isActive; }
    bool isActive() const { return active; }
    /** 27 while active, else 0. */
    int getButtonWidth() const { return active ? width : 0; }
    int getButtonHeight() const { return active ? height : 0; }
    int getRawWidth() const { return width; }
    int getRawHeight() const { return height; }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    juce::String getTooltip() override;

private:
    juce::Image normalImage;
    juce::Image hoverImage;
    juce::Image pressedImage;
    bool active = false;
    bool pressed = false;
    bool hover = false;
    int width = 27;
    int height = 27;
};
