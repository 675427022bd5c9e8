/*
 * Reads a RIFF WAVE stream in two stages: a walk over the chunk headers that finds the format and
 * the place of the samples, then a block-wise pass that converts the first channel to float.
 * readFormat admits just the layouts that sampleOf can decode, so the second stage needs no format
 * checks of its own. The result is built in a separate block and handed to the vector as the last
 * step, which leaves the vector as it was on failure.
 */
#include "utils/WavFile.h"

#include "dsptoolbox/primitives/htb_alloc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace halvo {

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;
// The GUID of an extensible format's sub-format after its first two bytes (the format tag).
constexpr std::array<unsigned char, 14> subFormatSuffix {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Whichever limit is smaller sets the block: 16-bit stereo has 4-byte frames and takes 2048 of
// them (8192 bytes), while 65535 channels of 64 bits fit just 2 frames into 1 MiB.
constexpr juce::int64 framesPerBlock = 2048;
constexpr juce::int64 maxBlockBytes = 1 << 20;

// The bytes are widened before the shift, since a byte from 0x80 up shifted by 24 would overflow a
// signed int.
std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// As returned by readFormat, bits is a whole number of bytes and channels is at least 1, so the
// frame size computed from them is never zero.
struct Format {
    bool isFloat = false;
    int bits = 0;
    int channels = 0;
};

// size is the length the chunk states, which may exceed what was loaded; chunk must hold the first
// 40 bytes, or all of them when there are fewer.
std::optional<Format> readFormat(const unsigned char* chunk, std::uint32_t size, juce::String& error)
{
    if (size < 16) {
        error = "the format chunk is too short";
        return std::nullopt;
    }
    std::uint16_t tag = u16(chunk);
    Format format;
    format.channels = u16(chunk + 2);
    format.bits = u16(chunk + 14);
    // The 16-byte sub-format starts at 24: two bytes of tag, then the fixed suffix at 26. The
    // inner tag replaces the outer one and goes through the same checks below.
    if (tag == formatExtensible) {
        if (size < 40 || std::memcmp(chunk + 26, subFormatSuffix.data(), subFormatSuffix.size()) != 0) {
            error = "an extensible format without a known sub-format";
            return std::nullopt;
        }
        tag = u16(chunk + 24);
    }
    format.isFloat = tag == formatFloat;
    const bool known
        = (tag == formatPcm && (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32))
        || (tag == formatFloat && (format.bits == 32 || format.bits == 64));
    if (!known) {
        error = "sample format " + juce::String(tag) + " with " + juce::String(format.bits) + " bits is not read";
        return std::nullopt;
    }
    if (format.channels < 1) {
        error = "no channels";
        return std::nullopt;
    }
    return format;
}

/** The first channel's sample of a frame, as the reader stores it. */
float sampleOf(const unsigned char* frame, const Format& format)
{
    if (format.isFloat) {
        if (format.bits == 32)
            return std::bit_cast<float>(u32(frame));
        std::uint64_t raw = 0;
        for (int i = 7; i >= 0; --i)
            raw = (raw << 8) | frame[i];
        return static_cast<float>(std::bit_cast<double>(raw));
    }
    // With the sample at the top, its sign bit becomes that of the 32-bit integer and one scale
    // serves all widths: 16-bit 0x8000 becomes 0x80000000, hence -1.0. For 8 bits, 0x80 gives 0
    // and 0xFF gives 127/128.
    std::uint32_t aligned = 0; // the sample in the top bits of 32
    switch (format.bits) {
    case 8:
        aligned = static_cast<std::uint32_t>(frame[0] ^ 0x80u) << 24; // unsigned with an offset of 128
        break;
    case 16:
        aligned = static_cast<std::uint32_t>(u16(frame)) << 16;
        break;
    case 24:
        aligned = (static_cast<std::uint32_t>(frame[0]) << 8) | (static_cast<std::uint32_t>(frame[1]) << 16)
            | (static_cast<std::uint32_t>(frame[2]) << 24);
        break;
    default:
        aligned = u32(frame);
        break;
    }
    // A double holds any 32-bit integer exactly, so rounding happens once, in the cast to float;
    // the largest 32-bit sample comes out as 1.0.
    return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(aligned)) * 0x1p-31);
}

} // namespace

bool readWavFirstChannel(juce::InputStream& stream, halvotoolbox::Vector<float>& vector, juce::String& error)
{
    const juce::int64 length = stream.getTotalLength();
    unsigned char header[12] = {};
    stream.setPosition(0);
    if (length < 12 || stream.read(header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0
        || std::memcmp(header + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    std::optional<Format> format;
    juce::int64 dataStart = -1;
    juce::int64 dataBytes = 0;
    for (juce::int64 position = 12; position + 8 <= length;) {
        unsigned char chunkHeader[8];
        stream.setPosition(position);
        if (stream.read(chunkHeader, 8) != 8)
            break;
        const std::uint32_t size = u32(chunkHeader + 4);
        const juce::int64 body = position + 8;
        // Tested for skipped chunks too. The sum is 64-bit, so a size near 4 GB cannot wrap around
        // and pass.
        if (body + size > length) {
            error = "a chunk of " + juce::String(static_cast<juce::int64>(size)) + " bytes at " + juce::String(position)
                + " runs past the end of the file (" + juce::String(length) + " bytes)";
            return false;
        }
        if (std::memcmp(chunkHeader, "fmt ", 4) == 0 && !format) {
            // Only the fields read are loaded; a format chunk is never large.
            std::array<unsigned char, 40> fields {};
            const int want = static_cast<int>(std::min<std::uint32_t>(size, fields.size()));
            if (stream.read(fields.data(), want) != want) {
                error = "the format chunk cannot be read";
                return false;
            }
            format = readFormat(fields.data(), size, error);
            if (!format)
                return false;
        } else if (std::memcmp(chunkHeader, "data", 4) == 0 && dataStart < 0) {
            // Just noted, not read, because the format chunk may still follow.
            dataStart = body;
            dataBytes = size;
        }
        // Chunks after this point are not looked at, so damage there does not matter.
        if (format && dataStart >= 0)
            break;
        // A chunk of 5 bytes takes 8 + 5 + 1 = 14 bytes in the file.
        position = body + size + (size & 1u); // chunks are word-aligned
    }
    if (!format || dataStart < 0) {
        error = format ? "no data chunk" : "no format chunk";
        return false;
    }

    const juce::int64 frameBytes = static_cast<juce::int64>(format->channels) * (format->bits / 8);
    // An incomplete last frame is dropped: 1003 bytes of 4-byte frames give 250.
    const juce::int64 frames = dataBytes / frameBytes;
    if (frames > std::numeric_limits<std::int32_t>::max()) {
        error = "more than 2^31 - 1 frames";
        return false;
    }
    const auto count = static_cast<std::int32_t>(frames);
    // The data chunk was checked against the stream's length, so this is at most four times the
    // bytes present (8-bit mono). Until setData takes the block, a failing path has to free it.
    auto* block = static_cast<float*>(halvotoolbox::htb_alloc(static_cast<std::uint64_t>(count) * sizeof(float)));
    if (block == nullptr) {
        error = "no memory for " + juce::String(count) + " samples";
        return false;
    }
    // Frames are read in blocks no larger than the data present (and at most 1 MiB).
    const auto blockFrames = static_cast<std::int32_t>(
        std::max<juce::int64>(1, std::min({framesPerBlock, maxBlockBytes / frameBytes, frames})));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(blockFrames * frameBytes));
    stream.setPosition(dataStart);
    for (std::int32_t start = 0; start < count; start += blockFrames) {
        // The last round may be shorter: 5000 mono frames are read as 2048, 2048 and 904.
        const int n = std::min(blockFrames, count - start);
        const int want = static_cast<int>(n * frameBytes);
        if (stream.read(bytes.data(), want) != want) {
            halvotoolbox::htb_free(block);
            error = "the sample data cannot be read";
            return false;
        }
        // A frame starts with its first channel, so stepping by whole frames passes over the
        // others.
        for (int i = 0; i < n; ++i)
            block[start + i] = sampleOf(bytes.data() + static_cast<std::size_t>(i * frameBytes), *format);
    }
    vector.setData(block, count);
    return true;
}

} // namespace halvo
