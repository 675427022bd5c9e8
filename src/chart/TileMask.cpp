#include "chart/TileMask.h"
#include "chart/PixelTarget.h"

#include <algorithm>

namespace {

int log2OfPowerOfTwo(int size)
{
    if ((size & (size - 1)) != 0)
        return -1;
    int shift = 0;
    while ((1 << shift) < size)
        ++shift;
    return shift;
}

} // namespace

TileMask::TileMask(int tileWidth_, int tileHeight_)
    : tileWidth(std::clamp(tileWidth_, 1, 256)),
      tileHeight(std::clamp(tileHeight_, 1, 256)),
      shiftX(log2OfPowerOfTwo(tileWidth)),
      shiftY(log2OfPowerOfTwo(tileHeight))
{
}

void TileMask::reset(int width_, int height_)
{
    width = std::max(0, width_);
    height = std::max(0, height_);
    tilesAcross = (width + tileWidth - 1) / tileWidth;
    tilesDown = (height + tileHeight - 1) / tileHeight;
    const auto count = static_cast<std::size_t>(tilesAcross) * static_cast<std::size_t>(tilesDown);
    // A canvas is attached for every curve of every frame, and curves composited straight
    // into their target mark nothing: tiles that are all clear serve any size they cover.
    if (clear && count <= tiles.size())
        return;
    tiles.assign(std::max(count, tiles.size()), Tile {});
    clear = true;
}

juce::RectangleList<int> TileMask::toRegion() const
{
    // Tile columns [first, last); pixels [left, right) x [top, bottom).
    struct Run {
        int first, last, left, right, top, bottom;
    };
    juce::RectangleList<int> region;
    std::vector<Run> open, next;
    const juce::Rectangle<int> bounds(0, 0, width, height);
    const auto emit = [&](const Run& run) {
        // Runs never overlap, so merging them would only cost time.
        region.addWithoutMerging(
            juce::Rectangle<int>::leftTopRightBottom(run.left, run.top, run.right, run.bottom).getIntersection(bounds));
    };
    for (int ty = 0; ty <= tilesDown; ++ty) {
        next.clear();
        std::size_t o = 0;
        if (ty < tilesDown) {
            const auto* row = tiles.data() + static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesAcross);
            for (int tx = 0; tx < tilesAcross;) {
                if (row[tx].marked == 0) {
                    ++tx;
                    continue;
                }
                const int first = tx;
                int top = tileHeight, bottom = 0;
                while (tx < tilesAcross && row[tx].marked != 0) {
                    top = std::min(top, static_cast<int>(row[tx].top));
                    bottom = std::max(bottom, row[tx].bottom + 1);
                    ++tx;
                }
                const int left = first * tileWidth + row[first].left;
                const int right = (tx - 1) * tileWidth + row[tx - 1].right + 1;
                const int y = ty * tileHeight;
                // Open runs are in column order: those ending before this one are finished.
                while (o < open.size() && open[o].last <= first)
                    emit(open[o++]);
                if (o < open.size() && open[o].first == first && open[o].last == tx) {
                    const auto& above = open[o++];
                    next.push_back(
                        {first, tx, std::min(left, above.left), std::max(right, above.right), above.top, y + bottom});
                } else {
                    next.push_back({first, tx, left, right, y + top, y + bottom});
                }
            }
        }
        while (o < open.size())
            emit(open[o++]);
        std::swap(open, next);
    }
    return region;
}

juce::RectangleList<int> TileMask::visibleRegion(const juce::Image& image, int tileWidth, int tileHeight)
{
    TileMask mask(tileWidth, tileHeight);
    if (!image.isValid())
        return {};
    mask.reset(image.getWidth(), image.getHeight());
    if (!image.hasAlphaChannel()) {
        for (int y = 0; y < mask.height; ++y)
            mask.mark(0, mask.width - 1, y);
        return mask.toRegion();
    }
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    const int alphaOffset = image.getFormat() == juce::Image::ARGB ? juce::PixelARGB::indexA : 0;
    const auto stride = static_cast<std::size_t>(pixels.pixelStride);
    for (int y = 0; y < pixels.height; ++y) {
        const auto* alpha = pixels.getLinePointer(y) + alphaOffset;
        const auto visible = [&](int x) { return alpha[static_cast<std::size_t>(x) * stride] != 0; };
        for (int x = 0; x < pixels.width;) {
            if (!visible(x)) {
                ++x;
                continue;
            }
            const int first = x;
            while (x < pixels.width && visible(x))
                ++x;
            mask.mark(first, x - 1, y);
        }
    }
    return mask.toRegion();
}

void drawImageRegion(
    juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& region, juce::Point<int> origin)
{
    // Into an image in memory at 1:1 the pixels are blended here, as the framework would
    // blend them but several at a time.
    thread_local PixelTarget target;
    if (image.isValid() && image.getFormat() == juce::Image::ARGB
        && target.bind(g, juce::Rectangle<int>(origin.x, origin.y, image.getWidth(), image.getHeight()))) {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        target.composite(pixels.data, pixels.lineStride, region);
        target.release();
        return;
    }
    // On a scaled context (a high-density display) every piece would be resampled at its own
    // edges and seams could show: the whole image goes in one call, as before tiles existed.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f) {
        if (!region.isEmpty())
            g.drawImageAt(image, origin.x, origin.y, false);
        return;
    }
    // One sub-image per rectangle: a clip region of many rectangles costs the renderer more
    // than the blend it saves.
    for (const auto& r : region)
        g.drawImageAt(image.getClippedImage(r), origin.x + r.getX(), origin.y + r.getY(), false);
}
