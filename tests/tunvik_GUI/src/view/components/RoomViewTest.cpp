// The room view's mode interface, view switch, microphone symbols and delete button.

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"

#include "chart/MicrophonesHolder.h"
#include "utils/FeatureHolder.h"
#include "utils/ResourceManager.h"
#include "view/components/RoomView.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using halvo::guitest::pixel;
using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

// Key of the feature whose text sets the initial view. It has to match the key the view code
// reads, or the texts set below would have no effect.
const char* const defaultViewFeature = "a08579bf96f9bb18";

// Keeps the modes passed to viewModeChanged in order, so a test can tell a missing call from a
// repeated one.
class CountingView : public DView {
public:
    void viewModeChanged(ViewMode mode) override { changes.push_back(mode); }
    std::vector<ViewMode> changes;
};

TEST(RoomView, ViewModeChangesOnlyWhenItDiffers)
{
    CountingView view;
    EXPECT_EQ(view.getViewMode(), DView::ObliqueView);
    // Setting the mode the view already has must not reach viewModeChanged, which is why the list
    // stays empty until the top view is set.
    view.setViewMode(DView::ObliqueView);
    EXPECT_TRUE(view.changes.empty());
    view.setViewMode(DView::TopView);
    EXPECT_EQ(view.getCurrentViewMode(), DView::TopView);
    EXPECT_EQ(view.changes, std::vector<DView::ViewMode> {DView::TopView});
}

TEST(RoomView, DefaultViewTextPicksTheInitialMode)
{
    const struct {
        const char* text;
        DView::ViewMode mode;
        const char* shown;
    } cases[] = {
        {"Top View", DView::TopView, "Top View"},
        {"Frontal View", DView::FrontalView, "Frontal View"},
        {"Sideways", DView::ObliqueView, "Oblique View"},
        {"", DView::ObliqueView, "Oblique View"},
    };
    for (const auto& c : cases) {
        // The feature is set before the view and the switch are built, because both take their
        // initial choice from it. A text that names no view, or an empty one, falls back to the
        // oblique view.
        halvo::modeltest::setFeature(defaultViewFeature, c.text);
        CountingView view;
        EXPECT_EQ(view.findViewMode(), c.mode) << c.text;
        DimensionsSwitch viewSwitch;
        EXPECT_EQ(viewSwitch.getComboBox().getText(), c.shown) << c.text;
    }
    // Removes the last text set by the loop, so later tests start from the registered default.
    // That default is the top view and differs from the fallback for unknown text.
    FeatureHolder::resetToDefaults();
    CountingView view;
    EXPECT_EQ(view.findViewMode(), DView::TopView) << "registered default";
}

TEST(RoomView, PickingAViewEmitsItAndLeavesTheSwitchsMode)
{
    DimensionsSwitch viewSwitch;
    viewSwitch.setSize(viewSwitch.getPreferredWidth(), viewSwitch.getPreferredHeight());
    EXPECT_EQ(viewSwitch.getComboBox().getBounds(), juce::Rectangle<int>(0, 0, 160, 25));
    std::vector<DView::ViewMode> picked;
    viewSwitch.connection = viewSwitch.viewModeSelected.connect([&](DView::ViewMode m) { picked.push_back(m); });
    // The item the user picks in the menu, with the notification a pick sends.
    viewSwitch.getComboBox().setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(picked, std::vector<DView::ViewMode> {DView::FrontalView});
    // A pick is only announced through the signal; the switch keeps its own mode until its owner
    // calls setViewMode. That call moves the combo box to item 0 without emitting, so an owner
    // answering a pick does not start a loop.
    EXPECT_EQ(viewSwitch.getViewMode(), DView::ObliqueView);
    viewSwitch.setViewMode(DView::TopView);
    EXPECT_EQ(viewSwitch.getComboBox().getSelectedItemIndex(), 0);
    EXPECT_EQ(picked.size(), 1u) << "selection by the owner is not a pick";
}

TEST(RoomView, MicrophoneStatesTooltipsAndPictures)
{
    // The index counts from zero and the tooltip from one, so index 2 reads as measurement #3.
    Microphone microphone(2, "Position 3");
    EXPECT_EQ(microphone.getState(), Microphone::NotTaken);
    microphone.setState(Microphone::Passed);
    EXPECT_EQ(microphone.getTooltip(), "Measurement #3 PASSED");
    const auto passed = ResourceManager::getImageNamed("assets/img/measurements/microphone/micro-passed.png");
    ASSERT_TRUE(passed.isValid());
    EXPECT_EQ(microphone.getImageWidth(), passed.getWidth());
    // With the symbol as large as its picture, a pixel of the snapshot can be compared with the
    // same pixel of the picture.
    microphone.setSize(passed.getWidth(), passed.getHeight());
    const auto image = microphone.createComponentSnapshot(microphone.getLocalBounds(), true, 1.0f);
    const int cx = passed.getWidth() / 2;
    const int cy = passed.getHeight() / 2;
    EXPECT_EQ(image.getPixelAt(cx, cy), passed.getPixelAt(cx, cy));

    microphone.setState(Microphone::Taken);
    // A taken position has no picture: its image size is zero, it ignores the mouse and it paints
    // nothing, though it still has a tooltip.
    EXPECT_EQ(microphone.getImageWidth(), 0);
    EXPECT_EQ(microphone.getImageHeight(), 0);
    EXPECT_TRUE(microphone.getTooltip().endsWith("TAKEN"));
    EXPECT_FALSE(microphone.hitTest(cx, cy));
    const auto empty = microphone.createComponentSnapshot(microphone.getLocalBounds(), true, 1.0f);
    for (int y = 0; y < empty.getHeight(); ++y)
        for (int x = 0; x < empty.getWidth(); ++x)
            ASSERT_EQ(empty.getPixelAt(x, y).getAlpha(), 0);
}

TEST(RoomView, MicrophoneClicksOnlyWhenPressedOnIt)
{
    juce::Component host;
    host.setSize(200, 100);
    Microphone microphone(4, "Position 5");
    microphone.setState(Microphone::Passed);
    // The size comes from the picture of the current state, so the state has to be set before the
    // bounds.
    microphone.setBounds(50, 20, microphone.getImageWidth(), microphone.getImageHeight());
    host.addAndMakeVisible(microphone);
    std::vector<int> clicks;
    microphone.clicked.connect([&](int index) { clicks.push_back(index); });
    TestWindow window(host);

    // The press lands on the host and only the release on the microphone, which must not count as
    // a click. The queue is drained so that a wrongly sent click would have arrived before the
    // check.
    window.press(host, {5, 5});
    window.release(microphone, {3, 3});
    halvo::guitest::drainMessages();
    EXPECT_TRUE(clicks.empty()) << "the press started outside";

    window.click(microphone, {3, 3});
    ASSERT_TRUE(pumpUntil([&] { return clicks.size() == 1; }, 5000));
    EXPECT_EQ(clicks.front(), 4);
}

TEST(RoomView, DeleteButtonClicksOnReleaseAndReplacesItsHandler)
{
    juce::Component host;
    host.setSize(100, 60);
    MicrophoneDeleteButton button;
    EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(0, 0, 15, 15));
    EXPECT_EQ(button.getTooltip(), "Click to remove the measurement");
    host.addAndMakeVisible(button);
    int clicks = 0;
    button.connection = button.clicked.connect([&] { ++clicks; });
    TestWindow window(host);
    window.moveTo(button, {7, 7});
    window.press(button, {7, 7});
    // Input is handled through the message loop, so the pressed state is awaited before the
    // snapshot is taken.
    ASSERT_TRUE(pumpUntil([&] { return button.isPressed(); }, 5000));
    const auto over = ResourceManager::getImageNamed("assets/img/measurements/controls/delete-over.png");
    EXPECT_EQ(
        button.createComponentSnapshot(button.getLocalBounds(), true, 1.0f).getPixelAt(7, 7), over.getPixelAt(7, 7));
    // The release point lies far outside the 15 by 15 button and still gives a click: here the
    // press decides, and the release just sets the moment.
    window.release(host, {80, 50});
    ASSERT_TRUE(pumpUntil([&] { return clicks == 1; }, 5000));
    // Assigning to connection drops the earlier handler. The counter goes from 1 to 11; if the old
    // handler still ran, it would reach 12 and the wait would time out.
    button.connection = button.clicked.connect([&] { clicks += 10; });
    window.click(button, {7, 7});
    ASSERT_TRUE(pumpUntil([&] { return clicks == 11; }, 5000)) << "the replaced handler is disconnected";
}

/** The measurement widget's holder shape: creates a symbol per position. */
class Holder : public MicrophonesHolder<Microphone> {
public:
    // Appends at the end whatever the index is, so slot and index agree only if the index equals
    // the current count. ensureMicrophone calls it that way.
    void addMicrophone(std::uint32_t index) override
    {
        microphones.push_back(boost::make_shared<Microphone>(static_cast<int>(index), juce::String(index)));
    }
    void ensureMicrophone(std::uint32_t& index) override
    {
        // Fills the gap up to and including the index: from an empty holder, index 3 creates 0, 1,
        // 2 and 3. An index that already exists adds nothing.
        while (getNumMicrophones() <= index)
            addMicrophone(getNumMicrophones());
    }
};

TEST(RoomView, HolderOfMicrophonesMarksTakenPositionsPassed)
{
    Holder holder;
    holder.setLayoutPositionCount(10);
    // The highest taken position decides how many symbols exist, not the layout count of 10 or the
    // order of the list. Positions 0 and 2 are created along the way and stay NotTaken.
    holder.setTakenPositions({3, 1});
    EXPECT_EQ(holder.getPositions(), (std::vector<std::uint32_t> {0, 1, 2, 3}));
    ASSERT_EQ(holder.getNumMicrophones(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(holder.getMicrophone(i)->getState(), i == 1 || i == 3 ? Microphone::Passed : Microphone::NotTaken)
            << i;
    EXPECT_EQ(holder.getMicrophone(3)->getTooltip(), "Measurement #4 PASSED");
}

TEST(RoomView, SpeakerDrawsItsPicture)
{
    juce::Image picture(juce::Image::ARGB, 10, 10, true);
    picture.clear(picture.getBounds(), juce::Colours::red);
    Speaker speaker("Left", picture, {}, 7);
    speaker.setSize(20, 20);
    EXPECT_EQ(speaker.getFirstSize(), 33);
    EXPECT_EQ(speaker.getSecondSize(), 55);
    EXPECT_EQ(speaker.getValue(), 7);
    const auto image = speaker.createComponentSnapshot(speaker.getLocalBounds(), true, 1.0f);
    // The 10 by 10 picture is drawn at its own size in the top left corner of the 20 by 20
    // component, so (15, 15) stays transparent.
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(15, 15).getAlpha(), 0);
}

} // namespace
