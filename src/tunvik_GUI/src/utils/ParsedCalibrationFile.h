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

    /**
     * Reads the file. Returns the number of rows (data lines of 2 or 3 fields, also those
     * that gave no point) when the points pass validation; 0 when the file cannot be
     * opened, holds no row (both change nothing), a row's frequency or level is "nan",
     * "inf" or too large for a float (getProblem names the line; the points are empty) or
     * its points are rejected (the points are then empty; the column extremes and map keep
     * this attempt's values).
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

    /** A value of the last load that is not a number a curve can hold ("nan", "inf"): its line (0: none) and text. */
    struct Problem {
        std::int32_t line = 0;
        juce::String value;
    };
    /** Why the last load refused the file, when a value did; line 0 otherwise (also when the curve was rejected as a
     * whole). */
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
