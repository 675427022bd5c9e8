#pragma once
// Off-screen painting of chart curves: a series draws its lines with the AGG canvas into a
// software ARGB image of the area being repainted, whose touched part is then drawn into the
// component's graphics in one call; or, where the graphics draws 1:1 into an image in
// memory, composited straight into that image with the same pixels as a result.

#include "chart/AggCanvas.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>

/**
 * Lives on the stack of one paint call. The image covers the graphics' clip; the canvas is
 * translated so that callers draw in the component's own coordinates, and the image goes
 * back at the clip's origin, so a partial repaint equals a full one where they overlap.
 *
 * The image is one buffer per thread, kept between paints and shared by every series (a
 * context begun while another is open gets a private one). It is transparent whenever no
 * context holds it: only the tiles the canvas touched are drawn back and cleared, so the
 * cost of a paint follows what was drawn rather than the size of the clip.
 *
 * The canvas records between begin and end, and the drawing happens at end: from the
 * thread's kept picture of an equal recording (a repaint of unchanged curves), or else
 * rasterised then and kept. The image therefore holds nothing before end.
 *
 * Where the graphics is the framework's software renderer drawing 1:1 into an ARGB image
 * through a clip of rectangles (a window's paint, a component painted into an image), the
 * image is skipped where it can be: a kept picture is blended straight into the target, and
 * a single stroke not to be kept is blended into it as it is rasterised (PixelTarget), the
 * bytes being those that drawing the image would give.
 */
struct BufferedPaintContext {
    BufferedPaintContext() = default;
    /** Gives the shared buffer back when end was never reached (a paint that threw). */
    ~BufferedPaintContext();
    BufferedPaintContext(const BufferedPaintContext&) = delete;
    BufferedPaintContext& operator=(const BufferedPaintContext&) = delete;

    AggCanvas canvas;
    /** Owned by the context; empty at the start, freed at the end. */
    std::map<juce::String, juce::String> nameCache;
    juce::Graphics* target = nullptr;
    juce::Image image;
    juce::Rectangle<int> area;
    std::unique_ptr<juce::Image::BitmapData> bitmap;
    /** Whether image is the thread's shared buffer (released at the end) or a private one. */
    bool sharedBuffer = false;
    /** The recording's stroke rasterised ahead (preparedPaint), used where it is to be drawn anew. */
    const SweptStroke* swept = nullptr;
};

/** Prepares context for drawing into graphics: a transparent image covering the clip, canvas attached (gamma 1.4). */
void beginBufferedPaint(BufferedPaintContext& context, juce::Graphics& graphics);
/** Draws what the canvas touched into the remembered graphics at the clip's origin and tears the context down. */
void endBufferedPaint(BufferedPaintContext& context);

/** Runs begin, paintInto(context), end. */
class BufferedPainter {
public:
    virtual ~BufferedPainter() = default;
    void paintBuffered(juce::Graphics& graphics);

protected:
    virtual void paintInto(BufferedPaintContext& context) = 0;
};

/**
 * Drawings prepared ahead of a chart's paint, so that the strokes of several curves are
 * rasterised at the same time on idle threads of the pool (platform::runInChunks) instead of
 * one after the other as each curve paints. A chart begins a batch in its own paint, which
 * comes before its children's; each curve records its drawing there (ScopedPreparation: its
 * endBufferedPaint keeps the recording instead of drawing it); rasterisePreparedPaints
 * rasterises those that are single strokes to be drawn anew; each curve's own paint then
 * draws what it prepared (paintPrepared) and the chart ends the batch after its children.
 * What reaches the graphics is what the curves' own paints would draw, byte for byte: a
 * prepared drawing is used only for a paint of the same area, and it goes through the same
 * picture keeping as one drawn then. One batch per thread; message thread in practice.
 */
namespace prepared {
/**
 * Starts a batch (what an earlier one left is dropped), for up to expectedDrawings drawings:
 * once two of them are strokes to be drawn anew, threads are borrowed to rasterise them and
 * the strokes that follow as they come.
 */
void begin(int expectedDrawings);
/** While one lives, endBufferedPaint on this thread keeps the drawing for owner and draws nothing. */
class ScopedPreparation {
public:
    explicit ScopedPreparation(const void* owner);
    ~ScopedPreparation();
    ScopedPreparation(const ScopedPreparation&) = delete;
    ScopedPreparation& operator=(const ScopedPreparation&) = delete;

private:
    const void* previous;
};
/**
 * Returns when the kept single strokes that are to be drawn anew are rasterised, two or more
 * of them: a stroke alone is left to its paint, as without a batch.
 */
void rasterise();
/**
 * Draws into graphics what owner prepared, when it prepared for graphics' clip; the
 * drawing is then used up. False (nothing drawn) when nothing fits.
 */
bool paint(const void* owner, juce::Graphics& graphics);
/** Drops what is left of the batch. */
void end();
/** Drawings kept in the thread's batch (for tests). */
std::size_t pending();
} // namespace prepared
