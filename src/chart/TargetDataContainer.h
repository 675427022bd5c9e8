#pragma once
// The point store of a target curve: an editable, ordered list of (x, y) points behind the
// data-provider interface, with cached count and ranges and a view range kept beside it.

#include "chart/ChartControlsConfig.h"
#include "utils/IDataProvider.h"

#include <utility>
#include <vector>

/**
 * getMinX and getMaxX are the first and the last point's x (not searched). The ranges are
 * recomputed after every change; an empty container keeps the previous ranges. Indices
 * passed to the mutators must be valid (as stated per operation). Message thread.
 */
class TargetDataContainer : public halvo::IDataProvider<float> {
public:
    using Point = std::pair<float, float>;

    explicit TargetDataContainer(std::vector<Point> points);
    ~TargetDataContainer() override;

    /** -1 when empty; else the index before the first point whose x is above x (0 for the first), or the last index. */
    std::int32_t getIndexForX(float x) const override;
    float getMinX() const override { return firstX; }
    float getMinY() const override { return minY; }
    float getMaxX() const override { return lastX; }
    float getMaxY() const override { return maxY; }
    std::pair<float, float> getPoint(std::int32_t i) const override;
    float getX(std::int32_t i) const override;
    float getY(std::int32_t i) const override;
    std::int32_t getNumPoints() const override { return count; }

    void appendPoint(const Point& p);
    void prependPoint(const Point& p);
    void appendPointCopy(Point p) { appendPoint(p); }
    void prependPointCopy(Point p) { prependPoint(p); }
    /** Before the point at index; index == count appends; a larger index throws std::out_of_range. */
    void insertPoint(std::int32_t index, const Point& p);
    /** Index must be below count (std::out_of_range otherwise). */
    void removePoint(std::int32_t index);
    /** Index must be below count (std::out_of_range otherwise). */
    void setPoint(std::int32_t index, const Point& p);
    /** The container must not be empty (std::out_of_range otherwise). */
    Point getFirstPoint() const { return points.at(0); }
    Point getLastPoint() const { return points.at(points.size() - 1); }
    /** Stored beside the points; neither count nor ranges change. */
    void setLimits(const chart::SSystemRange& range) { limits = range; }
    chart::SSystemRange getLimits() const { return limits; }

private:
    void updateRanges();

    std::vector<Point> points;
    std::int32_t count = 0;
    float minY = 0.0f, maxY = 0.0f;
    float firstX = 0.0f, lastX = 0.0f;
    chart::SSystemRange limits;
};
