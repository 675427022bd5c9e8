#pragma once
// The look of the combo boxes that list devices under section headings: drawn like every
// other box, with the map from item id to heading that the sound setup keeps filled.

#include "view/components/HalvoLookAndFeel.h"

#include <map>

class CompositeBoxLookAndFeel : public HalvoLookAndFeel {
public:
    CompositeBoxLookAndFeel();

    /** A plain label, as the framework's default (the group texts are kept, not shown). */
    juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;

    /** Item id -> the section heading it is listed under; refilled by the owner. */
    std::map<int, juce::String> itemGroups;

    /** A box text that would show the selected item's heading at its right end. Not created by the program. */
    class CompositeBoxLabel : public juce::Label, public juce::ComboBox::Listener {
    public:
        /** Serves box (not owned) with the headings of groups (not owned); both outlive the label. */
        CompositeBoxLabel(juce::ComboBox& box, const std::map<int, juce::String>& groups);
        ~CompositeBoxLabel() override;

        void resized() override;
        void textWasChanged() override;
        void comboBoxChanged(juce::ComboBox* changed) override;

        /** The inner label that shows the heading (for tests). */
        const juce::Label& getGroupLabel() const { return *groupLabel; }

    private:
        const std::map<int, juce::String>* groups;
        juce::ComboBox* box;
        std::unique_ptr<juce::Label> groupLabel;
    };
};
