#pragma once
// Numbers in the small text formats of the program (target curves, calibration files,
// spectrum files, dumps), written and read with "." as the decimal point whatever the
// user's locale: these never go through the C library's locale-dependent functions.
//
// Threading: pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::numtext {

/**
 * The value in general notation with `digits` significant digits, as C's "%.<digits>g"
 * gives it in the C locale: fixed notation without trailing zeros when the decimal
 * exponent lies from -4 to digits-1, otherwise exponent notation with a signed exponent
 * of at least two digits (1e+06, 1e-07). digits from 1 to 17.
 */
std::string formatGeneral(double value, int digits);

/**
 * The whole text as a finite float: an optional sign, digits with an optional fraction
 * (".5" and "5." included) and an optional exponent, nothing before or after. Nothing for
 * any other text, for "inf" and "nan", and for values outside the float range.
 */
std::optional<float> parseFloat(std::string_view text);

/** The whole text as a signed 32-bit integer: optional sign and decimal digits only. */
std::optional<std::int32_t> parseInt32(std::string_view text);

/**
 * The longest leading decimal number of the text (optional sign, digits, optional fraction
 * and exponent; an exponent without digits is not taken). Nothing when the text does not
 * begin with one. Values beyond the double range give an infinity.
 */
std::optional<double> parseLeadingNumber(std::string_view text);

} // namespace halvo::numtext
