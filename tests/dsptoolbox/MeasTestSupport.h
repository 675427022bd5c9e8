#pragma once
// Shared pieces of the measurement DSP tests: owned toolbox blocks, seeded test signals
// and the bridge to tests/scripts/meas_reference.py.

#include "TestSupport.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "platform/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace halvotoolbox;

namespace meas_test {

/** A block handed out by a toolbox routine, released with htb_free. */
struct HtbFree {
    void operator()(float* p) const noexcept { htb_free(p); }
};
using Block = std::unique_ptr<float[], HtbFree>;

/** A block from htb_alloc holding a copy of values. */
inline float* htbCopy(const std::vector<float>& values)
{
    auto* p = static_cast<float*>(htb_alloc(sizeof(float) * values.size()));
    std::copy(values.begin(), values.end(), p);
    return p;
}

inline std::vector<float> noise(std::size_t n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, amplitude);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

/**
 * A synthetic room: direct sound at `onset`, four reflections (one inverted) within 15 ms
 * and a diffuse tail decaying 60 dB in rt60 seconds, band-limited by a short smoothing.
 */
inline std::vector<float> roomResponse(int rate, int length, int onset, unsigned seed, double rt60 = 0.25)
{
    std::vector<float> h(static_cast<std::size_t>(length), 0.0f);
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, 1.0);
    const double decay = std::log(1000.0) / (rt60 * rate);
    for (int i = onset + static_cast<int>(0.003 * rate); i < length; ++i)
        h[i] = static_cast<float>(0.05 * d(rng) * std::exp(-decay * (i - onset)));
    const double delaysMs[] = {2.1, 4.7, 7.3, 12.9};
    const double gains[] = {0.6, -0.45, 0.3, 0.2};
    h[onset] = 1.0f;
    for (int r = 0; r < 4; ++r) {
        const int at = onset + static_cast<int>(delaysMs[r] * 1e-3 * rate);
        if (at < length)
            h[at] += static_cast<float>(gains[r]);
    }
    return h;
}

/** Direct (slow) linear convolution in double, first n samples. */
inline std::vector<float> convolveDirect(const std::vector<float>& x, const std::vector<float>& h, std::size_t n);

/**
 * A room response band-limited to 16 kHz (so that converting it up and down again keeps
 * it), its direct sound at `onset`.
 */
inline std::vector<float> bandLimitedRoom(int rate, int length, int onset, unsigned seed)
{
    const auto room = roomResponse(rate, length, onset, seed, 0.15);
    std::vector<float> lowPass(101);
    const double wc = 2.0 * std::numbers::pi * 16000.0 / rate;
    double sum = 0.0;
    for (int i = 0; i < 101; ++i) {
        const int m = i - 50;
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 100.0);
        lowPass[i] = static_cast<float>((m == 0 ? wc : std::sin(wc * m) / m) * window);
        sum += lowPass[i];
    }
    for (auto& t : lowPass)
        t = static_cast<float>(t / sum);
    auto y = convolveDirect(room, lowPass, static_cast<std::size_t>(length) + 50);
    return std::vector<float>(y.begin() + 50, y.end()); // undo the filter's 50-sample delay
}

/** Direct (slow) linear convolution in double, first n samples. */
inline std::vector<float> convolveDirect(const std::vector<float>& x, const std::vector<float>& h, std::size_t n)
{
    std::vector<double> y(n, 0.0);
    for (std::size_t k = 0; k < h.size(); ++k) {
        if (h[k] == 0.0f)
            continue;
        for (std::size_t i = 0; i < x.size() && i + k < n; ++i)
            y[i + k] += static_cast<double>(h[k]) * x[i];
    }
    return std::vector<float>(y.begin(), y.end());
}

/** Full linear convolution in double precision by one FFT (test input, not a reference). */
inline std::vector<double> convolveFft(const std::vector<float>& x, const std::vector<float>& h)
{
    const std::size_t full = x.size() + h.size() - 1;
    int n = 1;
    while (static_cast<std::size_t>(n) < full)
        n *= 2;
    halvo::platform::RealFft<double> fft(n);
    std::vector<double> a(n, 0.0), b(n, 0.0);
    std::copy(x.begin(), x.end(), a.begin());
    std::copy(h.begin(), h.end(), b.begin());
    std::vector<std::complex<double>> fa(n / 2 + 1), fb(n / 2 + 1);
    fft.forward(a.data(), fa.data());
    fft.forward(b.data(), fb.data());
    for (std::size_t k = 0; k < fa.size(); ++k)
        fa[k] *= fb[k] / static_cast<double>(n);
    fft.inverse(fa.data(), a.data());
    a.resize(full);
    return a;
}

/**
 * A microphone recording of `length` samples: the signal through a room, starting at
 * `delay`, plus white noise noiseDb below the convolved signal's RMS.
 */
inline std::vector<float> record(const std::vector<float>& signal, const std::vector<float>& room, int delay,
    double noiseDb, unsigned seed, std::size_t length)
{
    const auto y = convolveFft(signal, room);
    double power = 0.0;
    for (double v : y)
        power += v * v;
    const double level = std::sqrt(power / static_cast<double>(y.size())) * std::pow(10.0, noiseDb / 20.0);
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, level);
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) - delay;
        out[i] = static_cast<float>((k >= 0 && k < static_cast<std::ptrdiff_t>(y.size()) ? y[k] : 0.0) + d(rng));
    }
    return out;
}

/** A number as text that reads back to the same double. */
inline std::string exact(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

/** Runs one command of meas_reference.py. */
inline void reference(const std::vector<std::string>& args)
{
    halvo::test::runPython("meas_reference.py", args);
}

} // namespace meas_test
