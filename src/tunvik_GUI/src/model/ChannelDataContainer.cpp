#include "model/ChannelDataContainer.h"

#include <algorithm>
#include <array>
#include <compare>
#include <map>
#include <mutex>
#include <tuple>

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace {

struct AxisKey {
    std::uint32_t count;
    std::uint32_t rate;
    bool timeAxis;
    auto operator<=>(const AxisKey&) const = default;
};

/**
 * The x values of every axis some container still uses. Entries are weak: an axis goes with
 * its last container. Never destroyed, as containers may be built or freed by static
 * destructors that run after this file's.
 */
struct AxisCache {
    std::mutex lock;
    std::map<AxisKey, std::weak_ptr<const float[]>> axes;
};

AxisCache& axisCache()
{
    static AxisCache* cache = new AxisCache;
    return *cache;
}

std::shared_ptr<const float[]> sharedAxis(std::uint32_t count, std::uint32_t rate, bool timeAxis)
{
    AxisCache& cache = axisCache();
    std::lock_guard guard(cache.lock);
    auto& slot = cache.axes[AxisKey {count, rate, timeAxis}];
    if (auto axis = slot.lock())
        return axis;
    // Forget the axes nobody uses any more, so that the map holds only live ones.
    std::erase_if(cache.axes, [&slot](const auto& entry) { return entry.second.expired() && &entry.second != &slot; });

    const float step
        = timeAxis ? 1.0f / static_cast<float>(rate) : static_cast<float>(rate) / static_cast<float>(count) * 0.5f;
    auto values = std::make_unique_for_overwrite<float[]>(count);
    for (std::uint32_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i) * step;
    // Its own block, not one shared with the count: the cache's weak entry must not keep the
    // values allocated once the last container has gone.
    std::shared_ptr<const float[]> axis(std::move(values));
    slot = axis;
    return axis;
}

/**
 * Bounds of y[0 .. n) as one pass in index order gives them: the first value sets both, a later
 * one moves a bound only when it lies strictly beyond it (so a NaN never does, and a NaN first
 * value stays). Where SSE exists the pass runs in eight independent lanes: _mm_max_ps(v, b) is
 * exactly v > b ? v : b and _mm_min_ps(v, b) is v < b ? v : b, lane by lane. Values that compare
 * equal have equal bits except 0 and -0: a bound of zero is the first zero of the curve, as in
 * the single pass. n > 0.
 */
std::pair<float, float> boundsOf(const float* y, std::uint32_t n)
{
    float lo = y[0];
    float hi = y[0];
    std::uint32_t i = 1;
#if defined(__SSE__)
    if (n >= 8) {
        __m128 hiA = _mm_set1_ps(y[0]);
        __m128 hiB = hiA;
        __m128 loA = hiA;
        __m128 loB = hiA;
        for (i = 0; i + 8 <= n; i += 8) {
            const __m128 a = _mm_loadu_ps(y + i);
            const __m128 b = _mm_loadu_ps(y + i + 4);
            hiA = _mm_max_ps(a, hiA);
            hiB = _mm_max_ps(b, hiB);
            loA = _mm_min_ps(a, loA);
            loB = _mm_min_ps(b, loB);
        }
        std::array<float, 8> laneHi;
        std::array<float, 8> laneLo;
        _mm_storeu_ps(laneHi.data(), hiA);
        _mm_storeu_ps(laneHi.data() + 4, hiB);
        _mm_storeu_ps(laneLo.data(), loA);
        _mm_storeu_ps(laneLo.data() + 4, loB);
        for (std::size_t k = 0; k < laneHi.size(); ++k) {
            hi = laneHi[k] > hi ? laneHi[k] : hi;
            lo = laneLo[k] < lo ? laneLo[k] : lo;
        }
    }
#endif
    for (; i < n; ++i) {
        hi = y[i] > hi ? y[i] : hi;
        lo = y[i] < lo ? y[i] : lo;
    }
    if (hi == 0.0f || lo == 0.0f) {
        const float firstZero = *std::find(y, y + n, 0.0f);
        if (hi == 0.0f)
            hi = firstZero;
        if (lo == 0.0f)
            lo = firstZero;
    }
    return {lo, hi};
}

} // namespace

ChannelDataContainer::ChannelDataContainer(
    const halvotoolbox::Vector<float>* curve, std::uint32_t rate, bool isTimeAxis)
    : timeAxis(isTimeAxis), sampleRate(rate)
{
    if (curve == nullptr || curve->data == nullptr || curve->size <= 0)
        return;
    yValues = curve->data;
    numPoints = static_cast<std::uint32_t>(curve->size);

    xValues = sharedAxis(numPoints, rate, timeAxis);

    std::tie(minY, maxY) = boundsOf(yValues, numPoints);
    minX = xValues[0];
    maxX = xValues[numPoints - 1];
}

std::uint32_t ChannelDataContainer::firstIndexAtOrAbove(float x) const
{
    const float* begin = xValues.get();
    return static_cast<std::uint32_t>(std::lower_bound(begin, begin + numPoints, x) - begin);
}

std::int32_t ChannelDataContainer::getIndexForX(float x) const
{
    const std::uint32_t first = firstIndexAtOrAbove(x);
    return first == 0 ? 0 : static_cast<std::int32_t>(first - 1);
}

float ChannelDataContainer::getYAtX(float x) const
{
    const std::uint32_t first = firstIndexAtOrAbove(x);
    return first < numPoints ? yValues[first] : -1.0f;
}
