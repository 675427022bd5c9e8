/*
 * Runs the search over UDP: a session builds one receiver per local IPv4 address, and each
 * receiver arms an asynchronous receive on its own socket before the session's io thread starts. A
 * search sends the request text through those same sockets on the calling thread. Each datagram
 * that arrives is parsed into a notification on the io thread and handed to the subscribers, after
 * which the receiver arms itself again. Subscriptions are tokens that enter themselves in the
 * session's table and leave it when destroyed, so the table's mutex is where the calling threads
 * and the io thread meet.
 */
#include "upnp/discovery.h"

#include "utils/Log.h"

#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <vector>

namespace upnp {

const char* const multicast_group = "239.255.255.250";

namespace {

constexpr std::size_t receive_buffer_size = 4096;
constexpr const char* search_method = "M-SEARCH";

bool isSearchRequest(const std::string& message)
{
    // compare clamps its range to the message's length, so a datagram shorter than 8 bytes
    // compares unequal instead of throwing.
    return message.compare(0, 8, search_method) == 0 && message.size() >= 8;
}

} // namespace

Session::~Session() = default;

NotificationType to_notification_type(const std::string& nts)
{
    // Matching is exact and case-sensitive: "SSDP:ALIVE" falls through to none.
    if (nts == "ssdp:alive")
        return NotificationType::alive;
    if (nts == "ssdp:byebye")
        return NotificationType::byebye;
    if (nts == "ssdp:update")
        return NotificationType::update;
    return NotificationType::none;
}

std::string to_nts(NotificationType type)
{
    // Switching on the number lets a value cast from outside the enum reach the default and throw.
    // The mapping is not a round trip: none becomes "ssdp:alive", which reads back as alive.
    switch (static_cast<int>(type)) {
    case 0:
    case 1:
        return "ssdp:alive";
    case 2:
        return "ssdp:byebye";
    case 3:
        return "ssdp:update";
    default:
        throw std::logic_error("type not valid");
    }
}

Notification to_notification(const utility::Headers& headers)
{
    const auto location = headers.find("LOCATION");
    if (location == headers.end())
        throw std::runtime_error("no Location field found");
    const auto usn = headers.find("USN");
    if (usn == headers.end())
        throw std::runtime_error("no USN field found");
    auto target = headers.find("ST");
    if (target == headers.end())
        target = headers.find("NT");
    if (target == headers.end())
        throw std::runtime_error("neither ST nor NT field found");
    // NTS is the one optional field here; when absent, the empty string yields type none.
    const auto nts = headers.find("NTS");
    return Notification {to_notification_type(nts == headers.end() ? std::string() : nts->second), location->second,
        usn->second, target->second};
}

// out is assigned only after to_notification has succeeded, so it keeps its old value whenever the
// result is false. Exceptions other than std::runtime_error pass through to the caller.
bool parse_datagram(const std::string& datagram, Notification& out)
{
    if (isSearchRequest(datagram))
        return false; // requests, our own included, are not answers
    std::vector<std::string> lines = utility::split(datagram, '\n');
    if (lines.empty())
        return false;
    try {
        out = to_notification(utility::parse_headers(std::move(lines)));
        return true;
    } catch (const std::runtime_error&) {
        return false; // incomplete messages are dropped without a report
    }
}

std::string search_request(const std::string& searchTarget, const std::string& userAgent)
{
    std::string text = "M-SEARCH * HTTP/1.1\r\n"
                       "HOST:239.255.255.250:1900\r\n"
                       "MAN:\"ssdp:discover\"\r\n"
                       "MX:4\r\n"
                       "ST:"
        + searchTarget + "\r\n";
    if (!userAgent.empty())
        text += "USER-AGENT: " + userAgent + "\r\n";
    // The blank line ends the header block. With target "ssdp:all" and no agent the text ends in
    // "ST:ssdp:all\r\n\r\n".
    text += "\r\n";
    return text;
}

namespace {

class DiscoverySession;

/** One UDP endpoint of a session, bound to one local IPv4 address. */
class Receiver {
public:
    Receiver(DiscoverySession& session, asio::io_context& io, const asio::ip::address_v4& address);

    void do_search(const std::string& searchTarget, const std::string& userAgent);

private:
    void arm();
    void handle_receive_from(const std::error_code& error, std::size_t size);

    DiscoverySession* session;
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint sender;
    asio::ip::address_v4 localAddress;
    std::array<char, receive_buffer_size> buffer {};
};

/**
 * The session: receivers, the subscriber table and the io thread.
 * Threading: the table is changed under its mutex by the subscribing threads; the io thread
 * only tries the mutex and drops the message when it is held.
 */
class DiscoverySession final : public Session {
public:
    DiscoverySession()
    {
        const std::vector<asio::ip::address> addresses = utility::local_addresses();
        if (addresses.empty())
            throw std::runtime_error("no interfaces found");
        // Receivers store a reference to this session while it is still being built; that works
        // because no handler can run before the thread below starts.
        for (const asio::ip::address& address : addresses)
            if (address.is_v4())
                receivers.push_back(std::make_unique<Receiver>(*this, io, address.to_v4()));
        // Started last: the receives armed above are the work that keeps io.run() from returning
        // at once. If a receiver's constructor throws, there is no thread to join yet.
        thread = std::thread([this] { run(); });
    }

    // The order matters: stop the loop, wait for a running handler to finish, and only then
    // destroy the receivers, whose handlers hold raw pointers to them.
    ~DiscoverySession() override
    {
        io.stop();
        if (thread.joinable())
            thread.join();
        receivers.clear();
    }

    void search(const std::string& searchTarget, const std::string& userAgent)
    {
        for (auto& receiver : receivers)
            receiver->do_search(searchTarget, userAgent);
    }

    void add_subscriber(CallbackToken* token, NotificationCallback callback)
    {
        std::lock_guard<std::mutex> lock(mutex);
        subscribers.emplace(token, std::move(callback));
    }

    // Waits while the io thread is calling subscribers, so once this returns the token's callback
    // is neither running nor called again.
    void remove_subscriber(CallbackToken* token)
    {
        std::lock_guard<std::mutex> lock(mutex);
        subscribers.erase(token);
    }

    void notify_subscribers(const Notification& message, const asio::ip::address& sender)
    {
        // The lock is held through all the callbacks below, so a slow callback delays threads that
        // subscribe or release. A callback that throws ends the loop, and the subscribers after it
        // miss this message.
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return; // a subscription is being changed: this message is dropped
        for (const auto& [token, callback] : subscribers)
            callback(message.type, message.location, message.usn, message.target, sender);
    }

private:
    // An exception leaving a thread function would terminate the process, so it is caught and
    // logged here. The loop is not restarted, so receiving ends for this session.
    void run()
    {
        try {
            io.run();
        } catch (const std::exception& error) {
            HALVO_LOG(halvo::log::Error, "discovery io thread ended: " << error.what());
        } catch (...) {
            HALVO_LOG(halvo::log::Error, "discovery io thread ended by an unknown exception");
        }
    }

    asio::io_context io;
    std::map<CallbackToken*, NotificationCallback> subscribers;
    std::mutex mutex;
    std::thread thread;
    // Held by pointer so that a receiver keeps its address when the vector grows; pending receives
    // refer to it.
    std::vector<std::unique_ptr<Receiver>> receivers;
};

Receiver::Receiver(DiscoverySession& session_, asio::io_context& io_, const asio::ip::address_v4& address)
    : session(&session_), socket(io_), sender(asio::ip::address_v4(), 0), localAddress(address)
{
    // Port 0 lets the system choose a port. Answers go back to the port a search was sent from, so
    // this socket both sends and receives.
    const asio::ip::udp::endpoint local(address, 0);
    socket.open(local.protocol());
    socket.bind(local);
    // On Linux the bound address does not choose the egress of a multicast datagram: name it.
    socket.set_option(asio::ip::multicast::outbound_interface(address));
    arm();
}

// Starts one receive. buffer and sender are written until it completes, so there must be at most
// one outstanding per receiver, and the handler re-arms only when it has finished with both.
void Receiver::arm()
{
    socket.async_receive_from(asio::buffer(buffer), sender,
        [this](const std::error_code& error, std::size_t size) { handle_receive_from(error, size); });
}

void Receiver::do_search(const std::string& searchTarget, const std::string& userAgent)
{
    if (halvo::log::getLevel() <= halvo::log::Trace)
        halvo::log::logWithLocation(
            halvo::log::Trace, __FILE__, __LINE__, "Receiver::do_search", "%s", "Sending M-SEARCH message...");
    const std::string datagram = search_request(searchTarget, userAgent);
    const asio::ip::udp::endpoint group(asio::ip::make_address_v4(multicast_group), ssdp_port);
    socket.send_to(asio::buffer(datagram), group, 0);
}

void Receiver::handle_receive_from(const std::error_code& error, std::size_t size)
{
    if (error) {
        // Returning without arm() ends this receiver's chain of receives.
        if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor)
            return; // shutdown
        HALVO_LOG(halvo::log::Debug, "SSDP receive on " << localAddress.to_string() << " failed: " << error.message());
        arm(); // a passing error (such as an ICMP report) must not silence the receiver
        return;
    }
    // A datagram cut to the buffer's size cannot be told from one that fits exactly, so 4096 bytes
    // are dropped and 4095 is the longest accepted.
    if (size >= buffer.size()) {
        arm(); // filled the buffer: cut off, so not a whole message
        return;
    }
    const std::string message(buffer.data(), size);
    // parse_datagram refuses requests as well; testing first keeps them out of the trace log.
    if (!isSearchRequest(message)) {
        if (halvo::log::getLevel() <= halvo::log::Trace) {
            const std::string from = sender.address().to_string();
            halvo::log::logWithLocation(halvo::log::Trace, __FILE__, __LINE__, "Receiver::handle_receive_from",
                "Received response to M-SEARCH from %s", from.c_str());
        }
        Notification notification;
        try {
            if (parse_datagram(message, notification))
                session->notify_subscribers(notification, sender.address());
        } catch (const std::exception&) {
            // a subscriber's failure costs this one message, not the receiver
        }
    }
    arm();
}

DiscoverySession& asDiscoverySession(Session& session)
{
    // A cast to a reference throws on a mismatch instead of giving null, so callers need no check.
    return dynamic_cast<DiscoverySession&>(session);
}

} // namespace

// The token's own address is its key in the subscriber table, hence no copying. The destructor
// uses the session, which must therefore still exist.
class CallbackToken {
public:
    CallbackToken(DiscoverySession& session_, NotificationCallback callback_)
        : session(&session_), callback(std::move(callback_))
    {
        session->add_subscriber(this, callback);
    }
    ~CallbackToken() { session->remove_subscriber(this); }
    CallbackToken(const CallbackToken&) = delete;
    CallbackToken& operator=(const CallbackToken&) = delete;

private:
    DiscoverySession* session;
    NotificationCallback callback;
};

std::unique_ptr<Session> create_session()
{
    return std::make_unique<DiscoverySession>();
}

std::shared_ptr<CallbackToken> subscribe(Session& session, NotificationCallback callback)
{
    return std::make_shared<CallbackToken>(asDiscoverySession(session), std::move(callback));
}

void search(Session& session, std::string searchTarget, std::string userAgent)
{
    asDiscoverySession(session).search(searchTarget, userAgent);
}

} // namespace upnp
