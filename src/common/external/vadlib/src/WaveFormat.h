#pragma once
// The wave format records that the driver sends and that a WAV file's 'fmt ' chunk holds:
// little-endian, packed, laid out byte for byte as on the wire.

#include <cstddef>
#include <cstdint>

namespace halvo::vad {

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

#pragma pack(push, 1)
/** The basic wave format record (18 bytes). */
struct WaveFormatEx {
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSec;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    std::uint16_t extraSize; // bytes of the record that follow this field
};

/** The extensible wave format record (40 bytes). */
struct WaveFormatExtensible {
    WaveFormatEx format;
    std::uint16_t validBitsPerSample;
    std::uint32_t channelMask;
    std::uint8_t subFormat[16]; // GUID in its wire byte order
};
#pragma pack(pop)

static_assert(sizeof(WaveFormatEx) == 18);
static_assert(sizeof(WaveFormatExtensible) == 40);
static_assert(offsetof(WaveFormatEx, channels) == 2);
static_assert(offsetof(WaveFormatEx, samplesPerSec) == 4);
static_assert(offsetof(WaveFormatEx, avgBytesPerSec) == 8);
static_assert(offsetof(WaveFormatEx, blockAlign) == 12);
static_assert(offsetof(WaveFormatEx, bitsPerSample) == 14);
static_assert(offsetof(WaveFormatEx, extraSize) == 16);
static_assert(offsetof(WaveFormatExtensible, validBitsPerSample) == 18);
static_assert(offsetof(WaveFormatExtensible, channelMask) == 20);
static_assert(offsetof(WaveFormatExtensible, subFormat) == 24);

/** Size of the record in bytes: 18 for PCM (its extra-size field is ignored), else 18 plus that field. */
std::size_t waveFormatSize(const WaveFormatEx& format);

} // namespace halvo::vad
