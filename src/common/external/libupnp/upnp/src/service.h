#pragma once
// SSDP responder: announces one service by multicast NOTIFY ("ssdp:alive" when it starts,
// "ssdp:update" on request, "ssdp:byebye" when it ends) and answers each M-SEARCH whose ST
// equals the service's type with a unicast response from port 1900. The product never starts
// one; it serves test peers and end-to-end set-ups.
//
// Threading: create_service, update and the release of the responder run on any thread;
// one worker thread of the responder runs every send, repeat, receive and answer.

#include "upnp/discovery.h"

#include <memory>
#include <string>

namespace upnp {

/** What a responder announces; sent as given (no field is checked; an empty one is an empty value). */
struct ServiceInfo {
    std::string type; // NT of each NOTIFY, ST of each response, compared with each request's ST
    std::string usn;
    std::string location;
    std::string server;
};

/** Max-age of the announcements, in seconds. */
inline constexpr int announcement_max_age_s = 1800;

/**
 * Starts a responder: binds 0.0.0.0:1900 with address reuse, joins the group on every local
 * IPv4 address and announces alive (ten NOTIFYs one second apart, then one every 850 s,
 * before half the max-age has run out). Throws the socket errors ("open", "set_option",
 * "bind") and those of local_addresses; nothing stays running then. Releasing the owner
 * sends the byebye NOTIFY and stops the worker.
 */
std::unique_ptr<Session> create_service(ServiceInfo info);

/** Raises the boot id and announces ssdp:update; std::bad_cast when session is not a responder. */
void update(Session& session);

/** Dotted text of the first IPv4 address of local_addresses; std::runtime_error "no interface address" without one. */
std::string interface_address();

} // namespace upnp
