/*
 * Runs the magnitude-correction design job for two channels through the job manager and checks the
 * designed filters in the document. The synthetic project first gets a time-correction FIR per
 * channel and rate. One group then takes both channels' jobs, and the test pumps messages until
 * the group's callback has stored its results.
 */
#include "DspTestSupport.h"
#include "ModelTestSupport.h"
#include "OptimisationTestSupport.h"
#include "dsp/DspJobManager.h"
#include "dsp/jobs/MagnCorrFilterDesignJob.h"

#include <gtest/gtest.h>

using halvotoolbox::ERR_CODE;

namespace {

/** The two-channel synthetic project with a time-correction FIR per design rate: a short delay. */
halvo::HalvoDocument::Ptr syntheticProject()
{
    auto document = halvo::dsptest::syntheticTwoChannelProject();
    for (std::uint32_t c = 0; c < 2; ++c)
        for (const std::uint32_t rate : {48000u, 96000u}) {
            std::vector<float> fir(rate / 2, 0.0f);
            // A single 1 in tap rate / 1000 is a pure delay of 1 ms: tap 48 of 24000 at 48 kHz,
            // tap 96 of 48000 at 96 kHz.
            fir[rate / 1000] = 1.0f;
            halvotoolbox::Vector<float> v;
            v.assign(fir.data(), static_cast<std::int32_t>(fir.size()));
            document->getChannelFilters(c)->setTimeCorrFir(rate, &v);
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
    // The group is registered before its jobs are added, with the total it has to expect: 2
    // channels of 6 jobs, 12.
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

    for (std::uint32_t c = 0; c < 2; ++c)
        halvo::dsptest::expectDesignedFilters(*document, c);
}
