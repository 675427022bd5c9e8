#pragma once
// A microphone calibration file: rows of frequency (Hz) and level (dB) in either column
// order, separated by blanks, tabs, colons or semicolons, with a decimal comma allowed and
// an optional third column (phase) ignored. Lines that do not start with a digit, "." or
// "," are headings or comments and are skipped. The frequency column is the one with the
// larger range. Rows with rising frequency become the points, which the toolbox validates
// before they are offered to the charts and the project document.
//
// Threading: message thread only (pages create, load and read it); no locks.

#include "utils/IDataProvider.h"

#include "dsptoolbox/design/target.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

class ParsedCalibrationFile : public halvo::IDataProvider<float> {
public:
    ParsedCalibrationFile() = default;

    /** The largest file read: real calibration files are well under 1 MiB. */
    static constexpr juce::int64 maxFileBytes = 4 << 20;

    /**
     * Reads the file. Returns the number of rows (data lines of 2 or 3 fields, also those
     * that gave no point) when the points pass validation; 0 when the file cannot be
     * opened, is no regular file (a FIFO, a device), is larger than maxFileBytes, holds no
     * row (all of these change nothing; getProblem says which), a row's frequency or level
     * is "nan", "inf" or too large for a float (getProblem names the line; the points are
     * empty) or its points are rejected (the points are then empty; the column extremes and
     * map keep this attempt's values). Only a regular file is opened, without blocking, and
     * never more than maxFileBytes are read.
     */
    std::int32_t loadFromFile(const juce::File& file);

    /** Index of the last point whose frequency is below x; 0 when none is. */
    std::int32_t getIndexForX(float x) const override;
    /** Extremes of the frequency (X) and level (Y) columns over all rows; meaningful after a successful load. */
    float getMinX() const override;
    float getMinY() const override;
    float getMaxX() const override;
    float getMaxY() const override;
    /** Point i as (frequency, level); i in 0 .. getNumPoints() - 1, as for getX and getY. */
    std::pair<float, float> getPoint(std::int32_t i) const override;
    float getX(std::int32_t i) const override;
    float getY(std::int32_t i) const override;
    std::int32_t getNumPoints() const override;

    /** Why the last load gave 0. */
    struct Problem {
        enum class Kind {
            none, // loaded, or the curve was rejected as a whole
            cannotOpen, // missing or not readable
            notRegular, // a FIFO, a device node, a folder
            tooLarge, // more than maxFileBytes
            noRows, // nothing in the file reads as a row
            value, // a value that is not a number a curve can hold ("nan", "inf"): line and value say which
        };
        Kind kind = Kind::none;
        std::int32_t line = 0; // value: the line (the first is 1)
        juce::String value; // value: its text
        juce::String why; // cannotOpen, notRegular, tooLarge: the reader's own words, for the log

        /** What went wrong, in a few words for the log. */
        std::string describe() const;
    };
    const Problem& getProblem() const { return problem; }

    /** The points, frequencies strictly rising, ready to be stored as the document's calibration points. */
    const std::vector<halvotoolbox::targetBreakPointS>& getPoints() const { return points; }

private:
    float columnMin(int role) const;
    float columnMax(int role) const;

    std::vector<float> minima;
    std::vector<float> maxima;
    std::vector<std::int32_t> columnMap; // [0] frequency column, [1] level column
    std::vector<halvotoolbox::targetBreakPointS> points;
    Problem problem;
};
