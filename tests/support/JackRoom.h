#pragma once
// The simulated room of the road fixtures as a JACK device: a private JACK server
// (JackServer) and tools/room/jack_room.py as one of its clients, with one input port per
// loudspeaker ("loudspeaker_1", "loudspeaker_2") and the microphone on its first output port
// ("microphone"; "input_2" carries the noise floor only). A program that opens the room's
// client as its device plays into the room and records the microphone through it.

#include "JackServer.h"

#include <filesystem>
#include <memory>
#include <string>

namespace halvo::test {

class RoomProcess;

class JackRoom {
public:
    struct Options {
        /** The microphone position, 1 .. 3 (room_p1.wav .. room_p3.wav of the fixtures). */
        int position = 1;
        /** The room's JACK client name: the device name a program sees. */
        std::string name = "Road room";
        JackServer::Options server;
    };

    /** Starts the server, then the room on it. Throws std::runtime_error when either fails. */
    JackRoom();
    explicit JackRoom(Options options);
    /** Stops the room, then the server. */
    ~JackRoom();
    JackRoom(const JackRoom&) = delete;
    JackRoom& operator=(const JackRoom&) = delete;

    /** Moves the microphone to position 1 .. 3 from the room's next period on. */
    void setPosition(int position);
    int position() const { return current; }
    const JackServer& server() const { return *jack; }
    /** Ends the server under the room (JackServer::end); the room's client ends with it. */
    bool endServer(int signal) { return jack->end(signal); }
    const Options& options() const { return opts; }
    /**
     * Stops the room (the server keeps running) and answers its report, "periods N xruns X";
     * throws when the room failed while it ran.
     */
    std::string stopRoom();

    /** The folder of room_p1.wav .. room_p3.wav (channel c: loudspeaker c to the microphone). */
    static std::filesystem::path fixturesFolder();

private:
    Options opts;
    int current;
    std::unique_ptr<JackServer> jack;
    std::unique_ptr<RoomProcess> room;
};

} // namespace halvo::test
