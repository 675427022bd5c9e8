/*
 * Converts numbers to and from text with "." as the decimal point, using to_chars and from_chars,
 * which ignore the locale. Both floating-point parsers first let scanNumber decide how much of the
 * text is a number and then pass that part to convert. The scan admits only signs, digits, a point
 * and an exponent, so the words "inf" and "nan", which from_chars would accept, never reach it.
 */
#include "utils/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace halvo::numtext {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/** Length of the decimal number at the start of text (0 when none); sets hasExponent. */
std::size_t scanNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t intStart = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    std::size_t digits = i - intStart;
    if (i < text.size() && text[i] == '.') {
        std::size_t j = i + 1;
        while (j < text.size() && isDigit(text[j]))
            ++j;
        digits += j - i - 1;
        // A point counts only with a digit on either side: "5." has length 2 and ".5" too, while
        // "." alone leaves digits at 0 and is refused below.
        if (digits > 0)
            i = j;
    }
    if (digits == 0)
        return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // j looks ahead and i moves only when an exponent digit follows, so "1.5e+" gives length 3
        // and the "e+" is left over.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        const std::size_t expStart = j;
        while (j < text.size() && isDigit(text[j]))
            ++j;
        if (j > expStart)
            i = j;
    }
    return i;
}

/** from_chars of a scanned number; it takes no leading '+'. */
template <typename T> std::from_chars_result convert(std::string_view number, T& out)
{
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    return std::from_chars(number.data(), number.data() + number.size(), out, std::chars_format::general);
}

} // namespace

std::string formatGeneral(double value, int digits)
{
    // With at most 17 digits the longest result has 24 characters (sign, point, 17 digits,
    // "e-308"), so the buffer cannot run out.
    std::array<char, 64> buffer {};
    const auto result
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, digits);
    return std::string(buffer.data(), result.ptr);
}

std::optional<float> parseFloat(std::string_view text)
{
    const std::size_t length = scanNumber(text);
    if (length == 0 || length != text.size())
        return std::nullopt;
    float value = 0.0f;
    const auto result = convert(text, value);
    if (result.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseInt32(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (!isDigit(c))
            return std::nullopt;
    // from_chars takes a "-" but no "+". A second sign, as in "+-5", was already refused by the
    // digit loop.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone do not ensure the range: 2147483648 fails here, while -2147483648 passes.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parseLeadingNumber(std::string_view text)
{
    const std::size_t length = scanNumber(text);
    if (length == 0)
        return std::nullopt;
    double value = 0.0;
    const auto result = convert(text.substr(0, length), value);
    // from_chars leaves value untouched in this case, so the result has to be chosen from the
    // text.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the sign of the text and the size of the exponent decide.
        const bool negative = text.front() == '-';
        // For "1e-999" the character after the "e" is "-", which gives 0; for "-1e999" it is "9",
        // which gives negative infinity.
        const std::size_t e = text.substr(0, length).find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < length && text[e + 1] == '-';
        if (tiny)
            return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (result.ec != std::errc())
        return std::nullopt;
    return value;
}

} // namespace halvo::numtext
