/*
 * Draws one curve toggle and turns clicks into state requests to its source. The only view state
 * kept here is the hover flag; name, colour, state and lock are read from the source whenever they
 * are needed, so a repaint is enough to show a change. mouseEnter must have set the hover flag
 * before mouseDown does anything, and the new state goes to ChartControlSource::setState.
 * getPreferredWidth and paint use the same spacings and must be changed together.
 */
#include "chart/ChartControl.h"

#include "chart/ChartControlSource.h"
#include "utils/ResourceManager.h"

namespace {

// Positions of the check-box pictures in the asset archive.
constexpr int emptyDisabledImageAt = 52;
constexpr int emptyImageAt = 53;
constexpr int tickedDisabledImageAt = 54;
constexpr int tickedImageAt = 55;

} // namespace

ChartControl::ChartControl(ChartControlSource* controlSource)
    : emptyImage(ResourceManager::getImageAt(emptyImageAt)),
      tickedImage(ResourceManager::getImageAt(tickedImageAt)),
      tickedDisabledImage(ResourceManager::getImageAt(tickedDisabledImageAt)),
      emptyDisabledImage(ResourceManager::getImageAt(emptyDisabledImageAt)),
      source(controlSource)
{
}

ChartControl::~ChartControl() = default;

const juce::Image& ChartControl::imageForState() const
{
    switch (source->getState()) {
    case chart::UNCHANGED:
        return tickedDisabledImage;
    case chart::SHOWN:
        return tickedImage;
    case chart::NO_DATA:
        return emptyDisabledImage;
    default:
        return emptyImage;
    }
}

int ChartControl::nameWidth() const
{
    // The range 0 to -1 takes in the whole line and true counts white space as well; the cast then
    // drops the fraction, so 60.8 becomes 60.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, source->getChannelName(), 0.0f, 0.0f);
    return static_cast<int>(glyphs.getBoundingBox(0, -1, true).getWidth());
}

int ChartControl::getPreferredWidth()
{
    // The width is taken with the ticked or empty box; both are 13 pixels wide.
    const auto& image = source->getState() == chart::UNCHANGED ? tickedDisabledImage
        : source->getState() == chart::SHOWN                   ? tickedImage
                                                               : emptyImage;
    // With a name 60 pixels wide and a 13 pixel box this gives 6 + 17 + 60 + 24 + 13 = 120.
    return 6 + legendLength + nameWidth() + 3 * spacing + image.getWidth();
}

void ChartControl::mouseEnter(const juce::MouseEvent&)
{
    const auto state = source->getState();
    if (state == chart::UNCHANGED || state == chart::NO_DATA)
        return;
    hover = true;
    repaint();
}

void ChartControl::mouseExit(const juce::MouseEvent&)
{
    const auto state = source->getState();
    if (state == chart::UNCHANGED || state == chart::NO_DATA)
        return;
    hover = false;
    repaint();
}

void ChartControl::mouseDown(const juce::MouseEvent&)
{
    if (!hover)
        return;
    // The state is checked again because it may have changed since the pointer entered; any state
    // other than hidden or shown is left alone.
    if (source->getState() == chart::HIDDEN)
        source->setState(chart::SHOWN, true);
    else if (source->getState() == chart::SHOWN)
        source->setState(chart::HIDDEN, true);
    repaint();
}

void ChartControl::paint(juce::Graphics& g)
{
    if (source->isLocked())
        return;
    const auto& image = imageForState();
    if (image.isValid())
        g.drawImageAt(image, imagePosition.x, imagePosition.y);
    // With a 13 pixel box the name starts at 1 + 8 + 13 = 22. A 60 pixel name then puts the line
    // from x 90 to 107, inside the preferred width of 120.
    const int nameX = 6 - 5 + spacing + image.getWidth();
    g.setColour(juce::Colours::white);
    g.setFont(font);
    g.drawText(source->getChannelName(), juce::Rectangle<int>(nameX, 0, getWidth(), getHeight()),
        juce::Justification::centredLeft, false);
    const auto x1 = static_cast<float>(spacing + nameWidth() + nameX);
    const auto y = static_cast<float>(getHeight() / 2);
    g.setColour(source->getColour());
    g.drawLine(x1, y, x1 + static_cast<float>(legendLength), y, legendThickness);
    if (hover) {
        g.setColour(hoverColour);
        g.drawRect(getLocalBounds().toFloat(), hoverThickness);
    }
}
