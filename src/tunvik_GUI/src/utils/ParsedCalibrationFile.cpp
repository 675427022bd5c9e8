#include "utils/ParsedCalibrationFile.h"

#include "utils/NumberText.h"
#include "utils/RegularFile.h"
#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include "dsptoolbox/design/miccal_filter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

using Row = std::vector<std::string>;

/** The rows and, for each, its line number in the file (the first line is 1). */
struct Rows {
    std::vector<Row> rows;
    std::vector<std::int32_t> lines;
};

bool isWhite(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

/** The rows of the text: trimmed data lines (first character a digit, "." or ","), split at ":; \t", of 2 or 3 fields.
 */
Rows readRows(const std::string& text)
{
    Rows rows;
    std::size_t start = 0;
    std::int32_t line = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        ++line;
        // CR LF ends one line, not two.
        const bool crlf = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
        std::size_t a = start;
        std::size_t b = end;
        while (a < b && isWhite(text[a]))
            ++a;
        while (b > a && isWhite(text[b - 1]))
            --b;
        start = end + (crlf ? 2 : 1);
        if (a == b || std::string_view("0123456789.,").find(text[a]) == std::string_view::npos)
            continue;
        Row fields;
        splitByDelimiters(text.substr(a, b - a).c_str(), ":; \t", fields);
        if (fields.size() < 2 || fields.size() > 3)
            continue;
        for (auto& f : fields)
            std::replace(f.begin(), f.end(), ',', '.');
        rows.rows.push_back(std::move(fields));
        rows.lines.push_back(line);
    }
    return rows;
}

/**
 * A field that stands for no number a curve can hold: "nan" or "inf" (any case, signed or
 * not), or a number too large for a float.
 */
bool isNonFinite(const std::string& field)
{
    std::string word = field.substr(std::min(field.find_first_not_of("+-"), field.size()), 3);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    if (word == "nan" || word == "inf")
        return true;
    const auto value = halvo::numtext::parseLeadingNumber(field);
    return value && !std::isfinite(static_cast<float>(*value));
}

/** The row's number in column c: its longest leading decimal number, 0 when it has none or no such field. */
float numberAt(const Row& row, std::size_t c)
{
    if (c >= row.size())
        return 0.0f;
    return static_cast<float>(halvo::numtext::parseLeadingNumber(row[c]).value_or(0.0));
}

/** The bytes of a regular file of at most maxBytes (readRegularFile), or why not in problem. */
std::optional<std::string> readBounded(
    const juce::File& file, juce::int64 maxBytes, ParsedCalibrationFile::Problem& problem)
{
    using Kind = ParsedCalibrationFile::Problem::Kind;
    auto read = halvo::readRegularFile(file.getFullPathName(), maxBytes);
    if (read.bytes)
        return std::move(read.bytes);
    problem.why = read.why;
    problem.kind = read.refusal == halvo::FileRefusal::tooLarge ? Kind::tooLarge
        : read.refusal == halvo::FileRefusal::notRegular        ? Kind::notRegular
                                                                : Kind::cannotOpen;
    return std::nullopt;
}

} // namespace

std::int32_t ParsedCalibrationFile::loadFromFile(const juce::File& file)
{
    problem = {};
    const auto bytes = readBounded(file, maxFileBytes, problem);
    if (!bytes)
        return 0;
    // Read as the framework would read the text (UTF-16 with its signature, else UTF-8),
    // with bytes that are not UTF-8 as U+FFFD: only data lines matter, and those are ASCII.
    const Rows read = readRows(halvo::decodeText(*bytes).toStdString());
    const std::vector<Row>& rows = read.rows;
    if (rows.empty()) {
        problem.kind = Problem::Kind::noRows;
        return 0;
    }
    // A level or frequency that is no number would pass as 0 (or fail the whole curve without a
    // word): the file is refused, naming the line.
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < 2; ++c)
            if (isNonFinite(rows[r][c])) {
                problem.kind = Problem::Kind::value;
                problem.line = read.lines[r];
                problem.value = halvo::decodeText(rows[r][c].substr(0, 16));
                points.clear();
                return 0;
            }

    const std::size_t columns = rows.front().size();
    minima.assign(columns, 0.0f);
    maxima.assign(columns, 0.0f);
    for (std::size_t c = 0; c < columns; ++c)
        minima[c] = maxima[c] = numberAt(rows.front(), c);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            const float v = numberAt(rows[r], c);
            minima[c] = std::min(minima[c], v);
            maxima[c] = std::max(maxima[c], v);
        }
    }
    columnMap.assign(columns, 0);
    const bool firstIsFrequency = maxima[0] - minima[0] > maxima[1] - minima[1];
    columnMap[0] = firstIsFrequency ? 0 : 1;
    columnMap[1] = firstIsFrequency ? 1 : 0;

    points.clear();
    float lastFrequency = 0.0f;
    for (const Row& row : rows) {
        const float frequency = numberAt(row, static_cast<std::size_t>(columnMap[0]));
        if (frequency > lastFrequency) {
            points.push_back({frequency, numberAt(row, static_cast<std::size_t>(columnMap[1]))});
            lastFrequency = frequency;
        }
    }
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.freq < b.freq; });
    // The toolbox also rejects non-finite values (a level of 1e999 reads as infinity).
    if (!validateMicCalCurve(points)) {
        points.clear();
        return 0;
    }
    return static_cast<std::int32_t>(rows.size());
}

std::string ParsedCalibrationFile::Problem::describe() const
{
    switch (kind) {
    case Kind::cannotOpen:
    case Kind::notRegular:
    case Kind::tooLarge:
        return why.toStdString();
    case Kind::noRows:
        return "no rows of frequency and level";
    case Kind::value:
        return "line " + std::to_string(line) + " holds '" + value.toStdString() + "'";
    case Kind::none:
        break;
    }
    return "not a valid microphone curve";
}

std::int32_t ParsedCalibrationFile::getIndexForX(float x) const
{
    // Bisection for the last point whose frequency is below x.
    std::int32_t lo = 0;
    std::int32_t hi = getNumPoints();
    while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (points[static_cast<std::size_t>(mid)].freq < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::max(lo - 1, 0);
}

float ParsedCalibrationFile::columnMin(int role) const
{
    return minima.at(static_cast<std::size_t>(columnMap.at(static_cast<std::size_t>(role))));
}

float ParsedCalibrationFile::columnMax(int role) const
{
    return maxima.at(static_cast<std::size_t>(columnMap.at(static_cast<std::size_t>(role))));
}

float ParsedCalibrationFile::getMinX() const
{
    return columnMin(0);
}
float ParsedCalibrationFile::getMinY() const
{
    return columnMin(1);
}
float ParsedCalibrationFile::getMaxX() const
{
    return columnMax(0);
}
float ParsedCalibrationFile::getMaxY() const
{
    return columnMax(1);
}

std::pair<float, float> ParsedCalibrationFile::getPoint(std::int32_t i) const
{
    const auto& p = points[static_cast<std::size_t>(i)];
    return {p.freq, p.gain};
}

float ParsedCalibrationFile::getX(std::int32_t i) const
{
    return points[static_cast<std::size_t>(i)].freq;
}
float ParsedCalibrationFile::getY(std::int32_t i) const
{
    return points[static_cast<std::size_t>(i)].gain;
}
std::int32_t ParsedCalibrationFile::getNumPoints() const
{
    return static_cast<std::int32_t>(points.size());
}
