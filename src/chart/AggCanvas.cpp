#include "chart/AggCanvas.h"
#include "chart/PixelTarget.h"

#include <agg_conv_stroke.h>
#include <agg_gamma_functions.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace agg {

/**
 * The rasteriser sorts the cells of every row by x before its sweep, through pointers to
 * cells scattered over its cell blocks; a stroked curve that swings across many rows gives
 * rows of hundreds of cells, and that sort became the largest cost of a chart paint. This
 * reads each cell's x once and sorts by counting when the row's x range is small against its
 * number of cells (stable), otherwise as packed (x, position) keys. Only the order of cells
 * with equal x may differ from the library's sort, and the sweep sums those, so the coverage
 * is the same.
 */
template <> void qsort_cells<cell_aa>(cell_aa** start, unsigned num)
{
    if (num < 16) {
        for (unsigned i = 1; i < num; ++i) {
            cell_aa* cell = start[i];
            unsigned j = i;
            for (; j > 0 && start[j - 1]->x > cell->x; --j)
                start[j] = start[j - 1];
            start[j] = cell;
        }
        return;
    }
    thread_local std::vector<int> xs;
    thread_local std::vector<cell_aa*> sorted;
    xs.resize(num);
    sorted.resize(num);
    int minX = start[0]->x, maxX = minX;
    for (unsigned i = 0; i < num; ++i) {
        xs[i] = start[i]->x;
        minX = std::min(minX, xs[i]);
        maxX = std::max(maxX, xs[i]);
    }
    const auto range = static_cast<std::uint64_t>(static_cast<std::int64_t>(maxX) - minX) + 1;
    if (range <= 16u * static_cast<std::uint64_t>(num)) {
        thread_local std::vector<unsigned> firstOf; // per x: where its cells go
        firstOf.assign(static_cast<std::size_t>(range) + 1, 0);
        for (unsigned i = 0; i < num; ++i)
            ++firstOf[static_cast<std::size_t>(xs[i] - minX) + 1];
        for (std::size_t k = 1; k <= range; ++k)
            firstOf[k] += firstOf[k - 1];
        for (unsigned i = 0; i < num; ++i)
            sorted[firstOf[static_cast<std::size_t>(xs[i] - minX)]++] = start[i];
    } else {
        thread_local std::vector<std::uint64_t> keys;
        keys.resize(num);
        for (unsigned i = 0; i < num; ++i) // the sign bit flipped: negative x sort first
            keys[i] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(xs[i]) ^ 0x80000000u) << 32 | i;
        std::sort(keys.begin(), keys.end());
        for (unsigned i = 0; i < num; ++i)
            sorted[i] = start[keys[i] & 0xffffffffu];
    }
    std::copy(sorted.begin(), sorted.end(), start);
}

} // namespace agg

namespace {

/**
 * Blends one premultiplied colour into premultiplied 32-bit pixels, giving the same bytes as
 * the library's premultiplied RGBA blender: its rounded 8-bit multiply is done on all four
 * channels at once, each in a 16-bit lane of a 64-bit word (no product leaves its lane), and
 * the colour scaled by each coverage value is worked out once per colour.
 */
class SolidBlender {
public:
    explicit SolidBlender(const agg::rgba8& c)
    {
        // The colour as it lies in a pixel of the buffer's byte order.
        std::uint8_t bytes[4] {};
        bytes[agg::order_bgra::R] = c.r;
        bytes[agg::order_bgra::G] = c.g;
        bytes[agg::order_bgra::B] = c.b;
        bytes[agg::order_bgra::A] = c.a;
        std::uint32_t packed = 0;
        std::memcpy(&packed, bytes, sizeof packed);
        const auto colourLanes = spread(packed);
        for (unsigned cover = 0; cover < 256; ++cover) {
            scaled[cover] = multiply(colourLanes, cover);
            alpha[cover] = agg::rgba8::multiply(c.a, static_cast<agg::int8u>(cover));
            overTransparent[cover] = pack(scaled[cover]);
        }
        opaque = c.a == 255 ? packed : 0;
        static_assert(sizeof(juce::PixelARGB) == sizeof(std::uint32_t));
        std::memcpy(static_cast<void*>(&opaqueLayer), &overTransparent[255], sizeof opaqueLayer);
        for (unsigned cover = 0; cover < 256; ++cover) {
            evenLayer[cover] = overTransparent[cover] & 0x00ff00ffu;
            oddLayer[cover] = (overTransparent[cover] >> 8) & 0x00ff00ffu;
            keep[cover] = 256u - (overTransparent[cover] >> 24);
        }
    }

    void blend(std::uint32_t* p, std::uint32_t* end, const agg::int8u* covers) const
    {
        for (; p != end; ++p, ++covers)
            *p = pixel(*p, *covers);
    }

    /** The bytes blend gives over transparent pixels, without reading them. */
    void store(std::uint32_t* p, std::uint32_t* end, const agg::int8u* covers) const
    {
        for (; p != end; ++p, ++covers)
            *p = overTransparent[*covers];
    }

    void fillTransparent(std::uint32_t* p, std::uint32_t* end, agg::int8u cover) const
    {
        std::fill(p, end, overTransparent[cover]);
    }

    void fill(std::uint32_t* p, std::uint32_t* end, agg::int8u cover) const
    {
        if (cover == 255 && opaque != 0) {
            std::fill(p, end, opaque);
            return;
        }
        for (; p != end; ++p)
            *p = pixel(*p, cover);
    }

    /**
     * Composites into the framework's pixels what store would give over transparent memory,
     * as the framework composites such a layer (PixelARGB::blend); same pixel order. Most
     * spans of a curve are a pixel or two: those are blended one by one here, inlined into the
     * sweep; longer ones go through compositeChunks.
     */
    void composite(juce::PixelARGB* p, juce::PixelARGB* end, const agg::int8u* covers) const
    {
        if (end - p < chunk / 4) {
            for (; p != end; ++p, ++covers)
                over(p, *covers);
            return;
        }
        compositeChunks(p, end, [covers](std::ptrdiff_t i) { return covers[i]; });
    }

    void compositeSolid(juce::PixelARGB* p, juce::PixelARGB* end, agg::int8u cover) const
    {
        // Blending an opaque pixel gives the pixel itself.
        if (cover == 255 && opaque != 0) {
            std::fill(p, end, opaqueLayer);
            return;
        }
        if (end - p < chunk / 4) {
            for (; p != end; ++p)
                over(p, cover);
            return;
        }
        compositeChunks(p, end, [cover](std::ptrdiff_t) { return cover; });
    }

private:
    static constexpr std::uint64_t lowBytes = 0x00ff00ff00ff00ffu;
    static constexpr int chunk = 64; // pixels composited at a time from the stack

    /** Composites the layer for the covers coverAt(i) of pixels p[i] through one on the stack, a chunk at a time. */
    template <typename CoverAt> void compositeChunks(juce::PixelARGB* p, juce::PixelARGB* end, CoverAt coverAt) const
    {
        std::uint32_t layer[chunk]; // as the framework's pixels
        const auto count = end - p;
        for (std::ptrdiff_t done = 0; done < count; done += chunk) {
            const auto n = static_cast<int>(std::min<std::ptrdiff_t>(count - done, chunk));
            for (int i = 0; i < n; ++i)
                layer[i] = overTransparent[coverAt(done + i)];
            PixelTarget::blend(p + done, reinterpret_cast<const juce::PixelARGB*>(layer), n);
        }
    }

    static std::uint64_t spread(std::uint32_t v)
    {
        std::uint64_t x = v;
        x = (x | x << 16) & 0x0000ffff0000ffffu;
        return (x | x << 8) & lowBytes;
    }

    static std::uint32_t pack(std::uint64_t x)
    {
        x &= lowBytes;
        x = (x | x >> 8) & 0x0000ffff0000ffffu;
        return static_cast<std::uint32_t>(x | x >> 16);
    }

    /** (a * b + 128 + ((a * b + 128) >> 8)) >> 8 in every lane, a lane and b at most 255. */
    static std::uint64_t multiply(std::uint64_t lanes, unsigned b)
    {
        const std::uint64_t t = lanes * b + 0x0080008000800080u;
        return ((((t >> 8) & lowBytes) + t) >> 8) & lowBytes;
    }

    /**
     * PixelARGB::blend of the pixel store gives for cover, with the layer's two-channel words
     * and 256 - its alpha looked up. The framework's clamp to 255 is left out: a channel of a
     * premultiplied colour is at most its alpha a, and v + floor(t (256 - a) / 256) stays
     * below 256 for any target byte t.
     */
    void over(juce::PixelARGB* p, unsigned cover) const
    {
        std::uint32_t t = 0;
        std::memcpy(&t, static_cast<const void*>(p), sizeof t);
        const auto even = evenLayer[cover] + ((((t & 0x00ff00ffu) * keep[cover]) >> 8) & 0x00ff00ffu);
        const auto odd = oddLayer[cover] + (((((t >> 8) & 0x00ff00ffu) * keep[cover]) >> 8) & 0x00ff00ffu);
        const std::uint32_t result = even | odd << 8;
        std::memcpy(static_cast<void*>(p), &result, sizeof result);
    }

    std::uint32_t pixel(std::uint32_t p, unsigned cover) const
    {
        if (cover == 255 && opaque != 0)
            return opaque;
        // p + q - p * a per channel; never below zero, the byte kept as the library keeps it.
        const auto lanes = spread(p);
        return pack(lanes + scaled[cover] - multiply(lanes, alpha[cover]));
    }

    std::uint64_t scaled[256];
    std::uint8_t alpha[256];
    std::uint32_t overTransparent[256];
    juce::PixelARGB opaqueLayer; // overTransparent[255] as the framework's pixel
    std::uint32_t evenLayer[256], oddLayer[256], keep[256]; // for over
    std::uint32_t opaque = 0;
};

} // namespace

struct AggCanvas::Impl {
    agg::rendering_buffer buffer;
    agg::pixfmt_bgra32_pre pixels {buffer};
    agg::renderer_base<agg::pixfmt_bgra32_pre> renderer {pixels};
    agg::rasterizer_scanline_aa<> rasterizer;
    agg::scanline_p8 scanline;
    agg::path_storage path;
    static constexpr int prefetchRows = 2;
    /** Kept with the rasteriser: its vertex blocks are reused by every stroke. */
    agg::conv_stroke<agg::path_storage> stroke {path};
    /** The tiles drawn into since attach; kept with the rasteriser, so that it is cleared only after use. */
    TileMask dirty {dirtyTileWidth, dirtyTileHeight};
    bool attached = false;

    /**
     * Fills the rasterised coverage with colour, marking the pixels it blended in dirty. Over
     * transparent memory the pixels are stored without being read: a sweep gives every
     * pixel at most once, and reading memory known to be transparent only waits for it.
     * With a target, the pixels that would be stored over transparent memory are composited
     * into the target instead, and the memory is neither touched nor marked.
     */
    void render(juce::Colour colour, bool overTransparent, const PixelTarget* target)
    {
        // The pixel format takes premultiplied colours.
        const auto c = premultiplied(colour);
        if (c.a == 0 || !rasterizer.rewind_scanlines())
            return;
        const SolidBlender blender(c);
        // The loop of agg::render_scanlines_aa_solid, blending straight into the rows and
        // recording the spans on the way.
        if (target != nullptr) {
            sweepSpans([&](int y, int x1, int x2, bool solid,
                           const agg::int8u* covers) { compositeSpan(blender, *target, y, x1, x2, solid, covers); },
                [](int) {});
            return;
        }
        std::uint32_t* row = nullptr;
        // Spans that touch (a solid one between its anti-aliased ends) are marked as one.
        int runStart = 0, runEnd = -2, runY = 0;
        sweepSpans(
            [&](int y, int x1, int x2, bool solid, const agg::int8u* covers) {
                if (row == nullptr || y != runY) {
                    row = reinterpret_cast<std::uint32_t*>(buffer.row_ptr(y));
                    runY = y;
                }
                if (overTransparent) {
                    if (solid)
                        blender.fillTransparent(row + x1, row + x2 + 1, *covers);
                    else
                        blender.store(row + x1, row + x2 + 1, covers);
                } else if (solid) {
                    blender.fill(row + x1, row + x2 + 1, *covers);
                } else {
                    blender.blend(row + x1, row + x2 + 1, covers);
                }
                if (x1 != runEnd + 1) {
                    if (runEnd >= runStart)
                        dirty.mark(runStart, runEnd, y);
                    runStart = x1;
                }
                runEnd = x2;
            },
            [&](int y) {
                if (runEnd >= runStart)
                    dirty.mark(runStart, runEnd, y);
                runStart = 0;
                runEnd = -2;
            });
    }

    /** Rasterises into swept what render would composite into a target. */
    void sweepInto(juce::Colour colour, SweptStroke& swept)
    {
        swept.colour = colour;
        swept.spans.clear();
        swept.covers.clear();
        swept.swept = true;
        if (premultiplied(colour).a == 0 || !rasterizer.rewind_scanlines())
            return;
        sweepSpans(
            [&](int y, int x1, int x2, bool solid, const agg::int8u* covers) {
                const auto at = static_cast<std::uint32_t>(swept.covers.size());
                swept.spans.push_back({y, x1, x2, solid, at});
                swept.covers.insert(swept.covers.end(), covers, covers + (solid ? 1 : x2 - x1 + 1));
            },
            [](int) {});
    }

    static agg::rgba8 premultiplied(juce::Colour colour)
    {
        return agg::rgba8(colour.getRed(), colour.getGreen(), colour.getBlue(), colour.getAlpha()).premultiply();
    }

    /** One span of a sweep composited into the target, as a layer over transparent memory would be. */
    static void compositeSpan(const SolidBlender& blender, const PixelTarget& target, int y, int x1, int x2, bool solid,
        const agg::int8u* covers)
    {
        target.forEachRun(y, x1, x2, [&](int first, int last, juce::PixelARGB* p) {
            auto* end = p + (last - first + 1);
            // The sweep reaches the rows below soon, and a curve crosses them mostly under
            // these pixels: the target there is fetched meanwhile (its rows are far apart,
            // and the image outgrows the caches).
            target.prefetchBelow(p, last - first + 1, prefetchRows);
            if (solid)
                blender.compositeSolid(p, end, *covers);
            else
                blender.composite(p, end, covers + (first - x1));
        });
    }

    /**
     * The rasteriser's sweep, span by span, clipped to the memory: span(y, x1, x2, solid,
     * covers) for each, rowEnd(y) after each row of the memory.
     */
    template <typename OnSpan, typename OnRowEnd> void sweepSpans(OnSpan&& span, OnRowEnd&& rowEnd)
    {
        const int lastX = static_cast<int>(width) - 1;
        const int lastY = static_cast<int>(height) - 1;
        scanline.reset(rasterizer.min_x(), rasterizer.max_x());
        while (rasterizer.sweep_scanline(scanline)) {
            const int y = scanline.y();
            if (y < 0 || y > lastY)
                continue;
            auto it = scanline.begin();
            for (unsigned n = scanline.num_spans(); n > 0; --n, ++it) {
                int x1 = it->x;
                const bool solid = it->len < 0;
                int x2 = x1 + (solid ? -it->len : it->len) - 1;
                const auto* covers = it->covers;
                if (x1 < 0) {
                    if (!solid)
                        covers += -x1;
                    x1 = 0;
                }
                x2 = std::min(x2, lastX);
                if (x1 > x2)
                    continue;
                span(y, x1, x2, solid, covers);
            }
            rowEnd(y);
        }
    }

    /** The memory's size (the buffer's, or a recording's when sweeping without memory). */
    unsigned width = 0, height = 0;
};

std::vector<std::unique_ptr<AggCanvas::Impl>>& AggCanvas::spareImpls()
{
    thread_local std::vector<std::unique_ptr<Impl>> spares;
    return spares;
}

AggCanvas::AggCanvas()
{
    // A paint makes a canvas per series; the rasteriser's cell blocks, path and scanline
    // memory of an earlier one are reused instead of being allocated again every frame.
    auto& spares = spareImpls();
    if (spares.empty()) {
        impl = std::make_unique<Impl>();
    } else {
        impl = std::move(spares.back());
        spares.pop_back();
    }
}

AggCanvas::~AggCanvas()
{
    constexpr std::size_t maxSpares = 4;
    auto& spares = spareImpls();
    if (spares.size() < maxSpares) {
        attach(nullptr, 0, 0, 0);
        impl->rasterizer.reset();
        impl->rasterizer.gamma(agg::gamma_none()); // as a new one: linear until set
        impl->path.remove_all();
        spares.push_back(std::move(impl));
    }
}

void AggCanvas::attach(std::uint8_t* pixels, int width, int height, int lineStride)
{
    impl->buffer.attach(pixels, static_cast<unsigned>(width), static_cast<unsigned>(height), lineStride);
    impl->pixels.attach(impl->buffer);
    impl->renderer.attach(impl->pixels);
    impl->rasterizer.clip_box(0, 0, width, height);
    impl->width = static_cast<unsigned>(std::max(0, width));
    impl->height = static_cast<unsigned>(std::max(0, height));
    impl->attached = pixels != nullptr && width > 0 && height > 0;
    impl->dirty.reset(impl->attached ? width : 0, impl->attached ? height : 0);
    transparentMemory = false;
    notes.assign({static_cast<double>(width), static_cast<double>(height)});
}

juce::RectangleList<int> AggCanvas::getDirtyRegion() const
{
    return impl->dirty.toRegion();
}

void AggCanvas::setAntiAliasGamma(double value)
{
    gamma = value;
    impl->rasterizer.gamma(agg::gamma_power(gamma));
}

void AggCanvas::setTranslation(double dx, double dy)
{
    offsetX = dx;
    offsetY = dy;
}

void AggCanvas::resetPath()
{
    impl->path.remove_all();
}

void AggCanvas::moveTo(double x, double y)
{
    impl->path.move_to(x + offsetX, y + offsetY);
}

void AggCanvas::lineTo(double x, double y)
{
    impl->path.line_to(x + offsetX, y + offsetY);
}

void AggCanvas::closePolygon()
{
    impl->path.close_polygon();
}

void AggCanvas::setPath(const juce::Path& source)
{
    resetPath();
    for (juce::PathFlatteningIterator it(source); it.next();) {
        if (it.subPathIndex == 0)
            moveTo(it.x1, it.y1);
        lineTo(it.x2, it.y2);
        if (it.closesSubPath)
            closePolygon();
    }
}

void AggCanvas::drawPath(bool fill)
{
    if (!impl->attached)
        return;
    if (!recording) {
        rasterise(fill);
        return;
    }
    const auto count = impl->path.total_vertices();
    notes.reserve(notes.size() + 7 + 3 * count);
    notes.insert(notes.end(),
        {fill ? 1.0 : 0.0, static_cast<double>(lineColour.getARGB()), static_cast<double>(fillColour.getARGB()),
            lineWidth, gamma, static_cast<double>(count)});
    for (unsigned i = 0; i < count; ++i) {
        double x = 0.0, y = 0.0;
        const unsigned command = impl->path.vertex(i, &x, &y);
        notes.insert(notes.end(), {static_cast<double>(command), x, y});
    }
}

bool AggCanvas::isSingleStroke() const
{
    return isSingleStroke(notes);
}

bool AggCanvas::isSingleStroke(const std::vector<double>& recording)
{
    // Size, then one drawing: fill flag, colours, width, gamma, vertex count, vertices.
    return recording.size() >= 8 && recording[2] == 0.0
        && recording.size() == 8 + 3 * static_cast<std::size_t>(recording[7]);
}

void AggCanvas::adoptRecording(std::vector<double> recording)
{
    notes = std::move(recording);
    this->recording = true;
}

void AggCanvas::sweep(const std::vector<double>& recording, SweptStroke& out)
{
    jassert(isSingleStroke(recording));
    out.spans.clear();
    out.covers.clear();
    out.swept = false;
    if (!isSingleStroke(recording) || !(recording[0] >= 1.0) || !(recording[1] >= 1.0))
        return;
    // A canvas of this thread lends its rasteriser; nothing is attached.
    AggCanvas canvas;
    auto& impl = *canvas.impl;
    const int width = static_cast<int>(recording[0]), height = static_cast<int>(recording[1]);
    impl.rasterizer.clip_box(0, 0, width, height);
    impl.width = static_cast<unsigned>(width);
    impl.height = static_cast<unsigned>(height);
    // As replay sets it up: the line colour, width and gamma of the one drawing, its vertices.
    const double gamma = recording[6];
    if (gamma != 1.0)
        impl.rasterizer.gamma(agg::gamma_power(gamma));
    const auto count = static_cast<std::size_t>(recording[7]);
    impl.path.remove_all();
    for (std::size_t v = 0, i = 8; v < count; ++v, i += 3)
        impl.path.vertices().add_vertex(recording[i + 1], recording[i + 2], static_cast<unsigned>(recording[i]));
    auto& stroke = impl.stroke;
    stroke.width(recording[5]);
    stroke.line_join(agg::round_join);
    stroke.line_cap(agg::round_cap);
    impl.rasterizer.reset();
    impl.rasterizer.add_path(stroke);
    impl.sweepInto(juce::Colour(static_cast<juce::uint32>(recording[3])), out);
}

void AggCanvas::composite(const SweptStroke& swept, const PixelTarget& target)
{
    const auto c = Impl::premultiplied(swept.colour);
    if (c.a == 0 || swept.spans.empty())
        return;
    const SolidBlender blender(c);
    for (const auto& span : swept.spans)
        Impl::compositeSpan(blender, target, span.y, span.x1, span.x2, span.solid, swept.covers.data() + span.cover);
}

void AggCanvas::replay(const PixelTarget* target)
{
    jassert(target == nullptr || isSingleStroke()); // later drawings would blend over the first
    recording = false;
    const auto saved = std::tuple {lineColour, fillColour, lineWidth, gamma};
    std::size_t i = 2;
    while (i + 6 <= notes.size()) {
        const bool fill = notes[i] != 0.0;
        lineColour = juce::Colour(static_cast<juce::uint32>(notes[i + 1]));
        fillColour = juce::Colour(static_cast<juce::uint32>(notes[i + 2]));
        lineWidth = notes[i + 3];
        if (notes[i + 4] != gamma)
            setAntiAliasGamma(notes[i + 4]);
        const auto count = static_cast<std::size_t>(notes[i + 5]);
        i += 6;
        impl->path.remove_all();
        for (std::size_t v = 0; v < count && i + 3 <= notes.size(); ++v, i += 3)
            impl->path.vertices().add_vertex(notes[i + 1], notes[i + 2], static_cast<unsigned>(notes[i]));
        rasterise(fill, target);
    }
    const double replayedGamma = gamma;
    std::tie(lineColour, fillColour, lineWidth, gamma) = saved;
    if (gamma != replayedGamma)
        setAntiAliasGamma(gamma);
}

void AggCanvas::rasterise(bool fill, const PixelTarget* target)
{
    if (fill) {
        impl->rasterizer.reset();
        impl->rasterizer.add_path(impl->path);
        impl->render(fillColour, std::exchange(transparentMemory, false), target);
    }
    auto& stroke = impl->stroke;
    stroke.width(lineWidth);
    stroke.line_join(agg::round_join);
    stroke.line_cap(agg::round_cap);
    impl->rasterizer.reset();
    impl->rasterizer.add_path(stroke);
    impl->render(lineColour, std::exchange(transparentMemory, false), target);
}
