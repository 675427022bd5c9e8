#pragma once
// Which parts of a mostly transparent off-screen image hold anything, counted in small tiles,
// so that only those parts are composited (blending a transparent pixel changes nothing but
// costs as much as any other).

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <vector>

/** One flag per tile of a width x height pixel area; the marked tiles as a few rectangles. */
class TileMask {
public:
    TileMask(int tileWidth, int tileHeight);

    /** Covers width x height pixels, nothing marked. */
    void reset(int width, int height);
    /** Marks the tiles holding pixels x1 .. x2 (inclusive) of row y; outside parts are ignored. */
    void mark(int x1, int x2, int y)
    {
        // Inline: the rasteriser calls it for every span it blends.
        x1 = std::max(x1, 0);
        x2 = std::min(x2, width - 1);
        if (x1 > x2 || y < 0 || y >= height)
            return;
        auto* row = tiles.data() + static_cast<std::size_t>(y / tileHeight) * static_cast<std::size_t>(tilesAcross);
        std::fill(row + x1 / tileWidth, row + x2 / tileWidth + 1, std::uint8_t {1});
    }
    /**
     * The marked tiles, clipped to the area: runs of tiles along a tile row, a run carried
     * downwards while the next tile row has a run over exactly the same columns.
     */
    juce::RectangleList<int> toRegion() const;

    /** The tiles of image that hold a pixel with non-zero alpha. */
    static juce::RectangleList<int> visibleRegion(const juce::Image& image, int tileWidth, int tileHeight);

private:
    int tileWidth, tileHeight;
    int width = 0, height = 0, tilesAcross = 0, tilesDown = 0;
    std::vector<std::uint8_t> tiles; // row by row
};

/**
 * Draws the pixels of image inside region (image coordinates) with the image's origin at
 * origin; image must be transparent outside region. On a scaled graphics context the whole
 * image is drawn at once.
 */
void drawImageRegion(
    juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& region, juce::Point<int> origin);
