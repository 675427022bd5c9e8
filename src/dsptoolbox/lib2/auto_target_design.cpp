/*
 * Turns magnitude responses into target-curve tables. designAutoTargets drives the work: it finds
 * a band for each response, settles one slope shared by the whole set, then has
 * designTargetBreakpoints build each table and shifts its gains by the level. The bands must come
 * first, because they decide which impulses count towards the slope and where the breakpoints lie.
 * Nothing is kept between calls; the slope is the one argument written back to the caller.
 */
#include "dsptoolbox/lib2/auto_target_design.h"

#include "dsptoolbox/lib2/curve_grids.h"
#include "dsptoolbox/lib2/response_analysis.h"
#include "dsptoolbox/lib2/spectral_shaping.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace halvotoolbox::lib2 {

namespace {

// The negative low edge marks failure; designAutoTargets tests just that sign and then takes
// kFullBand instead.
constexpr std::pair<float, float> kInvalidLimits {-2.0f, -1.0f};
constexpr std::pair<float, float> kFullBand {12.0f, 19900.0f};

bool isTargetRate(double fs)
{
    return fs == 44100.0 || fs == 48000.0;
}

Eigen::MatrixXf tableFrom(const std::map<float, float>& rows)
{
    Eigen::MatrixXf t(Eigen::Index(rows.size()), 2);
    Eigen::Index i = 0;
    for (const auto& [f, g] : rows) {
        t(i, 0) = f;
        t(i, 1) = g;
        ++i;
    }
    return t;
}

// Searches outwards from the ends of the reference band, so a dip between them never becomes an
// edge. dipDb decides whether a 6 dB crossing is a real cut-off. With the reference at 80 dB and
// dipDb 15, a low end falling to 62 dB keeps its edge at the 74 dB crossing; one that levels out
// at 70 dB is searched again for 68 dB and, with none found, extends to minBin.
std::pair<float, float> limitsOf(const Eigen::VectorXf& r, float minimumHz, double fs, double dipDb)
{
    const Eigen::Index n = r.size();
    if (n < 10 || !(minimumHz >= 0.0f && minimumHz <= fs / 2.0) || !isTargetRate(fs)) {
        return kInvalidLimits;
    }
    const double spacing = (fs / 2.0) / double(n - 1);
    auto bin = [&](double f) { return std::clamp<Eigen::Index>(Eigen::Index(std::lround(f / spacing)), 0, n - 1); };
    const Eigen::Index refLo = bin(200.0), refHi = std::max(bin(2000.0), refLo);
    const double ref = r.segment(refLo, refHi - refLo + 1).cast<double>().mean();
    const Eigen::Index minBin = bin(minimumHz);

    // Highest bin below the reference band that lies `drop` dB down (minBin when none).
    auto lowCrossing = [&](double drop) {
        for (Eigen::Index k = refLo; k > minBin; --k) {
            if (r[k] < ref - drop) {
                return k;
            }
        }
        return minBin;
    };
    auto highCrossing = [&](double drop) {
        for (Eigen::Index k = refHi; k < n; ++k) {
            if (r[k] < ref - drop) {
                return k;
            }
        }
        return n - 1;
    };
    const Eigen::Index low6 = lowCrossing(6.0), high6 = highCrossing(6.0);
    const bool lowCutOff = low6 > minBin && r.segment(minBin, low6 - minBin + 1).minCoeff() < ref - dipDb;
    const bool highCutOff = high6 < n - 1 && r.segment(high6, n - high6).minCoeff() < ref - dipDb;
    const Eigen::Index lowBin = lowCutOff ? low6 : lowCrossing(12.0);
    const Eigen::Index highBin = highCutOff ? high6 : highCrossing(12.0);

    float low = std::max(static_cast<float>(double(lowBin) * spacing), std::max(minimumHz, 12.0f));
    float high = static_cast<float>(double(highBin) * spacing);
    // Without a crossing the high edge is the last bin, 24000 Hz at a rate of 48000 Hz, and
    // becomes 19900 Hz here.
    if (high > 19999.0f || (fs >= 44100.0 && high > 12000.0f && high < 20000.0f)) {
        high = 19900.0f;
    }
    if (high - low < 20.0f) {
        return kFullBand;
    }
    return {low, high};
}

} // namespace

float tiltGainDb(float f, float slopeDbPerOctave)
{
    // The pivot is the geometric mean of 20 Hz and 20 kHz, so the gains at those two are equal and
    // opposite. With a slope of -0.5, 1265 Hz lies one octave above it and gets -0.5 dB.
    return static_cast<float>(slopeDbPerOctave * std::log2(double(f) / (20.0 * std::sqrt(1000.0))));
}

std::pair<float, float> detectResponseLimits(const Eigen::VectorXf& responseDb, float minimumHz, double fs)
{
    return limitsOf(responseDb, minimumHz, fs, 15.0);
}

std::pair<float, float> detectResponseLimitsSmoothed(const Eigen::VectorXf& responseDb, float minimumHz, double fs)
{
    if (responseDb.size() < 10) {
        return kInvalidLimits;
    }
    return limitsOf(smoothFractionalOctave(responseDb, 0.5f), minimumHz, fs, 20.0);
}

std::pair<float, float> detectResponseLimitsAt(const Eigen::VectorXf& responseDb, double fs)
{
    return detectResponseLimitsSmoothed(responseDb, 15.0f, fs);
}

Eigen::MatrixXf defaultTargetBreakpoints(std::int32_t mode, std::pair<float, float> limits)
{
    if (mode != 1 || !(limits.first > 0.0f && limits.second > limits.first)) {
        return Eigen::MatrixXf(0, 2);
    }
    const int rows = std::log2(limits.second / limits.first) > 4.0f ? 5 : 3;
    const Eigen::VectorXf f = logFrequencyGrid(rows, limits.first, limits.second);
    Eigen::MatrixXf t(rows, 2);
    for (int i = 0; i < rows; ++i) {
        t(i, 0) = f[i];
        t(i, 1) = tiltGainDb(f[i], -0.5f);
    }
    return t;
}

Eigen::MatrixXf designTargetBreakpoints(std::uint32_t mode, const Eigen::VectorXf& responseDb, std::int32_t fs,
    float slopeDbPerOctave, std::pair<float, float> limits)
{
    const auto [low, high] = limits;
    if (responseDb.size() < 10 || !(low > 0.0f && high > low && high <= fs / 2.0f)) {
        throw std::invalid_argument("designTargetBreakpoints: " + std::to_string(responseDb.size()) + " points, limits "
            + std::to_string(low) + " ... " + std::to_string(high) + " Hz");
    }
    float lowCorner = 1.1f * low;
    float highCorner = 0.9f * high;
    // In a narrow band the inset corners cross: 100 to 120 Hz gives 110 and 108. The limits then
    // serve as corners, and the rows written for low and high at the end fall on existing keys.
    if (highCorner <= lowCorner) {
        lowCorner = low;
        highCorner = high;
    }
    const double octaves = std::log2(highCorner / lowCorner);
    const int count = octaves >= 6.0 ? 5 : (octaves >= 4.0 ? 4 : 3);
    const Eigen::VectorXf freqs = logFrequencyGrid(count, lowCorner, highCorner);

    float lift = 0.0f;
    if (mode > 1) {
        const double nyquist = fs / 2.0;
        const auto points = static_cast<std::uint32_t>(fs / 10);
        double spanOctaves = 0.0;
        // These are the same frequencies linearToLogGrid samples, so onLog[i] belongs to grid[i];
        // both calls must keep equal ends and point count. Log spacing gives each octave equal
        // weight in the means.
        const Eigen::VectorXf grid = logFrequencyGrid(int(points), 10.0, nyquist).cast<float>();
        const Eigen::VectorXf onLog
            = linearToLogGrid(smoothFractionalOctave(responseDb, 0.5f), double(fs), 10.0, nyquist, points, spanOctaves);
        double refSum = 0.0, bassSum = 0.0;
        int refCount = 0, bassCount = 0;
        for (Eigen::Index i = 0; i < grid.size(); ++i) {
            const double excess = onLog[i] - tiltGainDb(grid[i], slopeDbPerOctave);
            if (grid[i] >= lowCorner && grid[i] <= highCorner) {
                refSum += excess;
                ++refCount;
            }
            if (grid[i] >= 30.0f && grid[i] <= 120.0f && grid[i] >= low) {
                bassSum += excess;
                ++bassCount;
            }
        }
        if (refCount > 0 && bassCount > 0) {
            // Subtracting the mean over the corner band cancels the absolute level of the
            // response. Mean excesses of 86 in the bass and 81 overall give a lift of 5 dB; a weak
            // bass gives 0, not a cut.
            lift = static_cast<float>(std::clamp(bassSum / bassCount - refSum / refCount, 0.0, 8.0));
        }
    }
    // Full lift up to 30 Hz, fading linearly in log frequency to nothing at 120 Hz.
    auto gainAt = [&](float f) {
        // With a lift of 6 dB, 60 Hz is one octave below 120 Hz, so its share is 0.5 and it gains
        // 3 dB.
        const double share = std::clamp(std::log2(120.0 / f) / 2.0, 0.0, 1.0);
        return tiltGainDb(f, slopeDbPerOctave) + static_cast<float>(lift * share);
    };
    std::map<float, float> rows;
    for (const float f : freqs) {
        rows[f] = gainAt(f);
    }
    // A row at the knee keeps linear interpolation between the neighbouring breakpoints from
    // carrying lift above 120 Hz.
    if (lift > 0.0f && lowCorner < 120.0f && highCorner > 120.0f) {
        rows[120.0f] = gainAt(120.0f);
    }
    // C++17 evaluates the right-hand side first, so begin() is still the lowest corner and not the
    // new row. The curve is thus level from low to that corner, and likewise at the top.
    rows[low] = rows.begin()->second;
    rows[high] = rows.rbegin()->second;
    return tableFrom(rows);
}

std::vector<Eigen::MatrixXf> designAutoTargets(std::uint32_t mode, const std::vector<Eigen::VectorXf>& responsesDb,
    const std::vector<Eigen::VectorXf>& impulses, std::int32_t fs, float minimumHz, float levelDb,
    float& slopeDbPerOctave)
{
    if (mode > 3 || !isTargetRate(fs) || responsesDb.size() != impulses.size()) {
        return {};
    }
    std::vector<std::pair<float, float>> limits;
    for (const auto& r : responsesDb) {
        auto l = detectResponseLimits(r, minimumHz, fs);
        // The fallback keeps limits parallel to responsesDb. A response of fewer than ten points
        // gets it too, and then makes designTargetBreakpoints throw.
        limits.push_back(l.first < 0.0f ? kFullBand : l);
    }
    if (mode == 0) {
        slopeDbPerOctave = 0.0f;
    } else if (slopeDbPerOctave > 0.0f) {
        double sum = 0.0;
        int count = 0;
        for (std::size_t i = 0; i < impulses.size(); ++i) {
            if (limits[i].second > 3000.0f) {
                sum += hfClarityTilt(impulses[i], static_cast<std::uint32_t>(fs));
                ++count;
            }
        }
        // This overwrites the caller's variable: once it is zero or negative, a later call given
        // the same variable uses it as it stands instead of measuring again.
        slopeDbPerOctave = count > 0 ? static_cast<float>(sum / count) : -0.5f;
    }
    std::vector<Eigen::MatrixXf> tables;
    for (std::size_t i = 0; i < responsesDb.size(); ++i) {
        Eigen::MatrixXf t = designTargetBreakpoints(mode, responsesDb[i], fs, slopeDbPerOctave, limits[i]);
        t.col(1).array() += levelDb;
        tables.push_back(std::move(t));
    }
    return tables;
}

} // namespace halvotoolbox::lib2
