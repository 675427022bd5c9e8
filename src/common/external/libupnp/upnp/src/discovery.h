#pragma once
// SSDP search: a discovery session opens one UDP socket on every local IPv4 address, sends
// M-SEARCH requests to 239.255.255.250:1900 from each, and hands every answer or
// announcement that carries LOCATION, USN and ST or NT to its subscribers.
//
// Threading: create_session, search, subscribe and the release of a token run on the
// caller's thread; one io thread per session receives, parses and calls the subscribers.
// A callback must not subscribe to or release a token of its own session.

#include "upnp/utility.h"

#include <functional>
#include <memory>
#include <string>

namespace upnp {

/** NTS of a message: none (absent or any other text, every search answer), alive, byebye, update. */
enum class NotificationType : int { none = 0, alive = 1, byebye = 2, update = 3 };

/** The SSDP multicast group and port. */
extern const char* const multicast_group; // "239.255.255.250"
inline constexpr unsigned short ssdp_port = 1900;

/** Owner's handle of a discovery session or a responder; destroying it ends the object's work. */
class Session {
public:
    virtual ~Session();
};

/**
 * (type, LOCATION, USN, ST or NT, the datagram's source address) of one accepted message;
 * runs on the session's io thread. The source is the only part of a message that its sender
 * cannot write freely: LOCATION may name any host.
 */
using NotificationCallback
    = std::function<void(NotificationType, std::string, std::string, std::string, asio::ip::address)>;

/** Subscription handle; the subscription lasts while some owner of it lives. Release it before the session. */
class CallbackToken;

/** One message as the receive path accepts it. */
struct Notification {
    NotificationType type = NotificationType::none;
    std::string location;
    std::string usn;
    std::string target; // ST, or NT when there is no ST
};

/** 1, 2, 3 for exactly "ssdp:alive", "ssdp:byebye", "ssdp:update"; 0 for every other text. */
NotificationType to_notification_type(const std::string& nts);

/** "ssdp:alive" for 0 and 1, "ssdp:byebye" for 2, "ssdp:update" for 3; std::logic_error "type not valid" otherwise. */
std::string to_nts(NotificationType type);

/**
 * Reads a header map as the receive path does. Throws std::runtime_error "no Location field
 * found", "no USN field found" or "neither ST nor NT field found"; ST wins over NT.
 */
Notification to_notification(const utility::Headers& headers);

/**
 * The receive path's reading of one datagram: nothing (and no call) for a search request,
 * for text without a complete line, or for a message that to_notification refuses.
 */
bool parse_datagram(const std::string& datagram, Notification& out);

/** The exact M-SEARCH datagram for a search target and a user agent (its line only when not empty). */
std::string search_request(const std::string& searchTarget, const std::string& userAgent);

/**
 * A session on every IPv4 address of local_addresses, each socket bound to its address
 * (system-chosen port) and sending by that interface. Throws std::runtime_error "no
 * interfaces found" for an empty address list and the socket errors ("open", "bind", ...).
 */
std::unique_ptr<Session> create_session();

/** Subscribes to a session of create_session; std::bad_cast for any other session. */
std::shared_ptr<CallbackToken> subscribe(Session& session, NotificationCallback callback);

/**
 * Sends one M-SEARCH per receiver, blocking, on the caller's thread; std::bad_cast for a
 * session not made by create_session, asio::system_error "send_to" when a send fails.
 */
void search(Session& session, std::string searchTarget, std::string userAgent);

} // namespace upnp
