#include "viewbase/ToggleView.h"
#include "GuiTestSupport.h"
#include "viewbase/View.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using halvo::guitest::pixel;
using halvo::guitest::TestWindow;

namespace {

const juce::Colour firstColour {0xff203040};
const juce::Colour secondColour {0xff406020};
const juce::Colour firstIcon {0xffff0000};
const juce::Colour secondIcon {0xff0000ff};

juce::Image solidImage(juce::Colour colour, int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, false);
    image.clear(image.getBounds(), colour);
    return image;
}

/** A view that fills itself with its colour while shown and displays the handed-over canvas at (60, 7). */
class ColourView : public juce::Component, public View {
public:
    ColourView(juce::Colour fill, juce::Colour icon, bool hidesItself) : colour(fill), hides(hidesItself)
    {
        setSnapshotImage(solidImage(icon, 80, 40));
    }

    juce::Rectangle<int> getSnapshotArea() override { return getLocalBounds(); }
    void placeSnapshot() override
    {
        if (auto* canvas = getShownCanvas()) {
            addAndMakeVisible(canvas);
            canvas->setBounds(60, 7, canvas->getSnapshotWidth(), canvas->getSnapshotHeight());
        }
    }
    juce::Component* getComponent() override { return this; }
    void viewShown(int width, int height, bool) override
    {
        setChildMode(true);
        shownAt.emplace_back(width, height);
        setSize(width, height);
        if (hides)
            setVisible(true);
        placeSnapshot();
        repaint();
    }
    void viewHidden(juce::Component*, int, int, bool) override
    {
        // As a chart strips its children: the canvas it displayed moves to the view shown now.
        setChildMode(false);
        if (auto* canvas = getShownCanvas())
            removeChildComponent(canvas);
        if (hides)
            setVisible(false);
    }
    void paint(juce::Graphics& g) override
    {
        if (isChildMode())
            g.fillAll(colour);
    }

    std::vector<std::pair<int, int>> shownAt; // sizes handed to viewShown

private:
    juce::Colour colour;
    bool hides;
};

/** The owner: its own first view, the second view a child on top (as the frequency chart holds the impulse chart). */
class ColourToggle : public ColourView, public ToggleView {
public:
    ColourToggle() : ColourView(firstColour, firstIcon, false) { }
    void addViewComponent(juce::Component* component) override { addAndMakeVisible(component); }
};

/** The two views of a channel strip; the second starts without a size. */
struct Strip {
    Strip()
    {
        owner->setSize(300, 200);
        owner->addView(owner.get(), false);
        owner->addView(second.get(), true);
    }
    std::unique_ptr<ColourToggle> owner = std::make_unique<ColourToggle>();
    std::unique_ptr<ColourView> second = std::make_unique<ColourView>(secondColour, secondIcon, true);
};

} // namespace

TEST(SnapshotCanvas, ImageIsScaledToTheCanvasOnlyWhenBothHaveASize)
{
    struct Case {
        const char* name;
        int imageWidth, imageHeight, canvasWidth, canvasHeight, storedWidth, storedHeight;
    };
    const Case cases[] = {
        {"scaled to the canvas", 160, 80, 80, 40, 80, 40},
        {"image 1 pixel wide", 1, 80, 80, 40, 1, 80},
        {"canvas 0 wide", 160, 80, 0, 40, 160, 80},
        {"canvas 0 high", 160, 80, 80, 0, 160, 80},
    };
    for (const auto& c : cases) {
        SnapshotCanvas canvas;
        canvas.setSize(c.canvasWidth, c.canvasHeight);
        canvas.setImage(solidImage(firstIcon, c.imageWidth, c.imageHeight));
        EXPECT_EQ(canvas.getImage().getWidth(), c.storedWidth) << c.name;
        EXPECT_EQ(canvas.getImage().getHeight(), c.storedHeight) << c.name;
    }

    // Left half red, right half blue: scaled, the blue half starts at x 40; drawn unscaled it would at x 80.
    juce::Image twoHalves = solidImage(firstIcon, 160, 80);
    twoHalves.clear({80, 0, 80, 80}, secondIcon);
    SnapshotCanvas canvas;
    canvas.setSize(80, 40);
    canvas.setImage(twoHalves);
    const juce::Image painted = canvas.createComponentSnapshot(canvas.getLocalBounds());
    EXPECT_EQ(pixel(painted, 20, 20), firstIcon);
    EXPECT_EQ(pixel(painted, 60, 20), secondIcon);
}

TEST(SnapshotCanvas, PressOnTheCanvasReleasedAnywhereIsAClick)
{
    juce::Component area;
    area.setSize(200, 100);
    SnapshotCanvas canvas;
    area.addAndMakeVisible(canvas);
    canvas.setBounds(60, 7, canvas.getSnapshotWidth(), canvas.getSnapshotHeight());
    int clicks = 0;
    canvas.clicked.connect([&] { ++clicks; });
    TestWindow window(area);

    window.moveTo(canvas, {10, 10});
    EXPECT_EQ(canvas.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    window.press(canvas, {10, 10});
    window.release(area, {190, 90}); // released outside the canvas
    EXPECT_EQ(clicks, 1);
    window.moveTo(area, {190, 90});
    EXPECT_EQ(canvas.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));

    window.press(area, {5, 5}); // pressed outside, released on the canvas
    window.moveTo(canvas, {10, 10});
    window.release(canvas, {10, 10});
    EXPECT_EQ(clicks, 1);

    window.click(canvas);
    EXPECT_EQ(clicks, 2);
}

TEST(ToggleView, SnapshotClicksSwapTheViewsAndTheIcons)
{
    // One view: its own canvas is displayed nowhere, and a click on it changes nothing.
    ColourToggle alone;
    alone.setSize(300, 200);
    alone.addView(&alone, false);
    alone.getOwnCanvas()->clicked();
    EXPECT_EQ(alone.getShownIndex(), 0u);
    EXPECT_TRUE(alone.shownAt.empty()) << "nothing is called on the first view";

    Strip strip;
    auto& owner = *strip.owner;
    auto& second = *strip.second;
    TestWindow window(owner);
    // Adding the second view keeps the first shown, at its own size (the second had none),
    // with the second view's icon in its corner.
    EXPECT_TRUE(owner.isChildMode());
    EXPECT_FALSE(second.isChildMode());
    EXPECT_EQ(owner.shownAt, (std::vector<std::pair<int, int>> {{300, 200}}));
    ASSERT_NE(owner.getShownCanvas(), nullptr);
    EXPECT_EQ(owner.getShownCanvas(), second.getOwnCanvas());

    const juce::Point<int> icon {70, 17}; // inside the canvas at (60, 7)
    const juce::Point<int> body {200, 150};
    auto image = window.paint();
    EXPECT_EQ(pixel(image, icon.x, icon.y), secondIcon);
    EXPECT_EQ(pixel(image, body.x, body.y), firstColour);

    window.click(owner, icon);
    EXPECT_EQ(owner.getShownIndex(), 1u);
    EXPECT_FALSE(owner.isChildMode());
    EXPECT_TRUE(second.isChildMode());
    EXPECT_EQ(second.shownAt, (std::vector<std::pair<int, int>> {{300, 200}})) << "the size of the view it replaces";
    image = window.paint();
    EXPECT_EQ(pixel(image, icon.x, icon.y), firstIcon) << "the hidden view's icon";
    EXPECT_EQ(pixel(image, body.x, body.y), secondColour);

    window.click(owner, icon);
    EXPECT_EQ(owner.getShownIndex(), 0u);
    EXPECT_TRUE(owner.isChildMode());
    EXPECT_FALSE(second.isChildMode());
    image = window.paint();
    EXPECT_EQ(pixel(image, icon.x, icon.y), secondIcon);
    EXPECT_EQ(pixel(image, body.x, body.y), firstColour);
}

TEST(ToggleView, DestroyingOneViewLeavesTheOtherWithEmptyReferences)
{
    {
        // The hidden view goes: its canvas, displayed by the shown view, goes with it.
        Strip strip;
        strip.second.reset();
        EXPECT_EQ(strip.owner->getShownCanvas(), nullptr);
        ASSERT_NE(strip.owner->getOwnCanvas(), nullptr);
        strip.owner->toggleView(nullptr); // the gone view is not shown
        EXPECT_EQ(strip.owner->getShownIndex(), 0u);
        EXPECT_TRUE(strip.owner->isChildMode());
    }
    {
        // After a swap each view displays the other's canvas; the owner goes first and takes
        // both canvases, the second view is left with two empty references.
        Strip strip;
        strip.owner->getShownCanvas()->clicked();
        ASSERT_EQ(strip.second->getShownCanvas(), strip.owner->getOwnCanvas());
        strip.owner.reset();
        EXPECT_EQ(strip.second->getOwnCanvas(), nullptr);
        EXPECT_EQ(strip.second->getShownCanvas(), nullptr);
        EXPECT_EQ(strip.second->getCanvas(), nullptr);
        strip.second->snapshotClicked(strip.second.get()); // reaches no destroyed toggle view
    }
}
