#pragma once
// Impulse responses of a synthetic room at several measurement positions, shared by the
// time-correction tests and benchmarks: per position a direct sound with a short
// resonance, twelve reflections and a diffuse tail (RT60 0.4 s at 48 kHz) of the given
// level; `lowPass` smooths them into a subwoofer's responses. Fixed seeds.

#include <cmath>
#include <random>
#include <vector>

namespace synthetic_room {

inline std::vector<std::vector<float>> responses(int count, int n, float tailLevel, bool lowPass = false)
{
    constexpr float rate = 48000.0f;
    std::vector<std::vector<float>> irs(count, std::vector<float>(n, 0.0f));
    for (int c = 0; c < count; ++c) {
        std::mt19937 rng(c + 1);
        std::normal_distribution<float> g(0.0f, 1.0f);
        const int d0 = 200 + 17 * c;
        auto& x = irs[c];
        for (int k = 0; k < 400; ++k)
            x[d0 + k] += std::exp(-k / 30.0f) * std::cos(0.05f * k) * (k == 0 ? 1.0f : 0.3f);
        for (int r = 0; r < 12; ++r) {
            const int t = d0 + 100 + static_cast<int>(std::abs(g(rng)) * 1500);
            if (t < n)
                x[t] += 0.4f * g(rng);
        }
        for (int k = d0 + 300; k < n; ++k)
            x[k] += tailLevel * g(rng) * std::exp(-6.9f * (k - d0) / (0.4f * rate));
        if (lowPass) {
            float state = 0.0f;
            for (float& v : x) {
                state += 0.02f * (v - state);
                v = state;
            }
        }
    }
    return irs;
}

} // namespace synthetic_room
