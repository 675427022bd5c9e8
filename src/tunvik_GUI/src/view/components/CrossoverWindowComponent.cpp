/*
 * Shows and edits the crossover part of each channel's target in a table whose rows alternate
 * between the low-pass and high-pass side of a channel. The table asks for cell components, reuses
 * them as rows come and go, and each cell then reads its row's target afresh. An edit travels from
 * the cell's listener callback to a store method, which copies the target, changes one field,
 * writes it back and invalidates the channel's filters. Nothing is cached in the cells except
 * their row and column, so the document stays the only source of the values.
 */
#include "view/components/CrossoverWindowComponent.h"

#include "dsptoolbox/design/target.h"
#include "model/HalvoFileManager.h"
#include "utils/TargetCurveFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

halvo::HalvoDocument::Ptr currentDocument()
{
    return halvo::HalvoFileManager::getInstance()->getDocument();
}

// Integer division pairs the rows: rows 4 and 5 both give channel 2, row 4 being its low-pass and
// row 5 its high-pass.
std::uint32_t channelOfRow(int row)
{
    return static_cast<std::uint32_t>(row / 2);
}

bool isHighPass(int row)
{
    return row % 2 == 1;
}

struct Slope {
    const char* text;
    int order;
};
// The order doubles as the combo box item id, so it must stay nonzero and unique. Each order adds
// 6 dB per octave: order 4 gives 24 dB/Oct.
constexpr Slope slopes[] = {{"12 dB/Oct", 2}, {"24 dB/Oct", 4}, {"36 dB/Oct", 6}, {"48 dB/Oct", 8}};

/** The leading decimal number of text (after blanks), as the framework's reader takes it; nullopt when none or not
 * finite. */
std::optional<double> leadingNumber(const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    double value = 0.0;
    const auto* first = utf8.data();
    const auto* last = first + utf8.size();
    // The standard parser rejects a leading plus sign, so it is stepped over here and "+80" reads
    // as 80.
    if (first != last && *first == '+')
        ++first;
    // Parsing stops at the first character that does not fit, so "80 Hz" gives 80. It ignores the
    // locale: the decimal sign is a point, and "1,5" gives 1.
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // The parser also accepts words such as "inf" and "nan", which the finite test turns away; a
    // number too large for a double comes back as an error.
    if (error != std::errc() || end == first || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

filterEnabledCustomComponent::filterEnabledCustomComponent(crossoverWindowComponent& model) : owner(model)
{
    addAndMakeVisible(toggle);
    toggle.setWantsKeyboardFocus(false);
    // Dark marks on the white and light blue rows, whatever the look and feel's defaults.
    toggle.setColour(juce::ToggleButton::tickColourId, juce::Colours::black);
    toggle.setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::grey);
    toggle.addListener(this);
}

filterEnabledCustomComponent::~filterEnabledCustomComponent()
{
    toggle.removeListener(this);
}

void filterEnabledCustomComponent::setRowAndColumn(int newRow, int newColumn)
{
    row = newRow;
    column = newColumn;
    // The table may hand this same cell a different row later, so enabled state and value are both
    // set again on each call.
    const auto target = owner.readTarget(row);
    toggle.setEnabled(target.has_value());
    // Showing a value is not an edit: nothing is written and no filter goes stale.
    toggle.setToggleState(
        target && (isHighPass(row) ? target->HPSlopeOn : target->LPSlopeOn), juce::dontSendNotification);
}

void filterEnabledCustomComponent::resized()
{
    // The switch is a centred square with a 2 pixel margin above and below: a cell 26 high gives a
    // side of 22.
    const int side = getHeight() - 4;
    toggle.setBounds(getLocalBounds().reduced(2).withSizeKeepingCentre(side, side));
}

void filterEnabledCustomComponent::buttonClicked(juce::Button*)
{
    owner.storeEnabled(row, toggle.getToggleState());
}

filterFrequencyCustomComponent::filterFrequencyCustomComponent(crossoverWindowComponent& model) : owner(model)
{
    addAndMakeVisible(label);
    label.setFont(juce::Font(15.0f));
    label.setJustificationType(juce::Justification::centred);
    // A single or double click opens the editor. The last argument keeps the typed text when focus
    // is lost, so leaving the field stores it just as Return does.
    label.setEditable(true, true, false);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    label.setWantsKeyboardFocus(false);
    label.addListener(this);
}

filterFrequencyCustomComponent::~filterFrequencyCustomComponent()
{
    label.removeListener(this);
}

void filterFrequencyCustomComponent::setRowAndColumn(int newRow, int newColumn)
{
    row = newRow;
    column = newColumn;
    const auto target = owner.readTarget(row);
    label.setEnabled(target.has_value());
    label.setText(target ? juce::String(isHighPass(row) ? target->f_HP : target->f_LP, 1) : juce::String(),
        juce::dontSendNotification);
}

void filterFrequencyCustomComponent::resized()
{
    label.setBounds(getLocalBounds().reduced(2));
}

void filterFrequencyCustomComponent::labelTextChanged(juce::Label*)
{
    // The label is rewritten with what was stored, so clamped or rejected input does not stay on
    // screen. Only the display is rounded: an accepted 82.46 shows as 82.5 while the target keeps
    // 82.46. Without a target the result is empty and the text is left alone.
    if (const auto stored = owner.storeCutoff(row, label.getText()))
        label.setText(juce::String(*stored, 1), juce::dontSendNotification);
}

filterSlopeCustomComponent::filterSlopeCustomComponent(crossoverWindowComponent& model) : owner(model)
{
    addAndMakeVisible(combo);
    for (const auto& slope : slopes)
        combo.addItem(slope.text, slope.order);
    combo.setWantsKeyboardFocus(false);
    combo.addListener(this);
}

filterSlopeCustomComponent::~filterSlopeCustomComponent()
{
    combo.removeListener(this);
}

void filterSlopeCustomComponent::setRowAndColumn(int newRow, int newColumn)
{
    row = newRow;
    column = newColumn;
    const auto target = owner.readTarget(row);
    combo.setEnabled(target.has_value());
    // An order without a slope choice selects nothing (an empty box).
    combo.setSelectedId(target ? (isHighPass(row) ? target->HPorder : target->LPorder) : 0, juce::dontSendNotification);
}

void filterSlopeCustomComponent::resized()
{
    combo.setBounds(getLocalBounds().reduced(2));
}

void filterSlopeCustomComponent::comboBoxChanged(juce::ComboBox*)
{
    // Id 0 stands for no selection and is not a filter order, so it must not reach the target.
    if (combo.getSelectedId() != 0)
        owner.storeOrder(row, combo.getSelectedId());
}

crossoverWindowComponent::crossoverWindowComponent()
{
    applyButton.setName("apply");
    addAndMakeVisible(applyButton);
    addAndMakeVisible(table);
    table.setRowHeight(rowHeight);
    table.setColour(juce::ListBox::outlineColourId, juce::Colours::grey);
    table.setColour(juce::ListBox::backgroundColourId, juce::Colours::white);
    table.setOutlineThickness(1);
    // Leaving out the resizable and sortable flags keeps the widths fixed and the row order tied
    // to the channels. The columns take 185 + 60 + 150 + 100 = 495 of the 520 pixels.
    constexpr int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::appearsOnColumnMenu;
    auto& header = table.getHeader();
    header.addColumn("Filter", filterColumn, 185, 185, 185, flags);
    header.addColumn("Enabled", enabledColumn, 60, 60, 60, flags);
    header.addColumn("Crossover Freqency (Hz)", frequencyColumn, 150, 150, 150, flags);
    header.addColumn("Filter Slope", slopeColumn, 100, 100, 100, flags);
    applyButton.addListener(this);
    // The extra 2 pixels cover the 1 pixel outline at top and bottom. Eight channels need 16 * 26
    // = 416 pixels of rows; twelve need 624, which exceeds the 600 limit, so the table then
    // scrolls.
    setSize(width, std::min(maxHeight, table.getHeaderHeight() + rowHeight * getNumRows() + buttonAreaHeight + 2));
}

crossoverWindowComponent::~crossoverWindowComponent()
{
    applyButton.removeListener(this);
}

void crossoverWindowComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
}

void crossoverWindowComponent::resized()
{
    auto area = getLocalBounds();
    auto buttonArea = area.removeFromBottom(buttonAreaHeight);
    table.setBounds(area);
    // The button is centred vertically in the bottom strip, then moved to end 10 pixels from the
    // right edge: x is 410 at a width of 520.
    applyButton.setBounds(buttonArea.withSizeKeepingCentre(100, 26).withX(getWidth() - 110));
}

void crossoverWindowComponent::buttonClicked(juce::Button* button)
{
    if (button != &applyButton)
        return;
    // Outside a dialog window there is nothing to close, and the click has no effect.
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState(0);
}

int crossoverWindowComponent::getNumRows()
{
    return static_cast<int>(2 * currentDocument()->getNumChannels());
}

void crossoverWindowComponent::paintRowBackground(juce::Graphics& g, int row, int, int, bool)
{
    // Low-pass rows are left unpainted and show the table's white background. The selection state
    // is ignored, so a selected row looks like the others.
    if (isHighPass(row))
        g.fillAll(juce::Colours::lightblue);
}

void crossoverWindowComponent::paintCell(juce::Graphics& g, int row, int column, int cellWidth, int cellHeight, bool)
{
    // The other columns are filled by the components from refreshComponentForCell.
    if (column != filterColumn)
        return;
    const auto name = currentDocument()->getChannelName(channelOfRow(row));
    g.setColour(juce::Colours::black);
    g.drawText(name + (isHighPass(row) ? " - Highpass" : " - Lowpass"), 2, 0, cellWidth - 4, cellHeight,
        juce::Justification::centredLeft, true);
}

// The table owns the component returned here, but hands over existing for this method to keep or
// delete. Returning a different one without deleting existing would leak it. A null existing fails
// the cast and is harmless to delete, so first use and a wrong type take the same path.
juce::Component* crossoverWindowComponent::refreshComponentForCell(int row, int column, bool, juce::Component* existing)
{
    auto refresh = [&](auto* cell) -> juce::Component* {
        cell->setRowAndColumn(row, column);
        return cell;
    };
    switch (column) {
    case enabledColumn:
        if (auto* cell = dynamic_cast<filterEnabledCustomComponent*>(existing))
            return refresh(cell);
        delete existing;
        return refresh(new filterEnabledCustomComponent(*this));
    case frequencyColumn:
        if (auto* cell = dynamic_cast<filterFrequencyCustomComponent*>(existing))
            return refresh(cell);
        delete existing;
        return refresh(new filterFrequencyCustomComponent(*this));
    case slopeColumn:
        if (auto* cell = dynamic_cast<filterSlopeCustomComponent*>(existing))
            return refresh(cell);
        delete existing;
        return refresh(new filterSlopeCustomComponent(*this));
    default:
        // The name column is drawn by paintCell and needs no component.
        delete existing;
        return nullptr;
    }
}

std::optional<halvotoolbox::targetParamS> crossoverWindowComponent::readTarget(int row) const
{
    return currentDocument()->findChannelTarget(channelOfRow(row));
}

// Works on a copy of the whole target, so the fields that change does not touch are written back
// as they were. A channel without a target is skipped, and its filters keep their state.
template <typename Change> void crossoverWindowComponent::storeTarget(int row, Change&& change)
{
    const auto document = currentDocument();
    const auto channel = channelOfRow(row);
    auto target = document->findChannelTarget(channel);
    if (!target)
        return;
    change(*target, isHighPass(row));
    // Storing the target marks the project modified; the filters designed for the old
    // crossover no longer match it.
    document->setChannelTarget(channel, *target);
    document->getChannelFilters(channel)->setValid(false);
}

void crossoverWindowComponent::storeEnabled(int row, bool on)
{
    // The parenthesised conditional yields a reference to the chosen field, so the assignment
    // writes directly into the high-pass or low-pass member.
    storeTarget(row, [on](halvotoolbox::targetParamS& t, bool high) { (high ? t.HPSlopeOn : t.LPSlopeOn) = on; });
}

std::optional<float> crossoverWindowComponent::storeCutoff(int row, const juce::String& text)
{
    const auto previous = readTarget(row);
    if (!previous)
        return std::nullopt;
    const bool high = isHighPass(row);
    const float old = high ? previous->f_HP : previous->f_LP;
    const auto number = leadingNumber(text);
    // Returning the old value makes the cell replace unreadable text with the cutoff still in
    // force, without touching the document or the filters.
    if (!number)
        return old;
    const double maxHz = high ? halvo::maxTargetHighPassCutoffHz : halvo::maxTargetFrequencyHz;
    // Both sides share the lower limit, but the upper one depends on the side. Clamping happens in
    // double, before narrowing, so a huge typed number cannot overflow the float.
    const auto cutoff = static_cast<float>(std::clamp(*number, static_cast<double>(halvo::minTargetCutoffHz), maxHz));
    // The new value is not compared with the old one: typing 80 over a shown 80.0 still writes the
    // target and marks the filters stale.
    storeTarget(row, [cutoff](halvotoolbox::targetParamS& t, bool isHigh) { (isHigh ? t.f_HP : t.f_LP) = cutoff; });
    return cutoff;
}

void crossoverWindowComponent::storeOrder(int row, std::int32_t order)
{
    storeTarget(row, [order](halvotoolbox::targetParamS& t, bool high) { (high ? t.HPorder : t.LPorder) = order; });
}
