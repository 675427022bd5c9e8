/*
 * Meters the RMS and peak of a signal over a sliding window, and offers stateless helpers for peak
 * search, gain ramps, fades, sample format conversion, channel mixing and soft clipping. The meter
 * keeps a ring of squared samples, a running sum of them and one maximum per run of entries;
 * processing a block updates all three and caches the results that the getters return.
 * Initialisation has to come first, because setting the length reads the old length and may free
 * old buffers. Among the helpers, the fades share one gain generator and the float-to-integer
 * conversions share one rounding and clamping routine.
 */
#include "dsptoolbox/runtime/running_rms.h"

#include "dsptoolbox/primitives/object_alloc.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace halvotoolbox {

namespace {

// The peak is kept per run of this many ring entries: a block rescans only the runs it
// wrote and then the L/64 run maxima, instead of the whole ring.
constexpr std::uint32_t chunkLength = 64;

// Rounds up so that a partial last run gets its own maximum: 64 entries need 1 run, 65 need 2.
inline std::uint32_t chunkCount(std::uint32_t length)
{
    return (length + chunkLength - 1) / chunkLength;
}

inline bool isAligned16(const void* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

// With stride 1 the channel is ignored. Otherwise frame 3 of channel 1 at stride 2 is index 7; the
// product is widened first so that long blocks do not wrap at 32 bits.
inline std::size_t frameIndex(std::uint32_t frame, std::uint32_t channel, std::uint32_t stride)
{
    return stride == 1 ? frame : channel + static_cast<std::size_t>(frame) * stride;
}

// Running maximum that passes over NaN: the scalar step and the vector step below agree
// on every input (MAXPS returns its second operand when one of the two is NaN).
inline float maxStep(float m, float v)
{
    return v > m ? v : m;
}

inline float largestLane(__m128 v)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return maxStep(maxStep(maxStep(lanes[0], lanes[1]), lanes[2]), lanes[3]);
}

// Largest value of (optionally) |x| over count floats, starting from 0. The vector path
// takes the first count rounded down to four samples of a 16-byte-aligned block of 16 or more.
template <bool Absolute> float scanMax(const float* x, std::uint32_t count)
{
    float m = 0.0f;
    std::uint32_t i = 0;
    if (isAligned16(x) && count >= 16) {
        // Only the sign bit is set in -0.0f, so the and-not below clears the sign and yields the
        // absolute value.
        const __m128 signMask = _mm_set1_ps(-0.0f);
        __m128 acc = _mm_setzero_ps();
        for (; i + 4 <= count; i += 4) {
            __m128 v = _mm_load_ps(x + i);
            if constexpr (Absolute)
                v = _mm_andnot_ps(signMask, v);
            // The accumulator must stay the second operand. Swapped, a NaN sample would replace it
            // and the next sample would then replace the NaN, losing the maximum found so far.
            acc = _mm_max_ps(v, acc);
        }
        m = largestLane(acc);
    }
    // Takes what the vector loop left: 2 of 18 samples when the block is aligned, all 18 when it
    // is not.
    for (; i < count; ++i)
        m = maxStep(m, Absolute ? std::fabs(x[i]) : x[i]);
    return m;
}

// The last run may be short: with 100 entries, run 1 covers 64 to 99. The ring holds squares,
// which are not negative, so the scan needs no absolute value.
void recomputeChunk(RunningRms* meter, std::uint32_t chunk)
{
    const std::uint32_t begin = chunk * chunkLength;
    const std::uint32_t end = begin + chunkLength < meter->length ? begin + chunkLength : meter->length;
    meter->chunkPeaks[chunk] = scanMax<false>(meter->window + begin, end - begin);
}

// Detaches the buffers and zeroes the length before freeing, so the meter does not point at freed
// memory. The cached RMS and peak are left as they were.
void clearAndFree(RunningRms* meter)
{
    float* window = meter->window;
    float* chunks = meter->chunkPeaks;
    meter->window = nullptr;
    meter->chunkPeaks = nullptr;
    meter->length = 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    halvotoolbox::detail::objectFree(window);
    halvotoolbox::detail::objectFree(chunks);
}

// Cosine gain recurrence g_{k+1} = 2 cos(pi/frames) g_k - g_{k-1}, g_0 = 0.5,
// g_{-1} = 0.5 cos(pi/frames); calls fn(frameIndex, g_k) for every frame. It runs in
// double: in single precision cos(pi/frames) rounds to 1 for long fades (48000 frames)
// and the recurrence drifts by several percent already at a few thousand frames.
template <typename Fn> void cosineGains(std::uint32_t frames, std::uint32_t channel, std::uint32_t stride, Fn fn)
{
    if (frames == 0)
        return;
    // The recurrence yields 0.5 cos(k pi / frames). For 4 frames that is 0.5, 0.354, 0, -0.354:
    // the end value -0.5 is not reached and would belong to the frame after the last.
    const double c = std::cos(M_PI / static_cast<double>(frames));
    double g = 0.5;
    double previous = 0.5 * c;
    for (std::uint32_t k = 0; k < frames; ++k) {
        fn(frameIndex(k, channel, stride), static_cast<float>(g));
        const double next = 2.0 * c * g - previous;
        previous = g;
        g = next;
    }
}

// floor(scale x + 0.5) saturated to [lo, hi]; NaN becomes 0.
inline std::int64_t quantise(float x, double scale, std::int64_t lo, std::int64_t hi, bool* saturated)
{
    // NaN has to be caught here because it fails both range tests below and its conversion to an
    // integer is undefined. It does not count as saturation.
    if (std::isnan(x))
        return 0;
    // Computed in double because INT32_MAX has no exact float value. At scale 32768, 1.0 gives
    // 32768 and is clamped to 32767 with the flag set, while -1.0 gives exactly -32768 and is not
    // flagged.
    const double v = std::floor(scale * static_cast<double>(x) + 0.5);
    if (v < static_cast<double>(lo)) {
        *saturated = true;
        return lo;
    }
    if (v > static_cast<double>(hi)) {
        *saturated = true;
        return hi;
    }
    return static_cast<std::int64_t>(v);
}

bool floatToPacked24(const float* in, std::uint8_t* out, std::uint32_t count, std::uint32_t mask)
{
    bool saturated = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto v32 = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(quantise(in[i], 2147483648.0, INT32_MIN, INT32_MAX, &saturated)));
        // The sample is rounded at 32 bits and then cut to 24, so the final step rounds down. 0.5
        // becomes 0x40000000, then 0x400000, stored as bytes 00 00 40, lowest first.
        const std::uint32_t v24 = (v32 >> 8) & mask;
        out[3 * i] = static_cast<std::uint8_t>(v24);
        out[3 * i + 1] = static_cast<std::uint8_t>(v24 >> 8);
        out[3 * i + 2] = static_cast<std::uint8_t>(v24 >> 16);
    }
    // Saturation is reported only for six or more samples with a 4-byte-aligned input; the samples
    // are clamped in any case.
    return count >= 6 && (reinterpret_cast<std::uintptr_t>(in) & 3u) == 0 && saturated;
}

bool packed24ToFloat(const std::uint8_t* in, float* out, std::uint32_t count, std::uint32_t mask)
{
    bool allZero = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t v24 = (in[3 * i] | (in[3 * i + 1] << 8) | (in[3 * i + 2] << 16)) & mask;
        // Moving bit 23 up to bit 31 lets the signed shift copy it back down: 0xFFFFFF becomes -1
        // and 0x800000 becomes -8388608, which scales to -1.0.
        const std::int32_t v = static_cast<std::int32_t>(v24 << 8) >> 8; // sign-extend
        // Tested after masking, so bits removed by the mask do not stop a block from counting as
        // silent.
        allZero = allZero && v == 0;
        out[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    return allZero;
}

// Adds to what out already holds, so the caller must clear or fill it first. Both frame limits are
// absolute positions in the two blocks, the end one exclusive.
void addChannelRange(const float* in, float* out, std::uint32_t firstFrame, std::uint32_t endFrame,
    std::uint32_t inChannels, std::uint32_t inChannel, std::uint32_t outChannels, std::uint32_t outChannel)
{
    for (std::uint32_t f = firstFrame; f < endFrame; ++f)
        out[static_cast<std::size_t>(f) * outChannels + outChannel]
            += in[static_cast<std::size_t>(f) * inChannels + inChannel];
}

} // namespace

void runningRms_init(RunningRms* meter, std::uint32_t length)
{
    // Zeroed fields make runningRms_setLength see an empty meter with nothing to free. On a meter
    // that still owns buffers this would drop the pointers and leak them.
    std::memset(meter, 0, sizeof *meter);
    runningRms_setLength(meter, length);
}

void runningRms_setLength(RunningRms* meter, std::uint32_t length)
{
    // Only a longer request reallocates. Otherwise the ring keeps its length and is just cleared:
    // asking a 4800-entry ring for 2400 still gives a window of 4800.
    if (length > meter->length) {
        clearAndFree(meter);
        auto* window = static_cast<float*>(halvotoolbox::detail::objectAlloc(sizeof(float) * std::size_t {length}));
        auto* chunks = static_cast<float*>(halvotoolbox::detail::objectAlloc(sizeof(float) * chunkCount(length)));
        // Both buffers are installed or neither. After a failure the length stays 0, the old ring
        // is gone, and runningRms_process returns without doing anything.
        if (window != nullptr && chunks != nullptr) {
            // Zero-filled by the allocator; publish only after the fill is visible.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            meter->window = window;
            meter->chunkPeaks = chunks;
            meter->length = length;
        } else {
            halvotoolbox::detail::objectFree(window);
            halvotoolbox::detail::objectFree(chunks);
        }
    } else if (meter->length > 0) {
        std::memset(meter->window, 0, sizeof(float) * meter->length);
        std::memset(meter->chunkPeaks, 0, sizeof(float) * chunkCount(meter->length));
    }
    meter->writeIndex = 0;
    meter->sumSquares = 0.0;
    meter->peak = 0.0f;
    meter->rms = 0.0f;
}

void runningRms_process(RunningRms* meter, const float* samples, std::uint32_t count)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const std::uint32_t length = meter->length;
    float* window = meter->window;
    if (window == nullptr || length == 0)
        return;

    const std::uint32_t start = meter->writeIndex;
    std::uint32_t index = start;
    double sum = meter->sumSquares;
    bool wrapped = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The entry at the write index is the oldest, so it leaves the sum before it is
        // overwritten. Entries not yet written are zero and subtract nothing.
        sum -= static_cast<double>(window[index]);
        // Kept as float, so the value later subtracted from the sum is exactly the one added here.
        const float s = samples[i] * samples[i];
        window[index] = s;
        if (++index == length) {
            index = 0;
            wrapped = true;
        }
        sum += static_cast<double>(s);
    }
    meter->writeIndex = index;

    // Once per pass over the ring the sum is rebuilt from the squares it holds: rounding
    // in the running update cannot accumulate beyond one window, and a NaN or infinite
    // sample stops affecting the meter once it has left the window.
    if (wrapped) {
        sum = 0.0;
        for (std::uint32_t i = 0; i < length; ++i)
            sum += static_cast<double>(window[i]);
    }
    meter->sumSquares = sum;
    // Divides by the whole window even before it has filled: a single sample of 2 in a fresh ring
    // of 4 gives sqrt(4 / 4) = 1.
    const float meanSquare = static_cast<float>(sum / length);
    meter->rms = std::sqrt(meanSquare < 0.0f ? 0.0f : meanSquare); // drift may leave -tiny after silence

    if (count > 0) {
        // A block at least as long as the ring overwrites every entry, so every run is rescanned
        // once.
        if (count >= length) {
            for (std::uint32_t c = 0; c < chunkCount(length); ++c)
                recomputeChunk(meter, c);
        } else {
            // The written entries run from start over count positions, wrapping once at most.
            std::uint64_t pos = start;
            // Held in 64 bits so that start + count cannot wrap. Example: length 100, start 90,
            // count 20 give positions 90 to 109; run 1 is rescanned and pos moves to 100, then run
            // 0 is rescanned and pos moves to 164, which ends the loop.
            const std::uint64_t last = std::uint64_t {start} + count - 1;
            while (pos <= last) {
                const auto ringPos = static_cast<std::uint32_t>(pos % length);
                const std::uint32_t chunk = ringPos / chunkLength;
                recomputeChunk(meter, chunk);
                const std::uint32_t chunkEnd = (chunk + 1) * chunkLength < length ? (chunk + 1) * chunkLength : length;
                pos += chunkEnd - ringPos;
            }
        }
    }
    // The run maxima are squares, so one root at the end turns the largest into an amplitude.
    meter->peak = std::sqrt(scanMax<false>(meter->chunkPeaks, chunkCount(length)));
}

float runningRms_getRms(const RunningRms* meter)
{
    return meter->rms;
}

float runningRms_getPeak(const RunningRms* meter)
{
    return meter->peak;
}

float runningRms_getRmsToPeak(const RunningRms* meter)
{
    // Avoids dividing by a zero peak. The value 1000 stands apart from real ratios, which do not
    // exceed 1 beyond rounding.
    return meter->peak > 0.0f ? meter->rms / meter->peak : 1000.0f;
}

void runningRms_free(RunningRms* meter)
{
    // Both buffers are installed and detached together, so testing one is enough, and a second
    // call does nothing.
    if (meter->window != nullptr)
        clearAndFree(meter);
}

void runningRms_releaseWindow(RunningRms* meter)
{
    runningRms_free(meter);
}

float findAbsMax(const float* samples, std::uint32_t count)
{
    return scanMax<true>(samples, count);
}

bool exceedsAbsLevel(const float* samples, std::uint32_t count, float level)
{
    // The limit itself counts as exceeded. As the maximum starts from 0, a level of 0 gives true
    // even for an empty block.
    return findAbsMax(samples, count) >= level;
}

float findPositivePeak(const float* samples, std::uint32_t count)
{
    // Signed scan from 0: a block of only negative samples gives 0, and {-0.5, 0.25} gives 0.25.
    return scanMax<false>(samples, count);
}

void applyGainRamp(float startGain, float endGain, const float* in, float* out, std::uint32_t frames,
    std::uint32_t channel, std::uint32_t stride)
{
    if (frames == 0)
        return;
    // Dividing by frames stops one step short of endGain: 0 to 1 over 4 frames applies 0, 0.25,
    // 0.5, 0.75, so a following block can start at endGain without repeating a gain.
    const float step = (endGain - startGain) / static_cast<float>(frames);
    float g = startGain;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::size_t i = frameIndex(f, channel, stride);
        out[i] = g * in[i];
        g += step;
    }
}

void scaleBlock(float gain, const float* in, float* out, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = gain * in[i];
}

void copyChannelInt32(
    const std::int32_t* in, std::int32_t* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::size_t i = frameIndex(f, channel, stride);
        out[i] = in[i];
    }
}

void deinterleaveInt32(const std::int32_t* in, std::int32_t* const* outs, std::uint32_t frames, std::uint32_t channels)
{
    for (std::uint32_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            outs[c][f] = in[static_cast<std::size_t>(f) * channels + c];
}

void interleaveInt32(const std::int32_t* const* ins, std::int32_t* out, std::uint32_t frames, std::uint32_t channels)
{
    for (std::uint32_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(f) * channels + c] = ins[c][f];
}

// The two weights add up to 1 in each frame. Over 4 frames a is weighted 1, 0.854, 0.5, 0.146, so
// the first frame is purely a and the last still holds a little of it.
void crossFadeCosine(
    const float* a, const float* b, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    cosineGains(
        frames, channel, stride, [&](std::size_t i, float g) { out[i] = (0.5f + g) * a[i] + (0.5f - g) * b[i]; });
}

void fadeInCosine(float* samples, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    // The first frame is multiplied by 0. These gains and those of fadeOutCosine add up to 1 frame
    // by frame.
    cosineGains(frames, channel, stride, [&](std::size_t i, float g) { samples[i] *= 0.5f - g; });
}

void fadeOutCosine(float* samples, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride)
{
    cosineGains(frames, channel, stride, [&](std::size_t i, float g) { samples[i] *= 0.5f + g; });
}

bool floatToInt16(const float* in, std::int16_t* out, std::uint32_t count)
{
    bool saturated = false;
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(quantise(in[i], 32768.0, INT16_MIN, INT16_MAX, &saturated));
    // Clamping happens for every block, but it is reported only from eight samples up and with a
    // 2-byte-aligned output.
    return count >= 8 && (reinterpret_cast<std::uintptr_t>(out) & 1u) == 0 && saturated;
}

bool floatToInt32(const float* in, std::int32_t* out, std::uint32_t count)
{
    bool saturated = false;
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int32_t>(quantise(in[i], 2147483648.0, INT32_MIN, INT32_MAX, &saturated));
    return count >= 4 && (reinterpret_cast<std::uintptr_t>(out) & 3u) == 0 && saturated;
}

bool floatToInt24(const float* in, std::uint8_t* out, std::uint32_t count)
{
    return floatToPacked24(in, out, count, 0xFFFFFFu);
}

// The mask clears the low four bits and leaves 20 bits at the top of the 24-bit value: 0x123456 is
// stored as 0x123450.
bool floatToInt20In24(const float* in, std::uint8_t* out, std::uint32_t count)
{
    return floatToPacked24(in, out, count, 0xFFFFF0u);
}

bool int16ToFloat(const std::int16_t* in, float* out, std::uint32_t count)
{
    bool allZero = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        allZero = allZero && in[i] == 0;
        out[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    }
    return allZero;
}

bool int24ToFloat(const std::uint8_t* in, float* out, std::uint32_t count)
{
    return packed24ToFloat(in, out, count, 0xFFFFFFu);
}

bool int20In24ToFloat(const std::uint8_t* in, float* out, std::uint32_t count)
{
    return packed24ToFloat(in, out, count, 0xFFFFF0u);
}

// A float holds 24 significant bits, so large values are rounded: 2147483647 becomes exactly 1.0.
// An empty block counts as all zero.
bool int32ToFloat(const std::int32_t* in, float* out, std::uint32_t count)
{
    bool allZero = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        allZero = allZero && in[i] == 0;
        out[i] = static_cast<float>(in[i]) * (1.0f / 2147483648.0f);
    }
    return allZero;
}

void mixChannelsByMask(const float* in, float* out, std::uint32_t firstFrame, std::uint32_t endFrame,
    std::uint32_t inChannels, std::uint32_t outChannels, const std::uint32_t* masks)
{
    // Clears from frame 0, not from firstFrame, so earlier frames come out silent. The input must
    // not overlap out, or it would be erased before it is read.
    std::memset(out, 0, sizeof(float) * std::size_t {endFrame} * outChannels);
    for (std::uint32_t c = 0; c < outChannels; ++c)
        for (std::uint32_t j = 0; j < inChannels && j < 32; ++j)
            if ((masks[c] >> j) & 1u)
                addChannelRange(in, out, firstFrame, endFrame, inChannels, j, outChannels, c);
}

bool softClip(const float* in, float* out, std::uint32_t count, float threshold)
{
    bool clipped = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float x = in[i];
        const float m = std::fabs(x);
        if (m > threshold) {
            clipped = true;
            // For a threshold between 0 and 1 the curve joins the straight part and approaches 1:
            // at threshold 0.5, magnitude 0.5 maps to 0.5, 1 to 0.75 and 2 to 0.875. NaN fails the
            // comparison above and passes through unchanged.
            out[i] = std::copysign(1.0f - threshold * (1.0f - threshold) / m, x);
        } else {
            out[i] = x;
        }
    }
    return clipped;
}

// The control register belongs to the calling thread, so each processing thread needs its own
// call. True means that this call changed the mode; the register's other bits are kept.
bool enableFlushToZero()
{
    const unsigned csr = _mm_getcsr();
    if ((csr & _MM_FLUSH_ZERO_ON) != 0)
        return false;
    _mm_setcsr(csr | _MM_FLUSH_ZERO_ON);
    return true;
}

} // namespace halvotoolbox
