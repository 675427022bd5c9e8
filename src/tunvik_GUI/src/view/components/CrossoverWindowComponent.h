#pragma once
// Content of the crossover settings dialog: a table with a low-pass and a high-pass row
// per project channel, in which the user switches each crossover filter on or off, types
// its cutoff and picks its slope. Every edit goes straight into the channel's target in
// the current document and marks that channel's filters stale; "Apply" only closes the
// dialog. Message thread only; the dialog is modal.

#include "view/components/StandardButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

namespace halvotoolbox {
struct targetParamS;
}

class crossoverWindowComponent;

/** The table cell holding one row's on/off switch. */
class filterEnabledCustomComponent : public juce::Component, public juce::Button::Listener {
public:
    explicit filterEnabledCustomComponent(crossoverWindowComponent& owner);
    ~filterEnabledCustomComponent() override;
    /** Points the cell at row and shows its value (without writing anything). */
    void setRowAndColumn(int row, int column);
    void resized() override;
    void buttonClicked(juce::Button*) override;
    juce::ToggleButton& getToggle() { return toggle; }

private:
    crossoverWindowComponent& owner;
    juce::ToggleButton toggle;
    int row = 0;
    int column = 0;
};

/** The table cell holding one row's cutoff as editable text. */
class filterFrequencyCustomComponent : public juce::Component, public juce::Label::Listener {
public:
    explicit filterFrequencyCustomComponent(crossoverWindowComponent& owner);
    ~filterFrequencyCustomComponent() override;
    void setRowAndColumn(int row, int column);
    void resized() override;
    void labelTextChanged(juce::Label*) override;
    juce::Label& getLabel() { return label; }

private:
    crossoverWindowComponent& owner;
    juce::Label label;
    int row = 0;
    int column = 0;
};

/** The table cell holding one row's slope choice. */
class filterSlopeCustomComponent : public juce::Component, public juce::ComboBox::Listener {
public:
    explicit filterSlopeCustomComponent(crossoverWindowComponent& owner);
    ~filterSlopeCustomComponent() override;
    void setRowAndColumn(int row, int column);
    void resized() override;
    void comboBoxChanged(juce::ComboBox*) override;
    juce::ComboBox& getComboBox() { return combo; }

private:
    crossoverWindowComponent& owner;
    juce::ComboBox combo;
    int row = 0;
    int column = 0;
};

class crossoverWindowComponent : public juce::Component, public juce::Button::Listener, public juce::TableListBoxModel {
public:
    static constexpr int rowHeight = 26;
    static constexpr int maxHeight = 600;
    static constexpr int width = 520;

    enum ColumnId { filterColumn = 1, enabledColumn = 2, frequencyColumn = 3, slopeColumn = 4 };

    /** Reads the channel count of the current document for its height. */
    crossoverWindowComponent();
    ~crossoverWindowComponent() override;

    juce::TableListBox& getTable() { return table; }
    juce::Button& getApplyButton() { return applyButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** "Apply" closes the dialog that holds this component; the edits are already stored. */
    void buttonClicked(juce::Button* button) override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell(int row, int column, bool selected, juce::Component* existing) override;

    // The cells' reads and writes; row r is channel r / 2, odd rows the high-pass side.
    /** The row's channel target, nullopt when the channel has none (its cells are then disabled). */
    std::optional<halvotoolbox::targetParamS> readTarget(int row) const;
    void storeEnabled(int row, bool on);
    /**
     * Stores the typed cutoff clamped to the target reader's range and returns the value now
     * stored; text without a leading finite number keeps (and returns) the previous value.
     */
    std::optional<float> storeCutoff(int row, const juce::String& text);
    void storeOrder(int row, std::int32_t order);

private:
    /** Applies change to the row's side of the channel target, stores it and marks the channel's filters stale. */
    template <typename Change> void storeTarget(int row, Change&& change);

    int buttonAreaHeight = 48;
    StandardButton applyButton {"Apply"};
    juce::TableListBox table {"crossovertable", this};
};
