// The channel map row and the channel remove button, on the display with synthesised input.

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"

#include "utils/FeatureHolder.h"
#include "utils/ResourceManager.h"
#include "view/components/ChannelMapComponent.h"

#include <gtest/gtest.h>

#include <vector>

using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

// Builds channel map rows and a channel remove button, operates them through synthesised mouse and
// key input or direct setters, and checks what they report, show and paint. Each row gets the
// fixture's recording listener, which turns callbacks into strings, so a test compares both the
// order and the content of notifications. Child controls are found by component name or type, so
// the tests depend on those names and on child order. Input and some notifications arrive through
// the message loop: a test pumps until an expected call appears, or drains the queue before
// asserting that nothing came.
constexpr std::int32_t allColumns
    = ChannelMapComponent::showOutput | ChannelMapComponent::showSubwoofer | ChannelMapComponent::showGain;

/** Records every call as text; playClicked answers `acceptPlay`. */
class RecordingListener : public ChannelMapComponent::Listener {
public:
    // Both the old and the new output go into the text, so a wrong previous value fails a test as
    // surely as a wrong new one.
    void outputChanged(ChannelMapComponent*, std::int32_t oldOutput, std::int32_t newOutput) override
    {
        calls.push_back("output " + juce::String(oldOutput) + "->" + juce::String(newOutput));
    }
    bool playClicked(ChannelMapComponent*) override
    {
        calls.push_back("play");
        return acceptPlay;
    }
    void playStopped(ChannelMapComponent*) override { calls.push_back("stopped"); }
    void nameChanged(ChannelMapComponent*, const juce::String& name) override { calls.push_back("name " + name); }
    // Rounded to one decimal, so an attenuation of 3.5 is recorded as "gain 3.5"; comparisons
    // against this text can't see finer differences.
    void gainChanged(ChannelMapComponent*, float attenuation) override
    {
        calls.push_back("gain " + juce::String(attenuation, 1));
    }
    void subwooferChanged(ChannelMapComponent*, bool on) override
    {
        calls.push_back(juce::String("sub ") + (on ? "on" : "off"));
    }

    std::vector<juce::String> calls;
    // Set to false to play a listener that refuses; the row must then stay in its stopped state.
    bool acceptPlay = true;
};

// Searches direct children only and stops at the first match by name. If that child is not a T the
// cast gives null, even if a later child of the same name would fit.
template <typename T> T* childNamed(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return dynamic_cast<T*>(child);
    return nullptr;
}

// Returns the match at zero-based index `which`. The countdown sits behind the type test, so
// children of other types don't use it up: with `which` 1, the first T lowers it to 0 and the
// second is returned.
template <typename T> T* childOfType(juce::Component& parent, int which = 0)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*>(child); typed != nullptr && which-- == 0)
            return typed;
    return nullptr;
}

// The third choice has an empty name and is a subwoofer, which exercises both the generated
// "Output 3" text and the subwoofer default.
const std::vector<OutputChoice> choices {{"Front Left", false, 0}, {"Front Right", false, 1}, {"", true, 2}};

class ChannelMapTest : public ::testing::Test {
protected:
    // Features are global state; without the reset, one switched on in a test would carry over to
    // the next.
    void TearDown() override { FeatureHolder::resetToDefaults(); }

    // The caller owns the row, while the listener belongs to the fixture and so outlives rows held
    // in a test body. The fixed 800 by 40 size is what the pixel positions in the tests are based
    // on.
    std::unique_ptr<ChannelMapComponent> makeRow(std::int32_t layout, bool custom = true, std::int32_t channel = 1,
        std::int32_t output = 1, const DefaultChannelNames& names = {})
    {
        auto row = std::make_unique<ChannelMapComponent>(custom, channel, output, 3u, 3u, choices, names, layout, 0);
        row->setListener(&listener);
        row->setSize(800, 40);
        return row;
    }
    juce::Slider& slider(ChannelMapComponent& row) { return *childNamed<juce::Slider>(row, "Gain"); }
    // Takes the second label among the row's children, so adding or reordering labels in the row
    // changes what this returns.
    juce::Label& valueLabel(ChannelMapComponent& row) { return *childOfType<juce::Label>(row, 1); }

    RecordingListener listener;
};

TEST_F(ChannelMapTest, GainRangeAndAttenuationSign)
{
    auto row = makeRow(allColumns);
    EXPECT_EQ(row->getAttenuation(), 0.0f) << "no gain range yet: no attenuation";
    // The slider works in negative decibels while the row's interface uses positive attenuation: a
    // range of 12 becomes -12 to 0, and an attenuation of 3.5 puts the slider at -3.5.
    row->setGainRange(12.0f, 0.5f);
    EXPECT_EQ(slider(*row).getMinimum(), -12.0);
    EXPECT_EQ(slider(*row).getMaximum(), 0.0);
    EXPECT_EQ(slider(*row).getInterval(), 0.5);
    EXPECT_EQ(slider(*row).getValue(), 0.0);
    EXPECT_TRUE(slider(*row).isEnabled());
    EXPECT_EQ(valueLabel(*row).getText(), "0.0");

    row->setAttenuation(3.5f, false);
    // Lets a queued notification arrive first; otherwise the empty list would prove nothing.
    halvo::guitest::drainMessages();
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_EQ(slider(*row).getValue(), -3.5);
    EXPECT_EQ(row->getAttenuation(), 3.5f);
    EXPECT_EQ(valueLabel(*row).getText(), "-3.5");

    // Moves the slider off -3.5 silently, because a slider doesn't notify when it is set to the
    // value it already has.
    row->setAttenuation(0.0f, false);
    row->setAttenuation(3.5f, true);
    ASSERT_TRUE(pumpUntil([&] { return !listener.calls.empty(); }, 5000));
    EXPECT_EQ(listener.calls, std::vector<juce::String> {"gain 3.5"});
    EXPECT_EQ(row->getAttenuation(), 3.5f);
}

TEST_F(ChannelMapTest, UserMovesTheSliderAndPicksOutputs)
{
    auto row = makeRow(allColumns);
    row->setGainRange(12.0f, 0.5f);
    TestWindow window(*row);
    auto& gain = slider(*row);
    EXPECT_EQ(gain.getX(), 548);
    // A click in the middle of the track moves the thumb there: about -6 dB.
    window.click(gain, {gain.getWidth() / 2, 12});
    ASSERT_TRUE(pumpUntil([&] { return !listener.calls.empty(); }, 5000));
    EXPECT_NEAR(gain.getValue(), -6.0, 1.0);
    EXPECT_EQ(listener.calls.back(), "gain " + juce::String(-gain.getValue(), 1));
    EXPECT_EQ(row->getAttenuation(), static_cast<float>(-gain.getValue()));
    // Gives an exact value after the approximate click. Should the click have landed on -6
    // already, no new call is made, but the last one still reads "gain 6.0".
    gain.setValue(-6.0, juce::sendNotificationSync);
    EXPECT_EQ(listener.calls.back(), "gain 6.0");

    listener.calls.clear();
    auto& combo = *childNamed<juce::ComboBox>(*row, "TargetChannel");
    EXPECT_EQ(combo.getNumItems(), 3);
    EXPECT_EQ(combo.getItemText(2), "Output 3");
    // Item ids are the output index plus one, since a combo box reserves id 0 for no selection.
    // Output 1 is therefore id 2, and picking id 3 reports "output 1->2".
    EXPECT_EQ(combo.getItemId(2), 3);
    EXPECT_EQ(combo.getSelectedId(), 2);
    combo.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(listener.calls.empty()) << "same output again";
    combo.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(listener.calls, std::vector<juce::String> {"output 1->2"});
    EXPECT_EQ(row->getOutputChannel(), 2);
    // Setting the output from code updates the combo box without telling the listener, so the
    // count stays at one and the subwoofer click below makes it two.
    row->setOutputChannel(0);
    EXPECT_EQ(combo.getSelectedId(), 1);
    EXPECT_EQ(listener.calls.size(), 1u);

    auto& sub = *childNamed<juce::ToggleButton>(*row, "Subwoofer");
    window.click(sub);
    ASSERT_TRUE(pumpUntil([&] { return listener.calls.size() == 2; }, 5000));
    EXPECT_EQ(listener.calls.back(), "sub on");
    EXPECT_TRUE(row->isSubwoofer());
}

TEST_F(ChannelMapTest, LayoutFlagsPlaceTheColumns)
{
    // Showing the output column pushes the play button from 140 to 272; the subwoofer flag alone
    // leaves it at 140. The meter follows 36 pixels after the button's left edge, at 176 or 308.
    const struct {
        std::int32_t flags;
        int playX;
        bool combo, sub, gain;
    } cases[] = {
        {0, 140, false, false, false},
        {ChannelMapComponent::showOutput, 272, true, false, false},
        {ChannelMapComponent::showSubwoofer, 140, false, true, false},
        {allColumns, 272, true, true, true},
    };
    for (const auto& c : cases) {
        auto row = makeRow(c.flags);
        auto& play = *childNamed<juce::Button>(*row, "Play");
        EXPECT_EQ(play.getX(), c.playX) << c.flags;
        EXPECT_EQ(
            childNamed<juce::Component>(*row, "VUMeter")->getBounds(), juce::Rectangle<int>(c.playX + 36, 8, 152, 24));
        EXPECT_EQ(childNamed<juce::Component>(*row, "TargetChannel")->isVisible(), c.combo) << c.flags;
        EXPECT_EQ(childNamed<juce::Component>(*row, "Subwoofer")->isVisible(), c.sub) << c.flags;
        EXPECT_EQ(slider(*row).isVisible(), c.gain) << c.flags;
        EXPECT_FALSE(valueLabel(*row).isVisible()) << "feature off";
    }
    // Showing the gain column isn't enough for the value label: the feature must be on too, and it
    // is set here before the row is built.
    halvo::modeltest::setFeature("1cf706a79a0aaad6", true);
    auto row = makeRow(allColumns);
    EXPECT_TRUE(valueLabel(*row).isVisible());
    EXPECT_EQ(valueLabel(*row).getX(), 676);

    // Locks disable a control but are separate from the layout flags; the subwoofer toggle, which
    // isn't locked, stays enabled.
    auto locked = std::make_unique<ChannelMapComponent>(true, 0, 0, 1u, 3u, choices, DefaultChannelNames {}, allColumns,
        ChannelMapComponent::lockOutput | ChannelMapComponent::lockGain);
    EXPECT_FALSE(childNamed<juce::Component>(*locked, "TargetChannel")->isEnabled());
    EXPECT_FALSE(slider(*locked).isEnabled());
    EXPECT_TRUE(childNamed<juce::Component>(*locked, "Subwoofer")->isEnabled());
}

TEST_F(ChannelMapTest, PlayButtonTogglesOnlyWhenTheListenerAccepts)
{
    auto row = makeRow(allColumns);
    TestWindow window(*row);
    auto& play = *childNamed<juce::ImageButton>(*row, "Play");
    const auto playImage = ResourceManager::getImageNamed("assets/img/button-play.png");
    const auto stopImage = ResourceManager::getImageNamed("assets/img/button-stop.png");
    // The later comparisons test whether two images share the same pixel data object, not equal
    // colours. Two invalid images would both hold null and compare equal, so validity is checked
    // first.
    ASSERT_TRUE(playImage.isValid() && stopImage.isValid());
    auto& combo = *childNamed<juce::Component>(*row, "TargetChannel");

    listener.acceptPlay = false;
    window.click(play);
    ASSERT_TRUE(pumpUntil([&] { return listener.calls.size() == 1; }, 5000));
    EXPECT_TRUE(play.getNormalImage().getPixelData() == playImage.getPixelData());
    // A second click tells the states apart: had the refused start switched the button over, this
    // one would record "stopped" instead of "play".
    window.click(play);
    ASSERT_TRUE(pumpUntil([&] { return listener.calls.size() == 2; }, 5000));
    EXPECT_EQ(listener.calls, (std::vector<juce::String> {"play", "play"})) << "still bound to start";

    listener.acceptPlay = true;
    window.click(play);
    ASSERT_TRUE(pumpUntil([&] { return listener.calls.size() == 3; }, 5000));
    EXPECT_TRUE(play.getNormalImage().getPixelData() == stopImage.getPixelData());
    // The output can't be changed during playback; stopping enables the combo box again.
    EXPECT_FALSE(combo.isEnabled());
    window.click(play);
    ASSERT_TRUE(pumpUntil([&] { return listener.calls.size() == 4; }, 5000));
    EXPECT_EQ(listener.calls.back(), "stopped");
    EXPECT_TRUE(play.getNormalImage().getPixelData() == playImage.getPixelData());
    EXPECT_TRUE(combo.isEnabled());
}

TEST_F(ChannelMapTest, NamesAndHighlight)
{
    // Not a custom system: the default label of the row's output, not editable in place.
    auto fixed = makeRow(0, false, 1, 1, {{1, "Centre"}});
    // The default name given for index 1 wins over "Front Right", the name of the choice there.
    EXPECT_EQ(fixed->getChannelName(), "Centre");
    // Output 5 has no choice, yet the name is found: it comes from the choice at channel 1.
    auto fromChoice = makeRow(0, false, 1, 5);
    EXPECT_EQ(fromChoice->getChannelName(), "Front Right");
    // Channel 7 lies past the three choices, which must give an empty name and no subwoofer rather
    // than a read out of range.
    auto beyond = makeRow(0, false, 7, 0);
    EXPECT_EQ(beyond->getChannelName(), "");
    EXPECT_FALSE(beyond->isSubwoofer());
    auto subRow = makeRow(0, false, 2, 2);
    EXPECT_TRUE(subRow->isSubwoofer()) << "the choice at the channel is a subwoofer";

    auto none
        = std::make_unique<ChannelMapComponent>(true, 0, -1, 1u, 3u, choices, DefaultChannelNames {}, allColumns, 0);
    // An output of -1 means none assigned and maps to id 0, an empty selection.
    EXPECT_EQ(childNamed<juce::ComboBox>(*none, "TargetChannel")->getSelectedId(), 0);

    // A custom system edits the name in place.
    auto row = makeRow(0);
    TestWindow window(*row);
    auto& name = *childNamed<juce::Label>(*row, "ChannelName");
    window.click(name);
    // The editor exists only once the click has been handled, so it must be awaited before use.
    ASSERT_TRUE(pumpUntil([&] { return name.getCurrentTextEditor() != nullptr; }, 5000));
    name.getCurrentTextEditor()->setText("Rear", false);
    window.pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return !listener.calls.empty(); }, 5000));
    EXPECT_EQ(listener.calls.back(), "name Rear");

    row->setHighlighted(true);
    const auto image = window.paint();
    const juce::Colour highlight(0xffd1e9f1);
    EXPECT_EQ(halvo::guitest::pixel(image, 140, 2), highlight);
    row->setHighlighted(false);
    // Painted afresh, as the earlier image is a snapshot and would still show the highlight.
    EXPECT_NE(halvo::guitest::pixel(window.paint(), 140, 2), highlight);
}

TEST(ChannelRemoveButton, InactiveTakesNoRoomAndAReleaseOutsideClicks)
{
    ChannelRemoveButton button;
    EXPECT_EQ(button.getButtonWidth(), 0);
    EXPECT_EQ(button.getButtonHeight(), 0);
    button.setActive(true);
    EXPECT_EQ(button.getButtonWidth(), 27);
    EXPECT_EQ(button.getTooltip(), "Click to detach channel from group");

    juce::Component host;
    host.setSize(100, 60);
    button.setBounds(0, 0, 27, 27);
    host.addAndMakeVisible(button);
    int clicks = 0;
    button.connection = button.clicked.connect([&] { ++clicks; });
    TestWindow window(host);
    // The button is 27 pixels square at the host's origin, so the release at (80, 50) falls
    // outside it. The click still counts because the press began on the button.
    window.press(button, {10, 10});
    // While pressed the button shows its "over" image; one pixel near the centre is compared.
    EXPECT_EQ(button.createComponentSnapshot(button.getLocalBounds(), true, 1.0f).getPixelAt(13, 13),
        ResourceManager::getImageNamed("assets/img/chart/unlink-button-over.png").getPixelAt(13, 13));
    window.release(button, {80, 50});
    ASSERT_TRUE(pumpUntil([&] { return clicks == 1; }, 5000));
    window.moveTo(host, {80, 50});
    window.press(host, {80, 50});
    window.release(button, {10, 10});
    // A wrongly sent click could still be queued, so it is delivered before the count is checked.
    halvo::guitest::drainMessages();
    EXPECT_EQ(clicks, 1) << "a press elsewhere does not click";
}

} // namespace
