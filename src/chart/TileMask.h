#pragma once
// Which parts of a mostly transparent off-screen image hold anything, counted in small tiles,
// so that only those parts are composited (blending a transparent pixel changes nothing but
// costs as much as any other).

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <vector>

/**
 * One flag per tile of a width x height pixel area, with the bounds of the marked pixels
 * inside each tile; the marked tiles as a few rectangles trimmed to those bounds. Tiles are
 * at most 256 pixels each way.
 */
class TileMask {
public:
    TileMask(int tileWidth, int tileHeight);

    /** Covers width x height pixels, nothing marked; costs nothing when nothing was marked at that size. */
    void reset(int width, int height);
    /** Marks the tiles holding pixels x1 .. x2 (inclusive) of row y; outside parts are ignored. */
    [[gnu::always_inline]] void mark(int x1, int x2, int y)
    {
        // Inline: the rasteriser calls it for every run of spans it blends.
        x1 = std::max(x1, 0);
        x2 = std::min(x2, width - 1);
        if (x1 > x2 || y < 0 || y >= height)
            return;
        clear = false;
        const int tileRow = divide(y, tileHeight, shiftY);
        const auto row = static_cast<std::size_t>(tileRow) * static_cast<std::size_t>(tilesAcross);
        const auto inY = static_cast<std::uint8_t>(y - tileRow * tileHeight);
        const int first = divide(x1, tileWidth, shiftX);
        const int last = divide(x2, tileWidth, shiftX);
        auto* tile = tiles.data() + row + static_cast<std::size_t>(first);
        const auto left = static_cast<std::uint8_t>(x1 - first * tileWidth);
        if (first == last) {
            include(*tile, left, static_cast<std::uint8_t>(x2 - last * tileWidth), inY);
            return;
        }
        const auto lastInTile = static_cast<std::uint8_t>(tileWidth - 1);
        include(*tile, left, lastInTile, inY);
        for (int tx = first + 1; tx < last; ++tx)
            include(*++tile, 0, lastInTile, inY);
        include(*++tile, 0, static_cast<std::uint8_t>(x2 - last * tileWidth), inY);
    }
    /**
     * The marked tiles, clipped to the area: runs of tiles along a tile row, a run carried
     * downwards while the next tile row has a run over exactly the same columns. Each
     * rectangle is trimmed to the marked pixels of its tiles: its left edge to those of its
     * first tile column, its right edge to those of its last, its top and bottom to those of
     * its first and last tile rows.
     */
    juce::RectangleList<int> toRegion() const;

    /** The tiles of image that hold a pixel with non-zero alpha. */
    static juce::RectangleList<int> visibleRegion(const juce::Image& image, int tileWidth, int tileHeight);

private:
    /** The marked pixels of a tile, in the tile's coordinates (inclusive); valid while marked. */
    struct Tile {
        std::uint8_t marked, left, right, top, bottom;
    };

    [[gnu::always_inline]] static void include(Tile& tile, std::uint8_t left, std::uint8_t right, std::uint8_t y)
    {
        if (tile.marked == 0) {
            tile = {1, left, right, y, y};
            return;
        }
        tile.left = std::min(tile.left, left);
        tile.right = std::max(tile.right, right);
        tile.top = std::min(tile.top, y);
        tile.bottom = std::max(tile.bottom, y);
    }

    /** value / size for value >= 0, by shift when size is a power of two. */
    static int divide(int value, int size, int shift) { return shift >= 0 ? value >> shift : value / size; }

    int tileWidth, tileHeight;
    int shiftX, shiftY; // log2 of the tile size, or -1
    int width = 0, height = 0, tilesAcross = 0, tilesDown = 0;
    std::vector<Tile> tiles; // row by row
    bool clear = false; // nothing marked since tiles were last cleared
};

/**
 * Draws the pixels of image inside region (image coordinates) with the image's origin at
 * origin; image must be transparent outside region. On a scaled graphics context the whole
 * image is drawn at once.
 */
void drawImageRegion(
    juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& region, juce::Point<int> origin);
