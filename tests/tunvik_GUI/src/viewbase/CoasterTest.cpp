// The end handles of a target curve: knob drags turn into move requests of the holder's
// inner edge, and the holder follows only an accepted request.

#include "viewbase/Coaster.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/** Records the requests and answers them with accept. */
class RecordingPair : public CoasterPairHolder {
public:
    bool lowHandleMoved(unsigned edge) override
    {
        // The edge is noted before the answer is given, so refused requests show up in the list as
        // well.
        low.push_back(edge);
        return accept;
    }
    bool highHandleMoved(unsigned edge) override
    {
        high.push_back(edge);
        return accept;
    }
    // The requested inner edges in the order they came, in pixels of the host.
    std::vector<unsigned> low, high;
    bool accept = true;
};

// Lays the two handles out in a host 600 px wide, low at the left and high at the right. Each
// inner edge lies 5 px further towards the middle than the position given: 95 makes 100 and 405
// makes 400.
class CoasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.setSize(600, 200);
        host.addAndMakeVisible(pair.getLowHandle());
        host.addAndMakeVisible(pair.getHighHandle());
        pair.placeLowHandle(95, 600, 200); // 100 px wide
        pair.placeHighHandle(405, 600, 200); // from x 400
    }
    // The host only shows the handles and does not own them; they belong to pair.
    void TearDown() override { host.removeAllChildren(); }

    /** Drags the knob of holder by dx pixels, pressing at its centre. */
    void dragKnob(halvo::guitest::TestWindow& window, CoasterHolder& holder, int dx)
    {
        auto& knob = *holder.getCoasterComponent();
        const auto start = knob.getLocalBounds().getCentre();
        window.moveTo(knob, start);
        window.press(knob, start);
        // The end point is turned into host coordinates before the drag, because the knob moves
        // with its holder once a request is accepted.
        const auto end = host.getLocalPoint(&knob, start + juce::Point<int>(dx, 0));
        window.dragTo(host, end);
        window.release(host, end);
    }

    juce::Component host;
    RecordingPair pair;
};

// The low handle's inner edge is its right one: 100 + 30 = 130, which is also its new width. The
// high handle's is its left one: 400 - 30 = 370, leaving a width of 600 - 370 = 230.
TEST_F(CoasterTest, KnobDragsAskForTheNewInnerEdge)
{
    halvo::guitest::TestWindow window(host);
    auto& low = *pair.getLowHandle();
    auto& high = *pair.getHighHandle();
    EXPECT_EQ(low.getBounds(), juce::Rectangle<int>(0, 0, 100, 200));
    EXPECT_EQ(high.getBounds(), juce::Rectangle<int>(400, 0, 200, 200));
    // The 7 px wide knob sits against the inner edge: 100 - 7 = 93 in the low holder, and 0 in the
    // high one.
    EXPECT_EQ(low.getCoasterComponent()->getBounds(), juce::Rectangle<int>(93, 90, 7, 21));
    EXPECT_EQ(high.getCoasterComponent()->getX(), 0);

    dragKnob(window, low, 30);
    ASSERT_EQ(pair.low, std::vector<unsigned> {130});
    EXPECT_EQ(low.getWidth(), 130);
    dragKnob(window, high, -30);
    ASSERT_EQ(pair.high, std::vector<unsigned> {370});
    EXPECT_EQ(high.getBounds(), juce::Rectangle<int>(370, 0, 230, 200));
}

// Each drag step is measured from the press, not from the step before: offsets 10 and 20 ask for
// 110 and 120, where adding them up would give 130.
TEST_F(CoasterTest, RefusedMovesKeepTheBoundsAndEachStepAsksFromThePress)
{
    halvo::guitest::TestWindow window(host);
    pair.accept = false;
    auto& low = *pair.getLowHandle();
    auto& knob = *low.getCoasterComponent();
    const auto start = knob.getLocalBounds().getCentre();
    window.moveTo(knob, start);
    window.press(knob, start);
    for (int dx : {10, 20})
        window.dragTo(host, host.getLocalPoint(&knob, start + juce::Point<int>(dx, 0)));
    window.release(host, host.getLocalPoint(&knob, start));
    // Exactly two entries, so letting go of the button sends no request of its own.
    EXPECT_EQ(pair.low, (std::vector<unsigned> {110, 120}));
    EXPECT_EQ(low.getWidth(), 100);
}

// This holder belongs to no pair that could accept the move, so the drag to 125 leaves its width
// at 100.
TEST(CoasterHolderTest, WithoutASlotAMoveIsRefused)
{
    CoasterHolder holder(0);
    holder.setBounds(0, 0, 100, 50);
    holder.onCoasterPressed(0);
    holder.onCoasterDragged(25);
    EXPECT_EQ(holder.getWidth(), 100);
}

// The knob takes 7 px of the width and the shading gets the rest: nothing at width 7, and 60 - 7 =
// 53 px from x = 7 at width 60.
TEST(CoasterHolderTest, NarrowHoldersHideTheKnobAndHiddenOnesPaintNothing)
{
    CoasterHolder holder(1);
    holder.setBounds(0, 0, 7, 50);
    EXPECT_FALSE(holder.getCoasterComponent()->isVisible());
    EXPECT_LE(holder.getShadedArea().getWidth(), 0);

    holder.setBounds(0, 0, 60, 50);
    EXPECT_TRUE(holder.getCoasterComponent()->isVisible());
    EXPECT_EQ(holder.getShadedArea(), juce::Rectangle<int>(7, 0, 53, 50));
    holder.setPresentation(true);
    // The image starts fully transparent, so anything painted would leave a pixel with alpha above
    // 0.
    juce::Image image(juce::Image::ARGB, 60, 50, true);
    {
        // The graphics context ends with this block, so drawing is complete before the pixels are
        // read.
        juce::Graphics g(image);
        holder.paintEntireComponent(g, true);
    }
    // Looks at every third pixel in both directions, 20 x 17 = 340 samples.
    for (int x = 0; x < 60; x += 3)
        for (int y = 0; y < 50; y += 3)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
}

} // namespace
