#pragma once
// Bytes from outside (files, devices, archives) become framework texts only through these
// functions: the framework's own conversions assume well-formed UTF-8 and read or copy out
// of bounds on anything else.
//
// Threading: pure functions; any thread.

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>

namespace halvo {

/**
 * True when bytes are well-formed UTF-8 (RFC 3629: no overlong forms, surrogates or code
 * points above U+10FFFF) without NUL characters. A leading signature (EF BB BF) is valid.
 */
bool isValidUtf8(std::string_view bytes);

/** The text of bytes that pass isValidUtf8; nothing for any other bytes. */
std::optional<juce::String> utf8ToString(std::string_view bytes);

/**
 * The text of a file's bytes, never failing: with a UTF-16 signature (FF FE or FE FF) the
 * rest is read as UTF-16 of that byte order; otherwise as UTF-8 with its signature, if
 * any, dropped. Every byte that does not belong to a well-formed sequence, an unpaired
 * surrogate and every NUL character becomes U+FFFD, so a stray byte never shortens the
 * text or the line it stands in.
 */
juce::String decodeText(std::string_view bytes);

/**
 * The text of bytes that should be UTF-8 but come from outside (a device, a plug-in, a
 * file, another process), never failing: the bytes end at the first NUL, and each byte
 * that does not belong to a well-formed sequence becomes U+FFFD.
 */
juce::String lenientUtf8ToString(std::string_view bytes);

/**
 * A name from outside (a device, a processor on the network) as it may be shown: one line
 * of text. Every byte that does not belong to a well-formed sequence, every NUL and every
 * control character (U+0001..U+001F, U+007F..U+009F: line breaks, tabs, escapes, bells)
 * becomes U+FFFD; nothing is dropped, so a name never shortens or vanishes.
 */
juce::String displayName(std::string_view bytes);
/** displayName of a text's UTF-8 bytes. */
juce::String displayName(const juce::String& text);
inline juce::String displayName(const std::string& bytes)
{
    return displayName(std::string_view(bytes));
}

/**
 * Bytes from outside as they may go into one log line: well-formed UTF-8 other than the
 * control characters of displayName stays as it is; every other byte (also each byte of a
 * control character's sequence and NUL) is written as "\xNN", upper-case hexadecimal, so a
 * name can neither break the line nor forge one.
 */
std::string logText(std::string_view bytes);
/** logText of a text's UTF-8 bytes. */
std::string logText(const juce::String& text);
inline std::string logText(const std::string& bytes)
{
    return logText(std::string_view(bytes));
}
inline std::string logText(const char* bytes)
{
    return logText(std::string_view(bytes != nullptr ? bytes : ""));
}

/** Appends the UTF-8 form of a code point (one that isValidUtf8 accepts) to out. */
void appendUtf8(std::string& out, char32_t c);

} // namespace halvo
