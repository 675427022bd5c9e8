#pragma once
// Streaming sample-rate converter over libsoxr: linear phase, output aligned with the
// input (the converter removes its own filter delay, so input sample m shows up at
// output position m*factor), one channel of float samples.
//
// The factor is output rate / input rate, fixed for the life of the object. A factor of
// exactly 1 passes the samples through unchanged.
//
// Threading: one object is used by one thread at a time; objects share nothing, so any
// number of them may run at once. soxr runs single-threaded inside each object.

#include <cstddef>
#include <memory>

namespace halvo::platform {

class SoxrResampler {
public:
    enum class Quality {
        High, // 20-bit precision
        VeryHigh, // 28-bit precision
    };

    /** factor > 0 and finite. Throws std::invalid_argument for a bad factor, std::runtime_error when soxr refuses. */
    SoxrResampler(double factor, Quality quality);

    ~SoxrResampler();
    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;

    double factor() const;

    /**
     * Takes up to inputLength samples (inputUsed tells how many) and writes up to
     * outputCapacity converted samples to output; returns how many it wrote, or -1 when the
     * converter failed (the object is unusable afterwards). input null marks the end of
     * the signal: the converter then drains what it still holds, over as many calls as
     * needed, and returns 0 once it is empty.
     */
    long process(
        const float* input, std::size_t inputLength, std::size_t& inputUsed, float* output, std::size_t outputCapacity);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace halvo::platform
