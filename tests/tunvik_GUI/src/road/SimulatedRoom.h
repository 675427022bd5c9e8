#pragma once
// The simulated room of the whole-program tests: ALSA sees one 2-channel playback PCM (the
// loudspeakers) and one capture PCM (the microphone) and nothing else, and a small program
// (tools/room/alsa_room.py) convolves what is played with the room's impulse responses at the
// current listening position and feeds the result to the microphone in real time. For a
// processor whose loudspeakers stand in the room, ALSA sees the microphone only and the
// processor writes the loudspeakers' stream itself.

#include "TestSupport.h"

#include <filesystem>
#include <memory>
#include <string>

namespace halvo::test {
class RoomProcess;
}

namespace halvo::roadtest {

/**
 * One room for as long as it lives. Both PCMs are file PCMs whose files are FIFOs that the
 * room program holds open (interleaved 32-bit little-endian float, 2 channels each): the
 * loudspeakers are a 2-channel multi PCM over a file PCM over the null PCM; the microphone is
 * a file PCM reading its FIFO over a 2-channel multi PCM over the null PCM. The microphone is
 * capture channel 0; channel 1 carries the noise floor only.
 *
 * The room paces both devices by the wall clock. It writes the microphone in blocks of
 * captureBlockFrames, which must be a multiple of the frames the capture device reads at a
 * time (its JUCE buffer size), or the capture stream slips. What is played reaches the
 * microphone after a delay that is steady while playback runs but not known in advance: on a
 * busy machine the room waits up to a second for a late player or capture device rather than
 * slip the stream, and report() names any longer wait.
 *
 * ALSA_CONFIG_PATH names only this room's configuration while it lives; the old value is
 * put back after. Failures throw std::runtime_error.
 */
class SimulatedRoom {
public:
    struct Options {
        int rate = 48000;
        /** Frames of one microphone write: 20 ms at 48 kHz, the capture manager's period. */
        int captureBlockFrames = 960;
        /** What the room queues of the played stream before it reaches the microphone. */
        double latencyMs = 50.0;
        int position = 1;
        std::string playbackName = "Road loudspeakers";
        std::string captureName = "Road microphone";
        /**
         * The loudspeakers are an ALSA playback PCM; false: ALSA lists only the microphone, and
         * something outside the program (a processor) writes loudspeakerFifo() itself.
         */
        bool alsaLoudspeakers = true;
    };

    SimulatedRoom();
    explicit SimulatedRoom(Options options);
    ~SimulatedRoom();
    SimulatedRoom(const SimulatedRoom&) = delete;
    SimulatedRoom& operator=(const SimulatedRoom&) = delete;

    /**
     * Kills the room program at once (SIGKILL), as a sound server or a pipe's reader dies: the
     * loudspeakers' FIFO loses its reader and the microphone's its writer. Returns once it has
     * ended; the FIFOs stay.
     */
    void kill();

    /**
     * The glitches so far, one line each: where the room waited more than a second for a late
     * player or capture device and then slipped the stream (filled in silence or dropped the
     * microphone's blocks). Empty while the stream passed whole.
     */
    std::string report() const;

    /** Moves the microphone to position 1 .. 3; it applies to what is played from about now. */
    void setPosition(int position);
    int position() const { return current; }

    /** The folder of room_p1.wav .. room_p3.wav (channel c: loudspeaker c to the microphone). */
    static std::filesystem::path fixturesFolder();
    /** The room's loudspeaker input: the FIFO the room reads what is played from (interleaved float32, 2 channels). */
    std::filesystem::path loudspeakerFifo() const;
    /** The ALSA configuration ALSA_CONFIG_PATH names. */
    std::filesystem::path configFile() const;
    const Options& options() const { return opts; }

private:
    void writeConfiguration() const;

    Options opts;
    int current;
    halvo::test::TempDir dir;
    std::unique_ptr<halvo::test::RoomProcess> room;
    std::unique_ptr<halvo::test::ScopedEnv> env;
};

} // namespace halvo::roadtest
