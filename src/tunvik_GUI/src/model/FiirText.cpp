/*
 * Converts a filter to base-64 text and back through a flat byte block: an 8-byte header with two
 * counts, then the taps, then the sections. Writing and reading must agree on this layout. Loading
 * treats the text as unreliable, so its length, its characters and the counts are each checked
 * before the filter is built.
 */
#include "model/FiirText.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace halvotoolbox;

namespace {

constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Shifting gives the same byte order on every host: 0x01020304 is stored as 04 03 02 01.
void appendU32(std::vector<std::uint8_t>& block, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendF32(std::vector<std::uint8_t>& block, float value)
{
    // Copying the bits keeps the exact value, including -0, which a decimal text form could lose.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    appendU32(block, bits);
}

std::uint32_t readU32(const std::uint8_t* bytes)
{
    // Each byte is widened to unsigned first; otherwise it would be promoted to int, and a top
    // byte of 128 or more would shift into the sign bit.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
        | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

float readF32(const std::uint8_t* bytes)
{
    const std::uint32_t bits = readU32(bytes);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/**
 * Decodes the framework's base-64 text strictly: a decimal byte count, ".", then exactly the
 * number of alphabet characters that count needs. The framework's own decoder trusts the count
 * (it allocates whatever the text claims and pads a short text with zeros), so the text is
 * checked before a single byte is allocated.
 */
bool decodeBlock(const juce::String& text, juce::MemoryBlock& block)
{
    // No dot gives -1 and a missing count gives 0. Ten digits at most keep byteCount * 8 far below
    // the 64-bit limit.
    const int dot = text.indexOfChar('.');
    if (dot <= 0 || dot > 10)
        return false;
    const auto countText = text.substring(0, dot);
    if (!countText.containsOnly("0123456789"))
        return false;
    const auto byteCount = static_cast<std::uint64_t>(countText.getLargeIntValue());
    const auto charCount = static_cast<std::uint64_t>(text.length() - dot - 1);
    // Six bits per character, rounded up: 8 bytes need (64 + 5) / 6 = 11 characters, 28 bytes need
    // 38.
    if ((byteCount * 8 + 5) / 6 != charCount)
        return false;
    // The test against 128 must come first, because strchr narrows its argument to char: 0x141
    // would otherwise pass as 'A' (0x41).
    for (auto p = text.getCharPointer() + (dot + 1); !p.isEmpty(); ++p)
        if (*p >= 128 || std::strchr(base64Alphabet, static_cast<int>(*p)) == nullptr)
            return false;
    return block.fromBase64Encoding(text) && block.getSize() == byteCount;
}

} // namespace

juce::String fiirToString(const Fiir* filter)
{
    if (!fiir_isValid(filter))
        return {};
    float* taps = nullptr;
    const std::uint32_t tapCount = fiir_getFir(filter, &taps);
    const std::uint32_t sectionCount = fiir_getNumBq(filter);
    if (tapCount == 0 && sectionCount == 0)
        return {};

    std::vector<std::uint8_t> block;
    // Two taps and one section take 8 + 8 + 16 = 32 bytes.
    block.reserve(8 + 4 * static_cast<std::size_t>(tapCount) + 16 * static_cast<std::size_t>(sectionCount));
    appendU32(block, tapCount);
    appendU32(block, sectionCount);
    for (std::uint32_t i = 0; i < tapCount; ++i)
        appendF32(block, taps[i]);
    // The header already holds sectionCount, so this loop has to deliver exactly that many
    // sections. With fewer, fiirFromString would reject the block; with more, it would ignore the
    // surplus.
    float* section = nullptr;
    for (std::uint32_t i = 0; fiir_getBq(filter, i, &section); ++i)
        for (int k = 0; k < 4; ++k)
            appendF32(block, section[k]);

    return juce::MemoryBlock(block.data(), block.size()).toBase64Encoding();
}

Fiir* fiirFromString(const juce::String& text)
{
    if (text.isEmpty())
        return nullptr;
    juce::MemoryBlock block;
    if (!decodeBlock(text, block) || block.getSize() < 8)
        return nullptr;

    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    const std::uint64_t size = block.getSize();
    const std::uint64_t tapCount = readU32(bytes);
    const std::uint64_t sectionCount = readU32(bytes + 4);
    // 64-bit arithmetic: the counts come from the file and 4*T + 16*S overflows 32 bits.
    if (8 + 4 * tapCount + 16 * sectionCount > size)
        return nullptr;

    // The size check above bounds this allocation by the decoded block, whatever count the header
    // claims.
    std::vector<float> taps(static_cast<std::size_t>(tapCount));
    for (std::uint64_t i = 0; i < tapCount; ++i)
        taps[i] = readF32(bytes + 8 + 4 * i);

    Fiir* filter = nullptr;
    if (!fiir_create(0, &filter))
        return nullptr;
    const float noTaps = 0.0f; // the toolbox refuses a null tap pointer even for zero taps
    bool ok = fiir_setFir(filter, taps.empty() ? &noTaps : taps.data(), static_cast<std::uint32_t>(tapCount));
    const std::uint8_t* sectionBytes = bytes + 8 + 4 * tapCount;
    // Stops at the first section the toolbox refuses; ok then skips the cook step and leads to the
    // release below.
    for (std::uint64_t s = 0; ok && s < sectionCount; ++s) {
        float section[4];
        for (int k = 0; k < 4; ++k)
            section[k] = readF32(sectionBytes + 16 * s + 4 * k);
        ok = fiir_addBq(filter, section);
    }
    if (ok)
        ok = fiir_cook(filter);
    // The half-built filter still holds the reference from fiir_create, which has to be given back
    // here.
    if (!ok) {
        fiir_release(filter);
        return nullptr;
    }
    return filter;
}
