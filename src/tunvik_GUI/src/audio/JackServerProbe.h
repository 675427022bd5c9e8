#pragma once
// Whether a JACK server is there to take clients, asked without ever starting one.

namespace halvo::audio {

/** What a look for the JACK server found. */
enum class JackServerState {
    noClientLibrary, // JACK's client library is not installed
    notRunning, // no server answered
    running,
};

/**
 * Opens and closes one client of the JACK server that JACK_DEFAULT_SERVER names (else the
 * default server). The client is opened with JackNoStartServer: a server that is not running
 * stays so (the client library would otherwise start one). The client library is opened at
 * run time, as the framework's JACK device type opens it. From the first call on, the
 * library's own error and information texts go to the log at trace level instead of standard
 * error. Any thread; blocks for one connection attempt.
 */
JackServerState probeJackServer();

} // namespace halvo::audio
