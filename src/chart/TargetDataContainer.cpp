/*
 * Keeps the points in a vector and answers lookups by index or by x from it. Construction and each
 * edit of the points end in updateRanges, which rescans the whole vector, so reading the count or
 * a range is cheap while an edit costs time linear in the number of points. Order by x is neither
 * checked nor restored here: callers must keep x from decreasing, because getIndexForX stops at
 * the first larger x and the x range is read from the two ends.
 */
#include "chart/TargetDataContainer.h"

#include <algorithm>
#include <stdexcept>

TargetDataContainer::TargetDataContainer(std::vector<Point> initial) : points(std::move(initial))
{
    updateRanges();
}

TargetDataContainer::~TargetDataContainer() = default;

std::int32_t TargetDataContainer::getIndexForX(float x) const
{
    if (count == 0)
        return -1;
    // With x values 10, 20, 30: x = 20 stops at i = 2 and gives 1; x = 5 stops at i = 0, where max
    // turns -1 into 0; x = 30 never stops and gives 2.
    for (std::int32_t i = 0; i < count; ++i)
        if (points[static_cast<std::size_t>(i)].first > x)
            return std::max(0, i - 1);
    return count - 1;
}

std::pair<float, float> TargetDataContainer::getPoint(std::int32_t i) const
{
    // A negative index becomes a huge std::size_t in the cast, so at() throws for it too.
    return points.at(static_cast<std::size_t>(i));
}

float TargetDataContainer::getX(std::int32_t i) const
{
    return points.at(static_cast<std::size_t>(i)).first;
}

float TargetDataContainer::getY(std::int32_t i) const
{
    return points.at(static_cast<std::size_t>(i)).second;
}

void TargetDataContainer::appendPoint(const Point& p)
{
    points.push_back(p);
    updateRanges();
}

void TargetDataContainer::prependPoint(const Point& p)
{
    points.insert(points.begin(), p);
    updateRanges();
}

void TargetDataContainer::insertPoint(std::int32_t index, const Point& p)
{
    // Vector iterators are not range-checked, so the index is tested before begin() + index is
    // formed.
    if (index < 0 || index > count)
        throw std::out_of_range("target point index " + std::to_string(index) + " outside 0.." + std::to_string(count));
    points.insert(points.begin() + index, p);
    updateRanges();
}

void TargetDataContainer::removePoint(std::int32_t index)
{
    if (index < 0 || index >= count)
        throw std::out_of_range(
            "target point index " + std::to_string(index) + " outside 0.." + std::to_string(count - 1));
    points.erase(points.begin() + index);
    updateRanges();
}

void TargetDataContainer::setPoint(std::int32_t index, const Point& p)
{
    points.at(static_cast<std::size_t>(index)) = p;
    updateRanges();
}

void TargetDataContainer::updateRanges()
{
    count = static_cast<std::int32_t>(points.size());
    if (count == 0)
        return;
    for (std::int32_t i = 0; i < count; ++i) {
        const float y = getY(i);
        // Starting from the first point discards the old extremes, so the y range can shrink after
        // a removal.
        if (i == 0) {
            minY = maxY = y;
        } else {
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    firstX = getX(0);
    lastX = getX(count - 1);
}
