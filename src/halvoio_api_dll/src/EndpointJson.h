#pragma once
// One-line JSON objects for the texts the endpoint device hands to the host (its description
// and its channel descriptions). Strings are escaped as RFC 8259 asks (quote, backslash and
// every control character; the framework's own writer emits "\a", which is no JSON), and bytes
// that are not well-formed UTF-8 become U+FFFD. Numbers are written in the C locale in their
// shortest round-trip form, in exponent form where the host's JSON reader would not read the
// fixed form back exactly (more than 18 digits, a subnormal), so that every finite number
// reads back as the same double; a number that is not finite is written as null.
//
// Threading: none; a writer belongs to one thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvo::halvoio {

class JsonObjectWriter {
public:
    /** Members keep the order in which they are added; keys are our own ASCII names. */
    JsonObjectWriter& addString(std::string_view key, std::string_view bytes);
    JsonObjectWriter& addBool(std::string_view key, bool value);
    JsonObjectWriter& addNumber(std::string_view key, double value);
    JsonObjectWriter& addFloat(std::string_view key, float value);
    JsonObjectWriter& addInteger(std::string_view key, std::int64_t value);
    JsonObjectWriter& addFloatArray(std::string_view key, std::span<const float> values);
    JsonObjectWriter& addObject(std::string_view key, const JsonObjectWriter& object);

    /** The object as text: {"key": value, ...}. */
    std::string toString() const { return "{" + members + "}"; }

private:
    void addKey(std::string_view key);
    std::string members;
};

/** bytes as a JSON string literal, quotes included (see the header comment). */
std::string jsonQuote(std::string_view bytes);

} // namespace halvo::halvoio
