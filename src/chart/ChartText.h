#pragma once
// How the charts write a value as text: nine significant digits in the general format
// ("%.*g" with 9), so 1234.5 stays 1234.5, 1000 gives 1000 and 0.1f gives 0.100000001.

#include <cstdio>
#include <string>

namespace chart {

inline std::string nineDigitText(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

} // namespace chart
