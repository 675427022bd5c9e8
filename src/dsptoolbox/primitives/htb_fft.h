#pragma once
// Small helpers of the toolbox's FFT routines: a transform that reports failure as an
// empty optional (the routines turn it into their own FFT_SETUP code) and zero padding.

#include "platform/Fft.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>

namespace halvotoolbox {

/** The real transform of length n, or nothing when it cannot be planned. */
inline std::optional<halvo::platform::RealFft<float>> makeRealFft(int n)
{
    try {
        return halvo::platform::RealFft<float>(n);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/** dst[0..count) = src, dst[count..n) = 0. */
inline void copyZeroPadded(float* dst, const float* src, int count, int n)
{
    std::memcpy(dst, src, static_cast<std::size_t>(count) * sizeof(float));
    std::memset(dst + count, 0, static_cast<std::size_t>(n - count) * sizeof(float));
}

} // namespace halvotoolbox
