// The task bar and its progress bar: geometry, fill, stripes and the cancel button.

#include "GuiTestSupport.h"

#include "view/components/TaskBarComponent.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the task list behind the bar: a test sets or resets task, calls update() on the
// progress bar, and reads back in cancelled the ids the bar asked to cancel.
struct FakeTasks {
    std::optional<TaskBarEntry> task;
    std::vector<int> cancelled;

    // Both callbacks capture this, so the struct must outlive the component and stay at the same
    // address; the tests declare it first for that reason. The id passed to the first callback is
    // ignored, so any id gets the same task.
    TaskBarSource source()
    {
        return {[this](int) { return task; }, [this](int id) { cancelled.push_back(id); }};
    }
};

TEST(TaskBar, GeometryFillAndCancel)
{
    FakeTasks tasks;
    TaskBarComponent bar(tasks.source());
    bar.setSize(450, 70);
    auto& progress = bar.getProgressBar();
    // In a 450 px wide bar this leaves 50 px on either side: 50 + 350 = 400.
    EXPECT_EQ(progress.getBounds(), juce::Rectangle<int>(50, 43, 350, 19));
    progress.update();
    EXPECT_FALSE(progress.isVisible());

    tasks.task = TaskBarEntry {0.5f, "Saving", true};
    progress.update();
    ASSERT_TRUE(progress.isVisible());
    EXPECT_EQ(progress.getBarWidth(), 330);
    EXPECT_EQ(progress.getCancelButton().getBounds(), juce::Rectangle<int>(332, 2, 16, 16));
    EXPECT_FALSE(progress.isAnimating());

    const auto image = progress.createComponentSnapshot(progress.getLocalBounds(), true, 1.0f);
    const juce::Colour fill(0xff858b98);
    // Half of the 330 px bar is 165, so x = 164 is still filled and x = 166 is past the edge. Row
    // 1 is near the top, away from the centre of the bar.
    EXPECT_EQ(image.getPixelAt(164, 1), fill);
    EXPECT_NE(image.getPixelAt(166, 1), fill);

    halvo::guitest::TestWindow window(bar);
    window.click(progress.getCancelButton());
    EXPECT_EQ(tasks.cancelled, std::vector<int> {0});

    // A non-cancellable task arriving later leaves the button as it was; a gone task hides all.
    tasks.task = TaskBarEntry {0.1f, "Other", false};
    progress.update();
    EXPECT_TRUE(progress.getCancelButton().isVisible());
    tasks.task.reset();
    progress.update();
    EXPECT_FALSE(progress.isVisible());
    // JUCE's isVisible() reports a component's own flag, not its parent's, so the button needs a
    // check besides the one on the bar.
    EXPECT_FALSE(progress.getCancelButton().isVisible());
}

TEST(TaskBar, IndeterminateStripesMoveOnePixelPerTick)
{
    FakeTasks tasks;
    // 2.0 lies above the 0 to 1 range of a real fraction and selects the striped, animated
    // display.
    tasks.task = TaskBarEntry {2.0f, "", false};
    ProgressBarComponent progress(0, tasks.source());
    progress.setSize(350, 19);
    progress.update();
    EXPECT_TRUE(progress.isAnimating());
    const auto before = progress.createComponentSnapshot(progress.getLocalBounds(), true, 1.0f);
    progress.tick();
    EXPECT_EQ(progress.getAnimationCounter(), 1);
    const auto after = progress.createComponentSnapshot(progress.getLocalBounds(), true, 1.0f);
    // The pattern moved one pixel to the left: column x now shows what column x + 1 showed.
    int compared = 0;
    // The margins keep the comparison off the border rows and the right end; the largest column
    // read is 300, from x = 299.
    for (int y = 2; y < 17; ++y)
        for (int x = 2; x < 300; ++x, ++compared)
            ASSERT_EQ(after.getPixelAt(x, y), before.getPixelAt(x + 1, y)) << x << "," << y;
    EXPECT_GT(compared, 0);
    // Progress -1 fills nothing, 1 fills all.
    tasks.task = TaskBarEntry {-1.0f, "", false};
    progress.update();
    EXPECT_FALSE(progress.isAnimating());
    EXPECT_NE(progress.createComponentSnapshot(progress.getLocalBounds(), true, 1.0f).getPixelAt(10, 5),
        juce::Colour(0xff858b98));
}

TEST(TaskBar, TextIsSetSmallerRatherThanCutAndScrollsOnlyWhenEvenThatIsTooLong)
{
    FakeTasks tasks;
    ProgressBarComponent progress(0, tasks.source());
    progress.setSize(362, 19); // the bar of a 1024 px wide window
    struct Case {
        const char* text;
        bool shrunk;
        bool scrolls;
    };
    const Case cases[] = {
        {"Delay and gain calibration: done", false, false},
        {"Loading filter to AVR-X3700H 'Living room', ground floor, left wall, slot 3...", true, false},
        {"Loading filter to AVR-X3700H 'Living room' on the ground floor, the second one by the window, slot 3...",
            true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tasks.task = TaskBarEntry {0.5f, c.text, false};
        progress.update();
        EXPECT_EQ(progress.getTextHeight() < 13.0f, c.shrunk);
        EXPECT_GE(progress.getTextHeight(), 10.0f);
        // At progress 0.5 there are no moving stripes, so animation here means the text is
        // scrolling.
        EXPECT_EQ(progress.isAnimating(), c.scrolls);
        // Measured at the height the bar chose, since a shrunk text would seem too wide at full
        // size.
        const float width = juce::Font(progress.getTextHeight()).getStringWidthFloat(c.text);
        if (!c.scrolls) {
            // The whole text lies inside the bar.
            EXPECT_GE(progress.getTextX(), 0.0f);
            EXPECT_LE(progress.getTextX() + width, static_cast<float>(progress.getBarWidth()));
        }
    }
}

TEST(TaskBar, StripeImageIsOneRisingBand)
{
    const auto& image = ProgressBarComponent::getStripeImage(4);
    ASSERT_EQ(image.getWidth(), 8);
    ASSERT_EQ(image.getHeight(), 4);
    // i counts rows from the bottom, hence 3 - i. The bottom row is opaque at x = 0 to 3 and the
    // top row at 3 to 6, so each row up shifts the band right by one.
    for (int i = 0; i < 4; ++i)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(image.getPixelAt(x, 3 - i).getAlpha() != 0, x >= i && x < i + 4) << x << "," << i;
    // Comparing addresses shows that a second call for the same height returns the same stored
    // image rather than a newly drawn one.
    EXPECT_EQ(&ProgressBarComponent::getStripeImage(4), &image);
}

} // namespace
