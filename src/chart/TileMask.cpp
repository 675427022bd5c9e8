#include "chart/TileMask.h"

#include <algorithm>

TileMask::TileMask(int tileWidth_, int tileHeight_)
    : tileWidth(std::max(1, tileWidth_)), tileHeight(std::max(1, tileHeight_))
{
}

void TileMask::reset(int width_, int height_)
{
    width = std::max(0, width_);
    height = std::max(0, height_);
    tilesAcross = (width + tileWidth - 1) / tileWidth;
    tilesDown = (height + tileHeight - 1) / tileHeight;
    tiles.assign(static_cast<std::size_t>(tilesAcross) * static_cast<std::size_t>(tilesDown), 0);
}

juce::RectangleList<int> TileMask::toRegion() const
{
    struct Run {
        int first, last, top, bottom; // tile columns [first, last), tile rows [top, bottom)
    };
    juce::RectangleList<int> region;
    std::vector<Run> open, next;
    const juce::Rectangle<int> bounds(0, 0, width, height);
    const auto emit = [&](const Run& run) {
        // Runs never overlap, so merging them would only cost time.
        region.addWithoutMerging(juce::Rectangle<int>(run.first * tileWidth, run.top * tileHeight,
            (run.last - run.first) * tileWidth, (run.bottom - run.top) * tileHeight)
                                     .getIntersection(bounds));
    };
    for (int ty = 0; ty <= tilesDown; ++ty) {
        next.clear();
        std::size_t o = 0;
        if (ty < tilesDown) {
            const auto* row = tiles.data() + static_cast<std::size_t>(ty) * static_cast<std::size_t>(tilesAcross);
            for (int tx = 0; tx < tilesAcross;) {
                if (row[tx] == 0) {
                    ++tx;
                    continue;
                }
                const int first = tx;
                while (tx < tilesAcross && row[tx] != 0)
                    ++tx;
                // Open runs are in column order: those ending before this one are finished.
                while (o < open.size() && open[o].last <= first)
                    emit(open[o++]);
                if (o < open.size() && open[o].first == first && open[o].last == tx) {
                    next.push_back({first, tx, open[o].top, ty + 1});
                    ++o;
                } else {
                    next.push_back({first, tx, ty, ty + 1});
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
        mask.tiles.assign(mask.tiles.size(), 1);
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
