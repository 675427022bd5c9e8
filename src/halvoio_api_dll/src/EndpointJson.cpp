#include "halvoio_api/EndpointJson.h"

#include "utils/Utf8Text.h"

#include <charconv>
#include <cmath>

namespace halvo::halvoio {

namespace {

template <class T> void appendNumber(std::string& out, T value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? end : text);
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
