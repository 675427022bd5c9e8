#pragma once
// Sliding-window RMS and peak meter, and small routines on blocks of float samples for
// the audio side.
//
// Routines that take a channel and a stride work on interleaved blocks: frame f of the
// channel is at index channel + f * stride, and the channel offset is applied only when
// the stride is not 1 (with stride 1 the block is a plain array). None of the block
// routines allocates; all may run on the audio thread.

#include <cstdint>

namespace halvotoolbox {

/**
 * Sliding-window RMS and peak of the last L samples. A value embedded in its owner:
 * runningRms_init when the owner is made, runningRms_free when it goes.
 *
 * Threading: runningRms_process runs on the audio thread; runningRms_setLength and
 * runningRms_free may run on another thread, but only while no runningRms_process call
 * is in progress (the owner ensures that). rms and peak are plain floats read by the owner
 * between blocks.
 */
struct RunningRms {
    float* window; // ring of the last L squares, 16-byte aligned; null when L is 0
    std::uint32_t writeIndex; // ring position of the next square
    std::uint32_t length; // L, also the allocated size of the ring (it never shrinks)
    double sumSquares; // sum of the L squares in the ring
    float peak; // sqrt of the largest square in the ring, after the last block
    float rms; // sqrt(sumSquares / L), after the last block
    float* chunkPeaks; // largest square of each run of 64 ring entries, so that a
                       // block needs no scan of the whole ring for the peak
};

/** Zeroes the meter, then runningRms_setLength(meter, length). */
void runningRms_init(RunningRms* meter, std::uint32_t length);

/**
 * Makes the window length samples long (it grows but never shrinks; when memory runs out
 * the meter is left without a window and measures nothing) and restarts from silence:
 * squares, write index, sum, rms and peak all 0.
 */
void runningRms_setLength(RunningRms* meter, std::uint32_t length);

/** Feeds count samples; rms and peak then describe the last L samples. No-op without a window. */
void runningRms_process(RunningRms* meter, const float* samples, std::uint32_t count);

float runningRms_getRms(const RunningRms* meter);
float runningRms_getPeak(const RunningRms* meter);
/** rms / peak, or 1000 when the peak is 0. */
float runningRms_getRmsToPeak(const RunningRms* meter);

/** Frees the window (the meter then measures nothing until runningRms_setLength). */
void runningRms_free(RunningRms* meter);
/** Same as runningRms_free. */
void runningRms_releaseWindow(RunningRms* meter);

/** Largest |x| of the block; 0 for an empty block. NaN samples are passed over. */
float findAbsMax(const float* samples, std::uint32_t count);

/** findAbsMax(samples, count) >= level. */
bool exceedsAbsLevel(const float* samples, std::uint32_t count, float level);

/** Largest sample value, or 0 when every sample is below 0. */
float findPositivePeak(const float* samples, std::uint32_t count);

/**
 * out = g * in frame by frame, g starting at startGain and growing by
 * (endGain - startGain) / frames per frame, so that endGain is the gain of the frame after
 * the block: ramping over consecutive blocks passes one block's end gain as the next
 * block's start gain. in and out may be the same block.
 */
void applyGainRamp(float startGain, float endGain, const float* in, float* out, std::uint32_t frames,
    std::uint32_t channel, std::uint32_t stride);

/** out[i] = gain * in[i]; in and out may be the same block. */
void scaleBlock(float gain, const float* in, float* out, std::uint32_t count);

/** Copies one channel of an interleaved 32-bit block into the same channel of another. */
void copyChannelInt32(
    const std::int32_t* in, std::int32_t* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride);

/** outs[c][f] = in[f * channels + c]. */
void deinterleaveInt32(const std::int32_t* in, std::int32_t* const* outs, std::uint32_t frames, std::uint32_t channels);

/** out[f * channels + c] = ins[c][f]. */
void interleaveInt32(const std::int32_t* const* ins, std::int32_t* out, std::uint32_t frames, std::uint32_t channels);

/** Raised-cosine cross-fade over frames frames from a to b: out = (0.5 + g_k) a + (0.5 - g_k) b, g_k = cos(pi k /
 * frames) / 2. */
void crossFadeCosine(
    const float* a, const float* b, float* out, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride);

/** Multiplies frame k by 0.5 - g_k (rising from 0). */
void fadeInCosine(float* samples, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride);

/** Multiplies frame k by 0.5 + g_k (falling from 1). */
void fadeOutCosine(float* samples, std::uint32_t frames, std::uint32_t channel, std::uint32_t stride);

/**
 * Sample-format converters: floor(2^15 x + 0.5) (or 2^31 for 32 bits) saturated to the
 * integer range; NaN becomes 0. The result reports saturation only where the vector path
 * applies: 16 bits with 8 or more samples and a 2-byte-aligned output, 32 bits with 4 or
 * more and a 4-byte-aligned output, 24 bits with 6 or more and a 4-byte-aligned input;
 * otherwise it is false.
 */
bool floatToInt16(const float* in, std::int16_t* out, std::uint32_t count);
bool floatToInt32(const float* in, std::int32_t* out, std::uint32_t count);
/** Three bytes per sample, little-endian: the upper three bytes of the 32-bit value. */
bool floatToInt24(const float* in, std::uint8_t* out, std::uint32_t count);
/** As floatToInt24 with the 20-bit sample left in the upper 20 of the 24 bits (lowest four bits 0). */
bool floatToInt20In24(const float* in, std::uint8_t* out, std::uint32_t count);

/** Integer samples to float (x * 2^-15, 2^-23, 2^-31); true when every sample is 0. */
bool int16ToFloat(const std::int16_t* in, float* out, std::uint32_t count);
bool int24ToFloat(const std::uint8_t* in, float* out, std::uint32_t count);
/** As int24ToFloat with the lowest four bits of each 24-bit value cleared. */
bool int20In24ToFloat(const std::uint8_t* in, float* out, std::uint32_t count);
bool int32ToFloat(const std::int32_t* in, float* out, std::uint32_t count);

/**
 * Zeroes endFrame * outChannels output values, then adds input channel j into output
 * channel c over frames firstFrame..endFrame-1 for every bit j set in masks[c]
 * (j < inChannels). Both blocks are interleaved.
 */
void mixChannelsByMask(const float* in, float* out, std::uint32_t firstFrame, std::uint32_t endFrame,
    std::uint32_t inChannels, std::uint32_t outChannels, const std::uint32_t* masks);

/**
 * Keeps samples whose magnitude m is at most threshold t, replaces larger ones by
 * sign(x) (1 - t (1 - t) / m). True when any magnitude exceeded t.
 */
bool softClip(const float* in, float* out, std::uint32_t count, float threshold);

/** Switches the calling thread's flush-to-zero mode on; true only when this call switched it on. */
bool enableFlushToZero();

} // namespace halvotoolbox
