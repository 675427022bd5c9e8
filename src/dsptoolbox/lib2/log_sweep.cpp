/*
 * Builds logarithmic sine sweeps, repeated with silent gaps between them. The arguments are
 * checked first, then a zeroed buffer for the full length is allocated and one sweep is written
 * and faded in its first n samples. Gain shaping, where requested, works on that first period, and
 * copying to the later periods comes last, so the order of these steps is what keeps the periods
 * identical. Breakpoint frequencies and the fade start are turned into sample positions by the
 * same logarithmic mapping.
 */
#include "dsptoolbox/lib2/log_sweep.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace halvotoolbox::lib2 {

namespace {

void checkSweepArguments(std::uint32_t n, double fStart, double fEnd, double fs)
{
    if (n < 2) {
        throw std::invalid_argument("log sweep: " + std::to_string(n) + " samples are too few (need 2)");
    }
    // Written as a negated conjunction so that a NaN in either band edge fails the comparison and
    // is rejected too.
    if (!(fStart > 0.0 && fEnd > fStart && std::isfinite(fEnd))) {
        throw std::invalid_argument("log sweep: band " + std::to_string(fStart) + " ... " + std::to_string(fEnd)
            + " Hz is not increasing and positive");
    }
    if (!(fs > 0.0 && std::isfinite(fs))) {
        throw std::invalid_argument("log sweep: sample rate " + std::to_string(fs) + " Hz is not positive");
    }
}

// Sweep sample at which the sweep passes frequency f (may lie outside 0 … n).
double sweepPosition(double f, double fStart, double fEnd, std::uint32_t n)
{
    return std::floor(std::log(f / fStart) / std::log(fEnd / fStart) * double(n) + 0.5);
}

// Limits the position while it is still a double, because converting a huge or infinite value to
// an integer is undefined. The result can equal n, one past the last sweep sample, so use it as an
// exclusive loop bound and not as an index.
Eigen::Index clampedPosition(double pos, std::uint32_t n)
{
    if (!(pos > 0.0)) {
        return 0; // also NaN
    }
    return static_cast<Eigen::Index>(std::min(pos, double(n)));
}

void repeatPeriods(Eigen::VectorXf& x, std::uint32_t n, std::uint32_t silence, std::uint32_t periods)
{
    const Eigen::Index period = Eigen::Index(n) + Eigen::Index(silence);
    for (std::uint32_t p = 1; p < periods; ++p) {
        // Source and target cannot overlap, since p starts at 1 and a period is at least n long.
        // The gaps need no copy because the buffer was allocated as zeros.
        x.segment(Eigen::Index(p) * period, n) = x.head(n);
    }
}

Eigen::VectorXf firstPeriodSweep(std::uint32_t n, double fStart, double fEnd, std::uint32_t silence,
    std::uint32_t periods, double fs, double fadeBand)
{
    checkSweepArguments(n, fStart, fEnd, fs);
    const double w1 = 2.0 * std::numbers::pi * fStart;
    const double span = std::log(2.0 * std::numbers::pi * fEnd / w1);
    // Dividing by n - 1 makes the exponent reach span at the last sample, where exp gives exactly
    // the ratio fEnd / fStart.
    const double d = span / double(n - 1);
    const double k = double(n) * w1 / (fs * span);

    Eigen::VectorXf x = Eigen::VectorXf::Zero(Eigen::Index(periods) * (Eigen::Index(n) + Eigen::Index(silence)));
    // With no periods the buffer is empty, and writing the sweep below would run past its end.
    if (periods == 0) {
        return x;
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        x[j] = static_cast<float>(std::sin(k * (std::exp(double(j) * d) - 1.0)));
    }
    if (fadeBand > 1.0) {
        const double j0 = sweepPosition(fEnd - fadeBand, fStart, fEnd, n); // NaN when the band reaches 0 Hz
        // A fade start well below fStart gives a negative position, which leaves the sweep
        // unfaded. For 20 to 20000 Hz, n = 1000 and a fade band of 10000 Hz, j0 is 900 and the
        // last 100 samples are faded.
        if (j0 >= 0.0 && j0 < double(n)) {
            const std::uint32_t start = static_cast<std::uint32_t>(j0);
            const float a = std::numbers::pi_v<float> / static_cast<float>(n - start);
            for (std::uint32_t j = start; j < n; ++j) {
                // The + 1 puts the zero of the cosine on the last sample: a fade of four samples
                // uses the factors 0.854, 0.5, 0.146 and 0.
                x[j] *= (std::cos(static_cast<float>(j - start + 1) * a) + 1.0f) * 0.5f;
            }
        }
    }
    return x;
}

} // namespace

Eigen::VectorXf generateExpSineSweep(std::uint32_t n, double fStart, double fEnd, std::uint32_t silence,
    std::uint32_t periods, double fs, double fadeBand)
{
    Eigen::VectorXf x = firstPeriodSweep(n, fStart, fEnd, silence, periods, fs, fadeBand);
    repeatPeriods(x, n, silence, periods);
    return x;
}

Eigen::VectorXf generateShapedLogSweep(std::uint32_t n, double fStart, double fEnd, std::uint32_t silence,
    std::uint32_t periods, double fs, double fadeBand, const Eigen::MatrixXf& breakpoints)
{
    Eigen::VectorXf x = firstPeriodSweep(n, fStart, fEnd, silence, periods, fs, fadeBand);
    if (periods > 0 && breakpoints.rows() >= 1 && breakpoints.cols() >= 2) {
        const double f0 = breakpoints(0, 0);
        const double g0 = breakpoints(0, 1);
        const bool twoRows = breakpoints.rows() >= 2;
        const double f1 = twoRows ? double(breakpoints(1, 0)) : f0;
        const double g1 = twoRows ? double(breakpoints(1, 1)) : g0;
        const Eigen::Index v = clampedPosition(sweepPosition(f0, fStart, fEnd, n), n);
        const Eigen::Index b = clampedPosition(sweepPosition(f1, fStart, fEnd, n), n);
        for (Eigen::Index j = 0; j < v; ++j) {
            x[j] = static_cast<float>(double(x[j]) * g0);
        }
        // Skipped when both positions coincide, as with one row, which also avoids dividing by
        // zero. Sample v gets g0 and sample b - 1 stays one step short of g1: from 1 to 0.5 over
        // 100 samples the step is -0.005 and the ramp ends at 0.505.
        if (v < b) {
            const double step = (g1 - g0) / double(b - v);
            double g = g0;
            for (Eigen::Index j = v; j < b; ++j) {
                x[j] = static_cast<float>(double(x[j]) * g);
                g += step;
            }
        }
        for (Eigen::Index j = std::max(v, b); j < Eigen::Index(n); ++j) {
            x[j] = static_cast<float>(double(x[j]) * g1);
        }
    }
    repeatPeriods(x, n, silence, periods);
    return x;
}

} // namespace halvotoolbox::lib2
