#pragma once
// The advanced panels a page frame shows above its buttons when "ShowAdvancedSettings" is on:
// the measurements page's example panel, and two panels no page creates yet (filter design
// and microphone input). Each owns its children and starts 600 x 400.
//
// Threading: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A label and a combo box whose changes are not acted on; the example texts above them. */
class MeasurementAdvancedParamsComponent : public juce::Component,
                                           public juce::Label::Listener,
                                           public juce::ComboBox::Listener {
public:
    MeasurementAdvancedParamsComponent();
    ~MeasurementAdvancedParamsComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void labelTextChanged(juce::Label*) override { }
    void comboBoxChanged(juce::ComboBox*) override { }

protected:
    std::unique_ptr<juce::Label> label;
    std::unique_ptr<juce::ComboBox> comboBox;
};

/** As the measurement panel, without painting of its own. */
class OptimizeAdvancedParamsComponent : public MeasurementAdvancedParamsComponent {
public:
    void paint(juce::Graphics&) override { }
};

/** The standard sample rates; a choice is stored in "CaptureRate". */
class InputAdvancedParamsComponent : public juce::Component, public juce::ComboBox::Listener {
public:
    InputAdvancedParamsComponent();
    ~InputAdvancedParamsComponent() override;

    void resized() override;
    void comboBoxChanged(juce::ComboBox* box) override;
    juce::ComboBox& getComboBox() { return *comboBox; }

private:
    std::unique_ptr<juce::ComboBox> comboBox;
};
