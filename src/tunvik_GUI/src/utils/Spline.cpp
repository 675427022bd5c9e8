/*
 * Keeps breakpoints as two double arrays and leaves the cubic interpolation to the toolbox's
 * spline_pchip functions. Points are set first, compute then derives the slope table, and evaluate
 * reads points and table together. The ready flag ties these steps: new points reset it, and only
 * a successful compute sets it again.
 */
#include "utils/Spline.h"

#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/primitives/interpolation.h"

#include <algorithm>
#include <new>

using namespace halvotoolbox;

Spline::Spline(const juce::String& splineName) : name(splineName) { }

Spline::~Spline()
{
    releaseDerivatives();
}

// Nulling the pointer matters when compute throws after this call: the destructor would otherwise
// free the same table twice.
void Spline::releaseDerivatives() noexcept
{
    htb_free(derivatives);
    derivatives = nullptr;
}

void Spline::setPoints(const std::vector<std::pair<float, float>>& points, bool computeNow)
{
    x.resize(points.size());
    y.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        x[i] = points[i].first;
        y[i] = points[i].second;
    }
    pointCount = static_cast<std::uint32_t>(points.size());
    // The old slope table stays allocated but belongs to the old points; after going from 3 to 5
    // points it would be two slopes short, and this flag keeps evaluate away from it.
    ready = false;
    if (computeNow)
        compute();
}

void Spline::setFromDataProvider(const halvo::IDataProvider<float>& provider, bool computeNow)
{
    // A negative count from the provider is treated as no points.
    const std::int32_t count = std::max<std::int32_t>(provider.getNumPoints(), 0);
    std::vector<std::pair<float, float>> points(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        points[static_cast<std::size_t>(i)] = {provider.getX(i), provider.getY(i)};
    setPoints(points, computeNow);
}

void Spline::compute()
{
    releaseDerivatives();
    ready = false;
    auto* slopes = static_cast<double*>(htb_alloc(static_cast<std::uint64_t>(pointCount) * sizeof(double)));
    if (slopes == nullptr)
        throw std::bad_alloc();
    // The new table is a raw allocation that no member owns yet, so it must be freed here before
    // the exception travels on.
    try {
        spline_pchip_set(static_cast<int>(pointCount), x.data(), y.data(), slopes);
    } catch (...) {
        htb_free(slopes);
        throw;
    }
    derivatives = slopes;
    ready = true;
}

void Spline::evaluate(const std::vector<double>& at, std::vector<float>& out) const
{
    // Sizing the output before the checks gives the caller one zero per abscissa even on the early
    // return.
    out.assign(at.size(), 0.0f);
    if (!ready || pointCount == 0 || derivatives == nullptr || at.empty())
        return;
    std::vector<double> values(at.size());
    spline_pchip_val(static_cast<int>(pointCount), x.data(), y.data(), derivatives, static_cast<int>(at.size()),
        at.data(), values.data());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<float>(values[i]);
}

float Spline::evaluate(float at) const
{
    if (!ready || pointCount == 0 || derivatives == nullptr)
        return 0.0f;
    const double xe = at;
    double fe = 0.0;
    spline_pchip_val(static_cast<int>(pointCount), x.data(), y.data(), derivatives, 1, &xe, &fe);
    return static_cast<float>(fe);
}
