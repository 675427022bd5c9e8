/*
 * Converts sample rates in two ways: block by block through an object that keeps its converter
 * between calls, and as a whole signal with a fixed output length. Both check their arguments and
 * derive the filter from the same helper. The streaming path collects what the converter releases
 * in an internal buffer and hands out a pointer to it, while the whole-signal path writes straight
 * into the result and pushes zeros after the input until the result is full. Ratio 1 bypasses the
 * converter in both.
 */
#include "dsptoolbox/lib2/resample.h"

#include "platform/SoxrResampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace halvotoolbox::lib2 {

using halvo::platform::SoxrResampler;

namespace {

constexpr double kMinRatio = SoxrResampler::kMinFactor; // 0.1
constexpr double kMaxRatio = SoxrResampler::kMaxFactor; // 10
constexpr double kMinAttenuationDb = 40.0;
constexpr double kMaxAttenuationDb = 180.0;
constexpr int kSignalBlock = 4096;
constexpr double kSignalTransitionBand = 0.5;

bool isAcceptedRatio(double ratio)
{
    return ratio >= kMinRatio && ratio <= kMaxRatio;
} // false for NaN

void checkRatioAndAttenuation(double ratio, double attenuationDb)
{
    if (!isAcceptedRatio(ratio)) {
        throw std::invalid_argument("resampler: ratio " + std::to_string(ratio) + " is outside "
            + std::to_string(kMinRatio) + " ... " + std::to_string(kMaxRatio));
    }
    if (!(attenuationDb >= kMinAttenuationDb && attenuationDb <= kMaxAttenuationDb)) {
        throw std::invalid_argument(
            "resampler: stop-band attenuation " + std::to_string(attenuationDb) + " dB is outside 40 ... 180 dB");
    }
}

void checkTransitionBand(double transitionBand)
{
    if (!(transitionBand >= 0.1 && transitionBand <= 40.0)) {
        throw std::invalid_argument(
            "resampler: transition band " + std::to_string(transitionBand) + " % is outside 0.1 ... 40 %");
    }
}

// libsoxr states its accuracy in bits, about 6.02 dB of stop-band rejection each, and
// takes 15 ... 33 bits: below 90 dB the converter is simply better than asked. The
// transition band ends at the lower rate's Nyquist frequency.
SoxrResampler::Filter filterFor(double attenuationDb, double transitionBand)
{
    // An attenuation of 120 dB needs 19.93 bits and is rounded up to 20, while 40 dB needs 7 and
    // is raised to 15. The accepted maximum of 180 dB gives 30 bits. A transition band of 0.5 %
    // puts the end of the pass band at 0.995.
    return {
        std::clamp(std::ceil(attenuationDb / (20.0 * std::log10(2.0))), 15.0, 33.0), 1.0 - transitionBand / 100.0, 1.0};
}

} // namespace

struct Resampler::Impl {
    double ratio = 1.0;
    int maxInLen = 0;
    std::unique_ptr<SoxrResampler> converter; // null for the pass-through ratio 1
    // Backs the pointer that process hands out; a later non-empty call overwrites or reallocates
    // it, so callers must copy what they want to keep.
    std::vector<double> out;
};

Resampler::Resampler(double ratio, int maxInLen, double attenuationDb, double transitionBand)
    : impl(std::make_unique<Impl>())
{
    checkRatioAndAttenuation(ratio, attenuationDb);
    if (maxInLen < 1) {
        throw std::invalid_argument("resampler: largest block " + std::to_string(maxInLen) + " is below 1 sample");
    }
    checkTransitionBand(transitionBand);
    impl->ratio = ratio;
    impl->maxInLen = maxInLen;
    // An exact comparison: a ratio that differs from 1 by the smallest amount still gets a real
    // converter.
    if (ratio != 1.0) {
        impl->converter = std::make_unique<SoxrResampler>(
            ratio, filterFor(attenuationDb, transitionBand), SoxrResampler::Samples::Float64);
    }
}

// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
Resampler::~Resampler() = default;

double Resampler::ratio() const
{
    return impl->ratio;
}
int Resampler::maxInputLength() const
{
    return impl->maxInLen;
}

int Resampler::process(const double* input, int length, const double*& output)
{
    if (length < 0 || length > impl->maxInLen) {
        throw std::invalid_argument("resampler: block of " + std::to_string(length) + " samples exceeds the largest "
            + std::to_string(impl->maxInLen));
    }
    if (length > 0 && input == nullptr) {
        // libsoxr would take a null block as the end of the signal and never take it in.
        throw std::invalid_argument("resampler: block of " + std::to_string(length) + " samples has no data");
    }
    // Returns without touching output, so a caller that may pass empty blocks has to initialise
    // its pointer first.
    if (length == 0) {
        return 0;
    }
    if (!impl->converter) {
        // Copied rather than aliased, so the result stays valid after the caller reuses its input
        // buffer.
        impl->out.assign(input, input + length);
        output = impl->out.data();
        return length;
    }
    // Room for everything this block can release, grown while the converter has more.
    impl->out.resize(static_cast<std::size_t>(std::ceil(length * impl->ratio)) + 64);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // The converter may take part of the input or fill the space before it is done, so the loop
    // tracks both counts. The starting room for 1000 samples at ratio 2 is 2064 values.
    for (;;) {
        std::size_t used = 0;
        const long done = impl->converter->process(input + consumed, std::size_t(length) - consumed, used,
            impl->out.data() + produced, impl->out.size() - produced);
        if (done < 0) {
            throw std::runtime_error("resampler: the conversion failed");
        }
        consumed += used;
        produced += std::size_t(done);
        // Tested before the end of the input, because a completely filled buffer may mean that
        // more output is waiting. Doubling it and asking again collects that remainder in this
        // call.
        if (produced == impl->out.size()) {
            impl->out.resize(impl->out.size() * 2);
        } else if (consumed == std::size_t(length)) {
            break;
        } else if (used == 0 && done == 0) {
            throw std::runtime_error("resampler: the converter takes no more input");
        }
    }
    // Taken after the loop, since growing the buffer can move it.
    output = impl->out.data();
    return static_cast<int>(produced);
}

namespace {

// The whole signal through one converter in blocks of 4096, then blocks of zeros until
// the converter has given outLength samples; surplus output is left in the converter.
// The samples go through the converter in their own type: its filter runs in single
// precision up to 120 dB and in double above, whatever the type, so a float signal comes
// out exactly as its double copy would, converted back to float.
template <typename Sample>
void convertSignal(
    const Sample* signal, std::int32_t n, double ratio, double attenuationDb, Sample* result, Eigen::Index outLength)
{
    // The declared format has to match the type of the buffers handed to the converter below.
    const auto samples
        = std::is_same_v<Sample, float> ? SoxrResampler::Samples::Float32 : SoxrResampler::Samples::Float64;
    SoxrResampler converter(ratio, filterFor(attenuationDb, kSignalTransitionBand), samples);
    const std::vector<Sample> zeros(kSignalBlock, Sample(0));
    Eigen::Index read = 0;
    Eigen::Index written = 0;
    // A converter that keeps producing nothing would otherwise be fed zeros for ever.
    long zeroBlocksLeft = static_cast<long>(double(outLength) / (kSignalBlock * ratio)) + 64;
    while (written < outLength) {
        // Becomes 0 once the signal is used up, which switches the loop to zeros. A signal of
        // 10000 samples is read as 4096, 4096 and 1808.
        const int block = static_cast<int>(std::min<Eigen::Index>(n - read, kSignalBlock));
        const Sample* in = signal + read;
        std::size_t length = std::size_t(block);
        if (block == 0) {
            // The budget is the number of blocks the whole output would need plus 64: for 48000
            // output samples at ratio 0.5 it is 23 + 64 = 87 zero blocks.
            if (zeroBlocksLeft-- == 0) {
                throw std::runtime_error("resampleSignal: the converter stopped producing output");
            }
            in = zeros.data();
            length = kSignalBlock;
        }
        std::size_t consumed = 0;
        // Stops as soon as the result is full, even with input left in the block. The space passed
        // to the converter is what remains of the result, which keeps writes inside it.
        while (consumed < length && written < outLength) {
            std::size_t used = 0;
            const long done = converter.process(
                in + consumed, length - consumed, used, result + written, std::size_t(outLength - written));
            if (done < 0) {
                throw std::runtime_error("resampleSignal: the conversion failed");
            }
            if (used == 0 && done == 0) {
                throw std::runtime_error("resampleSignal: the converter takes no more input");
            }
            consumed += used;
            written += done;
        }
        // Zero blocks add nothing here, so read stays at n and the input pointer does not run past
        // the signal.
        read += block;
    }
}

template <typename Vector> Vector resampleVector(const Vector& signal, double ratio, double attenuationDb)
{
    checkRatioAndAttenuation(ratio, attenuationDb);
    if (signal.size() > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("resampleSignal: " + std::to_string(signal.size()) + " samples are too many");
    }
    const auto n = static_cast<std::int32_t>(signal.size());
    // Rounds half up: 5 samples at ratio 0.5 give 3, and a single sample at ratio 0.1 gives an
    // empty result, for which no converter is built.
    const auto outLength = static_cast<Eigen::Index>(std::floor(double(n) * ratio + 0.5));
    // Placed after the checks, so an attenuation out of range throws for ratio 1 as well.
    if (ratio == 1.0) {
        return signal;
    }
    Vector result(outLength);
    if (outLength > 0) {
        convertSignal(signal.data(), n, ratio, attenuationDb, result.data(), outLength);
    }
    return result;
}

} // namespace

Eigen::VectorXd resampleSignal(const Eigen::VectorXd& signal, double ratio, double attenuationDb)
{
    return resampleVector(signal, ratio, attenuationDb);
}

Eigen::VectorXf resampleSignal(const Eigen::VectorXf& signal, double ratio, double attenuationDb)
{
    return resampleVector(signal, ratio, attenuationDb);
}

bool createResampler(Resampler** out, double ratio, int maxInLen, double attenuationDb)
{
    // The attenuation is not tested here; the constructor rejects it by throwing, and the handlers
    // below turn that into false. The pointer is assigned after construction succeeds, which is
    // why a failure leaves it alone. Running out of memory still propagates as an exception.
    if (out == nullptr || !isAcceptedRatio(ratio) || maxInLen < 1) {
        return false;
    }
    try {
        *out = new Resampler(ratio, maxInLen, attenuationDb, kSignalTransitionBand);
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

Eigen::VectorXd resampleBlock(Resampler& resampler, const Eigen::VectorXd& block)
{
    // Compared at full width before the cast to int below, which could otherwise turn an oversized
    // length into a small one.
    if (block.size() > resampler.maxInputLength()) {
        throw std::invalid_argument("resampleBlock: block of " + std::to_string(block.size())
            + " samples exceeds the largest " + std::to_string(resampler.maxInputLength()));
    }
    const double* out = nullptr;
    const int produced = resampler.process(block.data(), static_cast<int>(block.size()), out);
    // The map is a view of the converter's buffer, and returning a VectorXd copies it, so the
    // result survives the next call. For an empty block out stays null with length 0, which Eigen
    // accepts.
    return Eigen::Map<const Eigen::VectorXd>(out, produced);
}

Eigen::VectorXf resampleBlock(Resampler& resampler, const Eigen::VectorXf& block)
{
    // Naming VectorXd selects the double overload, so float and double blocks share one streaming
    // path.
    return resampleBlock(resampler, Eigen::VectorXd(block.cast<double>())).cast<float>();
}

} // namespace halvotoolbox::lib2
