#include "halvoio_api/EndpointJson.h"

#include "utils/Utf8Text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace halvo::halvoio {

namespace {

// The host reads these texts with the GUI framework's JSON reader, which takes a number at full
// precision only within its own bounds: at most 18 digits counted from the first non-zero digit
// before the point, or from the point on (the integer part goes into a 64-bit integer first, the
// rest into an 18-digit buffer that drops further digits), and a written exponent of at least
// -308 (below, it answers 0). Each number is written so that it reads back as the same double.
constexpr int readerDigits = 18;
constexpr int readerLowestExponent = -308;

/** The digits the reader keeps of a number in fixed notation (see above). */
int readerDigitCount(std::string_view fixed)
{
    int digits = 0;
    bool leading = true;
    for (const char c : fixed) {
        if (c == '.')
            leading = false;
        if (c < '0' || c > '9' || (leading && c == '0' && digits == 0))
            continue;
        ++digits;
    }
    return digits;
}

template <class T> void appendNumber(std::string& out, T value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        // "-0" would read as the integer 0: only a fraction keeps the sign.
        out += std::signbit(value) ? "-0.0" : "0";
        return;
    }
    char text[64];
    // The shortest form that reads back as the value, in fixed notation where that is shorter.
    const auto general = std::to_chars(text, text + sizeof text, value);
    if (general.ec != std::errc()) {
        out += "null"; // 64 characters hold every number: not reached
        return;
    }
    const std::string_view shortest(text, static_cast<std::size_t>(general.ptr - text));
    if (shortest.find('e') == std::string_view::npos && readerDigitCount(shortest) <= readerDigits) {
        out += shortest;
        return;
    }
    // Exponent form: at most 17 significant digits, which the reader keeps.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    if (result.ec != std::errc()) {
        out += "null";
        return;
    }
    const std::string_view scientific(text, static_cast<std::size_t>(result.ptr - text));
    const auto e = scientific.find('e');
    int exponent = 0;
    std::from_chars(
        scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(), exponent);
    if (exponent >= readerLowestExponent) {
        out += scientific;
        return;
    }
    // A subnormal: the same digits after as many zeros as put the exponent at -308. A subnormal
    // has the fewer significant digits the further down it lies, so zeros and digits stay
    // within the reader's 18.
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (const char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.')
            digits += c;
    out += negative ? "-0." : "0.";
    out.append(static_cast<std::size_t>(readerLowestExponent - 1 - exponent), '0');
    out += digits;
    out += "e-308";
}

} // namespace

std::string jsonQuote(std::string_view bytes)
{
    const std::string text = isValidUtf8(bytes) ? std::string(bytes) : decodeText(bytes).toStdString();
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

void JsonObjectWriter::addKey(std::string_view key)
{
    if (!members.empty())
        members += ", ";
    members += jsonQuote(key);
    members += ": ";
}

JsonObjectWriter& JsonObjectWriter::addString(std::string_view key, std::string_view bytes)
{
    addKey(key);
    members += jsonQuote(bytes);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::addBool(std::string_view key, bool value)
{
    addKey(key);
    members += value ? "true" : "false";
    return *this;
}

JsonObjectWriter& JsonObjectWriter::addNumber(std::string_view key, double value)
{
    addKey(key);
    appendNumber(members, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::addFloat(std::string_view key, float value)
{
    addKey(key);
    appendNumber(members, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::addInteger(std::string_view key, std::int64_t value)
{
    addKey(key);
    members += std::to_string(value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::addFloatArray(std::string_view key, std::span<const float> values)
{
    addKey(key);
    members += "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            members += ", ";
        appendNumber(members, values[i]);
    }
    members += "]";
    return *this;
}

JsonObjectWriter& JsonObjectWriter::addObject(std::string_view key, const JsonObjectWriter& object)
{
    addKey(key);
    members += object.toString();
    return *this;
}

} // namespace halvo::halvoio
