/*
 * Runs the room as a child process that is a client of a private server: the server has to be
 * ready first, because the script is given its name on the command line.
 */
#include "JackRoom.h"

#include "RoomProcess.h"

#include <stdexcept>

namespace halvo::test {

JackRoom::JackRoom() : JackRoom(Options {}) { }

JackRoom::JackRoom(Options options) : opts(std::move(options)), current(opts.position)
{
    // Checked before any process is started, so a rejected position costs no server start.
    RoomProcess::checkPosition(current);
    jack = std::make_unique<JackServer>(opts.server);
    if (!jack->ready())
        throw std::runtime_error("the JACK server did not start: " + jack->output());
    room = std::make_unique<RoomProcess>(
        std::vector<std::string> {HALVO_PYTHON, std::string(HALVO_SOURCE_DIR) + "/tools/room/jack_room.py", "--server",
            jack->name(), "--name", opts.name, "--fixtures", fixturesFolder().string()},
        current);
}

JackRoom::~JackRoom()
{
    // The room goes first because a server that ends with a client attached stays in JACK's
    // registry.
    room.reset();
    jack.reset();
}

void JackRoom::setPosition(int position)
{
    RoomProcess::checkPosition(position);
    room->setPosition(position);
    // Stored last, so position() keeps the old value when a call above throws.
    current = position;
}

std::string JackRoom::stopRoom()
{
    const std::string report = room->stop();
    if (room->exitCode() != 0)
        throw std::runtime_error("the simulated room failed (" + std::to_string(room->exitCode()) + "): " + report);
    return report;
}

std::filesystem::path JackRoom::fixturesFolder()
{
    return std::filesystem::path(HALVO_SOURCE_DIR) / "tests/tunvik_GUI/src/road/fixtures";
}

} // namespace halvo::test
