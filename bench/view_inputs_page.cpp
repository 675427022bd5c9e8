// Building the microphone inputs page on the message thread with 500 calibration files in
// the calibration folder (the page alone: its thread builds the folder index, and is stopped
// when the page goes), and the header scan that keys the folder index on its own.
// The process works in its own temporary HOME, so no real settings or calibration files
// are touched.

#include "view/pages/InputsPageComponent.h"
#include "view/pages/MicInputRules.h"

#include "utils/ApplicationFolders.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int calibrationFiles = 500;

/** A private HOME for the whole process, set before anything reads the environment. */
struct PrivateHome {
    PrivateHome()
    {
        char pattern[] = "/tmp/bench_inputs_XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr)
            std::abort();
        path = dir;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            setenv(name, dir, 1);
    }
    ~PrivateHome() { juce::File(path).deleteRecursively(); }
    juce::String path;
};

PrivateHome& home()
{
    static PrivateHome instance;
    return instance;
}

/** The folder filled once: each file a header of three comment lines and 200 rows. */
void fillCalibrationFolder()
{
    static bool filled = false;
    if (filled)
        return;
    const auto folder = getApplicationDirectory(ApplicationDirectory::MicCalFiles);
    juce::String rows;
    for (int i = 0; i < 200; ++i)
        rows << juce::String(20.0 * std::pow(1000.0, i / 199.0), 2) << "\t" << juce::String(0.01 * i, 3) << "\n";
    for (int i = 0; i < calibrationFiles; ++i) {
        juce::String header;
        if (i % 2 == 0)
            header << "#! Measurement Mic-" << i << "\n";
        else
            header << "# Sensitivity " << i << " mV/Pa\n# Serial " << (10000 + i) << "\n# Free field\n";
        folder.getChildFile("mic_" + juce::String(i).paddedLeft('0', 4) + ".txt").replaceWithText(header + rows);
    }
    filled = true;
}

void BM_InputsPageConstruction(benchmark::State& state)
{
    home();
    juce::ScopedJuceInitialiser_GUI gui;
    fillCalibrationFolder();
    for (auto _ : state) {
        auto page = std::make_unique<InputsPageComponent>(1);
        benchmark::DoNotOptimize(page->getCalibrationIndex().size());
    }
    state.counters["files"] = calibrationFiles;
}
BENCHMARK(BM_InputsPageConstruction)->Unit(benchmark::kMillisecond);

void BM_CalibrationIndexOnly(benchmark::State& state)
{
    home();
    juce::ScopedJuceInitialiser_GUI gui;
    fillCalibrationFolder();
    const auto folder = getApplicationDirectory(ApplicationDirectory::MicCalFiles);
    for (auto _ : state)
        benchmark::DoNotOptimize(micinputs::buildCalibrationIndex(folder).size());
}
BENCHMARK(BM_CalibrationIndexOnly)->Unit(benchmark::kMillisecond);

} // namespace
