#pragma once
// Streaming sample-rate converter over libsoxr (the one wrapper of it): linear phase,
// output aligned with the input (the converter removes its own filter delay, so input
// sample m shows up at output position m*factor), one channel of float or double samples.
//
// The factor is output rate / input rate, fixed for the life of the object, and lies in
// kMinFactor ... kMaxFactor (0.1 ... 10): the second toolbox library, the only caller,
// converts filters between device rates and accepts ratios 0.1 ... 10. Far outside that
// range libsoxr builds filters for minutes (a factor of 1e-12 never finishes).
//
// Threading: one object is used by one thread at a time; objects share nothing, so any
// number of them may run at once. libsoxr runs single-threaded inside each object.

#include <cstddef>
#include <memory>

namespace halvo::platform {

class SoxrResampler {
public:
    static constexpr double kMinFactor = 0.1;
    static constexpr double kMaxFactor = 10.0;

    /** The converter's filter; frequencies are fractions of the lower rate's Nyquist frequency. */
    struct Filter {
        double precisionBits; // 15 ... 33; each bit is about 6.02 dB of stop-band attenuation
        double passbandEnd; // where the flat pass band ends, 0 < passbandEnd < stopbandBegin
        double stopbandBegin; // where the stop band begins, at most 1
    };

    enum class Samples {
        Float32,
        Float64,
    };

    /**
     * Throws std::invalid_argument for a factor outside kMinFactor ... kMaxFactor (or not a
     * number) or a filter outside the ranges above, std::runtime_error when libsoxr refuses.
     * The object then takes and gives samples of the given type only.
     */
    SoxrResampler(double factor, const Filter& filter, Samples samples);

    ~SoxrResampler();
    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;

    double factor() const;
    Samples samples() const;

    /**
     * Takes up to inputLength samples (inputUsed tells how many) and writes up to
     * outputCapacity converted samples to output; returns how many it wrote, or -1 when the
     * converter failed (the object is unusable afterwards) or the samples are not of the
     * object's type. input null marks the end of the signal: the converter then drains
     * what it still holds, over as many calls as needed, and returns 0 once it is empty.
     */
    long process(
        const float* input, std::size_t inputLength, std::size_t& inputUsed, float* output, std::size_t outputCapacity);
    long process(const double* input, std::size_t inputLength, std::size_t& inputUsed, double* output,
        std::size_t outputCapacity);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace halvo::platform
