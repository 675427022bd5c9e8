// The flat arrow button on the display: its fills while resting, hovered and pressed, its
// image child, and the click notification that only a press over the button gives.

#include "GuiTestSupport.h"

#include "chart/ArrowButton.h"

#include <gtest/gtest.h>

using halvo::guitest::pixel;
using halvo::guitest::TestWindow;

namespace {

juce::Image arrowImage()
{
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::darkgreen);
    g.fillRect(4, 4, 8, 8);
    return image;
}

TEST(ArrowButtonTest, FillFollowsThePointerAndAPressOverItClicks)
{
    Halvo::ArrowButton button(arrowImage(), "Next");
    button.setSize(120, 30);
    int clicks = 0;
    button.clicked.connect([&] { ++clicks; });
    TestWindow window(button);

    ASSERT_EQ(button.getNumChildComponents(), 1);
    EXPECT_EQ(button.getChildComponent(0)->getName(), "ArrowButtonComponent");
    EXPECT_EQ(button.getChildComponent(0)->getBounds(), juce::Rectangle<int>(2, 2, 26, 26))
        << "a captioned button keeps its image in a square at the left";

    // A point right of the caption shows the fill alone.
    const juce::Point<int> probe(110, 15);
    EXPECT_EQ(pixel(window.paint(), probe.x, probe.y), juce::Colour(162, 211, 255)) << "resting";
    window.moveTo(button, probe);
    EXPECT_TRUE(button.isHovered());
    EXPECT_EQ(pixel(window.paint(), probe.x, probe.y), juce::Colour(124, 190, 254)) << "hovered";
    window.press(button, probe);
    EXPECT_EQ(clicks, 1) << "the click comes with the press, not the release";
    EXPECT_EQ(pixel(window.paint(), probe.x, probe.y), juce::Colour(75, 132, 171)) << "pressed";
    window.release(button, probe);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(pixel(window.paint(), probe.x, probe.y), juce::Colour(124, 190, 254)) << "released, still hovered";

    // The caption is drawn in black in the part right of the image.
    const auto image = window.paint();
    bool dark = false;
    for (int x = 30; x < 100 && !dark; ++x)
        for (int y = 5; y < 25 && !dark; ++y)
            dark = pixel(image, x, y).getBrightness() < 0.3f;
    EXPECT_TRUE(dark);
}

TEST(ArrowButtonTest, ImageAloneFillsTheButton)
{
    Halvo::ArrowButton button(arrowImage());
    button.setSize(40, 30);
    EXPECT_EQ(button.getChildComponent(0)->getBounds(), juce::Rectangle<int>(2, 2, 36, 26));
    int clicks = 0;
    button.clicked.connect([&] { ++clicks; });
    // A mouse down that arrives without the pointer having entered (no hover) is no click.
    button.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
        0.0f, &button, &button, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ(clicks, 0);
}

} // namespace
