/*
 * Supplies two checks on designed filters: a search for the delay and gain that tie a filtered
 * signal to its reference, and an inspection of what a filter design stored for one channel. The
 * inspection goes from the 96 kHz FIR to the 48 kHz FIIR and its impulse response, then hands the
 * measured response, that impulse response and the stored QV response to a Python script. A failed
 * ASSERT leaves only the function it stands in, so callers carry on after it.
 */
#include "OptimisationTestSupport.h"

#include "ModelTestSupport.h"
#include "TestSupport.h"

#include "dsptoolbox/runtime/fiir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace halvo::dsptest {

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
        // Comparing magnitudes lets an inverted signal match, and the strict comparison keeps the
        // smallest lag on a tie. With reference {1, 2} and filtered {0, -2, -4}, lag 0 gives -4
        // and lag 1 gives -10, so lag 1 wins with gain -10 / 5 = -2. If every correlation is zero,
        // the lag stays -1.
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
    // Has to stop on a mismatch, because the copy into qv.f32 below takes 8928 values without
    // looking at the size.
    ASSERT_EQ(cm->getQVImpResp().size, 8928);
    halvo::test::TempDir dir;
    const auto& ir = cm->getImpResp();
    halvo::test::writeFloats(dir / "ir.f32", std::vector<float>(ir.data, ir.data + ir.size));
    halvo::test::writeFloats(
        dir / "fiir.f32", std::vector<float>(fiirImpulse->data, fiirImpulse->data + fiirImpulse->size));
    halvo::test::writeFloats(
        dir / "qv.f32", std::vector<float>(cm->getQVImpResp().data, cm->getQVImpResp().data + 8928));
    const auto check = halvo::test::runPython("optim_quickval.py",
        {(dir / "ir.f32").string(), (dir / "fiir.f32").string(), (dir / "qv.f32").string(), "1e-4",
            std::to_string(qvDelay)});
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

} // namespace halvo::dsptest
