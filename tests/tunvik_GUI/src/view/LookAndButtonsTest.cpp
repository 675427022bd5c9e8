// The look and feel and the application's buttons, painted into images and inspected.

#include "GuiTestSupport.h"

#include "utils/ResourceManager.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/components/LinkButton.h"
#include "view/components/OnOffButtonComponent.h"
#include "view/components/StandardButton.h"

#include <gtest/gtest.h>

using halvo::guitest::pixel;

namespace {

// Paints the component with its children at scale 1, so an image pixel has the same coordinates as
// the point in the component and the tests can probe positions taken straight from the layout.
juce::Image paintComponent(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

TEST(LookAndFeel, ArgbImagesStartTransparent)
{
    const auto image = createArgbImage(7, 5, true);
    EXPECT_EQ(image.getFormat(), juce::Image::ARGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0);
}

TEST(LookAndFeel, ComboBoxArrowOnlyWhenEnabled)
{
    HalvoLookAndFeel look;
    juce::ComboBox box;
    box.setLookAndFeel(&look);
    box.setSize(120, 24);
    // The probe lands at x 105, y 10: the box is 24 pixels high, so its middle is y 12, and two
    // pixels higher is still inside the arrow.
    const juce::Colour arrow(0xFF615F6A);
    // Inside the triangle: 15 px from the right edge, just below its top.
    EXPECT_EQ(paintComponent(box).getPixelAt(120 - 15, 12 - 2), arrow);
    box.setEnabled(false);
    EXPECT_NE(paintComponent(box).getPixelAt(120 - 15, 12 - 2), arrow);
    box.setLookAndFeel(nullptr);
}

// A label's text stays inside the label: laid out at the width it is drawn in, wrapped where
// the label has the lines, squeezed onto its one line where it has not (a channel name).
TEST(LookAndFeel, LabelTextStaysInsideTheLabel)
{
    HalvoLookAndFeel look;
    struct Case {
        const char* text;
        int width, height;
        int inkedLines; // lines of text the label shows
    };
    for (const auto& c : {Case {"Rear Surround Right", 124, 24, 1},
             Case {"Make sure the microphone selection is correct. Using an internal laptop microphone is not "
                   "recommended.",
                 452, 40, 2}}) {
        juce::Label label({}, c.text);
        label.setLookAndFeel(&look);
        label.setFont(juce::Font(15.0f));
        label.setSize(c.width, c.height);
        const auto image = paintComponent(label);
        // The text has to stay inside the label's border, so its right end is compared with this
        // inner area and not with the full width.
        const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        // With no ink at all, right stays -1 and the lower bound below fails, so an empty label
        // cannot pass.
        int right = -1, rows = 0;
        bool inRow = false;
        for (int y = 0; y < c.height; ++y) {
            bool inked = false;
            // Only clearly opaque, dark pixels count as ink. Faint anti-aliased edges would
            // otherwise widen the text or join two lines into one.
            for (int x = 0; x < c.width; ++x)
                if (image.getPixelAt(x, y).getAlpha() > 96 && image.getPixelAt(x, y).getBrightness() < 0.5f) {
                    inked = true;
                    right = std::max(right, x);
                }
            // A line of text is a run of inked pixel rows, counted where the run begins. Rows
            // reading blank, ink, ink, blank, ink give 2.
            rows += inked && !inRow ? 1 : 0;
            inRow = inked;
        }
        EXPECT_LT(right, area.getRight()) << c.text << ": the text runs to the label's edge";
        // Text cut short or squeezed too far ends early. With a 5 pixel border on each side, a 124
        // pixel label has an inner width of 114, and the ink must pass x = 5 + 91 = 96.
        EXPECT_GT(right, area.getX() + area.getWidth() * 4 / 5) << c.text << ": the text is drawn whole, not shortened";
        EXPECT_EQ(rows, c.inkedLines) << c.text;
        label.setLookAndFeel(nullptr);
    }
}

TEST(LookAndFeel, WindowButtonsComeFromTheArchiveAndSitAtTheRight)
{
    HalvoLookAndFeel look;
    const struct {
        int type;
        const char* name;
        const char* picture;
    } cases[] = {{juce::DocumentWindow::closeButton, "Close Button Window", "window_button_cl.png"},
        {juce::DocumentWindow::maximiseButton, "Maximize Button Window", "window_button_max.png"},
        {juce::DocumentWindow::minimiseButton, "Minimize Button Window", "window_button_min.png"}};
    for (const auto& c : cases) {
        // The look and feel returns a raw pointer that the caller owns, so the unique_ptr deletes
        // each button at the end of its round.
        std::unique_ptr<juce::Button> button(look.createDocumentWindowButton(c.type));
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->getName(), c.name);
        auto* image = dynamic_cast<juce::ImageButton*>(button.get());
        ASSERT_NE(image, nullptr);
        const auto expected = ResourceManager::getImageNamed(juce::String("assets/img/") + c.picture);
        ASSERT_TRUE(expected.isValid()) << c.picture;
        // One pixel is compared as a sample of the picture. The validity check comes first because
        // an invalid image would give a meaningless colour.
        EXPECT_EQ(image->getNormalImage().getPixelAt(5, 5), expected.getPixelAt(5, 5)) << c.picture;
    }
    EXPECT_EQ(look.createDocumentWindowButton(99), nullptr);

    juce::DocumentWindow window("w", juce::Colours::grey, 0);
    juce::TextButton a, b, c;
    // The title bar starts at x 10 and is 500 wide, so its right edge is 510. The last argument
    // asks for buttons on the left, yet they are expected at the right. From left to right they
    // are minimise, maximise and close.
    look.positionDocumentWindowButtons(window, 10, 3, 500, 20, &a, &b, &c, true);
    // The buttons span x 407 to 437, 436 to 468 and 467 to 506, so neighbours share one pixel
    // column and 4 pixels stay free at the right edge.
    EXPECT_EQ(a.getBounds(), juce::Rectangle<int>(510 - 103, 2, 30, 20));
    EXPECT_EQ(b.getBounds(), juce::Rectangle<int>(510 - 74, 2, 32, 20));
    EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(510 - 43, 2, 39, 20));
}

TEST(LookAndFeel, TooltipSitsAboveAndRightOfThePointerEvenOffScreen)
{
    HalvoLookAndFeel look;
    // The pointer is at (100, 3). The box starts 5 pixels to its right and ends at its height, so
    // the top comes out negative although the parent area starts at 0: the bounds are not pushed
    // back inside.
    const auto box = look.getTooltipBounds("Tip", {100, 3}, {0, 0, 1000, 1000});
    EXPECT_EQ(box.getX(), 105);
    EXPECT_EQ(box.getBottom(), 3);
    EXPECT_LT(box.getY(), 0);
}

TEST(StandardButton, DisabledButtonDrawsGreyTextAndKeepsTheCursor)
{
    StandardButton button("Go");
    button.setSize(90, 26);
    const auto enabled = paintComponent(button);
    button.setButtonEnabled(false);
    const auto disabled = paintComponent(button);
    // The body gradients differ at the top row inside the outlines.
    EXPECT_NE(enabled.getPixelAt(45, 3), disabled.getPixelAt(45, 3));
    bool hasDisabledText = false;
    // The scan covers the middle of the 90 by 26 button, where the label is drawn. One pixel of
    // the exact grey is enough, since anti-aliased glyph edges blend with the body and do not
    // match it.
    for (int y = 5; y < 21; ++y)
        for (int x = 30; x < 60; ++x)
            hasDisabledText |= disabled.getPixelAt(x, y) == juce::Colour(92, 92, 92);
    EXPECT_TRUE(hasDisabledText);
    button.setText("Exit");
    EXPECT_EQ(button.getText(), "Exit");
}

TEST(OnOffButton, KnobSlidesInFourStepsAndJumpsWhenSetInCode)
{
    OnOffButtonComponent toggle;
    toggle.setSize(60, 24);
    halvo::guitest::TestWindow window(toggle);
    EXPECT_EQ(toggle.getKnobX(), 0);
    window.click(toggle);
    EXPECT_TRUE(toggle.getToggleState());
    // Holds each knob position once, in the order seen. It may start with 0 if the first look
    // comes before the first timer tick.
    std::vector<int> xs;
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] {
        // The position is noted before the sliding check, so the resting place is also recorded
        // when the slide ends between two looks.
        if (xs.empty() || xs.back() != toggle.getKnobX())
            xs.push_back(toggle.getKnobX());
        return !toggle.isSliding();
    }));
    // The whole way is 28 pixels, which makes the four steps end at 7, 14, 21 and 28.
    EXPECT_EQ(toggle.getKnobX(), 28);
    // A loaded machine can run two timer ticks between two looks: every position seen is
    // one of the four 7-pixel steps, in order.
    for (std::size_t i = 1; i < xs.size(); ++i) {
        EXPECT_GT(xs[i], xs[i - 1]);
        EXPECT_EQ(xs[i] % 7, 0) << xs[i];
    }
    // No messages are pumped between this call and the next check, so the knob must already be at
    // 0 when setOn returns.
    toggle.setOn(false);
    EXPECT_EQ(toggle.getKnobX(), 0);
    EXPECT_FALSE(toggle.getToggleState());
}

TEST(LinkButton, PreferredSizeFollowsTheText)
{
    Halvo::LinkButton plain("0123456789", false);
    EXPECT_EQ(plain.getPreferredWidth(), 133);
    EXPECT_EQ(plain.getPreferredHeight(), 21);
    Halvo::LinkButton arrow("abc", true);
    EXPECT_EQ(arrow.getPreferredWidth(), 12 + 39);
}

} // namespace
