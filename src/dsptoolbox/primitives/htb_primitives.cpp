/*
 * Converts levels in place, picks FFT lengths, searches and edits sample arrays, and limits pole
 * radii, keeping no state between calls. The public functions check their arguments first and
 * report bad ones through an error code, -1, 0, false or the unchanged start index. The work is
 * then left to file-local helpers: one pair for the dB directions, one parabola for sine and
 * cosine, and one directional scan for the threshold searches. The fraction searches first locate
 * the absolute peak and then scan relative to it.
 */
#include "dsptoolbox/primitives/htb_primitives.h"

#include "platform/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvotoolbox {

namespace vm = halvo::platform;

namespace {

// Keeps log10 away from zero: a sample of 0 becomes about -180 dB with factor 20 and about -90 dB
// with factor 10, instead of minus infinity.
constexpr float kLevelOffset = 1e-9f;

void addOffset(float* values, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
        values[i] += kLevelOffset;
}

// log10 over the whole array with the platform vector function, then the dB factor.
void toDecibel(float* values, std::int32_t count, bool withOffset, float factor)
{
    if (withOffset)
        addOffset(values, count);
    vm::vsLog10(count, values, values);
    vm::cblas_sscal(count, factor, values);
}

// 10^(values * factor): the exponent is scaled first, then raised element-wise.
void fromDecibel(float* values, std::int32_t count, float factor)
{
    vm::cblas_sscal(count, factor, values);
    for (std::int32_t i = 0; i < count; ++i)
        values[i] = std::pow(10.0f, values[i]);
}

// Wraps once into -π..π, as the parabolic approximation needs.
float wrapOnce(float x)
{
    // Only one period is added or removed, so the result is in range only for inputs within
    // -3π..3π; 7.0 becomes about 0.717.
    if (x < -3.1415927f)
        x += 6.2831855f;
    else if (x > 3.1415927f)
        x -= 6.2831855f;
    return x;
}

// The first parabola is 0 at 0 and ±π and ±1 at ±π/2; the second line bends it closer to the sine
// without moving those points. For x = π/6, y is 0.5556 and the result 0.5.
float parabolicSin(float x)
{
    const float y = 1.2732395f * x - 0.40528473f * x * std::fabs(x);
    return y + 0.225f * (y * std::fabs(y) - y);
}

} // namespace

ERR_CODE abs2dB(float* values, std::int32_t count, bool withOffset)
{
    if (values == nullptr || count < 1)
        return ABS2DB_ERR;
    toDecibel(values, count, withOffset, 20.0f);
    return OK;
}

ERR_CODE pwr2dB(float* values, std::int32_t count, bool withOffset)
{
    if (values == nullptr || count < 1)
        return PWR2DB_ERR;
    toDecibel(values, count, withOffset, 10.0f);
    return OK;
}

ERR_CODE dB2Pwr(float* values, std::int32_t count)
{
    if (values == nullptr || count < 1)
        return DB2PWR_ERR;
    // Dividing by 10 is folded into the exponent: 20 dB gives 10^2 = 100.
    fromDecibel(values, count, 0.1f);
    return OK;
}

ERR_CODE dB2Magn(float* values, std::int32_t count)
{
    if (values == nullptr || count < 1)
        return DB2MAGN_ERR;
    // Amplitude uses 1/20, so 20 dB gives 10^1 = 10.
    fromDecibel(values, count, 0.05f);
    return OK;
}

bool allFinite(const float* values, std::int32_t count)
{
    // No early exit: one branch-free pass over the block.
    bool finite = true;
    for (std::int32_t i = 0; i < count; ++i)
        finite &= std::isfinite(values[i]);
    return finite;
}

bool isSupportedSampleRate(std::int32_t rate)
{
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

std::int32_t nextFftSize(std::int32_t n)
{
    if (n < 8)
        return 0;
    // Exhaustive over the exponent box; products in 64 bits so none overflows. The first
    // best distance is n itself, so only candidates below 2n compete (a power of two
    // always lies there).
    std::int64_t best = 0;
    // A candidate must beat this strictly. For n = 17 the search ends at 18 = 2 * 3^2 with
    // distance 1.
    std::int64_t bestDistance = n;
    std::int64_t p2 = 1;
    for (int a = 0; a <= 21; ++a, p2 *= 2) {
        std::int64_t p3 = p2;
        for (int b = 0; b <= 3; ++b, p3 *= 3) {
            std::int64_t p5 = p3;
            for (int c = 0; c <= 3; ++c, p5 *= 5) {
                std::int64_t p7 = p5;
                for (int d = 0; d <= 3; ++d, p7 *= 7) {
                    std::int64_t p11 = p7;
                    for (int e = 0; e <= 1; ++e, p11 *= 11) {
                        if (p11 >= n && p11 - n < bestDistance) {
                            best = p11;
                            bestDistance = p11 - n;
                        }
                    }
                }
            }
        }
    }
    return best <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(best) : 0;
}

std::int32_t roundToInt(float x)
{
    // The cast truncates towards zero, so negative values need -0.5: -2.6 becomes -3.1 and then
    // -3, where adding 0.5 would give -2.
    return x >= 0.0f ? static_cast<std::int32_t>(x + 0.5f) : static_cast<std::int32_t>(x - 0.5f);
}

std::int32_t roundToInt(double x)
{
    return x >= 0.0 ? static_cast<std::int32_t>(x + 0.5) : static_cast<std::int32_t>(x - 0.5);
}

std::int32_t freqToLogIndex(float frequency, float fMax, float fMin, std::int32_t points)
{
    if (fMin > fMax || fMax > 192000.0f || fMin < 0.5f || frequency < fMin || frequency > fMax)
        return -1;
    if (points < 2)
        return 0;
    const float step = std::log2(fMax / fMin) / static_cast<float>(points - 1);
    if (!(step > 0.0f))
        return 0; // fMin == fMax: every frequency is the single grid point
    // With fMin 20, fMax 20480 and 11 points the step is one octave; 100 Hz lies 2.32 octaves up,
    // and 2.82 truncates to index 2 (80 Hz).
    const std::int32_t i = static_cast<std::int32_t>(std::log2(frequency / fMin) / step + 0.5f);
    // Float rounding near the grid ends must not produce an index outside 0..points-1.
    return i < 0 ? 0 : (i > points - 1 ? points - 1 : i);
}

float fastSin(float x)
{
    return parabolicSin(wrapOnce(x));
}

float fastCos(float x)
{
    // Uses cos(x) = sin(x + π/2). After the first wrap the sum lies in -π/2..3π/2, so only the
    // upper side can need a second wrap.
    x = wrapOnce(x) + 1.5707964f;
    if (x > 3.1415927f)
        x -= 6.2831855f;
    return parabolicSin(x);
}

namespace {
template <typename T> std::int32_t firstMaxIndex(const T* values, std::int32_t count)
{
    if (values == nullptr || count < 1)
        return -1;
    std::int32_t best = 0;
    // The strict comparison keeps the earliest of equal maxima.
    for (std::int32_t i = 1; i < count; ++i)
        if (values[i] > values[best])
            best = i;
    return best;
}
} // namespace

std::int32_t findMaxIndex(const float* values, std::int32_t count)
{
    return firstMaxIndex(values, count);
}

std::int32_t findMaxIndexDouble(const double* values, std::int32_t count)
{
    return firstMaxIndex(values, count);
}

std::int32_t findAbsMaxIndex(const float* values, std::int32_t count)
{
    // The platform routine already answers a 0-based index (-1 for bad input).
    return vm::isamax(count, values);
}

std::int32_t findAbsMinIndex(const float* values, std::int32_t count)
{
    return vm::isamin(count, values);
}

namespace {

bool isValidFraction(float rel)
{
    // The upper limit of 1 lets the peak itself meet its own threshold; a NaN fails both
    // comparisons and is rejected.
    return rel >= 0.001f && rel <= 1.0f;
}

// First index from `from` towards `to` (both included, either direction) whose value hits;
// -1 when none does or the range is empty (from < 0).
template <typename Hit> std::int32_t scanFor(const float* values, std::int32_t from, std::int32_t to, Hit hit)
{
    if (from < 0)
        return -1;
    const std::int32_t step = from <= to ? 1 : -1;
    // The loop stops one step past `to`, which is -1 for a downward scan to index 0, so the index
    // has to be signed.
    for (std::int32_t i = from; i != to + step; i += step)
        if (hit(values[i]))
            return i;
    return -1;
}

auto absAtLeast(float level)
{
    // The level is captured by value because the lambda outlives this call's parameter.
    return [level](float v) { return std::fabs(v) >= level; };
}

} // namespace

std::int32_t findFirstIndexAboveFraction(const float* values, std::int32_t count, float rel)
{
    if (values == nullptr || count < 1 || !isValidFraction(rel))
        return -1;
    const std::int32_t k = findAbsMaxIndex(values, count);
    // For {0.6, 0.1, 0.7, 0.2, -1} and rel 0.5, k is 4, the threshold 0.5 and the answer 0.
    return scanFor(values, 0, k, absAtLeast(rel * std::fabs(values[k])));
}

std::int32_t findLastIndexAboveFractionBeforeMax(const float* values, std::int32_t count, float rel)
{
    if (values == nullptr || count < 1 || !isValidFraction(rel))
        return -1;
    const std::int32_t k = findAbsMaxIndex(values, count);
    // Starting at k - 1 excludes the peak; the array {0.6, 0.1, 0.7, 0.2, -1} with rel 0.5 gives
    // 2. A peak at index 0 makes the start -1, which scanFor answers with -1.
    return scanFor(values, k - 1, 0, absAtLeast(rel * std::fabs(values[k])));
}

std::int32_t findFirstIndexAtLevel(const float* values, std::int32_t last, float level)
{
    if (values == nullptr || last < 1)
        return -1;
    // `last` is read too, so the array must hold at least last + 1 values.
    return scanFor(values, 0, last, absAtLeast(level));
}

std::int32_t findLastIndexAtLevel(const float* values, std::int32_t count, float level)
{
    if (values == nullptr || count < 1)
        return -1;
    return scanFor(values, count - 1, 0, absAtLeast(level));
}

std::int32_t findFirstIndexAtOrAboveValue(const float* values, std::int32_t last, float value)
{
    if (values == nullptr || last < 1)
        return -1;
    return scanFor(values, 0, last, [value](float v) { return v >= value; });
}

bool shiftArray(float* values, std::int32_t count, std::int32_t shift)
{
    if (values == nullptr || count < 2 || shift <= -count || shift >= count)
        return false;
    if (shift > 0) {
        // Runs from the end so that each source sample is read before it is overwritten; {1, 2, 3,
        // 4} shifted by 1 becomes {0, 1, 2, 3}.
        for (std::int32_t i = count - 1; i >= shift; --i)
            values[i] = values[i - shift];
        for (std::int32_t i = 0; i < shift; ++i)
            values[i] = 0.0f;
    } else if (shift < 0) {
        const std::int32_t s = -shift;
        // The opposite direction needs the opposite order, for the same reason.
        for (std::int32_t i = 0; i < count - s; ++i)
            values[i] = values[i + s];
        for (std::int32_t i = count - s; i < count; ++i)
            values[i] = 0.0f;
    }
    return true;
}

void zeroLobe(float* values, std::int32_t count, std::int32_t index)
{
    if (values == nullptr || index < 0 || index >= count)
        return;
    // The sign is taken before any write, since the first loop clears values[index] itself.
    const bool positive = values[index] > 0.0f;
    auto inLobe = [positive](float v) { return positive ? v > 0.0f : v < 0.0f; };
    for (std::int32_t i = index; i < count && inLobe(values[i]); ++i)
        values[i] = 0.0f;
    // Starts beside index because that sample may already be 0, which would end the run at once.
    for (std::int32_t i = index - 1; i >= 0 && inLobe(values[i]); --i)
        values[i] = 0.0f;
}

std::int32_t zeroSamplesAround(std::int32_t center, std::int32_t halfWidth, float* buffer, std::int32_t bufferLength)
{
    // Computed in 64 bits so a large halfWidth cannot wrap before the comparison. The value is
    // odd, so a failure return is never confused with the 0 of success.
    const std::int64_t needed = 2 * static_cast<std::int64_t>(halfWidth) + 1;
    if (buffer == nullptr || halfWidth < 0 || bufferLength < needed)
        return static_cast<std::int32_t>(needed);
    const std::int64_t from = std::max<std::int64_t>(0, static_cast<std::int64_t>(center) - halfWidth);
    // `to` is exclusive: center 2 and halfWidth 4 in a buffer of 10 clear indices 0 to 5.
    const std::int64_t to = std::min<std::int64_t>(bufferLength, static_cast<std::int64_t>(center) + halfWidth);
    for (std::int64_t i = from; i < to; ++i)
        buffer[i] = 0.0f;
    return 0;
}

std::int32_t findNearestZeroCrossing(const float* values, std::int32_t count, std::int32_t start, bool backwards)
{
    if (values == nullptr || start < 0 || start >= count)
        return start;
    const std::int32_t step = backwards ? -1 : 1;
    for (std::int32_t i = start; i + step >= 0 && i + step < count; i += step) {
        const float a = values[i];
        const float b = values[i + step];
        // Zero counts as non-negative, so {1, 0, 1} has no crossing while {-1, 0} has one. For
        // {0.5, 0.2, -0.1} from index 0 the answer is 2; a tie goes to the sample nearer the
        // start.
        if ((a < 0.0f) != (b < 0.0f))
            return std::fabs(a) <= std::fabs(b) ? i : i + step;
    }
    return start;
}

bool scalePoles(std::complex<double>* poles, std::int32_t count, double rMax)
{
    if (poles == nullptr || count < 1 || rMax < 0.0 || rMax > 1.0)
        return false;
    // Stays 0 when no pole exceeds rMax, which skips the scaling and also keeps the division below
    // away from zero.
    double m = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        const double r = std::abs(poles[i]);
        if (r > rMax && r > m)
            m = r;
    }
    if (m > rMax) {
        // Poles already inside are scaled as well, keeping angles and relative radii: magnitudes
        // 0.5 and 1.25 with rMax 1 become 0.4 and 1.
        const double factor = rMax / m;
        for (std::int32_t i = 0; i < count; ++i)
            poles[i] *= factor;
    }
    return true;
}

bool applyOctaveSlope(float* spectrum, std::int32_t count, float slopeDbPerOct, float cornerHz, float rate, bool below)
{
    // The range tests are written as negations so that NaN arguments are rejected too.
    if (spectrum == nullptr || count < 2 || !(slopeDbPerOct >= -96.0f && slopeDbPerOct <= 0.0f) || !(rate > 0.0f)
        || !(cornerHz > 0.0f && cornerHz <= 0.5f * rate))
        return false;
    // The last bin sits exactly at rate/2: 5 bins at 48000 Hz are 6000 Hz apart.
    const double binHz = 0.5 * rate / (count - 1);
    for (std::int32_t i = 0; i < count; ++i) {
        const double f = i * binHz;
        const bool affected = below ? f < cornerHz : f > cornerHz;
        if (!affected)
            continue;
        // DC is infinitely many octaves below the corner, so it is settled before log2; with a
        // slope of 0 it keeps its value.
        if (f <= 0.0) {
            if (slopeDbPerOct < 0.0f)
                spectrum[i] = 0.0f;
            continue;
        }
        const double octaves = std::fabs(std::log2(f / cornerHz));
        // At -12 dB per octave and a 1000 Hz corner, 250 Hz is 2 octaves away and gets -24 dB, a
        // gain of about 0.063.
        spectrum[i] = static_cast<float>(spectrum[i] * std::pow(10.0, slopeDbPerOct * octaves / 20.0));
    }
    return true;
}

} // namespace halvotoolbox
