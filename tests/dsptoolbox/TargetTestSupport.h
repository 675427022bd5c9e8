#pragma once
// Synthetic loudspeaker-in-room responses for the target, calibration and filter-design
// tests: digital Butterworth high-pass and low-pass roll-offs (closed form of the bilinear
// design), room modes as peaks and dips on a log-frequency axis, a gentle ripple and an
// optional deep notch.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

using namespace halvotoolbox;

namespace tgt_test {

struct Speaker {
    double hpHz = 40.0;
    int hpOrder = 4;
    double lpHz = 18000.0;
    int lpOrder = 4;
    bool roomModes = true;
    double rippleDb = 1.0;
    double notchHz = 0.0; // 0: no notch
    double notchDepthDb = 0.0; // negative
    double notchOctaves = 0.15;
    double offsetDb = 0.0;
};

/** |H|^2 of a digital Butterworth (bilinear, pre-warped) at hz. */
inline double butterworthPower(double hz, double cornerHz, int order, double rate, bool highPass)
{
    if (hz <= 0.0)
        return highPass ? 0.0 : 1.0;
    if (hz >= rate / 2.0)
        return highPass ? 1.0 : 0.0;
    double r = std::tan(std::numbers::pi * hz / rate) / std::tan(std::numbers::pi * cornerHz / rate);
    if (highPass)
        r = 1.0 / r;
    return 1.0 / (1.0 + std::pow(r, 2.0 * order));
}

inline double bumpDb(double hz, double centreHz, double gainDb, double octaves)
{
    const double x = std::log2(hz / centreHz) / octaves;
    return gainDb * std::exp(-0.5 * x * x);
}

/** Level of the speaker in the room at hz, in dB. */
inline double levelDb(const Speaker& s, double hz, double rate)
{
    double db = s.offsetDb;
    if (s.hpOrder > 0)
        db += 10.0 * std::log10(std::max(butterworthPower(hz, s.hpHz, s.hpOrder, rate, true), 1e-30));
    if (s.lpOrder > 0)
        db += 10.0 * std::log10(std::max(butterworthPower(hz, s.lpHz, s.lpOrder, rate, false), 1e-30));
    if (hz > 0.0) {
        if (s.roomModes)
            db += bumpDb(hz, 55.0, 6.0, 0.08) + bumpDb(hz, 110.0, -8.0, 0.1) + bumpDb(hz, 190.0, 4.0, 0.12);
        db += s.rippleDb * std::sin(2.0 * std::numbers::pi * 1.3 * std::log2(hz / 20.0));
        if (s.notchHz > 0.0)
            db += bumpDb(hz, s.notchHz, s.notchDepthDb, s.notchOctaves);
    }
    return db;
}

/** Power spectrum of `bins` bins from 0 Hz to rate/2 (bin 0 at a small floor). */
inline std::vector<float> powerSpectrum(const Speaker& s, std::int32_t bins, double rate)
{
    std::vector<float> p(static_cast<std::size_t>(bins));
    for (std::int32_t i = 0; i < bins; ++i) {
        const double hz = static_cast<double>(i) / (bins - 1) * rate / 2.0;
        p[i] = static_cast<float>(std::max(std::pow(10.0, levelDb(s, hz, rate) / 10.0), 1e-12));
    }
    return p;
}

/** The same in dB. */
inline std::vector<float> dbSpectrum(const Speaker& s, std::int32_t bins, double rate)
{
    std::vector<float> p = powerSpectrum(s, bins, rate);
    for (float& v : p)
        v = static_cast<float>(10.0 * std::log10(v));
    return p;
}

/** Frequency (Hz) at which the roll-off of |H|^2 reaches levelDb (below 0): the closed form of the bilinear design. */
inline double butterworthLevelHz(double cornerHz, int order, double rate, bool highPass, double levelDb)
{
    const double r = std::pow(std::pow(10.0, -levelDb / 10.0) - 1.0, 1.0 / (2.0 * order));
    const double t = std::tan(std::numbers::pi * cornerHz / rate) * (highPass ? 1.0 / r : r);
    return std::atan(t) * rate / std::numbers::pi;
}

} // namespace tgt_test

namespace tgt_test {

/** |H| in dB of the FIR h at each frequency (direct DFT in double). */
inline std::vector<double> firMagnitudeDb(const float* h, std::int32_t taps, const std::vector<double>& hz, double rate)
{
    std::vector<double> db;
    db.reserve(hz.size());
    for (double f : hz) {
        const double w = 2.0 * std::numbers::pi * f / rate;
        // Rotate a unit phasor sample by sample (renormalised) instead of calling sin/cos per tap.
        double c = 1.0, s = 0.0, re = 0.0, im = 0.0;
        const double cw = std::cos(w), sw = std::sin(w);
        for (std::int32_t n = 0; n < taps; ++n) {
            re += h[n] * c;
            im -= h[n] * s;
            const double nc = c * cw - s * sw;
            s = s * cw + c * sw;
            c = nc;
            if ((n & 1023) == 1023) {
                const double r = std::sqrt(c * c + s * s);
                c /= r;
                s /= r;
            }
        }
        db.push_back(10.0 * std::log10(re * re + im * im));
    }
    return db;
}

/** count frequencies spaced evenly in log frequency from loHz to hiHz. */
inline std::vector<double> logFrequencies(double loHz, double hiHz, int count)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
        f.push_back(loHz * std::pow(hiHz / loHz, static_cast<double>(i) / (count - 1)));
    return f;
}

} // namespace tgt_test
