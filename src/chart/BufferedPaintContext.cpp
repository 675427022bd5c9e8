#include "chart/BufferedPaintContext.h"

#include <cstring>

namespace {

constexpr int clipMargin = 2;

/** The thread's off-screen buffer: grown on demand, never shrunk, transparent when free. */
struct SharedBuffer {
    juce::Image image;
    bool inUse = false;
};

SharedBuffer& sharedBuffer()
{
    thread_local SharedBuffer buffer;
    return buffer;
}

juce::Image transparentImage(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

/** Makes the pixels of region transparent again. */
void clearRegion(juce::Image& image, const juce::RectangleList<int>& region)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    for (const auto& r : region)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memset(pixels.getPixelPointer(r.getX(), y), 0,
                static_cast<std::size_t>(r.getWidth()) * static_cast<std::size_t>(pixels.pixelStride));
}

} // namespace

void beginBufferedPaint(BufferedPaintContext& context, juce::Graphics& graphics)
{
    context.nameCache.clear();
    context.target = &graphics;
    // A margin around the clip keeps the rasteriser's own clipping of the geometry, which
    // shifts edge coverage by a rounding step, out of the pixels that reach the screen.
    context.area = graphics.getClipBounds().expanded(clipMargin);
    const int width = std::max(1, context.area.getWidth());
    const int height = std::max(1, context.area.getHeight());
    auto& shared = sharedBuffer();
    context.sharedBuffer = !shared.inUse;
    if (context.sharedBuffer) {
        if (!shared.image.isValid() || shared.image.getWidth() < width || shared.image.getHeight() < height)
            shared.image = transparentImage(std::max(width, shared.image.isValid() ? shared.image.getWidth() : 0),
                std::max(height, shared.image.isValid() ? shared.image.getHeight() : 0));
        shared.inUse = true;
        context.image = shared.image;
    } else {
        context.image = transparentImage(width, height);
    }
    context.bitmap = std::make_unique<juce::Image::BitmapData>(
        context.image, 0, 0, width, height, juce::Image::BitmapData::readWrite);
    context.canvas.attach(context.bitmap->data, width, height, context.bitmap->lineStride);
    context.canvas.setAntiAliasGamma(1.4);
    context.canvas.setFlipText(true);
    // Callers draw in component coordinates; the image starts at the clip's origin.
    context.canvas.setTranslation(-context.area.getX(), -context.area.getY());
}

void endBufferedPaint(BufferedPaintContext& context)
{
    const auto dirty = context.canvas.getDirtyRegion();
    context.canvas.attach(nullptr, 0, 0, 0);
    context.bitmap.reset(); // writes the pixels back before the image is drawn
    // Only the touched tiles: every other pixel of the image is transparent.
    if (context.target != nullptr)
        drawImageRegion(*context.target, context.image, dirty, context.area.getPosition());
    if (context.sharedBuffer) {
        clearRegion(context.image, dirty);
        sharedBuffer().inUse = false;
    }
    context.image = {};
    context.sharedBuffer = false;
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
