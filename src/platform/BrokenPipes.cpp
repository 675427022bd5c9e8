/*
 * Sets the process-wide SIGPIPE disposition with a single sigaction call.
 */
#include "platform/BrokenPipes.h"

#include <csignal>

namespace halvo::platform {

bool ignoreBrokenPipes() noexcept
{
    // The empty braces zero sa_flags, so no option is requested.
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

} // namespace halvo::platform
