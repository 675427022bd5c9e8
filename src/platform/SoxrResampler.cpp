/*
 * Builds one libsoxr stream per object and feeds it through a single untyped routine. The
 * constructor rejects unusable factors and filters before it calls libsoxr, then records the
 * factor and sample type in Impl. Both process overloads add a tag for their pointer type and call
 * Impl::run, which compares the tag with the recorded type before the void pointers reach
 * soxr_process. The first libsoxr error sets a flag that is never cleared, so later calls return
 * -1 without entering the library.
 */
#include "platform/SoxrResampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace halvo::platform {

struct SoxrResampler::Impl {
    soxr_t converter = nullptr;
    double factor = 1.0;
    Samples samples = Samples::Float32;
    bool failed = false;

    // Also runs when the SoxrResampler constructor throws, since the impl member is already built
    // by then. The converter is still null if the argument checks threw.
    ~Impl()
    {
        if (converter != nullptr)
            soxr_delete(converter);
    }

    long run(const void* input, std::size_t inputLength, std::size_t& inputUsed, void* output,
        std::size_t outputCapacity, Samples type)
    {
        // Cleared first so that the early return and the drain, where libsoxr gets no pointer to
        // fill, both leave a defined count of 0. A call with the wrong sample type does not set
        // failed, so the object stays usable.
        inputUsed = 0;
        if (failed || type != samples)
            return -1;
        std::size_t written = 0;
        const soxr_error_t error = soxr_process(converter, input, input != nullptr ? inputLength : 0,
            input != nullptr ? &inputUsed : nullptr, output, outputCapacity, &written);
        if (error != nullptr) {
            failed = true;
            return -1;
        }
        return static_cast<long>(written);
    }
};

SoxrResampler::SoxrResampler(double factor, const Filter& filter, Samples samples) : impl(std::make_unique<Impl>())
{
    // Written as a negated range test because comparisons with NaN are false: a NaN factor fails
    // the range and is rejected, where "factor < min || factor > max" would let it through. The
    // filter test below works the same way.
    if (!(factor >= kMinFactor && factor <= kMaxFactor)) {
        throw std::invalid_argument("SoxrResampler: factor " + std::to_string(factor) + " is outside "
            + std::to_string(kMinFactor) + " ... " + std::to_string(kMaxFactor));
    }
    if (!(filter.precisionBits >= 15.0 && filter.precisionBits <= 33.0) || !(filter.passbandEnd > 0.0)
        || !(filter.passbandEnd < filter.stopbandBegin) || !(filter.stopbandBegin <= 1.0)) {
        throw std::invalid_argument("SoxrResampler: filter of " + std::to_string(filter.precisionBits)
            + " bits, pass band to " + std::to_string(filter.passbandEnd) + ", stop band from "
            + std::to_string(filter.stopbandBegin) + " is outside 15 ... 33 bits, 0 < pass < stop <= 1");
    }
    impl->factor = factor;
    impl->samples = samples;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    quality.precision = filter.precisionBits;
    quality.passband_end = filter.passbandEnd;
    quality.stopband_begin = filter.stopbandBegin;
    // The DSP pool already uses every core: keep libsoxr to the calling thread.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // The interleaved layouts describe a plain array here, because the converter has one channel.
    // Input and output share the type, which is why run needs only one type check.
    const soxr_datatype_t type = samples == Samples::Float32 ? SOXR_FLOAT32_I : SOXR_FLOAT64_I;
    const soxr_io_spec_t io = soxr_io_spec(type, type);
    soxr_error_t error = nullptr;
    // Rates 1 and factor: libsoxr takes the factor at full double precision.
    impl->converter = soxr_create(1.0, factor, 1, &error, &io, &quality, &runtime);
    if (impl->converter == nullptr || error != nullptr)
        throw std::runtime_error(std::string("SoxrResampler: ") + (error != nullptr ? error : "cannot be created"));
}

// Defined here because unique_ptr can delete Impl only where the type is complete.
SoxrResampler::~SoxrResampler() = default;

double SoxrResampler::factor() const
{
    return impl->factor;
}

SoxrResampler::Samples SoxrResampler::samples() const
{
    return impl->samples;
}

long SoxrResampler::process(
    const float* input, std::size_t inputLength, std::size_t& inputUsed, float* output, std::size_t outputCapacity)
{
    return impl->run(input, inputLength, inputUsed, output, outputCapacity, Samples::Float32);
}

long SoxrResampler::process(
    const double* input, std::size_t inputLength, std::size_t& inputUsed, double* output, std::size_t outputCapacity)
{
    return impl->run(input, inputLength, inputUsed, output, outputCapacity, Samples::Float64);
}

} // namespace halvo::platform
