/*
 * Turns the standard sample rates into a grid of tick boxes and turns the ticks back into the list
 * of rates stored in the project. The constructor picks the starting ticks and stores them; later
 * clicks arrive in rateToggled, which first repairs an empty selection. The button text is the
 * sole record of a toggle's rate, so it has to stay a plain number.
 */
#include "view/pages/SampleRatesComponent.h"

#include "model/HalvoFileManager.h"
#include "model/StandardSampleRates.h"

#include <algorithm>

namespace {

bool listHolds(const std::vector<std::uint32_t>& list, std::uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

juce::Colour pageTextColour()
{
    return juce::Colour::fromRGB(50, 58, 63);
}

} // namespace

SampleRatesComponent::SampleRatesComponent(const std::vector<std::uint32_t>& deviceRates,
    const std::vector<std::uint32_t>& documentRates, bool keepDocumentRates, halvo::HalvoDocument::Ptr target)
    : document(target != nullptr ? target : halvo::HalvoFileManager::getInstance()->getDocument())
{
    bool firstSupported = true;
    for (const std::uint32_t rate : getStandardSampleRates()) {
        auto toggle = std::make_unique<juce::ToggleButton>(juce::String(rate));
        const bool supported = listHolds(deviceRates, rate);
        const bool inDocument = listHolds(documentRates, rate);
        // Start value, which the lines below may override. With a device offering only 96000 and a
        // project holding 48000 and 192000, this ticks 48000, the device's first rate adds 96000,
        // and 192000 stays off. With keepDocumentRates the result is 48000 and 192000.
        toggle->setToggleState(rate <= 48000 && inDocument, juce::dontSendNotification);
        // The look and feel's light text and box are meant for dark panels; this block sits on the white page.
        toggle->setColour(juce::ToggleButton::textColourId, pageTextColour());
        toggle->setColour(juce::ToggleButton::tickColourId, pageTextColour());
        toggle->setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::grey);
        toggle->setColour(juce::TextButton::buttonColourId, juce::Colour::fromRGB(150, 158, 166));
        if (!supported) {
            toggle->setTooltip("Device does not support " + juce::String(rate) + " Hz sample rate");
            toggle->setColour(juce::ToggleButton::textColourId, unsupportedColour());
        } else if (firstSupported) {
            toggle->setToggleState(true, juce::dontSendNotification);
            firstSupported = false;
        }
        if (keepDocumentRates)
            toggle->setToggleState(inDocument, juce::dontSendNotification);
        toggle->addListener(this);
        addAndMakeVisible(*toggle);
        toggles.push_back(std::move(toggle));
    }
    // The ticks above were set without notification and so stored nothing; this call passes them
    // on.
    storeSelectedRates();
    setSize(blockWidth, toggleHeight * static_cast<int>(toggles.size()));
}

SampleRatesComponent::~SampleRatesComponent()
{
    for (auto& toggle : toggles)
        toggle->removeListener(this);
}

void SampleRatesComponent::storeSelectedRates()
{
    std::vector<std::uint32_t> rates;
    for (const auto& toggle : toggles)
        if (toggle->getToggleState())
            rates.push_back(static_cast<std::uint32_t>(toggle->getButtonText().getLargeIntValue()));
    if (document != nullptr)
        document->setFilterSampleRates(rates);
}

void SampleRatesComponent::rateToggled(juce::Button* button)
{
    const bool anyTicked
        = std::any_of(toggles.begin(), toggles.end(), [](const auto& toggle) { return toggle->getToggleState(); });
    // Set silently, so the repair does not re-enter this listener. A null button leaves the list
    // empty.
    if (!anyTicked && button != nullptr)
        button->setToggleState(true, juce::dontSendNotification);
    storeSelectedRates();
}

void SampleRatesComponent::resized()
{
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        const int index = static_cast<int>(i);
        // Fills column by column: index 5 is column 1, row 1, so it lands at x 200, y 24.
        toggles[i]->setBounds(toggleWidth * (index / togglesPerColumn), toggleHeight * (index % togglesPerColumn),
            toggleWidth, toggleHeight);
    }
}
