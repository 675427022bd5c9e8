#include "chart/PixelTarget.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
using RectangleClip = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;

/**
 * The software renderer's current state (image, transform, clip, fill), which the framework
 * keeps protected: a pointer to the member, formed inside a derived class, can be applied to
 * any renderer. Never constructed.
 */
struct RendererState : juce::LowLevelGraphicsSoftwareRenderer {
    static const SavedState& of(juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        return *(renderer.*(&RendererState::stack));
    }
};

} // namespace

PixelTarget::PixelTarget() = default;
PixelTarget::~PixelTarget() = default;

bool PixelTarget::bind(juce::Graphics& graphics, juce::Rectangle<int> layerArea)
{
    release();
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&graphics.getInternalContext());
    if (renderer == nullptr || layerArea.isEmpty())
        return false;
    const auto& state = RendererState::of(*renderer);
    // drawImageAt blends each pixel plainly only at an integer offset with the fill fully
    // opaque (its opacity scales the image); a clip that is not made of whole pixels
    // (a path, an image's alpha) weighs the edge pixels.
    const auto* clip = dynamic_cast<const RectangleClip*>(state.clip.get());
    if (clip == nullptr || !state.transform.isOnlyTranslated || state.fillType.colour.getAlpha() != 255
        || !state.image.isValid() || state.image.getFormat() != juce::Image::ARGB)
        return false;

    offset = layerArea.getPosition() + state.transform.offset;
    layerWidth = layerArea.getWidth();
    layerHeight = layerArea.getHeight();
    const juce::Rectangle<int> layerBounds(layerWidth, layerHeight);
    const auto targetBounds = state.image.getBounds() - offset; // in layer coordinates
    firstRun.assign(static_cast<std::size_t>(layerHeight) + 1, 0);
    std::vector<juce::Rectangle<int>> parts;
    for (const auto& r : clip->clip) {
        const auto part = (r - offset).getIntersection(targetBounds).getIntersection(layerBounds);
        if (part.isEmpty())
            continue;
        parts.push_back(part);
        for (int y = part.getY(); y < part.getBottom(); ++y)
            ++firstRun[static_cast<std::size_t>(y) + 1];
    }
    for (std::size_t y = 1; y < firstRun.size(); ++y)
        firstRun[y] += firstRun[y - 1];
    runs.resize(firstRun.back());
    std::vector<std::size_t> next(firstRun.begin(), firstRun.end() - 1);
    for (const auto& part : parts)
        for (int y = part.getY(); y < part.getBottom(); ++y)
            runs[next[static_cast<std::size_t>(y)]++] = {part.getX(), part.getRight() - 1};
    // Rows in ascending x; rectangles of a list may overlap, and their union is the clip.
    std::size_t kept = 0;
    for (std::size_t y = 0; y + 1 < firstRun.size(); ++y) {
        const auto begin = runs.begin() + static_cast<std::ptrdiff_t>(firstRun[y]);
        const auto end = runs.begin() + static_cast<std::ptrdiff_t>(firstRun[y + 1]);
        std::sort(begin, end);
        firstRun[y] = kept;
        for (auto r = begin; r != end; ++r) {
            if (kept > firstRun[y] && r->first <= runs[kept - 1].second + 1)
                runs[kept - 1].second = std::max(runs[kept - 1].second, r->second);
            else
                runs[kept++] = *r;
        }
    }
    firstRun.back() = kept;
    runs.resize(kept);
    pixels = std::make_unique<juce::Image::BitmapData>(state.image, juce::Image::BitmapData::readWrite);
    lineStride = pixels->lineStride;
    layerOrigin = reinterpret_cast<std::uintptr_t>(pixels->data)
        + static_cast<std::uintptr_t>(offset.y * lineStride + offset.x * pixels->pixelStride);
    return true;
}

void PixelTarget::blend(juce::PixelARGB* target, const juce::PixelARGB* layer, int count)
{
    int i = 0;
#if defined(__SSE2__)
    // Per channel, as PixelARGB::blend works it out two channels to a word: the layer's value
    // plus the target's times (256 - layer alpha) / 256 rounded down, at most 255. In 16-bit
    // lanes the product stays below 65536 and the saturating pack is the "at most 255".
    const __m128i zero = _mm_setzero_si128();
    const __m128i whole = _mm_set1_epi16(256);
    const auto over = [&](__m128i layerLanes, __m128i targetLanes) {
        // Each pixel's alpha (its fourth channel) in all four of its lanes.
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(layerLanes, 0xff), 0xff);
        const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(targetLanes, _mm_sub_epi16(whole, alpha)), 8);
        return _mm_add_epi16(layerLanes, kept);
    };
    for (; i + 4 <= count; i += 4) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(l, zero)) == 0xffff)
            continue; // transparent: blending changes nothing
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + i));
        const __m128i low = over(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(t, zero));
        const __m128i high = over(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(t, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i)
        target[i].blend(layer[i]);
}

void PixelTarget::compositeRow(const juce::PixelARGB* row, int y, int x1, int x2) const
{
    forEachRun(y, x1, x2,
        [row, x1](int first, int last, juce::PixelARGB* p) { blend(p, row + (first - x1), last - first + 1); });
}

void PixelTarget::composite(const std::uint8_t* layer, int lineStride, const juce::RectangleList<int>& region) const
{
    for (const auto& rectangle : region) {
        const auto r = rectangle.getIntersection({layerWidth, layerHeight});
        for (int y = r.getY(); y < r.getBottom(); ++y)
            compositeRow(reinterpret_cast<const juce::PixelARGB*>(layer + static_cast<std::ptrdiff_t>(y) * lineStride)
                    + r.getX(),
                y, r.getX(), r.getRight() - 1);
    }
}

void PixelTarget::composite(const std::uint32_t* packed, const juce::RectangleList<int>& region) const
{
    for (const auto& r : region)
        for (int y = r.getY(); y < r.getBottom(); ++y, packed += r.getWidth())
            compositeRow(reinterpret_cast<const juce::PixelARGB*>(packed), y, r.getX(), r.getRight() - 1);
}
