#pragma once
// Block records of the ZKFIR and ZKFIR2 blobs (one per channel) and the layout traits
// (`SFilter`) of each blob: descriptor size, channel code factor and writer capacity.
// A record does not own its coefficients: they stay with the vectors of the caller that
// filled it until the blob is written.

#include <cstdint>

namespace halvo::topology {

namespace ZKFIR {

struct SFilterBlock {
    const float* lrCoefficients = nullptr; // the LR FIR (rate fs / 16)
    std::uint32_t lrTapCount = 0;
    std::uint32_t reserved = 0;
    const float* hrCoefficients = nullptr; // the HR FIR (full rate)
    std::uint32_t hrTapCount = 0;
    std::uint32_t hrDelay = 0; // samples at the full rate
    std::uint32_t channelCode = 0; // device channel index times 9
    double gainDb = 0.0; // the negated headroom attenuation
};

/** Layout of the "ZKFIR" blob. */
struct SFilter {
    static constexpr std::uint32_t descriptorWords = 8;
    static constexpr std::uint32_t channelCodeFactor = 9;
    static constexpr std::uint32_t capacityWords = 132364;
};

} // namespace ZKFIR

namespace ZKFIR2 {

struct SFilterBlock {
    const float* lrCoefficients = nullptr;
    std::uint32_t lrTapCount = 0;
    std::uint32_t reserved = 0;
    std::uint32_t extraGainDb1 = 0; // whole dB
    std::uint32_t extraGainDb2 = 0;
    const float* hrCoefficients = nullptr;
    std::uint32_t hrTapCount = 0;
    std::uint32_t hrDelay = 0;
    std::uint32_t extraGainDb3 = 0;
    std::uint32_t extraGainDb4 = 0;
    std::uint32_t channelCode = 0; // device channel index times 13
    double gainDb = 0.0;
};

/** Layout of the "ZKFIR2" blob. */
struct SFilter {
    static constexpr std::uint32_t descriptorWords = 12;
    static constexpr std::uint32_t channelCodeFactor = 13;
    static constexpr std::uint32_t capacityWords = 198220;
};

} // namespace ZKFIR2

} // namespace halvo::topology
