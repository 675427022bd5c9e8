#include "chart/BufferedPaintContext.h"

namespace {

constexpr int clipMargin = 2;

} // namespace

void beginBufferedPaint(BufferedPaintContext& context, juce::Graphics& graphics)
{
    context.nameCache.clear();
    context.target = &graphics;
    // A margin around the clip keeps the rasteriser's own clipping of the geometry, which
    // shifts edge coverage by a rounding step, out of the pixels that reach the screen.
    context.area = graphics.getClipBounds().expanded(clipMargin);
    context.image = juce::Image(juce::Image::ARGB, std::max(1, context.area.getWidth()),
        std::max(1, context.area.getHeight()), true, juce::SoftwareImageType());
    context.bitmap = std::make_unique<juce::Image::BitmapData>(
        context.image, 0, 0, context.image.getWidth(), context.image.getHeight(), juce::Image::BitmapData::readWrite);
    context.canvas.attach(
        context.bitmap->data, context.image.getWidth(), context.image.getHeight(), context.bitmap->lineStride);
    context.canvas.setAntiAliasGamma(1.4);
    context.canvas.setFlipText(true);
    // Callers draw in component coordinates; the image starts at the clip's origin.
    context.canvas.setTranslation(-context.area.getX(), -context.area.getY());
}

void endBufferedPaint(BufferedPaintContext& context)
{
    context.canvas.attach(nullptr, 0, 0, 0);
    context.bitmap.reset(); // writes the pixels back before the image is drawn
    if (context.target != nullptr && context.area.getWidth() > 0 && context.area.getHeight() > 0)
        context.target->drawImageAt(context.image, context.area.getX(), context.area.getY(), false);
    context.image = {};
    context.nameCache.clear();
    context.target = nullptr;
}

void BufferedPainter::paintBuffered(juce::Graphics& graphics)
{
    BufferedPaintContext context;
    beginBufferedPaint(context, graphics);
    paintInto(context);
    endBufferedPaint(context);
}
