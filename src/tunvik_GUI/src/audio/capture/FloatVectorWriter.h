#pragma once
// The recording writer of a measurement: appends mono float samples into a CaptureData
// buffer of fixed length, on the capture path's block thread.

#include "model/CaptureData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>

namespace halvo::audio {

/**
 * A juce::AudioFormatWriter without an output stream ("RawFloat", one channel of 32-bit
 * floating-point samples). Holds a reference to the recording for its life.
 *
 * Threading: write on the block thread only; getPosition from any thread.
 */
class FloatVectorWriter : public juce::AudioFormatWriter {
public:
    FloatVectorWriter(CaptureData::Ptr recording, std::uint32_t sampleRate);
    ~FloatVectorWriter() override;

    /**
     * Copies min(count, space left) float samples of the first channel (the pointer carries
     * floats) to the write position and advances it; false when nothing was copied (the
     * buffer is full or count is 0). Allocates nothing.
     */
    bool write(const int** channels, int count) override;

    std::int32_t getPosition() const { return position.load(); }

private:
    CaptureData::Ptr data;
    std::atomic<std::int32_t> position {0};
};

} // namespace halvo::audio
