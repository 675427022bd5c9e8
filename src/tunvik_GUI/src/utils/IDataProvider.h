#pragma once
// Read access to a table of numbered (x, y) points, such as a microphone calibration, a
// target curve or a stored spectrum, for the charts and the spline.

#include <cstdint>
#include <utility>

namespace halvo {

template <typename T> class IDataProvider {
public:
    virtual ~IDataProvider() = default;

    /** Index of the last point whose x is below x; 0 when none is; the last index when all are. */
    virtual std::int32_t getIndexForX(T x) const = 0;
    virtual T getMinX() const = 0;
    virtual T getMinY() const = 0;
    virtual T getMaxX() const = 0;
    virtual T getMaxY() const = 0;
    /** Point i as (x, y); i must lie in 0 .. getNumPoints() - 1, as for getX and getY. */
    virtual std::pair<T, T> getPoint(std::int32_t i) const = 0;
    virtual T getX(std::int32_t i) const = 0;
    virtual T getY(std::int32_t i) const = 0;
    /** y of the first point whose x is at least x; -1 when there is none or the table does not say. */
    virtual T getYAtX(T /*x*/) const { return T(-1); }
    virtual std::int32_t getNumPoints() const = 0;
};

} // namespace halvo
