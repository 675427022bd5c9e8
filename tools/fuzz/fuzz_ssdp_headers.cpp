// libFuzzer target: an SSDP datagram from the network, read as the search session's receive
// path reads it (lines, header map, notification fields), and its LOCATION as a fetch would.

#include "upnp/discovery.h"
#include "upnp/utility.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    upnp::Notification notification;
    if (!upnp::parse_datagram(datagram, notification))
        return 0;
    // Values arrive trimmed: no line end survives at either side.
    for (const std::string* value : {&notification.location, &notification.usn, &notification.target})
        if (!value->empty() && (value->front() == '\r' || value->back() == '\r' || value->back() == '\n'))
            std::abort();
    try {
        const utility::Url url = utility::parse_url(notification.location);
        if (url.port == 0 || url.path.find('\n') != std::string::npos)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
