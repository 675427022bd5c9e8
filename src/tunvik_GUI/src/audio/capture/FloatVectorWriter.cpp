/*
 * Copies recorded samples into a fixed-size buffer from an atomic position that only moves
 * forward.
 */
#include "audio/capture/FloatVectorWriter.h"

#include <algorithm>
#include <cstring>

namespace halvo::audio {

FloatVectorWriter::FloatVectorWriter(CaptureData::Ptr recording, std::uint32_t sampleRate)
    : juce::AudioFormatWriter(nullptr, "RawFloat", static_cast<double>(sampleRate), 1, 32), data(std::move(recording))
{
    usesFloatingPointData = true;
}

FloatVectorWriter::~FloatVectorWriter() = default;

bool FloatVectorWriter::write(const int** channels, int count)
{
    if (channels == nullptr || channels[0] == nullptr || count <= 0 || data == nullptr)
        return false;
    const std::int32_t at = position.load();
    // With 1000 samples and position 900, a count of 480 is cut to 100; the next call has n = 0
    // and returns false.
    const std::int32_t n = std::min(count, data->samples.size - at);
    if (n <= 0)
        return false;
    std::memcpy(data->samples.data + at, channels[0], static_cast<std::size_t>(n) * sizeof(float));
    position.store(at + n);
    return true;
}

} // namespace halvo::audio
