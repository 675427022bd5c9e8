#pragma once
// A simulated room's program (tools/room/*.py) as a child of the test: it reads the
// microphone position (or "quit") from a control file that this class rewrites whole, and
// writes a ready file once it runs.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace halvo::test {

class TempDir;

class RoomProcess {
public:
    /**
     * Starts argv (the program first) with "--control FILE --ready FILE" appended, its
     * standard output into a file, and waits 20 s at most until the ready file exists.
     * Throws std::runtime_error when it cannot start or ends before it is ready.
     */
    RoomProcess(std::vector<std::string> argv, int position);
    /** stop(). */
    ~RoomProcess();
    RoomProcess(const RoomProcess&) = delete;
    RoomProcess& operator=(const RoomProcess&) = delete;

    /** Throws std::runtime_error unless position is one of the fixtures' 1 .. 3. */
    static void checkPosition(int position);

    /** Writes the position into the control file; the room applies it from its next block. */
    void setPosition(int position);
    /**
     * Asks the room to quit, SIGTERM after 2 s, SIGKILL after 4 s (by its process id), and
     * answers what it printed. Only the first call stops; later calls answer the same text.
     */
    std::string stop();
    /**
     * Ends the room at once (SIGKILL), as a sound server or a pipe's reader dies; stop() then
     * answers what it printed.
     */
    void kill();
    /** What the room has printed so far (all of it once it has stopped). */
    std::string printed() const;
    /** The room's exit status as waitpid gave it; -1 while it runs or when it was killed. */
    int exitCode() const { return exitCode_; }

private:
    std::unique_ptr<TempDir> dir_;
    pid_t child_ = -1;
    int exitCode_ = -1;
    std::string output_;
};

/** One line of road_room_check.py for one fixture channel. */
struct RoomMatch {
    int lag = 0; // the shift (samples) at which the response lines up best with the fixture's
    int peakLag = 0; // the response's largest sample's index less the fixture's
    double db = 0.0; // the largest difference of their 1/6-octave magnitudes, 100 Hz .. 16 kHz
};

/**
 * road_room_check.py's comparison of what one loudspeaker was given (played) and what the
 * microphone recorded over the same frames with every channel of the fixtures at rate,
 * keyed "p<N>c<C>" (position N, loudspeaker C). The test fails when the script does.
 */
std::map<std::string, RoomMatch> checkAgainstRoom(int rate, const std::vector<float>& played,
    const std::vector<float>& recorded, const std::filesystem::path& fixtures);

} // namespace halvo::test
