#pragma once
// A thin drawing facade over the AGG rasteriser: anti-aliased paths stroked and filled into
// premultiplied BGRA pixel memory, the layout of a juce::Image in ARGB format.

#include "chart/TileMask.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class PixelTarget;
class AggCanvas;

/**
 * The coverage of a single stroke, worked out apart from where it is to be composited (on
 * another thread, say): AggCanvas::sweep fills it from a recording, AggCanvas::composite
 * then gives exactly what replaying that recording into the target gives.
 */
class SweptStroke {
public:
    /** Whether sweep has filled it. */
    bool isSwept() const { return swept; }

private:
    friend class AggCanvas;
    /** One span of a scanline, clipped to the memory: x1..x2 on row y, its covers at cover. */
    struct Span {
        int y, x1, x2;
        bool solid; // one cover for the whole span
        std::uint32_t cover;
    };
    juce::Colour colour;
    std::vector<Span> spans;
    std::vector<std::uint8_t> covers;
    bool swept = false;
};

/**
 * Draws into memory it does not own (attach). Coordinates are pixels of that memory after
 * the translation (setTranslation), y growing downwards. One path is built at a time with
 * resetPath, moveTo, lineTo and closePolygon, then drawn with drawPath. Not thread-safe;
 * one canvas per paint call.
 *
 * The canvas remembers which tiles of the memory its drawing touched since attach, so the
 * owner of the memory can composite and clear just those (getDirtyRegion).
 *
 * While recording, drawPath draws nothing but notes everything that decides the pixels it
 * would draw; replay then draws the notes. Equal recordings over equal memory give equal
 * pixels, which lets the owner keep a picture and reuse it instead of rasterising again.
 */
class AggCanvas {
public:
    AggCanvas();
    ~AggCanvas();

    /** Draws into width x height premultiplied BGRA pixels, lineStride bytes apart. */
    void attach(std::uint8_t* pixels, int width, int height, int lineStride);
    /**
     * Promises that the attached memory is wholly transparent: the first drawing then stores
     * its pixels instead of blending them into what is there (the same bytes). attach ends it.
     */
    void setMemoryTransparent() { transparentMemory = true; }
    /** Gamma of the anti-aliasing coverage (1 is linear). */
    void setAntiAliasGamma(double gamma);
    /** Text is drawn with y pointing down, as in JUCE (no text is drawn by the charts so far). */
    void setFlipText(bool flip) { flipText = flip; }
    bool isFlipText() const { return flipText; }
    /** Added to every coordinate given afterwards. */
    void setTranslation(double dx, double dy);

    void resetPath();
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void closePolygon();
    /** Replaces the path with the straight segments of path (curves flattened). */
    void setPath(const juce::Path& path);

    void setLineColour(juce::Colour colour) { lineColour = colour; }
    void setFillColour(juce::Colour colour) { fillColour = colour; }
    void setLineWidth(double width) { lineWidth = width; }

    /** Strokes the path; with fill, fills it first. */
    void drawPath(bool fill = false);

    /** Starts or ends recording (see the class note); attach starts a new recording. */
    void setRecording(bool on) { recording = on; }
    bool isRecording() const { return recording; }
    /** The memory's size, then per drawPath since attach: its colours, width, gamma and vertices. */
    const std::vector<double>& getRecording() const { return notes; }
    /** Whether drawPath was called since attach while recording. */
    bool hasRecordedDrawing() const { return notes.size() > 2; }
    /**
     * Draws what was recorded since attach, in order, and stops recording. With a target
     * (bound, for a layer of the attached memory's size) the drawing is composited into it as
     * it is rasterised, as if drawn over the transparent memory that was then composited,
     * and the memory is left alone; only a single stroke can be drawn so (isSingleStroke).
     */
    void replay(const PixelTarget* target = nullptr);
    /** Whether the recording is one drawPath without fill. */
    bool isSingleStroke() const;
    /** Whether recording (getRecording of some canvas) is one drawPath without fill. */
    static bool isSingleStroke(const std::vector<double>& recording);
    /** Hands the recording over, leaving this canvas' empty. */
    std::vector<double> takeRecording() { return std::move(notes); }
    /**
     * Makes recording (taken from a canvas attached to memory of this one's size) this
     * canvas' recording, as if drawn here, and records on.
     */
    void adoptRecording(std::vector<double> recording);
    /**
     * Rasterises a single-stroke recording into out, as replay with a target would, without
     * the target. Any thread: it uses a rasteriser of the calling thread.
     */
    static void sweep(const std::vector<double>& recording, SweptStroke& out);
    /** Composites what sweep gave into target (bound as for replay): the bytes replay(target) gives. */
    static void composite(const SweptStroke& swept, const PixelTarget& target);

    /** Width and height of the tiles the touched area is counted in. */
    static constexpr int dirtyTileWidth = 8;
    static constexpr int dirtyTileHeight = 4;
    /**
     * The pixels drawn since attach, as whole tiles (clipped to the memory), in memory
     * coordinates (no translation); every pixel outside them is as it was at attach.
     */
    juce::RectangleList<int> getDirtyRegion() const;

    AggCanvas(const AggCanvas&) = delete;
    AggCanvas& operator=(const AggCanvas&) = delete;

private:
    void rasterise(bool fill, const PixelTarget* target = nullptr);

    struct Impl;
    std::unique_ptr<Impl> impl;
    /** Rasteriser states of finished canvases of this thread, kept with their memory. */
    static std::vector<std::unique_ptr<Impl>>& spareImpls();
    juce::Colour lineColour {juce::Colours::black};
    juce::Colour fillColour {juce::Colours::white};
    double lineWidth = 1.0;
    double offsetX = 0.0, offsetY = 0.0;
    bool flipText = false;
    double gamma = 1.0;
    bool recording = false;
    bool transparentMemory = false;
    std::vector<double> notes;
};
