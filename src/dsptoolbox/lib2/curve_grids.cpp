/*
 * Moves curves and breakpoint tables from one frequency grid to another. breakpointsToResponse and
 * interpolateCurve both end in cubicSplineAt, work in double and turn dB into factors only after
 * interpolating, so the smooth curve is the one in dB. logGrid supplies the log-spaced frequencies
 * for linearToLogGrid, breakpointsToResponse and the public logFrequencyGrid, so their points
 * agree for equal arguments. No function keeps state between calls.
 */
#include "dsptoolbox/lib2/curve_grids.h"

#include "dsptoolbox/primitives/interpolation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvotoolbox::lib2 {

namespace {

void checkTable(const Eigen::VectorXd& x, const Eigen::VectorXd& y, const char* name)
{
    if (x.size() < 2 || x.size() != y.size()) {
        throw std::invalid_argument(std::string(name) + ": need two or more points of equal count, got "
            + std::to_string(x.size()) + " and " + std::to_string(y.size()));
    }
    for (Eigen::Index i = 1; i < x.size(); ++i) {
        if (!(x[i] > x[i - 1])) {
            throw std::invalid_argument(std::string(name) + ": abscissas not strictly increasing at "
                + std::to_string(i) + " (" + std::to_string(x[i]) + ")");
        }
    }
}

void checkBreakpoints(const Eigen::MatrixXf& table, const char* name)
{
    if (table.rows() < 1 || table.cols() < 2) {
        throw std::invalid_argument(std::string(name) + ": the breakpoint table is empty");
    }
}

// Linear interpolation of a breakpoint column in log10 frequency, ends held.
double gainAt(const Eigen::MatrixXf& table, double f)
{
    const Eigen::Index n = table.rows();
    if (f <= table(0, 0)) {
        return table(0, 1);
    }
    if (f >= table(n - 1, 0)) {
        return table(n - 1, 1);
    }
    Eigen::Index k = 1;
    // Needs no bounds check, because f lies below the last frequency here. It leaves f0 < f <= f1,
    // so the f1 > f0 test further down can fail only when the table holds NaN.
    while (table(k, 0) < f) {
        ++k;
    }
    const double f0 = table(k - 1, 0), f1 = table(k, 0);
    const double g0 = table(k - 1, 1), g1 = table(k, 1);
    if (!(f1 > f0)) {
        return g1;
    }
    // From 0 dB at 100 Hz to 10 dB at 1000 Hz, 316 Hz gives t of about 0.5 and so about 5 dB.
    const double t = std::log10(f / f0) / std::log10(f1 / f0);
    return g0 + t * (g1 - g0);
}

template <typename T> Eigen::Matrix<T, Eigen::Dynamic, 1> logGrid(int n, T fa, T fb)
{
    Eigen::Matrix<T, Eigen::Dynamic, 1> x(std::max(n, 0));
    if (n < 1) {
        return x;
    }
    const T octaves = std::log2(fb / fa);
    for (int i = 0; i < n - 1; ++i) {
        // Three points from 100 to 1600 Hz span 4 octaves, so i = 1 gives 100·2^2 = 400. For n = 1
        // the loop is skipped and the zero n - 1 never divides.
        x[i] = fa * std::pow(T(2), T(i) * octaves / T(n - 1));
    }
    // Stored directly, since rounding in pow could leave the last point slightly off fb.
    x[n - 1] = fb;
    return x;
}

double dbToFactor(double db)
{
    return std::pow(10.0, db / 20.0);
}

} // namespace

Eigen::VectorXd cubicSplineAt(const Eigen::VectorXd& x, const Eigen::VectorXd& y, const Eigen::VectorXd& xNew)
{
    checkTable(x, y, "cubic spline");
    const int n = static_cast<int>(x.size());
    // Condition 2 with value 0.0 sets the second derivative to zero at both ends, which makes the
    // spline natural. The returned array is owned here and released with delete[].
    std::unique_ptr<double[]> ypp(spline_cubic_set(n, x.data(), y.data(), 2, 0.0, 2, 0.0));
    if (!ypp) {
        throw std::invalid_argument("cubic spline: the spline system cannot be solved");
    }
    Eigen::VectorXd out(xNew.size());
    for (Eigen::Index i = 0; i < xNew.size(); ++i) {
        double yp = 0.0, yppv = 0.0;
        out[i] = spline_cubic_val(n, x.data(), xNew[i], y.data(), ypp.get(), &yp, &yppv);
    }
    return out;
}

Eigen::VectorXd pchipAt(const Eigen::VectorXd& x, const Eigen::VectorXd& y, const Eigen::VectorXd& xNew)
{
    checkTable(x, y, "PCHIP");
    const int n = static_cast<int>(x.size());
    Eigen::VectorXd d(n);
    spline_pchip_set(n, x.data(), y.data(), d.data());
    Eigen::VectorXd out(xNew.size());
    if (xNew.size() > 0) {
        spline_pchip_val(n, x.data(), y.data(), d.data(), static_cast<int>(xNew.size()), xNew.data(), out.data());
    }
    return out;
}

Eigen::VectorXf breakpointsToResponse(const Eigen::MatrixXf& table, std::int32_t points, double fs, bool keepDb)
{
    checkBreakpoints(table, "breakpointsToResponse");
    if (points < 2 || !(fs > 20.0)) {
        throw std::invalid_argument("breakpointsToResponse: " + std::to_string(points) + " points at "
            + std::to_string(fs) + " Hz (need 2 points and fs > 20 Hz)");
    }
    // fs above 20 Hz puts fs/2 above the 10 Hz start, so the grid rises as the second spline
    // requires.
    const Eigen::VectorXd logF = logGrid<double>(512, 10.0, fs / 2.0);
    Eigen::VectorXd onLog(512);
    if (table.rows() == 1) {
        onLog.setConstant(table(0, 1));
    } else {
        const Eigen::VectorXd tx = table.col(0).cast<double>().array().log10();
        const Eigen::VectorXd ty = table.col(1).cast<double>();
        // Clamping the query frequencies is what holds the end gains: beyond the table the spline
        // would extrapolate its end cubic.
        const Eigen::VectorXd at = logF.array().log10().cwiseMax(tx[0]).cwiseMin(tx[tx.size() - 1]);
        onLog = cubicSplineAt(tx, ty, at);
    }
    Eigen::VectorXd lin(points);
    for (std::int32_t i = 0; i < points; ++i) {
        lin[i] = double(i) * (fs / 2.0) / double(points - 1);
    }
    // This spline runs over Hz, not log frequency, so the point at 0 Hz is allowed; values below
    // 10 Hz come from extrapolating the first piece.
    Eigen::VectorXd out = cubicSplineAt(logF, onLog, lin);
    if (!keepDb) {
        out = out.unaryExpr(&dbToFactor);
    }
    return out.cast<float>();
}

Eigen::VectorXf interpolateCurve(
    const Eigen::VectorXf& x, const Eigen::VectorXf& y, const Eigen::VectorXf& xNew, bool keepDb)
{
    Eigen::VectorXd out = cubicSplineAt(x.cast<double>(), y.cast<double>(), xNew.cast<double>());
    if (!keepDb) {
        out = out.unaryExpr(&dbToFactor);
    }
    return out.cast<float>();
}

Eigen::VectorXf breakpointsToLinearGrid(const Eigen::MatrixXf& table, std::int32_t points, double fs)
{
    checkBreakpoints(table, "breakpointsToLinearGrid");
    if (points < 0) {
        throw std::invalid_argument("breakpointsToLinearGrid: negative point count " + std::to_string(points));
    }
    Eigen::VectorXf out(points);
    for (std::int32_t i = 0; i < points; ++i) {
        // Dividing by points rather than points - 1 leaves fs/2 out: 4 points at 48000 Hz lie at
        // 0, 6000, 12000 and 18000 Hz.
        out[i] = static_cast<float>(gainAt(table, double(i) * (fs / 2.0) / double(points)));
    }
    return out;
}

Eigen::VectorXf linearToLogGrid(
    const Eigen::VectorXf& response, double fs, double fLow, double fHigh, std::uint32_t points, double& octaves)
{
    if (response.size() < 2 || points < 1 || !(fLow > 0.0 && fHigh >= fLow)) {
        throw std::invalid_argument("linearToLogGrid: " + std::to_string(response.size()) + " values, "
            + std::to_string(points) + " points, band " + std::to_string(fLow) + " ... " + std::to_string(fHigh)
            + " Hz");
    }
    octaves = std::log2(fHigh / fLow);
    const Eigen::VectorXd f = logGrid<double>(static_cast<int>(points), fLow, fHigh);
    const double spacing = (fs / 2.0) / double(response.size() - 1);
    Eigen::VectorXf out(f.size());
    for (Eigen::Index i = 0; i < f.size(); ++i) {
        // With 5 values at 48000 Hz the spacing is 6000 Hz, so 9000 Hz gives pos 1.5, k 1 and t
        // 0.5. Frequencies above fs/2 take the last value: k stops at size - 2, which keeps k + 1
        // in range, and t becomes 1.
        const double pos = std::clamp(f[i] / spacing, 0.0, double(response.size() - 1));
        const auto k = std::min(static_cast<Eigen::Index>(pos), response.size() - 2);
        const double t = pos - double(k);
        out[i] = static_cast<float>((1.0 - t) * response[k] + t * response[k + 1]);
    }
    return out;
}

Eigen::VectorXi logSpacedIndices(std::int32_t count, double step, double offset)
{
    std::vector<int> idx;
    for (double i = 0.0; i < count;) {
        idx.push_back(static_cast<int>(i));
        // The i + 1 forces progress where the growth term is too small. Step 0.5, offset 0 and
        // count 10 give 0, 1, 2, 3, 5, 8.
        i = std::max(i + 1.0, std::ceil(i + step * (i + offset)));
    }
    return Eigen::Map<Eigen::VectorXi>(idx.data(), Eigen::Index(idx.size()));
}

Eigen::VectorXf resizeSpectrumGrid(const Eigen::VectorXf& spectrum, double rateFrom, double rateTo)
{
    if (spectrum.size() == 0 || !(rateFrom > 0.0) || !(rateTo > 0.0)) {
        throw std::invalid_argument("resizeSpectrumGrid: empty spectrum or rates " + std::to_string(rateFrom) + ", "
            + std::to_string(rateTo) + " Hz");
    }
    // From 48000 to 44100 Hz, 5 values give floor(3.675) + 1 = 4; to 96000 Hz they give 9, the
    // last 4 filled with the final value.
    const auto n = static_cast<Eigen::Index>(std::floor(double(spectrum.size() - 1) * rateTo / rateFrom)) + 1;
    Eigen::VectorXf out = Eigen::VectorXf::Constant(n, spectrum[spectrum.size() - 1]);
    const Eigen::Index keep = std::min(n, spectrum.size());
    out.head(keep) = spectrum.head(keep);
    return out;
}

std::int32_t logGridIndex(float f, float fHigh, float fLow, std::int32_t points)
{
    if (fHigh < fLow || fHigh > 192000.0f || fLow < 0.5f || points < 1 || !(f >= fLow && f <= fHigh)) {
        return -1;
    }
    if (fHigh == fLow || points == 1) {
        return 0;
    }
    // Inverse of logGrid: on 3 points from 100 to 1600 Hz, 500 Hz gives pos 1.16 and index 1.
    // Equal ends had to return earlier, since the divisor would be log 1 = 0.
    const double pos = std::log(double(f) / fLow) / std::log(double(fHigh) / fLow) * double(points - 1);
    return std::clamp(static_cast<std::int32_t>(std::lround(pos)), 0, points - 1);
}

Eigen::VectorXi findTrue(const Eigen::Array<std::uint8_t, Eigen::Dynamic, 1>& flags)
{
    // Counting first sizes the result exactly, so k stays in range below.
    Eigen::VectorXi idx(static_cast<Eigen::Index>((flags != 0).count()));
    Eigen::Index k = 0;
    for (Eigen::Index i = 0; i < flags.size(); ++i) {
        if (flags[i] != 0) {
            idx[k++] = static_cast<int>(i);
        }
    }
    return idx;
}

// Both ends must have the same type: mixing float and double makes the call ambiguous.
Eigen::VectorXf logFrequencyGrid(int n, float fa, float fb)
{
    return logGrid<float>(n, fa, fb);
}
Eigen::VectorXd logFrequencyGrid(int n, double fa, double fb)
{
    return logGrid<double>(n, fa, fb);
}

} // namespace halvotoolbox::lib2
