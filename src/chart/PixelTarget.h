#pragma once
// The pixels that a graphics context draws into, reached so that a curve can be composited
// into them while it is rasterised, instead of going through an off-screen image that the
// framework then blends pixel by pixel (about a fifth of a chart frame went there).

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/**
 * A layer of layer width x layer height premultiplied ARGB pixels, as drawn with
 * juce::Graphics::drawImageAt at an integer position, composited without the image: the
 * framework's software renderer drawing 1:1 into an ARGB image blends every pixel of the
 * layer inside its clip with juce::PixelARGB::blend, and so does this, into the same image.
 * Other contexts (scaled, rotated, not fully opaque, clipped to a path, another renderer,
 * another pixel format) are not taken (bind answers false) and keep the framework's way.
 *
 * Bound for one paint call, on the thread that paints; the graphics context must not draw
 * anything else while it is bound. Its row tables are kept between binds.
 */
class PixelTarget {
public:
    PixelTarget();
    ~PixelTarget();
    PixelTarget(const PixelTarget&) = delete;
    PixelTarget& operator=(const PixelTarget&) = delete;

    /**
     * Binds to what graphics draws into, for a layer whose pixel (0, 0) lies at layerArea's
     * position (graphics coordinates) and of layerArea's size. False when graphics is not a
     * context this can composite into exactly as the framework would; then nothing is bound.
     */
    bool bind(juce::Graphics& graphics, juce::Rectangle<int> layerArea);
    /** Lets go of the target's pixels (bind again before further use). */
    void release()
    {
        pixels.reset();
        layerHeight = 0; // forEachRun then finds nothing
    }

    /**
     * Calls run(first, last, pixels) for each part first .. last (inclusive, layer
     * coordinates) of x1 .. x2 in layer row y that lies inside the clip, left to right;
     * pixels is the target pixel under layer pixel (first, y). Bound only.
     */
    template <typename Run> void forEachRun(int y, int x1, int x2, Run&& run) const
    {
        if (y < 0 || y >= layerHeight)
            return;
        const auto* r = runs.data() + firstRun[static_cast<std::size_t>(y)];
        const auto* end = runs.data() + firstRun[static_cast<std::size_t>(y) + 1];
        for (; r != end && r->first <= x2; ++r) {
            const int first = std::max(x1, r->first), last = std::min(x2, r->second);
            if (first <= last)
                run(first, last, pixelAt(first, y));
        }
    }

    /**
     * Asks the processor to fetch the target pixels rows rows below pixels .. pixels + count
     * - 1 (a pointer that forEachRun gave), which need not lie in the target. Bound only.
     */
    void prefetchBelow(const juce::PixelARGB* pixels, int count, int rows) const
    {
        // As an address only: it may lie past the image, where a prefetch does nothing.
        const auto below = reinterpret_cast<std::uintptr_t>(pixels)
            + static_cast<std::uintptr_t>(static_cast<std::ptrdiff_t>(rows) * lineStride);
        __builtin_prefetch(reinterpret_cast<const void*>(below));
        __builtin_prefetch(reinterpret_cast<const void*>(below + static_cast<std::uintptr_t>(count - 1) * 4));
    }

    /**
     * target[i].blend(layer[i]) for i < count, the framework's premultiplied "over", with
     * the same bytes; several pixels at a time where the processor allows.
     */
    static void blend(juce::PixelARGB* target, const juce::PixelARGB* layer, int count);

    /**
     * Composites the layer pixels of region (layer coordinates; the parts outside the layer
     * are left out) from layer memory, lineStride bytes a row. Bound only.
     */
    void composite(const std::uint8_t* layer, int lineStride, const juce::RectangleList<int>& region) const;
    /** The same from the region's pixels packed rectangle by rectangle, row by row (in region order). */
    void composite(const std::uint32_t* packed, const juce::RectangleList<int>& region) const;

private:
    /** Composites row, the layer pixels x1 .. x2 of layer row y. */
    void compositeRow(const juce::PixelARGB* row, int y, int x1, int x2) const;
    /** The target pixel under layer pixel (x, y), which must lie in the target. */
    juce::PixelARGB* pixelAt(int x, int y) const
    {
        return reinterpret_cast<juce::PixelARGB*>(layerOrigin + static_cast<std::uintptr_t>(y * lineStride + x * 4));
    }

    std::unique_ptr<juce::Image::BitmapData> pixels;
    std::ptrdiff_t lineStride = 0;
    std::uintptr_t layerOrigin = 0; // the address of layer pixel (0, 0), which may lie outside the target
    juce::Point<int> offset; // target pixel of layer pixel (0, 0)
    int layerWidth = 0, layerHeight = 0;
    std::vector<std::size_t> firstRun; // per layer row, then the end
    std::vector<std::pair<int, int>> runs; // clipped layer x ranges (inclusive), row by row, ascending
};
