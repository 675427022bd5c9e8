#include "SimulatedRoom.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace halvo::roadtest {

namespace {

constexpr const char* playbackFifo = "loudspeakers.fifo";
constexpr const char* captureFifo = "microphone.fifo";
constexpr const char* controlFile = "position";
constexpr const char* readyFile = "ready";

/** Replaces the file at once, so that the room never reads half of it. */
void writeAtomically(const std::filesystem::path& file, const std::string& text)
{
    const auto part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << text << "\n";
        if (!out)
            throw std::runtime_error("the simulated room cannot write " + part);
    }
    std::filesystem::rename(part, file);
}

std::string exitText(int status)
{
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

} // namespace

SimulatedRoom::SimulatedRoom() : SimulatedRoom(Options {}) { }

SimulatedRoom::SimulatedRoom(Options options) : opts(std::move(options)), current(opts.position)
{
    if (current < 1 || current > 3)
        throw std::runtime_error("the simulated room has positions 1 to 3, not " + std::to_string(current));
    writeConfiguration();
    for (const char* fifo : {playbackFifo, captureFifo})
        if (mkfifo((dir / fifo).c_str(), 0600) != 0)
            throw std::runtime_error("the simulated room cannot make the FIFO " + (dir / fifo).string());
    writeAtomically(dir / controlFile, std::to_string(current));
    startRoom();
    // Only once the room holds both FIFOs: ALSA's blocking opens of them would wait for it.
    env = std::make_unique<halvo::test::ScopedEnv>("ALSA_CONFIG_PATH", configFile().string());
}

SimulatedRoom::~SimulatedRoom()
{
    env.reset();
    stopRoom();
}

void SimulatedRoom::setPosition(int position)
{
    if (position < 1 || position > 3)
        throw std::runtime_error("the simulated room has positions 1 to 3, not " + std::to_string(position));
    writeAtomically(dir / controlFile, std::to_string(position));
    current = position;
}

std::filesystem::path SimulatedRoom::fixturesFolder()
{
    return HALVO_ROAD_FIXTURES;
}

std::filesystem::path SimulatedRoom::loudspeakerFifo() const
{
    return dir / playbackFifo;
}

std::filesystem::path SimulatedRoom::positionFile() const
{
    return dir / controlFile;
}

std::filesystem::path SimulatedRoom::configFile() const
{
    return dir / "asound.conf";
}

void SimulatedRoom::writeConfiguration() const
{
    // Like the audio tests' devices: the null PCM under file PCMs whose files are the FIFOs,
    // multi PCMs fixing the channel counts. Only the two top PCMs carry hints, so they are all
    // that a device scan lists; the configuration names no card and no default PCM. ALSA
    // gives the direction (IOID) of a hint only to a card's devices and lists any other PCM
    // as both input and output; a hint is one string of "|"-separated fields, so a
    // description that ends in "|IOIDOutput" gives the direction.
    std::ofstream out(configFile());
    out << "pcm.road_null { type null }\n";
    if (opts.alsaLoudspeakers)
        out << "pcm.road_loudspeaker_file {\n  type file\n  slave.pcm \"road_null\"\n  file \""
            << (dir / playbackFifo).string() << "\"\n  format \"raw\"\n  perm 0600\n}\n"
            << "pcm.road_loudspeakers {\n  type multi\n  slaves.a { pcm \"road_loudspeaker_file\" channels 2 }\n"
            << "  bindings.0 { slave a channel 0 }\n  bindings.1 { slave a channel 1 }\n"
            << "  hint.description \"" << opts.playbackName << "|IOIDOutput\"\n}\n";
    out << "pcm.road_microphone_channels {\n  type multi\n  slaves.a { pcm \"road_null\" channels 2 }\n"
        << "  bindings.0 { slave a channel 0 }\n  bindings.1 { slave a channel 1 }\n}\n"
        << "pcm.road_microphone {\n  type file\n  slave.pcm \"road_microphone_channels\"\n  file \"/dev/null\"\n"
        << "  infile \"" << (dir / captureFifo).string() << "\"\n  format \"raw\"\n"
        << "  hint.description \"" << opts.captureName << "|IOIDInput\"\n}\n";
    if (!out)
        throw std::runtime_error("the simulated room cannot write " + configFile().string());
}

void SimulatedRoom::startRoom()
{
    const std::vector<std::string> argv {HALVO_ROAD_PYTHON, HALVO_ROAD_ROOM, "--playback",
        (dir / playbackFifo).string(), "--capture", (dir / captureFifo).string(), "--rate", std::to_string(opts.rate),
        "--playback-channels", "2", "--capture-channels", "2", "--format", "FLOAT_LE", "--fixtures",
        fixturesFolder().string(), "--control", (dir / controlFile).string(), "--block",
        std::to_string(opts.captureBlockFrames), "--latency-ms", std::to_string(opts.latencyMs), "--ready",
        (dir / readyFile).string()};
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (const int error = posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ); error != 0) {
        child = -1;
        throw std::runtime_error(std::string("the simulated room cannot start ") + HALVO_ROAD_PYTHON);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir / readyFile)) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            throw std::runtime_error("the simulated room " + exitText(status) + " before it ran");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stopRoom();
            throw std::runtime_error("the simulated room did not start within 20 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SimulatedRoom::stopRoom()
{
    if (child < 0)
        return;
    // "quit" first; SIGTERM, then SIGKILL if it does not end in time.
    try {
        writeAtomically(dir / controlFile, "quit");
    } catch (const std::exception&) {
        kill(child, SIGTERM);
    }
    int status = 0;
    for (int step = 0; step < 400; ++step) {
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            return;
        }
        if (step == 200)
            kill(child, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    child = -1;
}

} // namespace halvo::roadtest
