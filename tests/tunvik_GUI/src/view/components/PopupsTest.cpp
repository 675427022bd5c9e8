// The crossover and the delay/gain dialogs over a project document, with synthesised input.

#include "GuiTestSupport.h"

#include "dsp/DataProxy.h"
#include "dsptoolbox/design/target.h"
#include "model/HalvoFileManager.h"
#include "view/components/CrossoverWindowComponent.h"
#include "view/components/DelayGainPopup.h"

#include <gtest/gtest.h>

using halvo::guitest::pixel;
using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

// Fetches the document from the manager on each call, so after a second makeProject it gives the
// new project. It dereferences the manager's pointer without a check, and TearDown sets that
// pointer to null, so call it only after makeProject has run in the same test.
halvo::HalvoDocument& document()
{
    return *halvo::HalvoFileManager::getInstance()->getDocument();
}

/** A project of channels named Left, Right, Centre, ... with crossover targets, corrections and valid filters. */
void makeProject(std::uint32_t channels, bool gainDelayInFilter = false)
{
    halvo::HalvoDocument::Ptr project(new halvo::HalvoDocument());
    project->setNumChannels(channels);
    const char* names[] = {"Left", "Right", "Centre"};
    for (std::uint32_t i = 0; i < channels; ++i) {
        // There are names for three channels; a larger project, such as the one with 30, gives the
        // rest an empty name.
        project->setChannelInfo(i, i, i < 3 ? names[i] : "");
        halvotoolbox::targetParamS target;
        target.f_HP = 80.0f;
        target.HPorder = 4;
        // The low-pass cutoff differs by channel, so a cell that shows 201.0 can only belong to
        // channel 1.
        target.f_LP = 200.0f + static_cast<float>(i);
        target.LPorder = 2;
        target.LPSlopeOn = true;
        project->setChannelTarget(i, target);
        halvo::ChannelData::Ptr data(new halvo::ChannelData());
        // Computed values: more decimals than the fields show.
        data->setCorrection(1.55f + static_cast<float>(i), -2.04f - static_cast<float>(i));
        // The overrides differ from the corrections above on purpose: 4.04 against 1.55 ms for
        // channel 0 tells a test which of the two a dialog kept.
        data->setOverride(4.04f, -7.0f);
        project->setChannelData(data.get(), i);
        project->getChannelFilters(i)->setValid(true);
    }
    project->setGainDelayInFilter(gainDelayInFilter);
    // Clears the flag after the setters above, so a test that later finds the document modified
    // knows the popup did it.
    project->setModified(false);
    halvo::HalvoFileManager::getInstance()->setDocument(project);
}

// Copies the filters' valid flags in channel order, so one comparison shows both which channels an
// edit made stale and which it left alone. makeProject starts them all as true.
std::vector<bool> validFilters()
{
    std::vector<bool> valid;
    for (std::uint32_t i = 0; i < document().getNumChannels(); ++i)
        valid.push_back(document().getChannelFilters(i)->isValid());
    return valid;
}

/** A modal dialog window, not on the desktop, inside a test window, holding content. */
class ModalDialog {
public:
    // The last argument keeps the dialog off the desktop, because the TestWindow made below hosts
    // it. The dialog gets its content and becomes visible before it is hosted, and enters the
    // modal state last. The content is not owned: declare it before the ModalDialog so that it
    // outlives it.
    explicit ModalDialog(juce::Component& content) : dialog("dialog", juce::Colours::white, true, false)
    {
        dialog.setContentNonOwned(&content, true);
        dialog.setVisible(true);
        window = std::make_unique<TestWindow>(dialog);
        dialog.enterModalState(false);
    }
    ~ModalDialog()
    {
        // A test that closed the dialog through a button has already left the modal state; this
        // covers one that stopped early. The test window goes before the dialog it refers to, and
        // the content is detached last because the caller owns it.
        if (dialog.isCurrentlyModal(false))
            dialog.exitModalState(9);
        window.reset();
        dialog.clearContentComponent();
    }
    juce::DialogWindow dialog;
    std::unique_ptr<TestWindow> window;
};

class PopupTest : public ::testing::Test {
protected:
    // The file manager is a singleton, so a document left in it would carry over into the next
    // test.
    void TearDown() override
    {
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        DataProxy::getInstance(true);
    }
};

TEST_F(PopupTest, CrossoverRowsShowBothSidesWithoutWritingAnything)
{
    makeProject(3);
    const auto before = document().findChannelTarget(1);
    crossoverWindowComponent popup;
    TestWindow window(popup);
    auto& table = popup.getTable();
    // Two rows per channel: the even row is the low-pass side and the odd row the high-pass side.
    // Rows 2 and 3 are therefore channel 1, and row 5 is the high-pass of channel 2.
    EXPECT_EQ(popup.getNumRows(), 6);
    // The table makes its cell components while messages are handled, not at once. Waiting for the
    // last row, 5, means the rows before it can be looked up too.
    ASSERT_TRUE(pumpUntil(
        [&] { return table.getCellComponent(crossoverWindowComponent::frequencyColumn, 5) != nullptr; }, 5000));
    halvo::guitest::drainMessages();
    EXPECT_FALSE(document().isModified()) << "opening is no edit";
    EXPECT_EQ(validFilters(), (std::vector<bool> {true, true, true}));
    EXPECT_EQ(document().findChannelTarget(1)->f_LP, before->f_LP);

    auto* lowCutoff = dynamic_cast<filterFrequencyCustomComponent*>(
        table.getCellComponent(crossoverWindowComponent::frequencyColumn, 2));
    ASSERT_NE(lowCutoff, nullptr);
    EXPECT_EQ(lowCutoff->getLabel().getText(), "201.0");
    auto* slope
        = dynamic_cast<filterSlopeCustomComponent*>(table.getCellComponent(crossoverWindowComponent::slopeColumn, 3));
    ASSERT_NE(slope, nullptr);
    // An order counts 6 dB per octave, so the high-pass order 4 from makeProject reads as 24
    // dB/Oct.
    EXPECT_EQ(slope->getComboBox().getText(), "24 dB/Oct");
    auto* enabled = dynamic_cast<filterEnabledCustomComponent*>(
        table.getCellComponent(crossoverWindowComponent::enabledColumn, 0));
    ASSERT_NE(enabled, nullptr);
    EXPECT_TRUE(enabled->getToggle().getToggleState());

    const auto image = window.paint();
    const int header = table.getHeaderHeight();
    for (int row = 0; row < 6; ++row) {
        // Samples the middle of a 26 pixel row, below the header and one pixel of offset: row 2 is
        // read at header + 1 + 52 + 13.
        const auto colour = pixel(image, 175, 1 + header + row * 26 + 13);
        if (row % 2 == 1)
            EXPECT_EQ(colour, juce::Colours::lightblue) << row;
        else
            EXPECT_EQ(colour, juce::Colours::white) << row;
    }
    // The filter column's text, painted into a cell of our own size.
    juce::Image cell(juce::Image::ARGB, 185, 26, true);
    {
        // The graphics context ends with this block, so the drawing is complete before the pixels
        // are read.
        juce::Graphics g(cell);
        popup.paintCell(g, 0, crossoverWindowComponent::filterColumn, 185, 26, false);
    }
    int dark = 0;
    // The image starts out transparent, so opaque pixels along the middle line come from what
    // paintCell drew.
    for (int x = 0; x < 185; ++x)
        dark += cell.getPixelAt(x, 13).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT(dark, 5);
}

TEST_F(PopupTest, CrossoverEditsStoreIntoTheChannelAndInvalidateOnlyIt)
{
    makeProject(3);
    crossoverWindowComponent popup;
    TestWindow window(popup);
    auto& table = popup.getTable();
    ASSERT_TRUE(
        pumpUntil([&] { return table.getCellComponent(crossoverWindowComponent::slopeColumn, 3) != nullptr; }, 5000));

    auto* slope
        = dynamic_cast<filterSlopeCustomComponent*>(table.getCellComponent(crossoverWindowComponent::slopeColumn, 3));
    // The item id is the filter order itself. The synchronous notification runs the handler before
    // this call returns, so the checks below need no message pumping.
    slope->getComboBox().setSelectedId(6, juce::sendNotificationSync);
    EXPECT_EQ(document().findChannelTarget(1)->HPorder, 6);
    // Row 3 edits the high-pass side alone; the low-pass order of the same channel stays at 2.
    EXPECT_EQ(document().findChannelTarget(1)->LPorder, 2);
    EXPECT_EQ(validFilters(), (std::vector<bool> {true, false, true}));
    EXPECT_TRUE(document().isModified());

    auto* toggle = dynamic_cast<filterEnabledCustomComponent*>(
        table.getCellComponent(crossoverWindowComponent::enabledColumn, 5));
    window.click(toggle->getToggle());
    ASSERT_TRUE(pumpUntil([&] { return document().findChannelTarget(2)->HPSlopeOn; }, 5000));

    auto* cutoff = dynamic_cast<filterFrequencyCustomComponent*>(
        table.getCellComponent(crossoverWindowComponent::frequencyColumn, 1));
    auto& label = cutoff->getLabel();
    // Clicking the label opens its editor, the selection makes the typed text replace the old
    // value, and Return commits it. Both waits matter: without them the text could arrive before
    // the editor exists, or the checks could run before the value is stored.
    const auto typeInto = [&](const juce::String& text) {
        window.click(label);
        ASSERT_TRUE(pumpUntil([&] { return label.getCurrentTextEditor() != nullptr; }, 5000));
        label.getCurrentTextEditor()->selectAll();
        window.type(text);
        window.pressKey(juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(pumpUntil([&] { return label.getCurrentTextEditor() == nullptr; }, 5000));
    };
    // The cases build on each other through the same label, so their order counts. "abc" keeps the
    // 85.27 of the case before it, and "2" is raised to the lower limit 5. "nan" and "inf" leave
    // that 5 in place, while "1e40", too large for a float, is cut to 86400. The stored value
    // keeps its decimals and only the shown text is rounded to one.
    const struct {
        const char* typed;
        float stored;
        const char* shown;
    } cases[] = {
        {"85.27", 85.27f, "85.3"},
        {"abc", 85.27f, "85.3"},
        {"2", 5.0f, "5.0"},
        {"nan", 5.0f, "5.0"},
        {"inf", 5.0f, "5.0"},
        {"1e40", 86400.0f, "86400.0"},
        {"120 Hz", 120.0f, "120.0"},
    };
    for (const auto& c : cases) {
        typeInto(c.typed);
        EXPECT_EQ(document().findChannelTarget(0)->f_HP, c.stored) << c.typed;
        EXPECT_EQ(label.getText(), c.shown) << c.typed;
    }
    auto* lowCutoff = dynamic_cast<filterFrequencyCustomComponent*>(
        table.getCellComponent(crossoverWindowComponent::frequencyColumn, 0));
    EXPECT_FALSE(document().findChannelTarget(0)->LPSlopeOn && lowCutoff == nullptr);
    // Row 0 is a low-pass row and has its own upper limit, higher than the 86400 that row 1
    // reached above.
    EXPECT_EQ(popup.storeCutoff(0, "1e40"), 96000.0f) << "the low-pass range reaches 96 kHz";
}

TEST_F(PopupTest, CrossoverHeightFollowsTheChannelCountAndApplyCloses)
{
    makeProject(30);
    {
        // The inner block destroys this popup before makeProject replaces the document it was
        // built on. Sixty rows of 26 pixels would need 1560, so the height stops at 600.
        crossoverWindowComponent popup;
        EXPECT_EQ(popup.getHeight(), 600);
        EXPECT_EQ(popup.getWidth(), 520);
    }
    makeProject(2);
    crossoverWindowComponent popup;
    // Two channels give four rows, 4 * 26 = 104 pixels, which leaves 50 for what lies outside the
    // header and the rows.
    EXPECT_EQ(popup.getHeight(), popup.getTable().getHeaderHeight() + 154);
    ModalDialog modal(popup);
    ASSERT_TRUE(modal.dialog.isCurrentlyModal(false));
    modal.window->click(popup.getApplyButton());
    ASSERT_TRUE(pumpUntil([&] { return !modal.dialog.isCurrentlyModal(false); }, 5000));
}

// The row belongs to the popup's container, so the reference is good only while the popup lives.
// An index past the last channel throws from at() instead of reading outside the vector.
DelayGainChannel& row(DelayGainPopup& popup, std::size_t i)
{
    return *popup.getContainer().getChannels().at(i);
}

// An ASSERT that fails in here ends this helper and not the calling test, so the caller's later
// checks still run and may fail as a consequence.
void typeInto(TestWindow& window, juce::Label& label, const juce::String& text, bool paste = false)
{
    window.click(label);
    ASSERT_TRUE(pumpUntil([&] { return label.getCurrentTextEditor() != nullptr; }, 5000));
    auto* editor = label.getCurrentTextEditor();
    editor->selectAll();
    if (paste)
        editor->insertTextAtCaret(text); // as a paste arrives: through the input filter
    else
        window.type(text);
    window.pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return label.getCurrentTextEditor() == nullptr; }, 5000));
}

TEST_F(PopupTest, DelayGainFieldsClampRoundAndFilter)
{
    makeProject(3);
    DelayGainPopup popup;
    ModalDialog modal(popup);
    auto& window = *modal.window;
    auto data = document().getChannelData(0);
    // Opened with the switch off: the overrides became the corrections.
    EXPECT_EQ(data->getDelayOverride(), 1.55f);
    EXPECT_EQ(data->getGainOverride(), -2.04f);
    EXPECT_EQ(row(popup, 0).getGainLabel().getText(), "-2.0");
    EXPECT_EQ(row(popup, 2).getGainLabel().getText(), "-4.0");
    // Cleared after the dialog has opened, so the flag checked below can only come from the typed
    // gain.
    document().setModified(false);

    // Gains run from -12 to 0 dB and delays from 0 to 10 ms as far as these cases reach: -15
    // becomes -12, and 12.34 becomes 10.
    typeInto(window, row(popup, 0).getGainLabel(), "-15");
    EXPECT_EQ(row(popup, 0).getGainLabel().getText(), "-12.0");
    EXPECT_EQ(data->getGainOverride(), -12.0f);
    EXPECT_TRUE(document().isModified());

    typeInto(window, row(popup, 0).getDelayLabel(), "12.34");
    EXPECT_EQ(row(popup, 0).getDelayLabel().getText(), "10.0");
    EXPECT_EQ(data->getDelayOverride(), 10.0f);

    typeInto(window, row(popup, 0).getDelayLabel(), "2.27");
    EXPECT_EQ(row(popup, 0).getDelayLabel().getText(), "2.3");
    // Committing a field stores what was typed, 2.27, although the label shows 2.3. The rounded
    // value reaches the document later, when OK is clicked.
    EXPECT_EQ(data->getDelayOverride(), 2.27f);

    // The filter removes the comma, the blank and the letters, which leaves 35, and that is then
    // cut to the limit of 10.
    typeInto(window, row(popup, 1).getDelayLabel(), "3,5 ms", true);
    EXPECT_EQ(row(popup, 1).getDelayLabel().getText(), "10.0") << "pasted as 35";
    typeInto(window, row(popup, 1).getGainLabel(), "x1y");
    EXPECT_EQ(row(popup, 1).getGainLabel().getText(), "0.0") << "letters dropped as typed: 1 dB, clamped";

    juce::TextEditor editor;
    DelayGainChannel::NumericFilter filter;
    EXPECT_EQ(filter.filterNewText(editor, "3,5 ms"), "35");
    EXPECT_EQ(filter.filterNewText(editor, "-1.5dB"), "-1.5");

    window.click(popup.getOkButton());
    ASSERT_TRUE(pumpUntil([&] { return !modal.dialog.isCurrentlyModal(false); }, 5000));
    EXPECT_EQ(data->getDelayOverride(), 2.3f) << "OK stores the value shown";
    // Channel 2 was never edited, so OK keeps its correction of 1.55 + 2 with both decimals.
    EXPECT_EQ(document().getChannelData(2)->getDelayOverride(), 3.55f) << "an untouched row is not rounded";
    EXPECT_EQ(validFilters(), (std::vector<bool> {true, true, true})) << "switch off: filters hold no overrides";
}

TEST_F(PopupTest, DelayGainResetCancelAndOk)
{
    makeProject(3, true);
    {
        DelayGainPopup popup;
        ModalDialog modal(popup);
        EXPECT_TRUE(popup.getSwitch().getToggleState());
        EXPECT_EQ(document().getChannelData(1)->getDelayOverride(), 4.04f) << "switch on: overrides shown unchanged";
        EXPECT_EQ(row(popup, 1).getDelayLabel().getText(), "4.0");
        modal.window->click(popup.getResetButton());
        ASSERT_TRUE(pumpUntil([&] { return !popup.getSwitch().getToggleState(); }, 5000));
        modal.window->click(popup.getCancelButton());
        ASSERT_TRUE(pumpUntil([&] { return !modal.dialog.isCurrentlyModal(false); }, 5000));
    }
    // Reset followed by Cancel leaves the corrections in the overrides: Cancel does not bring back
    // 4.04 and -7.0.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto data = document().getChannelData(i);
        EXPECT_EQ(data->getDelayOverride(), data->getDelayCorrection()) << i;
        EXPECT_EQ(data->getGainOverride(), data->getGainCorrection()) << i;
    }
    EXPECT_TRUE(document().isGainDelayInFilter()) << "Cancel does not apply the switch";
    // The filters stay valid although the overrides changed while the document's switch is on,
    // since the dialog was left without OK.
    EXPECT_EQ(validFilters(), (std::vector<bool> {true, true, true}));

    // OK without any change invalidates nothing.
    document().setModified(false);
    {
        DelayGainPopup popup;
        ModalDialog modal(popup);
        modal.window->click(popup.getOkButton());
        ASSERT_TRUE(pumpUntil([&] { return !modal.dialog.isCurrentlyModal(false); }, 5000));
    }
    EXPECT_EQ(validFilters(), (std::vector<bool> {true, true, true}));
    EXPECT_FALSE(document().isModified());
    // The block above already put the correction 1.55 into this override; a rounding OK would have
    // changed it.
    EXPECT_EQ(document().getChannelData(0)->getDelayOverride(), 1.55f) << "not rounded by OK";

    // With the switch on, a changed override makes the filters that carry it stale.
    {
        DelayGainPopup popup;
        ModalDialog modal(popup);
        typeInto(*modal.window, row(popup, 2).getGainLabel(), "-1");
        modal.window->click(popup.getOkButton());
        ASSERT_TRUE(pumpUntil([&] { return !modal.dialog.isCurrentlyModal(false); }, 5000));
    }
    // One edited gain, in row 2, makes the filters of all three channels stale.
    EXPECT_EQ(validFilters(), (std::vector<bool> {false, false, false}));
}

TEST_F(PopupTest, DelayGainSwitchOnAndOkInvalidatesEveryChannel)
{
    makeProject(3);
    DelayGainPopup popup;
    ModalDialog modal(popup);
    // Opening with the switch off copies the corrections into the overrides, so the flag is
    // cleared here to leave just the effect of the switch and OK.
    document().setModified(false);
    modal.window->click(popup.getSwitch());
    ASSERT_TRUE(pumpUntil([&] { return popup.getSwitch().getToggleState(); }, 5000));
    EXPECT_FALSE(document().isGainDelayInFilter()) << "applied only by OK";
    modal.window->click(popup.getOkButton());
    ASSERT_TRUE(pumpUntil([&] { return !modal.dialog.isCurrentlyModal(false); }, 5000));
    EXPECT_TRUE(document().isGainDelayInFilter());
    EXPECT_TRUE(document().isModified());
    // No override was edited here; turning the switch on is enough to make all the filters stale.
    EXPECT_EQ(validFilters(), (std::vector<bool> {false, false, false}));
}

TEST_F(PopupTest, DelayGainListScrollsForTwentyChannels)
{
    makeProject(20, true);
    DelayGainPopup popup;
    TestWindow window(popup);
    EXPECT_EQ(popup.getBounds(), juce::Rectangle<int>(0, 0, 300, 400));
    // Twenty rows of 24 pixels make 480, more than the 325 of the viewport, so the list has to
    // scroll vertically.
    EXPECT_EQ(popup.getContainer().getHeight(), 480);
    EXPECT_EQ(popup.getViewport().getHeight(), 325);
    EXPECT_TRUE(popup.getViewport().canScrollVertically());
    EXPECT_FALSE(popup.getViewport().canScrollHorizontally());
    EXPECT_EQ(row(popup, 19).getY(), 19 * 24);
    // Even rows darker than odd ones.
    const auto image = window.paint();
    // The list starts 25 pixels down. The samples lie 2 pixels into row 1 and row 0, near the edge
    // of each row.
    EXPECT_GT(pixel(image, 10, 25 + 24 + 2).getBrightness(), pixel(image, 10, 25 + 2).getBrightness());
    // OK outside a dialog does nothing.
    window.click(popup.getOkButton());
    // No condition marks the end of a click that has no effect, so the queue is emptied before the
    // check.
    halvo::guitest::drainMessages();
    EXPECT_TRUE(document().isGainDelayInFilter());
}

} // namespace
