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

/** Appends the UTF-8 form of a code point (one that isValidUtf8 accepts) to out. */
void appendUtf8(std::string& out, char32_t c);

} // namespace halvo
