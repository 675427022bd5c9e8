// A whole optimisation through the DSP manager: time-correction design, local finalisation,
// magnitude design with conversions and quick validation, delay and gain calibration.

#include "DspTestSupport.h"
#include "ModelTestSupport.h"
#include "OptimisationTestSupport.h"
#include "TestSupport.h"
#include "dsp/DspJobManager.h"
#include "dsp/IDeviceCapabilities.h"
#include "dsp/IWorkflowSteps.h"
#include "dsp/TunvikDspManager.h"
#include "model/HalvoFileManager.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

using halvo::dsptest::pumpUntil;

namespace {

class ExportSteps : public halvo::IWorkflowSteps {
public:
    void resetSteps() override { }
    void enableStepsUpToMeasurements() override { }
    void enableStepsUpToFilterDesign() override { }
    void enableStepsUpToExport() override { ++exportEnables; }
    std::atomic<int> exportEnables {0};
};

class Device : public halvo::IDeviceCapabilities {
public:
    bool currentDeviceHasFilterSlots() override { return filterSlots.load(); }
    std::atomic<bool> filterSlots {true};
};

class OptimisationRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* key : {"FIRLengthsMs", "MinNumberOfMeasurements", "TimeCorrServiceUrl"})
            halvo::modeltest::removeSetting(key);
        previousBoxes = halvo::setMessageBoxService(boxes);
        previousSteps = halvo::setWorkflowSteps(steps);
        previousDevice = halvo::setDeviceCapabilities(device);
        TunvikDspManager::getInstance()->onOptimizationDone = [this] { ++done; };
    }
    void TearDown() override
    {
        pumpUntil([] { return DspJobManager::getInstance()->getNumGroups() == 0; });
        halvo::dsptest::drainMessages();
        TunvikDspManager::getInstance()->onOptimizationDone.clear();
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setDeviceCapabilities(previousDevice);
        halvo::setWorkflowSteps(previousSteps);
        halvo::setMessageBoxService(previousBoxes);
    }

    /** Starts an optimisation and runs the message loop until the chain has ended. */
    void optimise()
    {
        const int before = done;
        ASSERT_TRUE(TunvikDspManager::getInstance()->startOptimization(nullptr));
        ASSERT_TRUE(
            pumpUntil([&] { return done > before && DspJobManager::getInstance()->getNumGroups() == 0; }, 600000));
        halvo::dsptest::drainMessages();
    }

    halvo::dsptest::ScopedTaskManager tasks;
    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    halvo::dsptest::ScopedEnglish english; // the task texts read as the user reads them
    std::shared_ptr<ExportSteps> steps = std::make_shared<ExportSteps>();
    std::shared_ptr<Device> device = std::make_shared<Device>();
    std::shared_ptr<halvo::MessageBoxService> previousBoxes;
    std::shared_ptr<halvo::IWorkflowSteps> previousSteps;
    std::shared_ptr<halvo::IDeviceCapabilities> previousDevice;
    int done = 0;
};

} // namespace

TEST_F(OptimisationRunTest, SyntheticTwoChannelProject)
{
    auto document = halvo::dsptest::syntheticTwoChannelProject();
    document->setGainDelayInFilter(true);
    document->getChannelData(0)->setOverride(2.0f, -3.0f); // 2 ms, -3 dB on channel 0 only
    halvo::HalvoFileManager::getInstance()->setDocument(document);

    optimise();
    EXPECT_TRUE(boxes->shown.empty());
    const auto texts = tasks->textUpdates();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Delay and gain calibration: done"), texts.end());

    for (std::uint32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        auto filters = document->getChannelFilters(c);
        EXPECT_TRUE(filters->isValid());

        // The local finalisation made a time-correction FIR per design rate of the asked length.
        const auto& input = filters->getServerInputData();
        EXPECT_TRUE(input.isValid);
        EXPECT_EQ(input.desiredSampleRates, (std::vector<std::uint32_t> {48000, 96000}));
        for (const std::uint32_t rate : input.desiredSampleRates) {
            const auto* fir = filters->getTimeCorrFir(rate);
            ASSERT_NE(fir, nullptr);
            EXPECT_EQ(fir->size, std::lround(rate * input.filterLengthMs / 1000.0));
        }
        // The delay calibration moved the quick-validation responses by the channel's delay correction.
        const auto qvDelay = static_cast<int>(std::lround(document->getChannelData(c)->getDelayCorrection() * 48.0f));
        halvo::dsptest::expectDesignedFilters(*document, c, qvDelay);

        // The 48 kHz FIIR was made from the mixed-phase FIR delayed by 96 samples and scaled by
        // 0.708 on channel 0, from the FIR itself on channel 1.
        const auto* fir = filters->getMixedPhaseFir(48000);
        const auto* fiirImpulse = filters->getMixedPhaseFiirImpResponse(48000);
        ASSERT_NE(fir, nullptr);
        ASSERT_NE(fiirImpulse, nullptr);
        const auto fit
            = halvo::dsptest::bestLagAndGain(fir->data, fir->size, fiirImpulse->data, fiirImpulse->size, 200);
        EXPECT_EQ(fit.lag, c == 0 ? 96 : 0);
        EXPECT_NEAR(fit.gain, c == 0 ? 0.708 : 1.0, 0.02);
    }
    EXPECT_EQ(steps->exportEnables.load(), 1); // the device holds filter slots

    // A device without filter slots keeps the export page closed. Only channel 1 is designed again.
    device->filterSlots = false;
    document->getChannelFilters(1)->setValid(false);
    optimise();
    EXPECT_TRUE(document->getChannelFilters(1)->isValid());
    EXPECT_EQ(steps->exportEnables.load(), 1);
}

TEST_F(OptimisationRunTest, FlattensTheAverageResponseOfSyntheticRooms)
{
    // Rooms made by scipy (optim_rooms.py): two loudspeakers, three positions each; the
    // average response's deviation from the target, 50 Hz .. 16 kHz at 1/6 octave, must drop
    // by at least 40 % through each channel's 48 kHz correction.
    for (const int seed : {1, 2, 3}) {
        SCOPED_TRACE("room " + std::to_string(seed));
        halvo::test::TempDir dir;
        ASSERT_EQ(
            halvo::test::runPython("optim_rooms.py", {"make", std::to_string(seed), dir.path().string()}).exitCode, 0);
        std::vector<halvo::dsptest::Position> positions(3);
        for (int m = 0; m < 3; ++m)
            for (int c = 0; c < 2; ++c)
                positions[static_cast<std::size_t>(m)].push_back(
                    halvo::test::readFloats(dir / ("p" + std::to_string(m) + "_c" + std::to_string(c) + ".f32")));
        auto document = halvo::dsptest::makeOptimisationProject(positions, 48000, {48000});
        halvo::HalvoFileManager::getInstance()->setDocument(document);

        optimise();
        for (int c = 0; c < 2; ++c) {
            auto filters = document->getChannelFilters(static_cast<std::uint32_t>(c));
            // The mixed-phase FIR and the FIIR made from it (through its impulse response).
            const std::pair<const char*, const halvotoolbox::Vector<float>*> corrections[]
                = {{"FIR", filters->getMixedPhaseFir(48000)}, {"FIIR", filters->getMixedPhaseFiirImpResponse(48000)}};
            for (const auto& [kind, filter] : corrections) {
                SCOPED_TRACE(std::string(kind) + " of channel " + std::to_string(c));
                ASSERT_NE(filter, nullptr);
                halvo::test::writeFloats(
                    dir / "filter.f32", std::vector<float>(filter->data, filter->data + filter->size));
                std::vector<std::string> args {"flatness"};
                for (int m = 0; m < 3; ++m)
                    args.push_back((dir / ("p" + std::to_string(m) + "_c" + std::to_string(c) + ".f32")).string());
                args.push_back("--");
                args.push_back((dir / "filter.f32").string());
                const auto result = halvo::test::runPython("optim_rooms.py", args);
                ASSERT_EQ(result.exitCode, 0);
                double before = 0.0;
                double after = 0.0;
                ASSERT_EQ(std::sscanf(result.out.c_str(), "%lf %lf", &before, &after), 2) << result.out;
                std::printf("room %d channel %d %s: deviation %.2f dB -> %.2f dB\n", seed, c, kind, before, after);
                EXPECT_LE(after, 0.6 * before);
            }
        }
    }
}
