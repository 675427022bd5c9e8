#pragma once
// The monotone interpolation that the chart's breakpoint series draw through: piecewise
// cubic Hermite interpolation (PCHIP), which keeps monotone data monotone and gives
// turning points and flat stretches a zero slope.
//
// Threading: not locked; one owner (a chart series on the message thread) uses it.

#include "utils/IDataProvider.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

class Spline {
public:
    /** Interpolation kinds; PCHIP is the only one the program uses. */
    enum Type : std::int32_t { Pchip = 2 };

    /** No points, not ready. */
    explicit Spline(const juce::String& name);
    ~Spline();
    Spline(const Spline&) = delete;
    Spline& operator=(const Spline&) = delete;

    /**
     * Replaces the points by (x, y) pairs; x must be strictly increasing by the time the
     * spline is computed. The spline is not ready until compute; with computeNow it is
     * computed at once (and may throw as compute does).
     */
    void setPoints(const std::vector<std::pair<float, float>>& points, bool computeNow);

    /** setPoints with the points of a data provider. */
    void setFromDataProvider(const halvo::IDataProvider<float>& provider, bool computeNow);

    /**
     * Computes one slope per point. Throws InterpolationException ("spline_pchip_set :
     * Number of data points less than 2", "spline_pchip_set : X array not strictly
     * increasing") and leaves the spline not ready; std::bad_alloc when memory runs out.
     */
    void compute();

    bool isReady() const noexcept { return ready; }

    /**
     * The interpolant at x, rounded to single precision; beyond the ends the end cubics
     * extrapolate. 0 when the spline is not ready.
     */
    float evaluate(float x) const;

    /**
     * The interpolant at count abscissas in one pass (ascending ones cost one sweep of the
     * table), each rounded to single precision; zeros when the spline is not ready.
     */
    void evaluate(const std::vector<double>& at, std::vector<float>& out) const;

    const juce::String& getName() const noexcept { return name; }
    std::uint32_t getNumPoints() const noexcept { return pointCount; }
    std::int32_t getType() const noexcept { return type; }

private:
    void releaseDerivatives() noexcept;

    std::vector<double> x;
    std::vector<double> y;
    double* derivatives = nullptr; // one per point, from the toolbox allocator; null before compute
    std::uint32_t pointCount = 0;
    juce::String name;
    std::int32_t type = Pchip;
    bool ready = false;
};
