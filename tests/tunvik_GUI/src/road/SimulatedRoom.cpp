#include "SimulatedRoom.h"

#include "RoomProcess.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace halvo::roadtest {

namespace {

constexpr const char* playbackFifo = "loudspeakers.fifo";
constexpr const char* captureFifo = "microphone.fifo";

} // namespace

SimulatedRoom::SimulatedRoom() : SimulatedRoom(Options {}) { }

SimulatedRoom::SimulatedRoom(Options options) : opts(std::move(options)), current(opts.position)
{
    halvo::test::RoomProcess::checkPosition(current);
    writeConfiguration();
    for (const char* fifo : {playbackFifo, captureFifo})
        if (mkfifo((dir / fifo).c_str(), 0600) != 0)
            throw std::runtime_error("the simulated room cannot make the FIFO " + (dir / fifo).string());
    room = std::make_unique<halvo::test::RoomProcess>(
        std::vector<std::string> {HALVO_ROAD_PYTHON, HALVO_ROAD_ROOM, "--playback", (dir / playbackFifo).string(),
            "--capture", (dir / captureFifo).string(), "--rate", std::to_string(opts.rate), "--playback-channels", "2",
            "--capture-channels", "2", "--format", "FLOAT_LE", "--fixtures", fixturesFolder().string(), "--block",
            std::to_string(opts.captureBlockFrames), "--latency-ms", std::to_string(opts.latencyMs)},
        current);
    // Only once the room holds the loudspeakers' FIFO (ALSA's blocking open of it would wait for
    // it) and opens the microphone's for any capture device that opens it.
    env = std::make_unique<halvo::test::ScopedEnv>("ALSA_CONFIG_PATH", configFile().string());
}

SimulatedRoom::~SimulatedRoom()
{
    env.reset();
    room.reset();
}

void SimulatedRoom::kill()
{
    room->kill();
}

std::string SimulatedRoom::report() const
{
    std::istringstream lines(room->printed());
    std::string report;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("glitch"))
            report += line + "\n";
    return report;
}

void SimulatedRoom::setPosition(int position)
{
    halvo::test::RoomProcess::checkPosition(position);
    room->setPosition(position);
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

} // namespace halvo::roadtest
