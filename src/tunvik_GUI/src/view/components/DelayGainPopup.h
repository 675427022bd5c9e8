#pragma once
// Content of the delay and gain dialog: one row per project channel with its gain and
// delay overrides, the switch that computes them into the filters, and Reset, Cancel and
// OK. Overrides are written into the channel data as they are edited; OK applies the
// switch. Message thread only; the dialog is modal, so the channel data the rows point
// at stays alive while it is shown.

#include "model/ChannelData.h"
#include "view/components/ListenerHandlers.h"
#include "view/components/StandardButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

/** One channel's name, gain override (dB) and delay override (ms). */
class DelayGainChannel : public juce::Component, public juce::Label::Listener {
public:
    static constexpr float minGainDb = -12.0f;
    static constexpr float maxGainDb = 0.0f;
    static constexpr float minDelayMs = 0.0f;
    static constexpr float maxDelayMs = 10.0f;

    /** Keeps only the characters of a number ("-.0123456789") from typed or pasted text. */
    class NumericFilter : public juce::TextEditor::InputFilter {
    public:
        juce::String filterNewText(juce::TextEditor&, const juce::String& newInput) override;
    };

    /**
     * data may be null (a channel without channel data: the fields stay empty and locked).
     * reset: the overrides become the corrections before they are shown.
     */
    DelayGainChannel(std::uint32_t index, const juce::String& name, halvo::ChannelData::Ptr data, bool reset);
    ~DelayGainChannel() override;

    std::uint32_t getIndex() const { return index; }
    juce::Label& getGainLabel() { return gainLabel; }
    juce::Label& getDelayLabel() { return delayLabel; }
    /** Overrides = corrections, shown again. */
    void resetToCorrections();
    /**
     * Stores the values the fields show (as OK does), for a row the user edited. An untouched
     * row keeps its exact overrides: its fields show them rounded to one decimal place.
     */
    void storeShownValues();
    /** Shows the stored overrides with one decimal place. */
    void showOverrides();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;

private:
    void storeOverride(float delayMs, float gainDb);

    juce::Label nameLabel;
    juce::Label gainLabel;
    juce::Label delayLabel;
    std::uint32_t index;
    halvo::ChannelData::Ptr data;
    bool edited = false;
};

/** The rows stacked from the top, in channel order. */
class DelayGainContainer : public juce::Component {
public:
    /** Takes the row, appends it and grows to hold it. */
    void addChannel(std::unique_ptr<DelayGainChannel> channel);
    const std::vector<std::unique_ptr<DelayGainChannel>>& getChannels() const { return channels; }
    void resized() override;

private:
    std::vector<std::unique_ptr<DelayGainChannel>> channels;
};

class DelayGainPopup : public juce::Component, public utility::ButtonListenerHandler {
public:
    /** Reads the current document; with the switch off, overrides start as the corrections. */
    DelayGainPopup();
    ~DelayGainPopup() override;

    juce::Viewport& getViewport() { return viewport; }
    juce::ToggleButton& getSwitch() { return inFilterSwitch; }
    DelayGainContainer& getContainer() { return container; }
    juce::Button& getResetButton() { return resetButton; }
    juce::Button& getCancelButton() { return cancelButton; }
    juce::Button& getOkButton() { return okButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void reset();
    void cancel();
    void ok();

    juce::Viewport viewport;
    juce::ToggleButton inFilterSwitch;
    StandardButton resetButton;
    StandardButton cancelButton;
    StandardButton okButton;
    DelayGainContainer container;
    /** The overrides (delay, gain) as shown when the dialog opened, to tell whether OK changes any. */
    std::vector<std::pair<float, float>> openedOverrides;
};
