#include "chart/BufferedPaintContext.h"
#include "chart/PixelTarget.h"
#include "platform/ChunkedWork.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <vector>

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

/** A picture drawn earlier: what was drawn (the canvas' recording) and the pixels it gave. */
struct Picture {
    std::vector<double> recording;
    juce::RectangleList<int> region;
    std::vector<std::uint32_t> pixels; // the region's pixels, rectangle by rectangle, row by row
};

/**
 * The thread's recent pictures, most recently used first, and the fingerprints of recent
 * drawings not kept: a drawing's pixels are kept the second time it is drawn, so curves that
 * change in every frame (all of them while the data updates) do not pay for copies that are
 * never reused; an unchanged curve is rasterised once more before its picture is kept.
 */
struct PictureCache {
    std::list<Picture> pictures;
    std::size_t pixelCount = 0;
    std::vector<std::uint64_t> seen; // ring of fingerprints
    std::size_t nextSeen = 0;
};

constexpr std::size_t maxSeen = 64;

/** A 64-bit fingerprint of the recording's values (FNV-1a over whole words), with its length. */
std::uint64_t fingerprint(const std::vector<double>& recording)
{
    std::uint64_t h = 14695981039346656037ull ^ recording.size();
    for (const double value : recording) {
        std::uint64_t word = 0;
        std::memcpy(&word, &value, sizeof word);
        h = (h ^ word ^ (word >> 29)) * 1099511628211ull;
    }
    return h;
}

/** Whether the drawing was seen before (then it is forgotten here), else remembers it. */
bool seenBefore(PictureCache& cache, std::uint64_t print)
{
    if (const auto it = std::find(cache.seen.begin(), cache.seen.end(), print); it != cache.seen.end()) {
        *it = 0;
        return true;
    }
    if (cache.seen.size() < maxSeen)
        cache.seen.push_back(print);
    else
        cache.seen[cache.nextSeen] = print;
    cache.nextSeen = (cache.nextSeen + 1) % maxSeen;
    return false;
}

constexpr std::size_t maxPictures = 32;
constexpr std::size_t maxCachedPixels = std::size_t {4} << 20; // 16 MB

PictureCache& pictureCache()
{
    thread_local PictureCache cache;
    return cache;
}

std::size_t pixelCount(const juce::RectangleList<int>& region)
{
    std::size_t count = 0;
    for (const auto& r : region)
        count += static_cast<std::size_t>(r.getWidth()) * static_cast<std::size_t>(r.getHeight());
    return count;
}

/** Copies the region's pixels between the bitmap and the packed array, either way. */
void copyRegion(const juce::Image::BitmapData& bitmap, const juce::RectangleList<int>& region, std::uint32_t* packed,
    bool intoBitmap)
{
    for (const auto& r : region)
        for (int y = r.getY(); y < r.getBottom(); ++y) {
            auto* row = bitmap.getPixelPointer(r.getX(), y);
            const auto bytes = static_cast<std::size_t>(r.getWidth()) * sizeof(std::uint32_t);
            if (intoBitmap)
                std::memcpy(row, packed, bytes);
            else
                std::memcpy(packed, row, bytes);
            packed += r.getWidth();
        }
}

/**
 * Puts what the canvas recorded into the bitmap: the kept pixels of an equal recording, or
 * else the canvas' own drawing, which is then kept. Returns the region that holds it.
 *
 * With a target, what is composited straight into it (a kept picture, or a single stroke
 * that is not to be kept, rasterised into it) never reaches the bitmap; the region returned
 * is then what the bitmap holds for the target still to be composited.
 */
/** The kept picture of an equal recording, or the cache's end. */
std::list<Picture>::iterator findPicture(PictureCache& cache, const std::vector<double>& recording)
{
    return std::find_if(cache.pictures.begin(), cache.pictures.end(), [&](const Picture& p) {
        return p.recording.size() == recording.size()
            && std::memcmp(p.recording.data(), recording.data(), recording.size() * sizeof(double)) == 0;
    });
}

juce::RectangleList<int> drawRecording(
    AggCanvas& canvas, const juce::Image::BitmapData& bitmap, const PixelTarget* target, const SweptStroke* swept)
{
    auto& cache = pictureCache();
    const auto& recording = canvas.getRecording();
    if (const auto it = findPicture(cache, recording); it != cache.pictures.end()) {
        cache.pictures.splice(cache.pictures.begin(), cache.pictures, it);
        if (target != nullptr) {
            target->composite(it->pixels.data(), it->region);
            return {};
        }
        copyRegion(bitmap, it->region, it->pixels.data(), true);
        return it->region;
    }
    const bool seen = seenBefore(cache, fingerprint(recording));
    if (target != nullptr && !seen && canvas.isSingleStroke()) {
        if (swept != nullptr && swept->isSwept())
            AggCanvas::composite(*swept, *target);
        else
            canvas.replay(target);
        return {};
    }
    canvas.replay();
    auto region = canvas.getDirtyRegion();
    const auto count = pixelCount(region);
    if (seen && count <= maxCachedPixels) {
        Picture picture {recording, region, std::vector<std::uint32_t>(count)};
        copyRegion(bitmap, region, picture.pixels.data(), false);
        cache.pictures.push_front(std::move(picture));
        cache.pixelCount += count;
        while (cache.pictures.size() > maxPictures || cache.pixelCount > maxCachedPixels) {
            cache.pixelCount -= cache.pictures.back().pixels.size();
            cache.pictures.pop_back();
        }
    }
    return region;
}

/**
 * Whether drawRecording, given a target, would rasterise this single stroke straight into it
 * (no kept picture, not seen before). Changes nothing in the cache.
 */
bool wouldDrawAnew(const std::vector<double>& recording)
{
    auto& cache = pictureCache();
    return findPicture(cache, recording) == cache.pictures.end()
        && std::find(cache.seen.begin(), cache.seen.end(), fingerprint(recording)) == cache.seen.end();
}

/** A drawing kept for a paint to come. */
struct PreparedDrawing {
    const void* owner = nullptr;
    juce::Rectangle<int> area;
    std::vector<double> recording; // empty: the paint draws nothing
    bool unusable = false;
    bool rasterised = false; // swept holds this drawing's stroke (else what an earlier one left)
    std::unique_ptr<SweptStroke> swept; // for a single stroke to be drawn anew
};

/**
 * The thread's batch. The rasterised strokes' memory is kept from frame to frame: a stroke
 * that swings across the plot covers a few hundred kilobytes, which memory given back to the
 * system and taken again every frame would cost as much again in page faults.
 */
struct PreparedBatch {
    /** A deque: a lent thread works on a drawing while later ones are appended. */
    std::deque<PreparedDrawing> drawings;
    const void* preparing = nullptr;
    std::vector<std::unique_ptr<SweptStroke>> spareStrokes;
    /** The lent threads, asked for as soon as two strokes are to be rasterised, and awake while the next are recorded.
     */
    std::unique_ptr<halvo::platform::WorkQueue> queue;
    /** The first stroke to be drawn anew: queued with the second; one alone is drawn as without a batch. */
    PreparedDrawing* heldBack = nullptr;

    void enqueue(PreparedDrawing& drawing)
    {
        drawing.rasterised = true; // once the queue has finished
        auto* d = &drawing;
        queue->add([d] { AggCanvas::sweep(d->recording, *d->swept); });
    }
    /**
     * Threads are borrowed with the second stroke to be drawn anew, which is queued with the
     * first: waking the pool costs the message thread more than one stroke would gain.
     */
    void queueStroke(PreparedDrawing& drawing)
    {
        if (expected < 2)
            return;
        if (heldBack == nullptr && queue == nullptr) {
            heldBack = &drawing;
            return;
        }
        if (queue == nullptr)
            queue = std::make_unique<halvo::platform::WorkQueue>(expected - 1);
        if (heldBack != nullptr)
            enqueue(*std::exchange(heldBack, nullptr));
        enqueue(drawing);
    }
    /** The drawings the chart expects in this batch. */
    int expected = 0;

    void recycle(PreparedDrawing& drawing)
    {
        constexpr std::size_t maxSpareStrokes = 16;
        if (drawing.swept != nullptr && spareStrokes.size() < maxSpareStrokes)
            spareStrokes.push_back(std::move(drawing.swept));
        drawing.swept.reset();
    }
    std::unique_ptr<SweptStroke> strokeToFill()
    {
        if (spareStrokes.empty())
            return std::make_unique<SweptStroke>();
        auto stroke = std::move(spareStrokes.back());
        spareStrokes.pop_back();
        return stroke;
    }
    /** Waits for the lent threads first: they may still be working on the drawings. */
    void clear()
    {
        queue.reset();
        heldBack = nullptr;
        expected = 0;
        for (auto& d : drawings)
            recycle(d);
        drawings.clear();
        preparing = nullptr;
    }
};

PreparedBatch& preparedBatch()
{
    thread_local PreparedBatch batch;
    return batch;
}

/** endBufferedPaint while preparing: keeps the recording for the owner and draws nothing. */
void keepForLater(BufferedPaintContext& context, const void* owner)
{
    auto& canvas = context.canvas;
    auto& batch = preparedBatch();
    auto& drawings = batch.drawings;
    // An owner that paints twice is left to draw itself: one kept drawing cannot stand for two.
    if (const auto it = std::find_if(
            drawings.begin(), drawings.end(), [owner](const PreparedDrawing& d) { return d.owner == owner; });
        it != drawings.end()) {
        it->unusable = true;
        return;
    }
    PreparedDrawing drawing;
    drawing.owner = owner;
    drawing.area = context.area;
    bool toRasterise = false;
    if (canvas.isRecording() && canvas.hasRecordedDrawing() && context.bitmap != nullptr) {
        drawing.recording = canvas.takeRecording();
        toRasterise = AggCanvas::isSingleStroke(drawing.recording) && wouldDrawAnew(drawing.recording);
    }
    if (toRasterise)
        drawing.swept = batch.strokeToFill();
    drawings.push_back(std::move(drawing));
    if (toRasterise)
        batch.queueStroke(drawings.back());
}

/** The end of a paint: the shared buffer cleared where it was drawn into and given back, the context emptied. */
void release(BufferedPaintContext& context, const juce::RectangleList<int>& drawn)
{
    if (context.sharedBuffer) {
        clearRegion(context.image, drawn);
        sharedBuffer().inUse = false;
    }
    context.image = {};
    context.sharedBuffer = false;
    context.nameCache.clear();
    context.target = nullptr;
}

} // namespace

BufferedPaintContext::~BufferedPaintContext()
{
    // Recording drew nothing into the buffer yet, so it is still transparent.
    if (sharedBuffer)
        ::sharedBuffer().inUse = false;
}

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
    context.canvas.setMemoryTransparent(); // the shared buffer whenever free, or a new image
    context.canvas.setAntiAliasGamma(1.4);
    context.canvas.setFlipText(true);
    // Callers draw in component coordinates; the image starts at the clip's origin.
    context.canvas.setTranslation(-context.area.getX(), -context.area.getY());
    // Drawn at the end, from the kept picture when the same drawing was made before (a
    // repaint of unchanged curves, as while a zoom rectangle or another curve is dragged).
    context.canvas.setRecording(true);
}

void endBufferedPaint(BufferedPaintContext& context)
{
    auto& canvas = context.canvas;
    if (const void* owner = preparedBatch().preparing) {
        // Recording drew nothing: the buffer is as transparent as it was given.
        keepForLater(context, owner);
        canvas.setRecording(false);
        canvas.attach(nullptr, 0, 0, 0);
        context.bitmap.reset();
        release(context, {});
        return;
    }
    // Where the graphics draws 1:1 into an image in memory, the picture is composited into
    // that image directly, as drawing the buffer would composite it; else the buffer is drawn.
    thread_local PixelTarget target;
    const bool direct = context.target != nullptr && context.bitmap != nullptr
        && target.bind(*context.target, context.area.withSize(context.bitmap->width, context.bitmap->height));
    const auto dirty = canvas.isRecording() && canvas.hasRecordedDrawing() && context.bitmap != nullptr
        ? drawRecording(canvas, *context.bitmap, direct ? &target : nullptr, context.swept)
        : canvas.getDirtyRegion();
    canvas.setRecording(false);
    context.canvas.attach(nullptr, 0, 0, 0);
    if (direct) {
        target.composite(context.bitmap->data, context.bitmap->lineStride, dirty);
        target.release();
    }
    context.bitmap.reset(); // writes the pixels back before the image is drawn
    // Only the touched tiles: every other pixel of the image is transparent.
    if (context.target != nullptr && !direct)
        drawImageRegion(*context.target, context.image, dirty, context.area.getPosition());
    release(context, dirty);
}

void BufferedPainter::paintBuffered(juce::Graphics& graphics)
{
    BufferedPaintContext context;
    beginBufferedPaint(context, graphics);
    paintInto(context);
    endBufferedPaint(context);
}

namespace prepared {

void begin(int expectedDrawings)
{
    auto& batch = preparedBatch();
    batch.clear();
    batch.expected = expectedDrawings;
}

ScopedPreparation::ScopedPreparation(const void* owner) : previous(preparedBatch().preparing)
{
    preparedBatch().preparing = owner;
}

ScopedPreparation::~ScopedPreparation()
{
    preparedBatch().preparing = previous;
}

void rasterise()
{
    auto& batch = preparedBatch();
    if (batch.queue == nullptr)
        return;
    // Every queued stroke is rasterised when this returns; the lent threads go back.
    auto queue = std::move(batch.queue);
    batch.heldBack = nullptr;
    queue->finish();
}

bool paint(const void* owner, juce::Graphics& graphics)
{
    auto& batch = preparedBatch();
    if (batch.queue != nullptr)
        rasterise(); // the chart's paint ended early: nothing may still work on the drawings
    auto& drawings = batch.drawings;
    if (drawings.empty())
        return false;
    const auto it = std::find_if(
        drawings.begin(), drawings.end(), [owner](const PreparedDrawing& d) { return d.owner == owner; });
    if (it == drawings.end())
        return false;
    auto drawing = std::move(*it);
    drawings.erase(it);
    const bool fits = !drawing.unusable && drawing.area == graphics.getClipBounds().expanded(clipMargin);
    if (fits && !drawing.recording.empty()) {
        BufferedPaintContext context;
        beginBufferedPaint(context, graphics);
        context.canvas.adoptRecording(std::move(drawing.recording));
        context.swept = drawing.rasterised ? drawing.swept.get() : nullptr;
        endBufferedPaint(context);
    }
    batch.recycle(drawing);
    return fits;
}

void end()
{
    preparedBatch().clear();
}

std::size_t pending()
{
    return preparedBatch().drawings.size();
}

} // namespace prepared
