/*
 * Turns a mouse drag on a small knob into a request to move the inner edge of a shaded strip, and
 * resizes the strip when the request is accepted. The knob emits press, drag and release; its
 * holder saves its geometry at the press, asks through moveRequest during the drag and drops the
 * saved values at the release. The pair passes these requests on to the virtual handlers of the
 * owning curve. A changed size leads through resized to layout, which puts the knob back on the
 * inner edge.
 */
#include "viewbase/Coaster.h"

#include <cmath>

namespace {

// One source shared by all knobs, built on first use. A knob reads it in its constructor, so a
// source installed later does not change existing knobs.
Coaster::ImageSource& imageSource()
{
    static Coaster::ImageSource source;
    return source;
}

/** How far the end point lies inside the knob. */
constexpr int knobInset = 5;

} // namespace

void Coaster::setImageSource(ImageSource source)
{
    imageSource() = std::move(source);
}

bool Coaster::hasImageSource()
{
    return static_cast<bool>(imageSource());
}

Coaster::Coaster(unsigned knobSide) : side(knobSide)
{
    if (const auto& source = imageSource()) {
        leftImage = source(0);
        rightImage = source(1);
    }
    const auto& own = side == 0 ? leftImage : rightImage;
    if (own.isValid())
        setSize(own.getWidth(), own.getHeight());
    else
        setSize(defaultWidth, defaultHeight);
}

Coaster::~Coaster() = default;

void Coaster::mouseEnter(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

void Coaster::mouseExit(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void Coaster::mouseDown(const juce::MouseEvent&)
{
    pressed(getX());
}

void Coaster::mouseDrag(const juce::MouseEvent& event)
{
    // The distance counts from the press, not from the previous drag event, so the holder must add
    // it to the geometry saved at the press.
    dragged(juce::roundToInt(event.getOffsetFromDragStart().toFloat().x));
}

void Coaster::mouseUp(const juce::MouseEvent&)
{
    released(0);
}

void Coaster::paint(juce::Graphics& g)
{
    if (getPresentation())
        return;
    const auto& own = side == 0 ? leftImage : rightImage;
    if (own.isValid()) {
        g.drawImageAt(own, 0, 0);
        return;
    }
    // No asset: a plain grip of the same size.
    g.setColour(juce::Colour(200, 200, 200));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 2.0f);
    g.setColour(juce::Colour(90, 90, 90));
    g.drawVerticalLine(getWidth() / 2, 4.0f, static_cast<float>(getHeight() - 4));
}

void Coaster::setPresentation(bool hidden)
{
    Presentable::setPresentation(hidden);
    repaint();
}

CoasterHolder::CoasterHolder(unsigned holderSide) : knob(std::make_unique<Coaster>(holderSide)), side(holderSide)
{
    knob->pressed.connect([this](int x) { onCoasterPressed(x); });
    knob->dragged.connect([this](int d) { onCoasterDragged(d); });
    knob->released.connect([this](int v) { onCoasterReleased(v); });
    addAndMakeVisible(knob.get());
    setInterceptsMouseClicks(false, true);
}

CoasterHolder::~CoasterHolder()
{
    removeAllChildren();
}

void CoasterHolder::updateShadedArea()
{
    const int W = getWidth(), H = getHeight(), w = knob->getWidth();
    // With a holder 100 wide and a knob 7 wide, the low side shades x 0 to 93 and the high side 7
    // to 100.
    shadedArea = side == 0 ? juce::Rectangle<int>(0, 0, W - w, H) : juce::Rectangle<int>(w, 0, W - w, H);
}

void CoasterHolder::layout()
{
    const int W = getWidth(), H = getHeight();
    const int w = knob->getWidth(), h = knob->getHeight();
    knob->setVisible(w < W);
    knob->setBounds(side == 0 ? W - w : 0, H / 2 - h / 2, w, h);
    updateShadedArea();
}

int CoasterHolder::layoutHeight()
{
    layout();
    return getHeight();
}

void CoasterHolder::resized()
{
    layout();
}

void CoasterHolder::setPresentation(bool hidden)
{
    Presentable::setPresentation(hidden);
    knob->setPresentation(hidden);
    layout();
    repaint();
}

void CoasterHolder::paint(juce::Graphics& g)
{
    if (getPresentation() || shadedArea.getWidth() <= 0)
        return;
    g.setColour(shadeColour);
    // Must follow setColour, because it changes the alpha of the current colour; the next
    // setColour makes the frame opaque again.
    g.setOpacity(shadeOpacity);
    g.fillRect(shadedArea);
    g.setColour(frameColour);
    g.drawRect(shadedArea, frameThickness);
}

bool CoasterHolder::ask(int edge)
{
    // A negative edge is no position at all; no slot counts as a refusal.
    if (edge < 0)
        return false;
    const auto answer = moveRequest(static_cast<unsigned>(edge));
    return answer.value_or(false);
}

void CoasterHolder::onCoasterPressed(int)
{
    widthAtPress = getWidth();
    xAtPress = getX();
}

void CoasterHolder::onCoasterDragged(int d)
{
    if (widthAtPress == -1)
        widthAtPress = getWidth();
    if (xAtPress == -1)
        xAtPress = getX();
    // A high side at x 200, 50 wide, dragged by -10 asks for 190 and becomes 60 wide, so its right
    // edge stays at 250. A refusal keeps the last accepted bounds.
    if (side == 1) {
        if (!ask(xAtPress + d))
            return;
        setBounds(xAtPress + d, getY(), widthAtPress - d, getHeight());
    } else {
        if (!ask(widthAtPress + d))
            return;
        setBounds(0, 0, widthAtPress + d, getHeight());
    }
}

void CoasterHolder::onCoasterReleased(int)
{
    widthAtPress = -1;
    xAtPress = -1;
}

CoasterPairHolder::CoasterPairHolder()
    : lowHolder(std::make_unique<CoasterHolder>(0)), highHolder(std::make_unique<CoasterHolder>(1))
{
    // The pure virtual handlers run when a drag emits, not during this constructor, where the
    // derived curve does not exist yet.
    lowHolder->moveRequest.connect([this](unsigned edge) { return lowHandleMoved(edge); });
    highHolder->moveRequest.connect([this](unsigned edge) { return highHandleMoved(edge); });
}

CoasterPairHolder::~CoasterPairHolder()
{
    highHolder.reset();
    lowHolder.reset();
}

void CoasterPairHolder::placeLowHandle(int x, int, int height)
{
    lowHolder->setBounds(0, 0, x + knobInset, height);
}

void CoasterPairHolder::placeHighHandle(int x, int right, int height)
{
    // For x 200 and right 300 the holder spans 195 to 300.
    highHolder->setBounds(x - knobInset, 0, right - x + knobInset, height);
}
