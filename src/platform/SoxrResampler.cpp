#include "platform/SoxrResampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace halvo::platform {

struct SoxrResampler::Impl {
    soxr_t converter = nullptr;
    double factor = 1.0;
    bool failed = false;

    ~Impl()
    {
        if (converter != nullptr)
            soxr_delete(converter);
    }
};

SoxrResampler::SoxrResampler(double factor, Quality quality) : impl(std::make_unique<Impl>())
{
    if (!std::isfinite(factor) || !(factor > 0.0))
        throw std::invalid_argument("SoxrResampler: factor " + std::to_string(factor) + " is not positive");
    impl->factor = factor;
    const soxr_quality_spec_t filterQuality
        = soxr_quality_spec(quality == Quality::VeryHigh ? SOXR_VHQ : SOXR_HQ, SOXR_LINEAR_PHASE);
    // The DSP pool already uses every core: keep soxr to the calling thread.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t error = nullptr;
    // Rates 1 and factor: soxr takes the factor at full double precision.
    impl->converter = soxr_create(1.0, factor, 1, &error, &io, &filterQuality, &runtime);
    if (impl->converter == nullptr || error != nullptr)
        throw std::runtime_error(std::string("soxr: ") + soxr_strerror(error));
}

SoxrResampler::~SoxrResampler() = default;

double SoxrResampler::factor() const
{
    return impl->factor;
}

long SoxrResampler::process(
    const float* input, std::size_t inputLength, std::size_t& inputUsed, float* output, std::size_t outputCapacity)
{
    inputUsed = 0;
    if (impl->failed)
        return -1;
    std::size_t written = 0;
    const soxr_error_t error = soxr_process(impl->converter, input, input != nullptr ? inputLength : 0,
        input != nullptr ? &inputUsed : nullptr, output, outputCapacity, &written);
    if (error != nullptr) {
        impl->failed = true;
        return -1;
    }
    return static_cast<long>(written);
}

} // namespace halvo::platform
