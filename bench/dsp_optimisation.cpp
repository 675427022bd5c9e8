// One whole filter optimisation through the DSP manager on the job pool: 8 channels, 3
// measurement positions of 500 ms responses at 48 kHz, design rates 48 and 96 kHz (or 44.1, 48
// and 96 kHz, the rates a project usually designs for, with the second argument 3), 500 ms
// FIRs, the default FIIR topology. From startOptimization until the optimisation-done
// callback: time-correction design, local finalisation, magnitude design (with its FIR-to-FIIR
// conversions, two per channel and rate, and 8 quick validations in the same group), delay and
// gain calibration. Counters give each step's wall time; afterwards the conversions and the
// quick validations run again alone, each kind in a group of its own, for their own wall time.
//
// Arguments: pool threads (the setting "CPU"): 1 gives the time of one core, 8 the wall time on
// eight; and the number of design rates, 2 or 3. The responses are the C++ synthetic rooms of
// the tests, or, when HALVO_OPTIM_ROOMS names a folder, the rooms of tests/scripts/optim_rooms.py
// written there as r<room>_p<position>_c<channel>.f32 (rooms 1..4, two channels each): see
// bench/optim_vs_drc.py, which also times DRC-FIR on the same responses.

#include "../tests/tunvik_GUI/src/dsp/OptimisationProject.h"
#include "DspBenchSupport.h"
#include "dsp/DspJobManager.h"
#include "dsp/ITaskManager.h"
#include "dsp/TunvikDspManager.h"
#include "dsp/jobs/FirToFiirJobs.h"
#include "dsp/jobs/QuickValidJob.h"
#include "model/HalvoFileManager.h"
#include "platform/HeapSettings.h"
#include "utils/MessageBoxService.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/Settings.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The heap settings of the program's start-up, so that the pool threads reuse their large
// blocks as they do in the program; HALVO_BENCH_DEFAULT_HEAP=1 keeps the C library's defaults,
// to compare.
const bool heapSettings = [] {
    const char* keepDefaults = std::getenv("HALVO_BENCH_DEFAULT_HEAP");
    return keepDefaults != nullptr && *keepDefaults == '1' ? false : halvo::platform::keepLargeBlocksInProcess();
}();

constexpr std::uint32_t channels = 8;
constexpr std::uint32_t positions = 3;
/** The design rates of a run with `count` of them: 48 and 96 kHz, or 44.1, 48 and 96 kHz. */
std::vector<std::uint32_t> designRatesOf(std::int64_t count)
{
    return count == 3 ? std::vector<std::uint32_t> {44100, 48000, 96000} : std::vector<std::uint32_t> {48000, 96000};
}
const char* const steps[]
    = {"TimeCorrFilterDesignJob", "FinalizeTimeCorrFilterJob", "MagnCorrFilterDesignJob", "DelayAndGainCalibrationJob"};

/** Notes when each task was added (the start of each step of the chain). */
class TimingTaskManager final : public halvo::ITaskManager {
public:
    std::uint32_t addTask(const juce::String& text, bool) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        startsMs[text] = juce::Time::getMillisecondCounterHiRes();
        return ++nextId;
    }
    void setProgress(std::uint32_t, float) override { }
    void setText(std::uint32_t, const juce::String&) override { }
    void removeTask(std::uint32_t, std::uint32_t) override { }
    void showNotice(const juce::String&, std::uint32_t) override { }

    std::map<juce::String, double> starts()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return startsMs;
    }
    void clear()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        startsMs.clear();
    }

private:
    std::mutex mutex;
    std::map<juce::String, double> startsMs;
    std::uint32_t nextId = 0;
};

std::vector<float> readFloats(const std::string& file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<float> values(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

/** The project of the run: the script's rooms when HALVO_OPTIM_ROOMS is set, else the C++ ones. */
halvo::HalvoDocument::Ptr makeProject(const std::vector<std::uint32_t>& designRates)
{
    const char* folder = std::getenv("HALVO_OPTIM_ROOMS");
    if (folder == nullptr || *folder == '\0')
        return halvo::dsptest::syntheticProject(channels, positions, designRates);
    std::vector<halvo::dsptest::Position> all(positions);
    for (std::uint32_t m = 0; m < positions; ++m)
        for (std::uint32_t c = 0; c < channels; ++c) {
            auto ir = readFloats(std::string(folder) + "/r" + std::to_string(c / 2 + 1) + "_p" + std::to_string(m)
                + "_c" + std::to_string(c % 2) + ".f32");
            if (ir.empty())
                return nullptr;
            all[m].push_back(std::move(ir));
        }
    return halvo::dsptest::makeOptimisationProject(all, 48000, designRates);
}

void pumpUntil(const std::function<bool()>& condition)
{
    while (!condition())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

/**
 * Runs the jobs that makeJobs makes in one group of their own and answers its wall time in ms
 * (0 on errors). The group is registered before the jobs exist: each job's constructor counts
 * itself into its group, and registering afterwards would reset that count, ending the group
 * with its first job.
 */
double runGroup(
    const std::function<std::vector<DspJobBase*>()>& makeJobs, std::uint32_t expected, std::uint32_t groupId)
{
    bool done = false;
    bool failed = false;
    DspJobManager::getInstance()->registerJobGroup(
        groupId, nullptr,
        [&](std::uint32_t, void*, const JobResults& results) {
            failed = !results.empty();
            done = true;
        },
        expected);
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (auto* job : makeJobs())
        DspJobManager::getInstance()->addJob(job);
    pumpUntil([&] { return done; });
    return failed ? 0.0 : juce::Time::getMillisecondCounterHiRes() - start;
}

void BM_Optimisation(benchmark::State& state)
{
    halvo::bench::initialiseMessageLoop("halvo_bench_optimisation");
    const auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    const auto previousBoxes = halvo::setMessageBoxService(boxes);
    const auto tasks = std::make_shared<TimingTaskManager>();
    const auto previousTasks = halvo::setTaskManager(tasks);
    auto* settings = SettingsManager::Props::getInstance()->getUserSettings();
    settings->setValue("CPU", static_cast<int>(state.range(0)));
    const auto designRates = designRatesOf(state.range(1));
    settings->removeValue("TimeCorrServiceUrl"); // the local finalisation
    DspJobManager::getInstance(true);
    std::atomic<int> done {0};
    TunvikDspManager::getInstance()->onOptimizationDone = [&] { ++done; };

    std::map<juce::String, double> stepMs;
    double conversionsMs = 0.0;
    double quickValidationMs = 0.0;
    bool failed = false;
    std::uint32_t nextGroup = 700000;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = makeProject(designRates);
        if (document == nullptr) {
            state.SkipWithError("HALVO_OPTIM_ROOMS lacks a room file");
            break;
        }
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        tasks->clear();
        const int before = done.load();
        state.ResumeTiming();
        TunvikDspManager::getInstance()->startOptimization(nullptr);
        pumpUntil([&] { return done.load() > before && DspJobManager::getInstance()->getNumGroups() == 0; });
        const double endMs = juce::Time::getMillisecondCounterHiRes();
        state.PauseTiming();

        auto starts = tasks->starts();
        for (std::size_t s = 0; s < std::size(steps); ++s) {
            const double next = s + 1 < std::size(steps) ? starts[steps[s + 1]] : endMs;
            stepMs[steps[s]] += next - starts[steps[s]];
        }
        for (std::uint32_t c = 0; c < channels; ++c)
            failed = failed || !document->getChannelFilters(c)->isValid();

        // The conversions alone: both kinds at every rate, except the mixed-phase one at the
        // playback rate, which would start a quick validation.
        // Every run's design rates include the playback rate (48 kHz).
        const auto conversions = static_cast<std::uint32_t>(channels * (2 * designRates.size() - 1));
        conversionsMs += runGroup(
            [&] {
                std::vector<DspJobBase*> jobs;
                for (std::uint32_t c = 0; c < channels; ++c) {
                    for (const auto rate : designRates)
                        jobs.push_back(new FIRtoFIIRMinPhaseJob(nextGroup, document, c, rate));
                    for (const auto rate : designRates)
                        if (rate != 48000)
                            jobs.push_back(new FIRtoFIIRMixedPhaseJob(nextGroup, document, c, rate));
                }
                return jobs;
            },
            conversions, nextGroup);
        ++nextGroup;
        quickValidationMs += runGroup(
            [&] {
                std::vector<DspJobBase*> jobs;
                for (std::uint32_t c = 0; c < channels; ++c)
                    jobs.push_back(new QuickValidJob(nextGroup, document, c));
                return jobs;
            },
            channels, nextGroup);
        ++nextGroup;
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["timeCorrDesign_ms"] = stepMs[steps[0]] / iterations;
    state.counters["finalisation_ms"] = stepMs[steps[1]] / iterations;
    state.counters["magnitudeStep_ms"] = stepMs[steps[2]] / iterations;
    state.counters["calibration_ms"] = stepMs[steps[3]] / iterations;
    state.counters["conversions_ms"] = conversionsMs / iterations;
    state.counters["quickValidation8_ms"] = quickValidationMs / iterations;
    if (failed)
        state.SkipWithError("a channel was not optimised");
    TunvikDspManager::getInstance()->onOptimizationDone.clear();
    halvo::setTaskManager(previousTasks);
    halvo::setMessageBoxService(previousBoxes);
}

} // namespace

BENCHMARK(BM_Optimisation)
    ->ArgsProduct({{1, 8}, {2, 3}})
    ->ArgNames({"threads", "rates"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
