#include "OptimisationTestSupport.h"

#include "ModelTestSupport.h"
#include "TestSupport.h"

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/runtime/fiir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace halvo::dsptest {

std::vector<float> syntheticRoomResponse(unsigned seed, int length, std::uint32_t rate)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(length), 0.0f);
    const int d0 = 200 + static_cast<int>(seed % 7) * 5;
    for (int k = 0; k < 400; ++k)
        x[static_cast<std::size_t>(d0 + k)] += std::exp(-k / 30.0f) * std::cos(0.05f * k) * (k == 0 ? 1.0f : 0.3f);
    for (int r = 0; r < 8; ++r)
        x[static_cast<std::size_t>(d0 + 100 + static_cast<int>(std::abs(g(rng)) * 1500))] += 0.3f * g(rng);
    for (int k = d0 + 300; k < length; ++k)
        x[static_cast<std::size_t>(k)]
            += 0.02f * g(rng) * std::exp(-6.9f * static_cast<float>(k - d0) / (0.3f * static_cast<float>(rate)));
    return x;
}

std::vector<float> spectrumDb(const std::vector<float>& response, std::int32_t bins)
{
    const auto length = static_cast<std::int32_t>(response.size());
    float* out = nullptr;
    EXPECT_EQ(halvotoolbox::imp2Spectrum(response.data(), length, &out, bins, true, false), halvotoolbox::OK);
    std::vector<float> values(out, out + bins);
    halvotoolbox::htb_free(out);
    return values;
}

HalvoDocument::Ptr makeOptimisationProject(
    const std::vector<Position>& positions, std::uint32_t rate, const std::vector<std::uint32_t>& designRates)
{
    using halvo::modeltest::makeBlock;
    const auto channels = static_cast<std::uint32_t>(positions.front().size());
    const auto bins = static_cast<std::int32_t>(rate / 2 + 1); // 1 Hz apart
    HalvoDocument::Ptr document(new HalvoDocument());
    document->setNumChannels(channels);
    document->setPlaybackSampleRate(rate);
    document->createDefaultTopology();
    document->setFilterSampleRates(designRates);
    halvotoolbox::targetParamS flat;
    flat.lowLimitHz = 20.0f;
    flat.highLimitHz = 20000.0f;
    flat.tilt_per_oct = 0.0f;
    flat.tgtBreakPoints = {{25.0f, 0.0f}, {18000.0f, 0.0f}};
    for (std::uint32_t m = 0; m < positions.size(); ++m) {
        MultiChannelMeasurement::Ptr measurement(new MultiChannelMeasurement(channels, false));
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto& ir = positions[m][c];
            const auto length = static_cast<std::int32_t>(ir.size());
            const auto spectrum = spectrumDb(ir, bins);
            measurement->setChannel(c,
                new ChannelMeasurement(makeBlock(ir), length, 0, 1.0f, makeBlock(spectrum),
                    static_cast<std::int32_t>(spectrum.size()), rate));
        }
        document->setMeasurement(measurement, m);
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        document->setChannelInfo(c, c, "Ch" + juce::String(c + 1));
        document->setChannelTarget(c, flat);
        const auto& ir = positions.front()[c];
        const auto spectrum = spectrumDb(ir, bins);
        document->setChannelData(new ChannelData(makeBlock(ir), static_cast<std::int32_t>(ir.size()),
                                     makeBlock(spectrum), static_cast<std::int32_t>(spectrum.size())),
            c);
    }
    return document;
}

HalvoDocument::Ptr syntheticTwoChannelProject()
{
    constexpr std::uint32_t rate = 48000;
    std::vector<Position> positions;
    for (unsigned m = 0; m < 3; ++m)
        positions.push_back({syntheticRoomResponse(m + 1, 24000, rate), syntheticRoomResponse(10 + m + 1, 24000, rate)});
    return makeOptimisationProject(positions, rate, {48000, 96000});
}

LagAndGain bestLagAndGain(
    const float* reference, int referenceLength, const float* filtered, int filteredLength, int maxLag)
{
    double energy = 0.0;
    for (int k = 0; k < referenceLength; ++k)
        energy += static_cast<double>(reference[k]) * reference[k];
    LagAndGain best;
    double bestCorrelation = 0.0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double correlation = 0.0;
        for (int k = 0; k < referenceLength && k + lag < filteredLength; ++k)
            correlation += static_cast<double>(reference[k]) * filtered[k + lag];
        if (std::abs(correlation) > std::abs(bestCorrelation)) {
            bestCorrelation = correlation;
            best.lag = lag;
        }
    }
    best.gain = energy > 0.0 ? bestCorrelation / energy : 0.0;
    return best;
}

void expectDesignedFilters(HalvoDocument& document, std::uint32_t c, int qvDelay)
{
    SCOPED_TRACE("channel " + std::to_string(c));
    auto filters = document.getChannelFilters(c);
    // 500 ms at 96 kHz, the last millisecond faded out.
    const auto* mixed96 = filters->getMixedPhaseFir(96000);
    ASSERT_NE(mixed96, nullptr);
    ASSERT_EQ(mixed96->size, 48000);
    float peak = 0.0f;
    for (int k = 0; k < mixed96->size; ++k)
        peak = std::max(peak, std::abs(mixed96->data[k]));
    EXPECT_LE(std::abs(mixed96->data[47999]), 1e-3f * peak);

    // The 48 kHz FIIR: 1000 taps and 30 sections.
    auto* fiir48 = filters->getMixedPhaseFiir(48000);
    ASSERT_NE(fiir48, nullptr);
    float* taps = nullptr;
    EXPECT_EQ(halvotoolbox::fiir_getFir(fiir48, &taps), 1000u);
    EXPECT_EQ(halvotoolbox::fiir_getNumBq(fiir48), 30u);
    EXPECT_NE(filters->getMinPhaseFiir(96000), nullptr);

    // Quick validation: each measurement's QV response is its response through the FIIR.
    const auto* fiirImpulse = filters->getMixedPhaseFiirImpResponse(48000);
    ASSERT_NE(fiirImpulse, nullptr);
    auto data = document.getChannelData(c);
    EXPECT_EQ(data->getAvgQVImpResp().size, 8928);
    EXPECT_EQ(data->getAvgQVSpectrum().size, 24001);
    auto* cm = document.getMeasurement(2)->getChannel(c);
    ASSERT_EQ(cm->getQVImpResp().size, 8928);
    halvo::test::TempDir dir;
    const auto& ir = cm->getImpResp();
    halvo::test::writeFloats(dir / "ir.f32", std::vector<float>(ir.data, ir.data + ir.size));
    halvo::test::writeFloats(
        dir / "fiir.f32", std::vector<float>(fiirImpulse->data, fiirImpulse->data + fiirImpulse->size));
    halvo::test::writeFloats(
        dir / "qv.f32", std::vector<float>(cm->getQVImpResp().data, cm->getQVImpResp().data + 8928));
    const auto check = halvo::test::runPython(
        "optim_quickval.py", {(dir / "ir.f32").string(), (dir / "fiir.f32").string(), (dir / "qv.f32").string(), "1e-4",
                                  std::to_string(qvDelay)});
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

} // namespace halvo::dsptest
