#include "dsptoolbox/lib2/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvotoolbox::lib2 {

namespace {

constexpr double kMinRatio = 0.1;
constexpr double kMaxRatio = 10.0;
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

} // namespace

struct Resampler::Impl {
    double ratio = 1.0;
    int maxInLen = 0;
    soxr_t soxr = nullptr; // null for the pass-through ratio 1
    std::vector<double> out;

    ~Impl()
    {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
    }
};

Resampler::Resampler(double ratio, int maxInLen, double attenuationDb, double transitionBand)
    : impl(std::make_unique<Impl>())
{
    checkRatioAndAttenuation(ratio, attenuationDb);
    if (maxInLen < 1) {
        throw std::invalid_argument("resampler: largest block " + std::to_string(maxInLen) + " is below 1 sample");
    }
    if (!(transitionBand >= 0.1 && transitionBand <= 40.0)) {
        throw std::invalid_argument(
            "resampler: transition band " + std::to_string(transitionBand) + " % is outside 0.1 ... 40 %");
    }
    impl->ratio = ratio;
    impl->maxInLen = maxInLen;
    if (ratio == 1.0) {
        return;
    }
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    // soxr states its accuracy in bits, about 6.02 dB of stop-band rejection each, and
    // takes 15 … 33 bits: below 90 dB the converter is simply better than asked.
    quality.precision = std::clamp(std::ceil(attenuationDb / (20.0 * std::log10(2.0))), 15.0, 33.0);
    quality.passband_end = 1.0 - transitionBand / 100.0;
    quality.stopband_begin = 1.0;
    quality.phase_response = 50.0; // linear
    soxr_error_t error = nullptr;
    impl->soxr = soxr_create(1.0, ratio, 1, &error, &io, &quality, nullptr);
    if (error != nullptr || impl->soxr == nullptr) {
        throw std::runtime_error(
            std::string("resampler: the converter cannot be set up: ") + (error != nullptr ? error : "unknown"));
    }
}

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
    if (length == 0) {
        return 0; // soxr would take a null block as the end of the signal
    }
    if (impl->soxr == nullptr) {
        impl->out.assign(input, input + length);
        output = impl->out.data();
        return length;
    }
    // Room for everything this block can release, grown if the converter still has more.
    impl->out.resize(static_cast<std::size_t>(std::ceil(length * impl->ratio)) + 64);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        std::size_t used = 0;
        std::size_t done = 0;
        const soxr_error_t error = soxr_process(impl->soxr, input + consumed, std::size_t(length) - consumed, &used,
            impl->out.data() + produced, impl->out.size() - produced, &done);
        if (error != nullptr) {
            throw std::runtime_error(std::string("resampler: conversion failed: ") + error);
        }
        consumed += used;
        produced += done;
        if (produced == impl->out.size()) {
            impl->out.resize(impl->out.size() * 2);
        } else if (consumed == std::size_t(length)) {
            break;
        }
    }
    output = impl->out.data();
    return static_cast<int>(produced);
}

Eigen::VectorXd resampleSignal(const Eigen::VectorXd& signal, double ratio, double attenuationDb)
{
    checkRatioAndAttenuation(ratio, attenuationDb);
    if (signal.size() > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("resampleSignal: " + std::to_string(signal.size()) + " samples are too many");
    }
    const auto n = static_cast<std::int32_t>(signal.size());
    const auto outLength = static_cast<Eigen::Index>(std::floor(double(n) * ratio + 0.5));
    Eigen::VectorXd result(outLength);
    if (ratio == 1.0) {
        result = signal;
        return result;
    }
    Resampler resampler(ratio, kSignalBlock, attenuationDb, kSignalTransitionBand);
    const std::vector<double> zeros(kSignalBlock, 0.0);
    Eigen::Index read = 0;
    Eigen::Index written = 0;
    // Once the input is used up, blocks of zeros push the tail out of the filter; a
    // converter that keeps producing nothing would otherwise loop for ever.
    long zeroBlocksLeft = static_cast<long>(double(outLength) / (kSignalBlock * ratio)) + 64;
    while (written < outLength) {
        const int block = static_cast<int>(std::min<Eigen::Index>(signal.size() - read, kSignalBlock));
        const double* in = signal.data() + read;
        int length = block;
        if (block == 0) {
            if (zeroBlocksLeft-- == 0) {
                throw std::runtime_error("resampleSignal: the converter stopped producing output");
            }
            in = zeros.data();
            length = kSignalBlock;
        }
        const double* out = nullptr;
        const int produced = resampler.process(in, length, out);
        const Eigen::Index take = std::min<Eigen::Index>(produced, outLength - written);
        std::copy(out, out + take, result.data() + written);
        written += take;
        read += block;
    }
    return result;
}

Eigen::VectorXf resampleSignal(const Eigen::VectorXf& signal, double ratio, double attenuationDb)
{
    return resampleSignal(Eigen::VectorXd(signal.cast<double>()), ratio, attenuationDb).cast<float>();
}

bool createResampler(Resampler** out, double ratio, int maxInLen, double attenuationDb)
{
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
    if (block.size() > resampler.maxInputLength()) {
        throw std::invalid_argument("resampleBlock: block of " + std::to_string(block.size())
            + " samples exceeds the largest " + std::to_string(resampler.maxInputLength()));
    }
    const double* out = nullptr;
    const int produced = resampler.process(block.data(), static_cast<int>(block.size()), out);
    return Eigen::Map<const Eigen::VectorXd>(out, produced);
}

Eigen::VectorXf resampleBlock(Resampler& resampler, const Eigen::VectorXf& block)
{
    return resampleBlock(resampler, Eigen::VectorXd(block.cast<double>())).cast<float>();
}

} // namespace halvotoolbox::lib2
