/*
 * Paints the application's buttons, boxes, labels, sliders, window frame, tooltips and alert
 * boxes, and adds two helpers for pixel images and folder copies. The framework calls the drawing
 * methods, which work from the widget's current state and keep nothing between calls. Several
 * methods have to agree on numbers: the slider background and thumb take the same radius,
 * getTooltipBounds measures the text that drawTooltip paints, and alertIconArea places the icon in
 * the column that drawAlertBox leaves beside the text. Window buttons are made by
 * createDocumentWindowButton and then placed by positionDocumentWindowButtons.
 */
#include "view/components/HalvoLookAndFeel.h"

#include "utils/ResourceManager.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

/** std::bad_alloc with the text the callers log. */
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// Also the lower end of the push button's gradient in each state, so a button at rest is one flat
// colour and hovering or pressing tints it from the top.
const juce::Colour buttonTop {237, 239, 241};
const juce::Colour buttonTopOver {240, 240, 240};
const juce::Colour buttonTopDown {200, 200, 200};
const juce::Colour frameGrey {138, 138, 138};

// Chooses the branch of drawLinearSliderBackground; a style not listed here is painted as a
// vertical track.
bool isHorizontal(juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar
        || style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
}

} // namespace

juce::Image createArgbImage(int width, int height, bool clearImage)
{
    // The software image type keeps the pixels in ordinary memory instead of a native image of the
    // platform.
    juce::Image image(juce::Image::ARGB, width, height, clearImage, juce::SoftwareImageType());
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    // Mapping the pixels is the test for a failed allocation: the image object itself is
    // constructed either way, so the caller would otherwise get one it cannot write to.
    if (data.data == nullptr)
        throw BadAllocation();
    return image;
}

void copyFolderIfMissing(const juce::File& source, const juce::File& destination)
{
    // An existing folder is left as it is, even when its contents differ from source; nothing is
    // merged or refreshed.
    if (destination.isDirectory())
        return;
    if (source.isDirectory())
        (void)source.copyDirectoryTo(destination);
    else
        (void)destination.createDirectory();
}

HalvoLookAndFeel::HalvoLookAndFeel()
{
    // The layouts were made for Arial; Liberation Sans has its metrics and is installed with the
    // program (the framework looks names up literally, without the system's font aliases).
    setDefaultSansSerifTypefaceName("Liberation Sans");
}

HalvoLookAndFeel::~HalvoLookAndFeel() = default;

// The fill with backgroundColour comes first and stays visible only in the corners outside the
// rounded, opaque gradient. The two outlines go on last: a light blue one on the edge and a grey
// one a pixel further in. A pressed button takes the pressed colour even while the pointer is over
// it.
void HalvoLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
    const juce::Colour& backgroundColour, bool isMouseOverButton, bool isButtonDown)
{
    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());
    g.setColour(backgroundColour);
    g.fillAll();
    const auto top = isButtonDown ? buttonTopDown : (isMouseOverButton ? buttonTopOver : buttonTop);
    g.setGradientFill(juce::ColourGradient(top, w / 2, 0.0f, buttonTop, w / 2, h, false));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 3.0f);
    g.setColour(juce::Colour(143, 185, 239));
    g.drawRoundedRectangle(0.0f, 0.0f, w, h, 5.0f, 1.0f);
    g.setColour(juce::Colour(114, 114, 114));
    g.drawRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, 3.0f, 1.0f);
}

void HalvoLookAndFeel::drawToggleButton(
    juce::Graphics& g, juce::ToggleButton& button, bool isMouseOverButton, bool isButtonDown)
{
    const bool enabled = button.isEnabled();
    // A disabled button shows neither hover nor press, whatever the caller passes.
    if (!enabled)
        isMouseOverButton = isButtonDown = false;
    const int w = button.getWidth();
    const int h = button.getHeight();
    // The box is at most 20 pixels and leaves 4 above and below in a low button: a height of 24
    // gives a box of 16 at y 4, a height of 40 gives 20 at y 10.
    const int tick = std::min(20, h - 8);
    juce::LookAndFeel_V2::drawTickBox(g, button, 4.0f, static_cast<float>((h - tick) / 2), static_cast<float>(tick),
        static_cast<float>(tick), button.getToggleState(), enabled, isMouseOverButton, isButtonDown);
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    // The text grows with the button up to 16: a height of 20 gives 12, and heights from about 27
    // on give 16.
    g.setFont(std::min(static_cast<float>(h) * 0.6f, 16.0f));
    // This has to follow setColour, which would replace the faded fill with the full colour.
    if (!enabled)
        g.setOpacity(0.7f);
    g.drawFittedText(
        button.getButtonText(), tick + 10, 4, w - (tick + 5) - 2, h - 8, juce::Justification::centredLeft, 10, 0.0f);
}

// The button rectangle passed in is ignored, and the arrow is placed from the right edge instead.
// A box of 100 by 24 has its arrow between x 79 and 90, from y 8 down to the tip at y 16. A
// disabled box has no arrow, which is the only difference from an enabled one here.
void HalvoLookAndFeel::drawComboBox(
    juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    const juce::Colour base(0xFF858B98);
    g.setGradientFill(juce::ColourGradient(base.brighter(0.8f), w / 2, 0.0f, base, w / 2, h, false));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 7.0f);
    g.setColour(juce::Colour(220, 220, 220));
    g.drawRoundedRectangle(0.0f, 0.0f, w, h, 7.0f, 1.0f);
    if (box.isEnabled()) {
        const auto mid = static_cast<float>(height / 2);
        juce::Path arrow;
        arrow.addTriangle(w - 10.0f, mid - 4.0f, w - 21.0f, mid - 4.0f, w - 15.0f, mid + 4.0f);
        g.setColour(juce::Colour(0xFF615F6A));
        g.fillPath(arrow);
    }
}

void HalvoLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    // While the label is being edited its text is left out, because the text editor on top shows
    // it.
    if (!label.isBeingEdited()) {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont(label);
        const auto textColour = label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha);
        g.setColour(textColour);
        g.setFont(font);
        // The text keeps inside the label's border. A border larger than the label leaves no
        // width, hence the minimum of 1 for the layout.
        const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        juce::AttributedString text;
        text.setJustification(label.getJustificationType());
        text.append(label.getText(), font, textColour);
        juce::TextLayout layout;
        // Laid out at the width the text is drawn in: a long text wraps instead of being squeezed.
        layout.createLayout(text, static_cast<float>(std::max(1, area.getWidth())));
        // One pixel of tolerance keeps a text that is only a fraction too high from being
        // squeezed.
        if (layout.getHeight() <= static_cast<float>(area.getHeight()) + 1.0f) {
            layout.draw(g, area.toFloat());
        } else {
            // More lines than the label shows (a channel name on its one line): the text is
            // squeezed a little, and shortened with an ellipsis only when that is not enough,
            // so that no line is cut in half.
            const int lines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
            // Only whole lines count: an area 32 high with a font 15 high takes 2 lines. An area
            // lower than the font would give 0, which is raised to 1 so that some text still
            // shows.
            g.drawFittedText(label.getText(), area, label.getJustificationType(), lines, labelSqueeze);
        }
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    } else if (label.isEnabled()) {
        g.setColour(label.findColour(juce::Label::outlineColourId));
    }
    g.drawRect(label.getLocalBounds());
}

// The positions passed in are ignored; the value is asked from the slider and turned into a
// position here. A horizontal track shows its value as a fill, with an optional threshold beyond
// which the fill turns red, while a vertical track looks the same for any value.
void HalvoLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float, float,
    float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // The same radius as in drawLinearSliderThumb, so that track and knob fit each other; change
    // both together.
    const float r = static_cast<float>(getSliderThumbRadius(slider)) - 2.0f;
    const float valuePos = static_cast<float>(slider.getPositionOfValue(slider.getValue()));
    const auto track = slider.findColour(juce::Slider::trackColourId);
    const bool enabled = slider.isEnabled();
    // The weaker tint for a disabled slider shows only on vertical tracks, since a disabled
    // horizontal one is painted in flat grey without a fill.
    const float a = enabled ? 0.25f : 0.13f;
    const auto fillTop = track.overlaidWith(juce::Colour(182, 217, 255).withAlpha(a));
    const auto fillBottom = track.overlaidWith(juce::Colour(82, 182, 217));
    const auto backTop = track.overlaidWith(juce::Colour(210, 209, 209).withAlpha(a));
    const auto backBottom = track.overlaidWith(juce::Colour(173, 173, 173));
    const auto fx = static_cast<float>(x);

    if (isHorizontal(style)) {
        // The groove lies around the middle of the height: with y 0, height 30 and r 6 it starts
        // at 9.6 and is 11 high, so its centre is at 15.1.
        const float iy = static_cast<float>(y) + static_cast<float>(height) * 0.5f - r * 0.9f;
        const float ih = 2.0f * r - 1.0f;
        // The threshold is a property set on the slider, in the units of its value. Zero, a
        // negative number or no property at all means that there is none.
        const double threshold = static_cast<double>(slider.getProperties().getWithDefault("threshold", -1.0));
        const float thresholdPos = static_cast<float>(slider.getPositionOfValue(threshold));

        if (enabled)
            g.setGradientFill(juce::ColourGradient(backTop, 0.0f, iy, backBottom, 0.0f, iy + ih, false));
        else
            g.setColour(juce::Colour(0xFFD3D3D3));
        // The groove reaches r beyond the slider's range on both sides, so a knob at either end
        // still lies on it.
        g.fillRoundedRectangle(fx - r, iy, static_cast<float>(width) + 2.0f * r, ih, 6.0f);

        if (enabled) {
            g.setGradientFill(juce::ColourGradient(fillTop, 0.0f, iy, fillBottom, 0.0f, iy + ih, false));
            // The rounded left end of the fill is painted separately, so that the square-cornered
            // bar that starts at fx does not cut across the groove's round corners.
            g.fillRoundedRectangle(fx - r, iy, 2.0f * r, ih, 6.0f);
            if (threshold <= 0.0) {
                g.fillRect(fx, iy, valuePos - r, ih);
            } else {
                // The second argument is a width from fx, not a position. With fx 8, r 6, value
                // position 80 and threshold position 60, the normal fill runs from 8 to 68; the
                // red part, from 60 to 80, is painted over its end, so it must come second.
                g.fillRect(fx, iy, std::min(valuePos - r, thresholdPos), ih);
                if (valuePos >= thresholdPos) {
                    const juce::Colour hot(255, 57, 3);
                    g.setGradientFill(juce::ColourGradient(
                        track.overlaidWith(hot.withAlpha(a)), 0.0f, iy, track.overlaidWith(hot), 0.0f, iy + ih, false));
                    g.fillRect(thresholdPos, iy, valuePos - thresholdPos, ih);
                }
            }
        }
        // The mark is a dark line with a light one beside it. It comes after the fills, which
        // would cover it, and it is also drawn on a disabled slider.
        if (threshold > 0.0) {
            g.setColour(juce::Colour(0xFF808080));
            g.drawLine(thresholdPos, iy, thresholdPos, iy + ih, 1.0f);
            g.setColour(juce::Colour(0xFFD3D3D3));
            g.drawLine(thresholdPos + 1.0f, iy, thresholdPos + 1.0f, iy + ih, 1.0f);
        }
        g.setColour(frameGrey);
        g.drawRoundedRectangle(fx - r, iy, static_cast<float>(width) + 2.0f * r, ih, 6.0f, 1.0f);
    } else {
        // The vertical groove is r wide, centred, and reaches half of r beyond the range at the
        // top and bottom. With x 0, width 30 and r 8 it runs from x 11 to 19.
        const float ix = fx + static_cast<float>(width) * 0.5f - r * 0.5f;
        g.setGradientFill(juce::ColourGradient(fillTop, ix, 0.0f, fillBottom, ix + r, 0.0f, false));
        juce::Path track2;
        track2.addRoundedRectangle(ix, static_cast<float>(y) - r * 0.5f, r, static_cast<float>(height) + r, 8.0f);
        g.fillPath(track2);
        g.setColour(juce::Colour(0x4C000000));
        g.strokePath(track2, juce::PathStrokeType(0.5f));
    }
}

// A single-value slider gets a sphere at sliderPos, a two-value slider gets two pointers at the
// minimum and maximum, and a three-value slider gets all three. Bar styles match no case and get
// no knob.
void HalvoLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const float r = static_cast<float>(getSliderThumbRadius(slider)) - 2.0f;
    const bool enabled = slider.isEnabled();
    auto knob = enabled ? juce::Colour(40, 188, 245) : juce::Colour(0xFFD3D3D3);
    // Keyboard focus makes the knob's colour stronger. The disabled grey has no saturation, so the
    // factor leaves it unchanged.
    knob = knob.withMultipliedSaturation(slider.hasKeyboardFocus(false) && enabled ? 1.3f : 0.9f);
    if (slider.isMouseButtonDown() && enabled)
        knob = knob.contrasting(0.2f);
    else if (slider.isMouseOverOrDragging() && enabled)
        knob = knob.contrasting(0.1f);
    constexpr float outline = 0.3f;
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);

    switch (style) {
    case juce::Slider::LinearHorizontal:
    case juce::Slider::ThreeValueHorizontal:
        drawGlassSphere(g, sliderPos - r, fy + fh * 0.5f - r, 2.0f * r, knob, outline);
        break;
    case juce::Slider::LinearVertical:
    case juce::Slider::ThreeValueVertical:
        drawGlassSphere(g, fx + fw * 0.5f - r, sliderPos - r, 2.0f * r, knob, outline);
        break;
    default:
        break;
    }
    if (style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueVertical) {
        const float sr = std::min(r, fw * 0.4f);
        // The minimum's pointer sits left of the centre line and the maximum's right of it, so
        // they stay apart when both values meet. The limits keep them inside a narrow slider: with
        // x 0 and r 8, a width of 40 puts them at 4 and 20, a width of 20 at 0 and 4.
        drawGlassPointer(g, std::max(0.0f, fx + fw * 0.5f - 2.0f * r), minSliderPos - r, 2.0f * r, knob, outline, 1);
        drawGlassPointer(
            g, std::min(fx + fw - 2.0f * r, fx + fw * 0.5f), maxSliderPos - sr, 2.0f * r, knob, outline, 3);
    } else if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal) {
        const float sr = std::min(r, fh * 0.4f);
        // The same arrangement turned on its side: the minimum's pointer above the centre line,
        // the maximum's below it, both kept within the height.
        drawGlassPointer(g, minSliderPos - sr, std::max(0.0f, fy + fh * 0.5f - 2.0f * r), 2.0f * r, knob, outline, 2);
        drawGlassPointer(g, maxSliderPos - r, std::min(fy + fh - 2.0f * r, fy + fh * 0.5f), 2.0f * r, knob, outline, 4);
    }
}

void HalvoLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
    float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // The halves are whole numbers, so an area of 41 by 60 gives 20 - 2 = 18; the 2 pixels leave
    // room for the outline.
    const float radius = static_cast<float>(std::min(width / 2, height / 2) - 2);
    const float centreX = static_cast<float>(x) + static_cast<float>(width) * 0.5f;
    const float centreY = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    // The angle runs evenly from start to end, in radians clockwise from the top: 1.2 pi to 2.8 pi
    // at proportion 0.5 gives 2 pi, a needle pointing straight up.
    const float angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    juce::Path needle;
    needle.addLineSegment(juce::Line<float>(0.0f, -radius * 0.5f, 0.0f, -radius), 2.0f * radius * 0.08f);
    g.setColour(juce::Colour(0xFFFFFFFF));
    // The needle is built around the origin pointing up, so it must be rotated before it is moved
    // to the centre; the other way round it would swing about the component's corner.
    g.fillPath(needle, juce::AffineTransform::rotation(angle).translated(centreX, centreY));

    g.setColour(juce::Colours::black.withAlpha(0.7f));
    g.drawEllipse(centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius, 1.0f);
}

// The frame is one pixel wide, however thick the border passed in is.
void HalvoLookAndFeel::drawResizableWindowBorder(
    juce::Graphics& g, int w, int h, const juce::BorderSize<int>&, juce::ResizableWindow&)
{
    g.setColour(juce::Colour(110, 110, 110));
    g.drawRect(0, 0, w, h);
}

void HalvoLookAndFeel::drawDocumentWindowTitleBar(
    juce::DocumentWindow&, juce::Graphics& g, int w, int h, int, int, const juce::Image*, bool)
{
    // Only the frame lines: the window's own painting shows through as the title bar.
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);
    // Top, left and right only: with no line at the bottom, the bar runs on into the window below
    // it. The title text and icon are not drawn.
    g.setColour(frameGrey);
    g.drawLine(0.0f, 0.0f, fw, 0.0f);
    g.drawLine(0.0f, 0.0f, 0.0f, fh);
    g.drawLine(fw, 0.0f, fw, fh);
}

// Returns a new button that the caller has to own, or null for an unknown type. Three pictures per
// button follow each other in the archive, so close uses 111 to 113, maximise 114 to 116 and
// minimise 117 to 119. An asset added or removed ahead of them in the name order shifts these
// positions, and firstPicture must follow.
juce::Button* HalvoLookAndFeel::createDocumentWindowButton(int buttonType)
{
    // Positions of the window-button pictures in the name-sorted asset archive:
    // cl, cl_mousedown, cl_mouseover, max, ..., min_mouseover.
    constexpr int firstPicture = 111;
    int group = -1;
    const char* name = nullptr;
    switch (buttonType) {
    case juce::DocumentWindow::closeButton:
        group = 0;
        name = "Close Button Window";
        break;
    case juce::DocumentWindow::maximiseButton:
        group = 1;
        name = "Maximize Button Window";
        break;
    case juce::DocumentWindow::minimiseButton:
        group = 2;
        name = "Minimize Button Window";
        break;
    default:
        return nullptr;
    }
    const int base = firstPicture + 3 * group;
    auto* button = new juce::ImageButton(name);
    const auto normal = ResourceManager::getImageAt(base);
    const auto down = ResourceManager::getImageAt(base + 1);
    const auto over = ResourceManager::getImageAt(base + 2);
    // The archive holds the pressed picture before the hover one, but setImages takes hover before
    // pressed, so the order changes here.
    button->setImages(true, false, false, normal, 1.0f, {}, over, 1.0f, {}, down, 1.0f, {}, 0.0f);
    return button;
}

// The buttons are placed from the right edge, and the request to put them on the left is ignored.
// For a bar from x 0 to 400, minimise covers 297 to 327, maximise 326 to 358 and close 357 to 396,
// so neighbours share one pixel column. A button the window lacks is null and leaves its gap, as
// the others do not move up.
void HalvoLookAndFeel::positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
    int, juce::Button* minimiseButton, juce::Button* maximiseButton, juce::Button* closeButton, bool)
{
    const int right = titleBarX + titleBarW;
    const int top = titleBarY - 1;
    if (minimiseButton != nullptr)
        minimiseButton->setBounds(right - 103, top, 30, 20);
    if (maximiseButton != nullptr)
        maximiseButton->setBounds(right - 74, top, 32, 20);
    if (closeButton != nullptr)
        closeButton->setBounds(right - 43, top, 39, 20);
}

juce::Rectangle<int> HalvoLookAndFeel::getTooltipBounds(
    const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int>)
{
    juce::GlyphArrangement glyphs;
    // Font size and wrapping width decide the size of the tip; drawTooltip has to use the same
    // font or its text would not fit.
    glyphs.addJustifiedText(juce::Font(15.0f), tipText, 0.0f, 0.0f, 400.0f, juce::Justification::centred);
    const auto box = glyphs.getBoundingBox(0, -1, true).getSmallestIntegerContainer();
    // Above and right of the pointer, even where that leaves the screen.
    return box.expanded(5).withPosition(screenPos.x + 5, screenPos.y - box.getHeight() - 10);
}

void HalvoLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto fh = static_cast<float>(height);
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(246, 253, 255), 0.0f, 0.0f, juce::Colours::white, 0.0f, fh, false));
    g.fillRect(0, 0, width, height);
    g.setColour(findColour(juce::TooltipWindow::outlineColourId));
    g.drawRect(0, 0, width, height, 1);
    juce::AttributedString attributed;
    attributed.setJustification(juce::Justification::centred);
    attributed.append(text, juce::Font(15.0f), findColour(juce::TooltipWindow::textColourId));
    juce::TextLayout layout;
    // The width includes the margins added by getTooltipBounds, so it is 10 more than the measured
    // text and the lines break no earlier than they did there.
    layout.createLayout(attributed, static_cast<float>(width));
    layout.draw(g, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), fh));
}

void HalvoLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    // The qualified call goes past the V3 tab drawing that the base class would otherwise supply.
    juce::LookAndFeel_V2::drawTabButton(button, g, isMouseOver, isMouseDown);
}

juce::Path HalvoLookAndFeel::createRoundedRectanglePath(
    juce::Rectangle<float> area, float cornerSize, bool topLeft, bool topRight, bool bottomLeft, bool bottomRight)
{
    juce::Path path;
    path.addRoundedRectangle(area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize, cornerSize,
        topLeft, topRight, bottomLeft, bottomRight);
    return path;
}

juce::TextLayout HalvoLookAndFeel::layoutTooltipText(const juce::String& text)
{
    juce::AttributedString attributed;
    attributed.setJustification(juce::Justification::centred);
    attributed.append(text, juce::Font(15.0f));
    juce::TextLayout layout;
    layout.createLayout(attributed, 400.0f);
    return layout;
}

juce::Rectangle<float> HalvoLookAndFeel::alertIconArea(const juce::Rectangle<int>& textArea)
{
    // The framework keeps an 80 pixel column left of the text for the icon.
    return {static_cast<float>(textArea.getX() + 14), static_cast<float>(textArea.getY() + 6), 44.0f, 44.0f};
}

// Paints the background, then the icon if the box has one, then the text and the outline. The text
// layout arrives finished and is only drawn here.
void HalvoLookAndFeel::drawAlertBox(
    juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));
    // Stays 0 for a box without an icon, whose text then starts at the left edge of its area.
    int iconSpace = 0;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon) {
        const auto area = alertIconArea(textArea);
        juce::Path shape;
        juce::Colour colour;
        juce::String glyph;
        if (type == juce::MessageBoxIconType::WarningIcon) {
            shape.addTriangle(area.getCentreX(), area.getY() + 2.0f, area.getRight(), area.getBottom() - 2.0f,
                area.getX(), area.getBottom() - 2.0f);
            shape = shape.createPathWithRoundedCorners(4.0f);
            colour = juce::Colour(232, 163, 61);
            glyph = "!";
        } else {
            shape.addEllipse(area);
            colour = juce::Colour(46, 124, 214);
            // Warnings were handled above, so what is neither a warning nor information gets the
            // question mark.
            glyph = type == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
        }
        g.setColour(colour);
        g.fillPath(shape);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(26.0f, juce::Font::bold));
        // A triangle is widest at the bottom, so its mark is centred in the lower 32 of the 44
        // pixels, 6 lower than in a circle.
        const auto glyphArea = type == juce::MessageBoxIconType::WarningIcon ? area.withTrimmedTop(12.0f) : area;
        g.drawText(glyph, glyphArea, juce::Justification::centred, false);
        // Must match the column alertIconArea counts on, or the text would run into the icon.
        iconSpace = 80;
    }
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    textLayout.draw(g, textArea.withTrimmedLeft(iconSpace).toFloat());
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRect(alert.getLocalBounds());
}
