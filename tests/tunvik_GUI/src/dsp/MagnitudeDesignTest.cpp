#include "DspTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "dsp/DspJobManager.h"
#include "dsp/jobs/MagnCorrFilterDesignJob.h"

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/runtime/fiir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using halvo::modeltest::makeBlock;
using halvotoolbox::ERR_CODE;

namespace {

constexpr std::uint32_t playbackRate = 48000;
constexpr int responseLength = 24000;
constexpr int bins = 24001;

/** A small room: direct sound with a resonance, a few reflections and a decaying tail; fixed seed. */
std::vector<float> roomResponse(unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> x(responseLength, 0.0f);
    const int d0 = 200 + static_cast<int>(seed % 7) * 5;
    for (int k = 0; k < 400; ++k)
        x[d0 + k] += std::exp(-k / 30.0f) * std::cos(0.05f * k) * (k == 0 ? 1.0f : 0.3f);
    for (int r = 0; r < 8; ++r)
        x[d0 + 100 + static_cast<int>(std::abs(g(rng)) * 1500)] += 0.3f * g(rng);
    for (int k = d0 + 300; k < responseLength; ++k)
        x[k] += 0.02f * g(rng) * std::exp(-6.9f * (k - d0) / (0.3f * playbackRate));
    return x;
}

std::vector<float> spectrumDb(const std::vector<float>& response)
{
    float* out = nullptr;
    EXPECT_EQ(halvotoolbox::imp2Spectrum(response.data(), responseLength, &out, bins, true, false), halvotoolbox::OK);
    std::vector<float> values(out, out + bins);
    halvotoolbox::htb_free(out);
    return values;
}

/** Two channels, three measurements, design rates 48 and 96 kHz, default FIIR topology. */
halvo::HalvoDocument::Ptr syntheticProject()
{
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    document->setNumChannels(2);
    document->setPlaybackSampleRate(playbackRate);
    document->createDefaultTopology();
    document->setFilterSampleRates({48000, 96000});
    halvotoolbox::targetParamS flat;
    flat.lowLimitHz = 20.0f;
    flat.highLimitHz = 20000.0f;
    flat.tilt_per_oct = 0.0f;
    flat.tgtBreakPoints = {{25.0f, 0.0f}, {18000.0f, 0.0f}};
    for (std::uint32_t m = 0; m < 3; ++m) {
        halvo::MultiChannelMeasurement::Ptr measurement(new halvo::MultiChannelMeasurement(2, false));
        for (std::uint32_t c = 0; c < 2; ++c) {
            const auto ir = roomResponse(10 * c + m + 1);
            measurement->setChannel(c,
                new halvo::ChannelMeasurement(
                    makeBlock(ir), responseLength, 0, 1.0f, makeBlock(spectrumDb(ir)), bins, playbackRate));
        }
        document->setMeasurement(measurement, m);
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        document->setChannelTarget(c, flat);
        const auto ir = roomResponse(10 * c + 1);
        document->setChannelData(
            new halvo::ChannelData(makeBlock(ir), responseLength, makeBlock(spectrumDb(ir)), bins), c);
        // A time-correction FIR per design rate: a short delay.
        for (const std::uint32_t rate : {48000u, 96000u}) {
            std::vector<float> fir(rate / 2, 0.0f);
            fir[rate / 1000] = 1.0f;
            halvotoolbox::Vector<float> v;
            v.assign(fir.data(), static_cast<std::int32_t>(fir.size()));
            document->getChannelFilters(c)->setTimeCorrFir(rate, &v);
        }
    }
    return document;
}

} // namespace

TEST(MagnitudeDesign, FiltersConversionsAndQuickValidation)
{
    halvo::dsptest::ScopedTaskManager tasks;
    halvo::modeltest::removeSetting("FIRLengthsMs");
    auto document = syntheticProject();
    const std::uint32_t id = createJobTask("MagnCorrFilterDesignJob");
    bool completed = false;
    JobResults results;
    DspJobManager::getInstance()->registerJobGroup(
        id, nullptr,
        [&](std::uint32_t, void*, const JobResults& r) {
            results = r;
            completed = true;
        },
        2 * static_cast<std::uint32_t>(MagnCorrFilterDesignJob::getNumberOfJobs(2, 2)));
    for (std::uint32_t c = 0; c < 2; ++c)
        DspJobManager::getInstance()->addJob(new MagnCorrFilterDesignJob(id, document, c));
    ASSERT_TRUE(halvo::dsptest::pumpUntil([&] { return completed; }, 600000));
    EXPECT_TRUE(results.empty()) << formatJobErrors(results);
    EXPECT_EQ(MagnCorrFilterDesignJob::getNumberOfJobs(2, 2), 6);

    for (std::uint32_t c = 0; c < 2; ++c) {
        auto filters = document->getChannelFilters(c);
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
        auto data = document->getChannelData(c);
        EXPECT_EQ(data->getAvgQVImpResp().size, 8928);
        EXPECT_EQ(data->getAvgQVSpectrum().size, bins);
        auto* cm = document->getMeasurement(2)->getChannel(c);
        ASSERT_EQ(cm->getQVImpResp().size, 8928);
        halvo::test::TempDir dir;
        halvo::test::writeFloats(
            dir / "ir.f32", std::vector<float>(cm->getImpResp().data, cm->getImpResp().data + responseLength));
        halvo::test::writeFloats(
            dir / "fiir.f32", std::vector<float>(fiirImpulse->data, fiirImpulse->data + fiirImpulse->size));
        halvo::test::writeFloats(
            dir / "qv.f32", std::vector<float>(cm->getQVImpResp().data, cm->getQVImpResp().data + 8928));
        EXPECT_EQ(halvo::test::runPython("optim_quickval.py",
                      {(dir / "ir.f32").string(), (dir / "fiir.f32").string(), (dir / "qv.f32").string(), "1e-4"})
                      .exitCode,
            0);
    }
}
