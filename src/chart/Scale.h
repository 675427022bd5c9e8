#pragma once
// Which data points a series drawn one point per pixel column uses: positions spread over
// the x range linearly or logarithmically, turned into data indices.

#include "utils/IDataProvider.h"

#include <vector>

/** Pure; message thread (the series calls it while it paints). */
class Scale {
public:
    virtual ~Scale() = default;
    /**
     * Indices (getIndexForX) of count positions between min and max, consecutive duplicates
     * dropped. Empty for a null provider or a count of 0.
     */
    virtual std::vector<int> selectIndices(float min, float max, unsigned count, halvo::IDataProvider<float>* provider)
        = 0;
};

/** Positions min + i (max - min) / count for i = 0 .. count - 1. */
class LinearScale : public Scale {
public:
    std::vector<int> selectIndices(
        float min, float max, unsigned count, halvo::IDataProvider<float>* provider) override;
};

/** count - 1 positions evenly spaced in log10 from min, then max itself; count 1 gives max only. */
class LogarithmicScale : public Scale {
public:
    std::vector<int> selectIndices(
        float min, float max, unsigned count, halvo::IDataProvider<float>* provider) override;
};
