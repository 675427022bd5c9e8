#include "ChartTestSupport.h"
#include "chart/AggCanvas.h"
#include "chart/BufferedPaintContext.h"
#include "chart/PixelTarget.h"
#include "chart/TileMask.h"

#include <agg_conv_stroke.h>
#include <agg_gamma_functions.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

/** Premultiplied BGRA memory for the canvas, transparent. */
struct Pixels {
    Pixels(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w * h * 4), 0) { }
    std::uint8_t alpha(int x, int y) const { return bytes[static_cast<std::size_t>((y * width + x) * 4 + 3)]; }
    int width, height;
    std::vector<std::uint8_t> bytes;
};

/** Thirty bars 1.5 px wide, spacing px apart, x from spacing * i + 0.5, filled in the given order. */
Pixels fillComb(const std::vector<int>& order, int spacing)
{
    Pixels pixels(30 * spacing + 6, 4);
    AggCanvas canvas;
    canvas.attach(pixels.bytes.data(), pixels.width, pixels.height, pixels.width * 4);
    canvas.setAntiAliasGamma(1.0);
    canvas.resetPath();
    for (int i : order) {
        const double left = spacing * i + 0.5;
        canvas.moveTo(left, 0.0);
        canvas.lineTo(left + 1.5, 0.0);
        canvas.lineTo(left + 1.5, 4.0);
        canvas.lineTo(left, 4.0);
        canvas.closePolygon();
    }
    canvas.setFillColour(juce::Colours::white);
    canvas.setLineColour(juce::Colours::transparentBlack);
    canvas.drawPath(true);

    // Every pixel that changed lies in the region reported as touched.
    const auto dirty = canvas.getDirtyRegion();
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            if (pixels.alpha(x, y) != 0) {
                EXPECT_TRUE(dirty.containsPoint(juce::Point<int>(x, y))) << x << "," << y;
            }
        }
    return pixels;
}

// A row crossed by many edges in no particular x order: the row's cells must be put in
// order before the sweep, or the coverage is wrong. Bars close together and far apart (a
// row's cells over a narrow and over a wide x range are sorted differently).
TEST(AggCanvasTest, RowOfManyEdgesGetsTheExactCoverage)
{
    std::vector<int> ascending, scattered;
    for (int k = 0; k < 30; ++k) {
        ascending.push_back(k);
        scattered.push_back((7 * k) % 30); // 7 and 30 coprime: every bar once
    }
    for (int spacing : {3, 40}) {
        const auto a = fillComb(ascending, spacing);
        const auto b = fillComb(scattered, spacing);
        EXPECT_EQ(a.bytes, b.bytes) << spacing;
        for (int y = 0; y < 4; ++y)
            for (int i = 0; i < 30; ++i) {
                EXPECT_NEAR(b.alpha(spacing * i, y), 128, 1) << spacing << " bar " << i; // half covered
                EXPECT_EQ(b.alpha(spacing * i + 1, y), 255) << spacing << " bar " << i;
                EXPECT_EQ(b.alpha(spacing * i + 2, y), 0) << spacing << " bar " << i;
            }
    }
}

// The canvas blends its own spans; it must give the bytes of the library's own scanline
// renderer and premultiplied pixel format: strokes and fills (every coverage value, solid
// runs and single pixels, parts outside the buffer) in opaque and translucent colours over a
// background of varied premultiplied pixels, and over transparent memory that the canvas was
// told is transparent (it then stores the first drawing's pixels without reading them; the
// stroke over a fill must still blend).
TEST(AggCanvasTest, BlendsTheBytesOfTheLibraryRenderer)
{
    constexpr int w = 97, h = 61;
    std::mt19937 random(11);
    const Pixels transparent(w, h);
    Pixels varied(w, h);
    for (std::size_t i = 0; i < varied.bytes.size(); i += 4) {
        const auto a = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random() % 256);
        for (int k = 0; k < 3; ++k)
            varied.bytes[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(random() % (a + 1u));
        varied.bytes[i + 3] = a;
    }
    std::vector<std::pair<double, double>> points;
    for (int i = -10; i <= w + 10; i += 3)
        points.emplace_back(i + 0.3, h / 2.0 + (h / 1.7) * std::sin(i * 0.37) + 0.2 * i);
    const juce::Colour colours[] {
        juce::Colour(0xff20c0f0), juce::Colour(0x80ff8000), juce::Colour(0x11ffffff), juce::Colour(0xfeffffff)};
    for (const Pixels* background : {static_cast<const Pixels*>(&varied), &transparent})
        for (const auto& colour : colours)
            for (bool fill : {false, true})
                for (double width : {1.5, 6.0}) {
                    Pixels ours = *background;
                    AggCanvas canvas;
                    canvas.attach(ours.bytes.data(), w, h, w * 4);
                    if (background == &transparent)
                        canvas.setMemoryTransparent();
                    canvas.setAntiAliasGamma(1.4);
                    canvas.setLineColour(colour);
                    canvas.setFillColour(colour.withRotatedHue(0.5f).withAlpha(0.7f));
                    canvas.setLineWidth(width);
                    canvas.resetPath();
                    canvas.moveTo(points[0].first, points[0].second);
                    for (std::size_t i = 1; i < points.size(); ++i)
                        canvas.lineTo(points[i].first, points[i].second);
                    if (fill)
                        canvas.closePolygon();
                    canvas.drawPath(fill);

                    Pixels theirs = *background;
                    agg::rendering_buffer buffer(theirs.bytes.data(), w, h, w * 4);
                    agg::pixfmt_bgra32_pre format(buffer);
                    agg::renderer_base<agg::pixfmt_bgra32_pre> renderer(format);
                    agg::rasterizer_scanline_aa<> rasterizer;
                    rasterizer.clip_box(0, 0, w, h); // as the canvas clips to its buffer
                    rasterizer.gamma(agg::gamma_power(1.4));
                    agg::scanline_p8 scanline;
                    agg::path_storage path;
                    path.move_to(points[0].first, points[0].second);
                    for (std::size_t i = 1; i < points.size(); ++i)
                        path.line_to(points[i].first, points[i].second);
                    if (fill)
                        path.close_polygon();
                    const auto premultiplied = [](juce::Colour c) {
                        return agg::rgba8(c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha()).premultiply();
                    };
                    if (fill) {
                        rasterizer.add_path(path);
                        agg::render_scanlines_aa_solid(
                            rasterizer, scanline, renderer, premultiplied(colour.withRotatedHue(0.5f).withAlpha(0.7f)));
                    }
                    agg::conv_stroke<agg::path_storage> stroke(path);
                    stroke.width(width);
                    stroke.line_join(agg::round_join);
                    stroke.line_cap(agg::round_cap);
                    rasterizer.reset();
                    rasterizer.add_path(stroke);
                    agg::render_scanlines_aa_solid(rasterizer, scanline, renderer, premultiplied(colour));

                    EXPECT_NE(ours.bytes, background->bytes);
                    EXPECT_EQ(ours.bytes, theirs.bytes) << colour.toString() << " fill " << fill << " width " << width
                                                        << (background == &transparent ? " over transparent" : "");
                }
}

juce::Image patterned(int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt(x, y,
                juce::Colour::fromRGBA(static_cast<std::uint8_t>(x * 7), 90, static_cast<std::uint8_t>(y * 11), 200));
    return image;
}

// Drawing only the visible tiles gives the picture of drawing the whole image: nothing
// visible left out (also at the ragged right and bottom edges), nothing blended twice.
TEST(TileMaskTest, VisibleTilesDrawTheSamePictureAsTheWholeImage)
{
    std::mt19937 random(7);
    const auto sparse = [&](int w, int h) {
        juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        for (int i = 0; i < 25; ++i)
            image.setPixelAt(static_cast<int>(random() % static_cast<unsigned>(w)),
                static_cast<int>(random() % static_cast<unsigned>(h)), juce::Colours::orange.withAlpha(0.5f));
        image.setPixelAt(w - 1, h - 1, juce::Colours::white.withAlpha(0.3f)); // the last, partial tile
        return image;
    };
    const auto line = [](int w, int h) {
        juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.setColour(juce::Colours::cyan.withAlpha(0.6f));
        g.drawLine(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 1.3f);
        return image;
    };
    const auto full = [](int w, int h) {
        juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        image.clear(image.getBounds(), juce::Colours::green.withAlpha(0.4f));
        return image;
    };
    for (const auto& [w, h] : {std::pair {37, 23}, std::pair {64, 16}})
        for (const auto& image : {sparse(w, h), line(w, h), full(w, h), juce::Image(juce::Image::ARGB, w, h, true)})
            for (const auto& [tw, th] : {std::pair {8, 4}, std::pair {1, 1}, std::pair {16, 16}, std::pair {100, 3}})
                for (float scale : {1.0f, 1.5f}) { // 1.5: a high-density display
                    auto whole = patterned(2 * w + 6, 2 * h + 6);
                    auto tiled = whole.createCopy();
                    {
                        juce::Graphics g(whole);
                        g.addTransform(juce::AffineTransform::scale(scale));
                        g.drawImageAt(image, 3, 2);
                    }
                    {
                        juce::Graphics g(tiled);
                        g.addTransform(juce::AffineTransform::scale(scale));
                        drawImageRegion(g, image, TileMask::visibleRegion(image, tw, th), {3, 2});
                    }
                    int differing = 0;
                    for (int y = 0; y < whole.getHeight(); ++y)
                        for (int x = 0; x < whole.getWidth(); ++x)
                            differing += whole.getPixelAt(x, y) != tiled.getPixelAt(x, y);
                    EXPECT_EQ(differing, 0) << w << "x" << h << " tiles " << tw << "x" << th << " scale " << scale;
                }
}

// The region is trimmed to the marked pixels inside its tiles (compositing a transparent
// pixel costs as much as any other), and a tile column marked in several tile rows stays one
// rectangle over the union of what was marked in them.
TEST(TileMaskTest, RegionHugsTheMarkedPixels)
{
    struct Span {
        int x1, x2, y;
    };
    struct Case {
        const char* name;
        int tileWidth, tileHeight;
        std::vector<Span> spans;
        std::vector<juce::Rectangle<int>> expected;
    };
    const std::vector<Case> cases {
        {"one pixel", 8, 4, {{13, 13, 6}}, {{13, 6, 1, 1}}},
        {"span over three tiles", 8, 4, {{5, 18, 9}}, {{5, 9, 14, 1}}},
        {"steep stroke down four tile rows", 8, 4, {{10, 12, 2}, {10, 12, 5}, {11, 13, 9}, {10, 12, 13}},
            {{10, 2, 4, 12}}},
        {"two tile columns apart", 8, 4, {{1, 2, 0}, {17, 17, 3}}, {{1, 0, 2, 1}, {17, 3, 1, 1}}},
        {"tiles of no power of two", 5, 3, {{6, 8, 4}, {7, 7, 5}}, {{6, 4, 3, 2}}},
        {"clipped to the area", 8, 4, {{-5, 2, 1}, {36, 60, 1}, {3, 3, -1}, {3, 3, 20}}, {{0, 1, 3, 1}, {36, 1, 4, 1}}},
    };
    for (const auto& c : cases) {
        TileMask mask(c.tileWidth, c.tileHeight);
        mask.reset(40, 20);
        for (const auto& s : c.spans)
            mask.mark(s.x1, s.x2, s.y);
        const auto region = mask.toRegion();
        std::vector<juce::Rectangle<int>> rectangles(region.begin(), region.end());
        std::sort(rectangles.begin(), rectangles.end(), [](const auto& a, const auto& b) {
            return std::pair {a.getY(), a.getX()} < std::pair {b.getY(), b.getX()};
        });
        EXPECT_EQ(rectangles, c.expected) << c.name;
    }
}

/** Strokes path through the buffered paint into graphics. */
void strokeBuffered(juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    BufferedPaintContext context;
    beginBufferedPaint(context, g);
    context.canvas.setPath(path);
    context.canvas.setLineColour(colour);
    context.canvas.setLineWidth(3.0);
    context.canvas.drawPath();
    endBufferedPaint(context);
}

juce::Image paintClipped(const juce::Path& path, bool insideAnotherPaint)
{
    juce::Image image(juce::Image::ARGB, 120, 80, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.reduceClipRegion(10, 5, 100, 70);
    if (insideAnotherPaint) {
        // The outer context holds the thread's buffer: the inner one gets a new image.
        BufferedPaintContext outer;
        beginBufferedPaint(outer, g);
        strokeBuffered(g, path, juce::Colours::yellow);
        endBufferedPaint(outer);
    } else {
        strokeBuffered(g, path, juce::Colours::yellow);
    }
    return image;
}

// The buffer kept between paints holds nothing of an earlier paint: a curve painted after
// another, over the same tiles, looks as it does painted into a fresh image.
TEST(BufferedPaintTest, KeptBufferLeavesNothingOfTheEarlierPaint)
{
    juce::Path first, second;
    first.addTriangle(0, 10, 60, 70, 119, 20);
    second.addTriangle(0, 60, 60, 15, 119, 60);
    paintClipped(first, false);
    const auto afterFirst = paintClipped(second, false);
    const auto fresh = paintClipped(second, true);
    int differing = 0, painted = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            differing += afterFirst.getPixelAt(x, y) != fresh.getPixelAt(x, y);
            painted += fresh.getPixelAt(x, y).getAlpha() != 0;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(painted, 200);
    EXPECT_EQ(fresh.getPixelAt(5, 60).getAlpha(), 0); // outside the clip
}

struct Drawing {
    juce::Path path;
    juce::Colour colour;
    bool fill;
};

/** The drawing through the buffered paint, clipped to (10, 5, 100, 70). */
juce::Image paintBuffered(const Drawing& d)
{
    juce::Image image(juce::Image::ARGB, 120, 80, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.reduceClipRegion(10, 5, 100, 70);
    BufferedPaintContext context;
    beginBufferedPaint(context, g);
    context.canvas.setPath(d.path);
    context.canvas.setLineColour(d.colour);
    context.canvas.setFillColour(juce::Colours::green.withAlpha(0.3f));
    context.canvas.setLineWidth(2.0);
    context.canvas.drawPath(d.fill);
    endBufferedPaint(context);
    return image;
}

/** The same drawing made directly: a canvas over a fresh image of the clip and 2 px around it. */
juce::Image paintDirect(const Drawing& d)
{
    const juce::Rectangle<int> area(8, 3, 104, 74);
    juce::Image layer(juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Image::BitmapData bits(layer, juce::Image::BitmapData::readWrite);
        AggCanvas canvas;
        canvas.attach(bits.data, bits.width, bits.height, bits.lineStride);
        canvas.setAntiAliasGamma(1.4);
        canvas.setTranslation(-area.getX(), -area.getY());
        canvas.setPath(d.path);
        canvas.setLineColour(d.colour);
        canvas.setFillColour(juce::Colours::green.withAlpha(0.3f));
        canvas.setLineWidth(2.0);
        canvas.drawPath(d.fill);
    }
    juce::Image image(juce::Image::ARGB, 120, 80, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.reduceClipRegion(10, 5, 100, 70);
    g.drawImageAt(layer, area.getX(), area.getY());
    return image;
}

// Pictures are kept and reused for an equal drawing: every paint of a sequence that repeats
// a drawing and changes it in one vertex, in colour or in filling looks as drawn afresh.
TEST(BufferedPaintTest, KeptPicturesOnlyForTheSameDrawing)
{
    juce::Path wave, moved, other;
    wave.startNewSubPath(0, 40);
    moved.startNewSubPath(0, 40);
    for (int i = 1; i <= 24; ++i) {
        const auto p = juce::Point<float>(5.0f * i, 40.0f + 25.0f * std::sin(0.7f * i));
        wave.lineTo(p);
        moved.lineTo(i == 12 ? p + juce::Point<float>(0.0f, 0.25f) : p);
    }
    other.addEllipse(20, 10, 70, 50);
    const std::vector<Drawing> sequence {{wave, juce::Colours::red, false}, {other, juce::Colours::red, false},
        {wave, juce::Colours::red, false}, {moved, juce::Colours::red, false}, {wave, juce::Colours::blue, false},
        {wave, juce::Colours::red, true}, {wave, juce::Colours::red, false}};
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        const auto buffered = paintBuffered(sequence[k]);
        const auto direct = paintDirect(sequence[k]);
        int differing = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x)
                differing += buffered.getPixelAt(x, y) != direct.getPixelAt(x, y);
        EXPECT_EQ(differing, 0) << "paint " << k;
    }
}

// A stroke blended into the image as it is rasterised gives the bytes that compositing its
// off-screen picture gives, over pixels of any bytes (premultiplied or not), for opaque and
// translucent colours, thin and wide, through a clip of several rectangles.
TEST(BufferedPaintTest, StrokeIntoTheImageAsItsPictureComposited)
{
    std::mt19937 random(3);
    juce::Image backdrop(juce::Image::ARGB, 120, 80, false, juce::SoftwareImageType());
    {
        juce::Image::BitmapData bits(backdrop, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < bits.height; ++y)
            for (int x = 0; x < bits.width * 4; ++x)
                bits.getLinePointer(y)[x] = static_cast<juce::uint8>(random() % 256);
    }
    juce::Path wave;
    wave.startNewSubPath(-5, 40);
    for (int i = 1; i <= 60; ++i)
        wave.lineTo(2.2f * static_cast<float>(i), 40.0f + 30.0f * std::sin(1.3f * static_cast<float>(i)));
    int k = 0;
    for (const auto colour : {juce::Colour(0xff20c0f0), juce::Colour(0x80ff8000), juce::Colour(0x11ffffff)})
        for (const double width : {1.5, 7.0}) {
            // A new width each time: never a kept picture, always rasterised.
            const double strokeWidth = width + 0.001 * ++k;
            juce::Image pictures[2];
            for (const bool throughFramework : {false, true}) {
                auto& image = pictures[throughFramework ? 1 : 0];
                image = backdrop.createCopy();
                juce::LowLevelGraphicsSoftwareRenderer renderer(image);
                halvo::charttest::ForwardingContext forwarding(renderer);
                juce::Graphics g(throughFramework ? static_cast<juce::LowLevelGraphicsContext&>(forwarding) : renderer);
                g.reduceClipRegion(5, 3, 100, 70);
                g.excludeClipRegion({30, 20, 25, 15});
                BufferedPaintContext context;
                beginBufferedPaint(context, g);
                context.canvas.setPath(wave);
                context.canvas.setLineColour(colour);
                context.canvas.setLineWidth(strokeWidth);
                context.canvas.drawPath();
                endBufferedPaint(context);
            }
            int differing = 0, painted = 0;
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 120; ++x) {
                    differing += pictures[0].getPixelAt(x, y) != pictures[1].getPixelAt(x, y);
                    painted += pictures[0].getPixelAt(x, y) != backdrop.getPixelAt(x, y);
                }
            EXPECT_EQ(differing, 0) << colour.toString() << " width " << width;
            EXPECT_GT(painted, 300) << colour.toString() << " width " << width;
        }
}

// The target blends as the framework does, several pixels at a time: every pixel of runs of
// every length and start, over targets and from layers that hold any bytes at all (the
// framework clamps sums above 255, which premultiplied pixels never reach).
TEST(PixelTargetTest, BlendGivesTheFrameworksBytes)
{
    std::mt19937 random(5);
    const auto pixel = [&](bool premultiplied) {
        const auto a = static_cast<juce::uint8>(random() % 3 == 0 ? (random() % 2) * 255 : random() % 256);
        const auto channel
            = [&] { return static_cast<juce::uint8>(premultiplied ? random() % (a + 1u) : random() % 256); };
        const auto r = channel(), g = channel(), b = channel();
        return juce::PixelARGB(a, r, g, b);
    };
    for (bool premultiplied : {true, false})
        for (int count = 0; count < 24; ++count)
            for (int start = 0; start < 4; ++start) {
                std::vector<juce::PixelARGB> layer(static_cast<std::size_t>(start + count)), target(layer.size());
                for (std::size_t i = 0; i < layer.size(); ++i) {
                    layer[i] = pixel(premultiplied);
                    target[i] = pixel(i % 2 == 0);
                }
                auto expected = target;
                for (int i = start; i < start + count; ++i)
                    expected[static_cast<std::size_t>(i)].blend(layer[static_cast<std::size_t>(i)]);
                PixelTarget::blend(target.data() + start, layer.data() + start, count);
                for (std::size_t i = 0; i < layer.size(); ++i)
                    EXPECT_EQ(target[i].getNativeARGB(), expected[i].getNativeARGB())
                        << "pixel " << i << " of " << count << " from " << start << (premultiplied ? "" : " any bytes");
            }
}

// Only contexts that composite a layer drawn at an integer position by blending each pixel
// of their clip plainly are taken. Where one is taken, a layer row's runs are the parts of
// the clip in that row, and their pixels those of the image under them.
TEST(PixelTargetTest, TakesOnlyContextsThatBlendEachPixelPlainly)
{
    struct Case {
        const char* name;
        juce::Image::PixelFormat format;
        std::function<void(juce::Graphics&)> prepare;
        bool taken;
        juce::Point<int> layerOrigin; // in the image
        std::vector<std::pair<int, int>> runsOfRow12;
    };
    const std::vector<Case> cases {{"plain", juce::Image::ARGB, [](juce::Graphics&) {}, true, {2, 1}, {{0, 69}}},
        {"moved origin, clipped to rectangles", juce::Image::ARGB,
            [](juce::Graphics& g) {
                g.setOrigin({7, 3});
                g.reduceClipRegion(0, 0, 50, 40);
                g.excludeClipRegion({10, 10, 5, 5}); // image rows 13 .. 17, columns 17 .. 21
            },
            true, {9, 4}, {{0, 7}, {13, 47}}},
        {"scaled", juce::Image::ARGB, [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::scale(2.0f)); },
            false, {}, {}},
        {"translucent", juce::Image::ARGB, [](juce::Graphics& g) { g.setOpacity(0.5f); }, false, {}, {}},
        {"clipped to a path", juce::Image::ARGB,
            [](juce::Graphics& g) {
                juce::Path p;
                p.addEllipse(0, 0, 60, 40);
                g.reduceClipRegion(p);
            },
            false, {}, {}},
        {"opaque image", juce::Image::RGB, [](juce::Graphics&) {}, false, {}, {}}};
    for (const auto& c : cases) {
        juce::Image image(c.format, 80, 60, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        c.prepare(g);
        PixelTarget target;
        ASSERT_EQ(target.bind(g, {2, 1, 70, 50}), c.taken) << c.name;
        if (!c.taken)
            continue;
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        std::vector<std::pair<int, int>> runs;
        target.forEachRun(12, 0, 69, [&](int first, int last, juce::PixelARGB* p) {
            runs.emplace_back(first, last);
            EXPECT_EQ(reinterpret_cast<juce::uint8*>(p),
                pixels.getPixelPointer(c.layerOrigin.x + first, c.layerOrigin.y + 12))
                << c.name;
        });
        EXPECT_EQ(runs, c.runsOfRow12) << c.name;
        target.release();
    }
}

} // namespace
