/*
 * Shows a zoom-out button with the zoom level to its right and turns button clicks into the
 * zoomOutClicked signal. The button's bounds drive the layout: setZoomed has resized collapse or
 * restore them, and paint places both the hover background and the text from them. Hover state
 * comes from listening to the button's own mouse events.
 */
#include "chart/ZoomControls.h"

#include "utils/ResourceManager.h"

namespace {

// Position of "assets/img/zoom_minus_blue.png" in the asset archive.
constexpr int zoomOutImageAt = 120;

} // namespace

ZoomControls::ZoomControls()
    : button(new juce::ImageButton("Zoom Out")), buttonImage(ResourceManager::getImageAt(zoomOutImageAt))
{
    const auto none = juce::Colours::transparentBlack;
    // The images are neither tinted nor rescaled, and the final 0 alpha threshold makes the
    // button's whole rectangle clickable, transparent pixels included.
    button->setImages(
        false, false, false, buttonImage, 1.0f, none, buttonImage, 1.0f, none, buttonImage, 1.0f, none, 0.0f);
    addAndMakeVisible(button.get());
    button->addMouseListener(this, true);
    button->addListener(this);
}

ZoomControls::~ZoomControls()
{
    // The signal is cut first, then both listener registrations are removed while the button still
    // exists, so nothing can call back into a half-destroyed object.
    chartConnection.disconnect();
    button->removeListener(this);
    button->removeMouseListener(this);
    removeChildComponent(button.get());
    button.reset();
}

void ZoomControls::setZoomText(const juce::String& text)
{
    // Callers pass the bare number: "20" becomes "20x", but "20x" would become "20xx".
    zoomText = text;
    if (!text.toLowerCase().contains("max"))
        zoomText += "x";
    repaint();
}

void ZoomControls::setZoomed(bool isZoomed)
{
    zoomed = isZoomed;
    // Called directly because this component's own size has not changed, so the framework would
    // not trigger a layout.
    resized();
}

void ZoomControls::mouseEnter(const juce::MouseEvent& event)
{
    // This component's own enter events arrive here as well as the button's; only the latter count
    // as hover.
    if (event.eventComponent != button.get())
        return;
    button->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    hover = true;
    repaint();
}

void ZoomControls::mouseExit(const juce::MouseEvent& event)
{
    if (event.eventComponent != button.get())
        return;
    button->setMouseCursor(juce::MouseCursor::NormalCursor);
    hover = false;
    repaint();
}

void ZoomControls::resized()
{
    const int y = getHeight() / 2 - buttonImage.getHeight() / 2;
    if (zoomed)
        button->setBounds(2 * spacing, y, buttonImage.getWidth(), buttonImage.getHeight());
    else
        button->setBounds(2 * spacing, y, 0, 0);
}

void ZoomControls::paint(juce::Graphics& g)
{
    const auto b = button->getBounds();
    if (hover) {
        g.setColour(hoverColour);
        g.fillRoundedRectangle(static_cast<float>(b.getX()), static_cast<float>(b.getY()),
            static_cast<float>(b.getWidth() + hoverMargin), static_cast<float>(b.getHeight() + hoverMargin), 2.0f);
    }
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(13.0f, juce::Font::plain));
    g.drawText(zoomText, juce::Rectangle<int>(b.getX() + b.getWidth() + 2 * spacing, 8, getWidth(), getHeight()),
        juce::Justification::topLeft, false);
}

int ZoomControls::getPreferredWidth()
{
    // Counts the image even while the button is collapsed, so the preferred width stays the same
    // when zooming starts or ends.
    return buttonImage.getWidth() + 5 + textReserve;
}

void ZoomControls::buttonClicked(juce::Button* clicked)
{
    if (clicked == button.get())
        zoomOutClicked(false, false);
}
