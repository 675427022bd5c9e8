#pragma once
// The filter sample-rate toggles of the sound setup page: one toggle per standard rate,
// ticked for the rates the project's filters are designed for. Rates the playback device
// does not offer are greyed (still clickable); the last ticked rate cannot be unticked.
// Every construction and every click writes the ticked rates to the project at once.
//
// Threading: message thread.

#include "model/HalvoDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

class SampleRatesComponent : public juce::Component, public juce::Button::Listener {
public:
    static constexpr int toggleWidth = 200;
    static constexpr int toggleHeight = 24;
    static constexpr int togglesPerColumn = 4;
    static constexpr int blockWidth = 600;

    /**
     * deviceRates: the current device's rates; documentRates: the project's filter rates;
     * keepDocumentRates: tick exactly the project's rates (after a project load) instead of
     * the project's rates up to 48 kHz plus the device's first rate (after a device change).
     * document receives the selection; null means the file manager's current project.
     */
    SampleRatesComponent(const std::vector<std::uint32_t>& deviceRates, const std::vector<std::uint32_t>& documentRates,
        bool keepDocumentRates, halvo::HalvoDocument::Ptr document = nullptr);
    ~SampleRatesComponent() override;

    /** Writes the ticked rates, in toggle order, as the project's filter sample rates. */
    void storeSelectedRates();
    void resized() override;
    void buttonClicked(juce::Button* button) override { rateToggled(button); }
    /** Keeps at least one rate ticked (the clicked one again) and stores the selection. */
    void rateToggled(juce::Button* button);

    int getNumToggles() const { return static_cast<int>(toggles.size()); }
    juce::ToggleButton* getToggle(int i) const { return toggles[static_cast<std::size_t>(i)].get(); }

    /** Text colour of a rate the device does not offer. */
    static juce::Colour unsupportedColour() { return juce::Colour::fromRGB(211, 211, 211); }

private:
    halvo::HalvoDocument::Ptr document;
    std::vector<std::unique_ptr<juce::ToggleButton>> toggles;
};
