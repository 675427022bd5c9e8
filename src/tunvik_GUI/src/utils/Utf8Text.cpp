#include "utils/Utf8Text.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace halvo {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

/**
 * Length of the well-formed UTF-8 sequence at the start of bytes (1 to 4), 0 when there is
 * none; codePoint receives its value.
 */
std::size_t sequenceAt(std::string_view bytes, char32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t extra = 0;
    std::uint32_t value = 0;
    std::uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1Fu;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0Fu;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return 0; // a continuation byte or 0xF8..0xFF
    }
    if (bytes.size() <= extra)
        return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(bytes[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = static_cast<char32_t>(value);
    return extra + 1;
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    const auto unitAt = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    const std::size_t units = bytes.size() / 2;
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = unitAt(i);
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
            ++i;
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == 0) {
            c = replacementCharacter;
        }
        appendUtf8(out, c);
    }
    if (bytes.size() % 2 != 0)
        appendUtf8(out, replacementCharacter); // a dangling half unit
    return out;
}

/** C0 controls, DEL and C1 controls: what moves a cursor, ends a line or talks to a terminal. */
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

/**
 * Walks bytes in well-formed sequences: keep(sequence) for each one whose code point passes
 * accepted, refuse(bytes of it) for each ill-formed byte and each sequence that does not.
 */
template <typename Accepted, typename Keep, typename Refuse>
void walkSequences(std::string_view bytes, Accepted accepted, Keep keep, Refuse refuse)
{
    while (!bytes.empty()) {
        char32_t c = 0;
        std::size_t length = sequenceAt(bytes, c);
        const bool ok = length != 0 && c != 0 && accepted(c);
        length = std::max<std::size_t>(length, 1);
        if (ok)
            keep(bytes.substr(0, length));
        else
            refuse(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
}

/**
 * bytes with every NUL, every byte outside a well-formed sequence and, when noControls, every
 * control character replaced by U+FFFD.
 */
std::string replaceIllFormed(std::string_view bytes, bool noControls = false)
{
    std::string utf8;
    utf8.reserve(bytes.size());
    walkSequences(
        bytes, [noControls](char32_t c) { return !noControls || !isControl(c); },
        [&utf8](std::string_view sequence) { utf8.append(sequence); },
        [&utf8](std::string_view) { appendUtf8(utf8, replacementCharacter); });
    return utf8;
}

/** The framework's text of bytes that passed isValidUtf8 and fit its int length. */
juce::String fromCheckedUtf8(std::string_view bytes)
{
    if (bytes.empty())
        return juce::String();
    // Checked by the caller: the framework's conversion reads exactly these bytes.
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

bool fitsStringLength(std::string_view bytes)
{
    return bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

} // namespace

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isValidUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        char32_t c = 0;
        const std::size_t length = sequenceAt(bytes, c);
        if (length == 0 || c == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::optional<juce::String> utf8ToString(std::string_view bytes)
{
    if (!fitsStringLength(bytes) || !isValidUtf8(bytes))
        return std::nullopt;
    return fromCheckedUtf8(bytes);
}

juce::String decodeText(std::string_view bytes)
{
    const auto startsWith = [&bytes](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    std::string utf8;
    if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF")) {
        const bool bigEndian = bytes[0] == '\xFE';
        utf8 = utf16ToUtf8(bytes.substr(2), bigEndian);
    } else {
        if (startsWith("\xEF\xBB\xBF"))
            bytes.remove_prefix(3);
        utf8 = replaceIllFormed(bytes);
    }
    // Well-formed by construction; the check costs one pass and keeps the promise visible.
    return utf8ToString(utf8).value_or(juce::String());
}

juce::String lenientUtf8ToString(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    if (fitsStringLength(bytes) && isValidUtf8(bytes))
        return fromCheckedUtf8(bytes); // one validation pass on the common, well-formed path
    return utf8ToString(replaceIllFormed(bytes)).value_or(juce::String());
}

juce::String displayName(std::string_view bytes)
{
    return utf8ToString(replaceIllFormed(bytes, true)).value_or(juce::String());
}

juce::String displayName(const juce::String& text)
{
    return displayName(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

std::string logText(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    walkSequences(
        bytes, [](char32_t c) { return !isControl(c); }, [&out](std::string_view sequence) { out.append(sequence); },
        [&out](std::string_view refused) {
            for (const char b : refused) {
                const auto v = static_cast<unsigned char>(b);
                out += "\\x";
                out += digits[v >> 4];
                out += digits[v & 0xF];
            }
        });
    return out;
}

std::string logText(const juce::String& text)
{
    return logText(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

} // namespace halvo
