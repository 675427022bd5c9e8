#pragma once
// Shared pieces of the benchmarks that show components on the display: the process set-up
// (a private home, which the asset reader unpacks into, and the framework's GUI state), the
// framework's blocking wait for the next message, the process's CPU time and a synthetic
// recording for the waveform to follow.

#include "model/MultiChannelMeasurement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace halvo::guitest {
void createWindowManagerAtoms(); // tests/tunvik_GUI/src/viewbase/DisplayAtoms.cpp
}

namespace juce {
// The framework's own blocking wait for the next message (the application's dispatch loop
// runs on it). runDispatchLoopUntil would poll and sleep 1 ms between polls, which costs
// more CPU than the widgets and is not how the program waits.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace halvo::bench {

/** Process set-up under a private home named homeName in the temporary folder. */
struct GuiBenchEnvironment {
    explicit GuiBenchEnvironment(const char* homeName)
    {
        halvo::guitest::createWindowManagerAtoms();
        const auto home = std::filesystem::temp_directory_path() / homeName;
        std::filesystem::create_directories(home);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            setenv(name, home.c_str(), 1);
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

/** CPU time of this process (user + system), in seconds. */
inline double processCpuSeconds()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) start behind the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/** A one-channel recording of frames frames with a 1024-entry envelope to fill: a sine whose level steps 0, 0.4, 0.8.
 */
inline halvo::MultiChannelMeasurement::Ptr makeBenchRecording(std::int32_t frames)
{
    halvo::MultiChannelMeasurement::Ptr measurement(new halvo::MultiChannelMeasurement(1, false));
    measurement->recording = new CaptureData(frames);
    measurement->waveform.assign(nullptr, 1024);
    auto* samples = measurement->recording->samples.data;
    for (std::int32_t i = 0; i < measurement->recording->samples.size; ++i)
        samples[i] = 0.8f * static_cast<float>(std::sin(i * 0.01)) * static_cast<float>((i / 4800) % 3) / 2.0f;
    return measurement;
}

} // namespace halvo::bench
