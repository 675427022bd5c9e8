#pragma once
// Writing the texts of the device interfaces into caller buffers, the way every device
// answers them: always zero-terminated within the buffer, truncated when too long. Header
// only and std-only, so plug-ins compiled apart from the tool can use it too.

#include "audio/TunvikIo.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tunvik_io {

/**
 * Copies text into buf (len bytes, terminator included). Result_kParameterNull for a null
 * buf, Result_kBufferTooSmall when the text had to be cut (len 0 writes nothing), else
 * Result_kOk. A cut never splits a UTF-8 sequence.
 */
inline EResult copyText(std::string_view text, char* buf, std::uint32_t len)
{
    if (buf == nullptr)
        return Result_kParameterNull;
    if (len == 0)
        return Result_kBufferTooSmall;
    if (text.size() < len) {
        std::memcpy(buf, text.data(), text.size());
        buf[text.size()] = '\0';
        return Result_kOk;
    }
    std::size_t n = len - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n; // text[n] continues a sequence: cut before its lead byte
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return Result_kBufferTooSmall;
}

/** The volume text "%.1f dB" in the C locale whatever the process locale (e.g. "-18.0 dB"). */
inline EResult writeVolumeText(double levelDb, char* buf, std::uint32_t len)
{
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof(text) - 4, levelDb, std::chars_format::fixed, 1);
    if (ec != std::errc())
        return copyText("", buf, len);
    std::memcpy(end, " dB", 3);
    return copyText(std::string_view(text, static_cast<std::size_t>(end - text) + 3), buf, len);
}

/**
 * The FIIR topology answer a device gives when it has no table of its own:
 * "NbrOfFIRTaps=%u;NbrOfIIRSections=30" with rate x 1000 / 48000 taps (integer), rounded up
 * to a multiple of 4 (1000 taps at 48 kHz, 920 at 44.1 kHz). Result codes as copyText.
 */
inline EResult writeDefaultFiirTopology(std::uint32_t sampleRate, char* buf, std::uint32_t len)
{
    const std::uint64_t taps = (static_cast<std::uint64_t>(sampleRate) * 1000 / 48000 + 3) / 4 * 4;
    char text[64] = "NbrOfFIRTaps=";
    char* pos = text + std::strlen(text);
    pos = std::to_chars(pos, text + sizeof(text), taps).ptr;
    constexpr std::string_view sections = ";NbrOfIIRSections=30";
    std::memcpy(pos, sections.data(), sections.size());
    return copyText(std::string_view(text, static_cast<std::size_t>(pos - text) + sections.size()), buf, len);
}

} // namespace tunvik_io
