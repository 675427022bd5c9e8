/*
 * Finds out whether a JACK server is running by opening a client and closing it again. The library
 * is loaded at run time, so its absence is an ordinary answer and not a start-up failure. The
 * first probe loads it and redirects its messages to the log; later probes reuse the stored
 * function pointers.
 */
#include "audio/JackServerProbe.h"

#include "utils/Log.h"

#include <jack/jack.h>

#include <dlfcn.h>

namespace halvo::audio {

namespace {

using ClientOpen = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
using ClientClose = int (*)(jack_client_t*);
using SetMessageFunction = void (*)(void (*)(const char*));

void logJackMessage(const char* text)
{
    HALVO_LOG(halvo::log::Trace, "JACK: " << (text != nullptr ? text : ""));
}

struct ClientLibrary {
    ClientOpen open = nullptr;
    ClientClose close = nullptr;

    ClientLibrary()
    {
        // The names the framework's JACK type opens; the handle stays for the process's life,
        // as the framework's does.
        void* handle = dlopen("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = dlopen("libjack.so", RTLD_LAZY);
        if (handle == nullptr)
            return;
        // dlsym gives null for a missing symbol; the probe then answers as if there were no
        // library.
        open = reinterpret_cast<ClientOpen>(dlsym(handle, "jack_client_open"));
        close = reinterpret_cast<ClientClose>(dlsym(handle, "jack_client_close"));
        // Without a server every attempt prints several lines to standard error.
        for (const char* setter : {"jack_set_error_function", "jack_set_info_function"})
            if (auto set = reinterpret_cast<SetMessageFunction>(dlsym(handle, setter)))
                set(logJackMessage);
    }
};

} // namespace

JackServerState probeJackServer()
{
    // Initialised once, even if several threads make the first call together. A failed load is
    // also kept until the process ends.
    static const ClientLibrary library;
    if (library.open == nullptr || library.close == nullptr)
        return JackServerState::noClientLibrary;
    jack_status_t status {};
    jack_client_t* client = library.open("tunvik-probe", JackNoStartServer, &status);
    if (client == nullptr)
        return JackServerState::notRunning;
    library.close(client);
    return JackServerState::running;
}

} // namespace halvo::audio
