#include "upnp/service.h"

#include "utils/Log.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace upnp {

namespace {

constexpr std::size_t receive_buffer_size = 4096;
constexpr int repeat_limit = 10;
constexpr std::chrono::seconds repeat_interval(1);
// After the first ten, one announcement well before half the max-age has run out, so that a
// control point that missed the burst still sees the service before it expires.
constexpr std::chrono::seconds refresh_interval(announcement_max_age_s / 2 - 50);
constexpr std::chrono::seconds byebye_wait(2);

std::string notify_text(const ServiceInfo& info, NotificationType type, int bootId)
{
    const std::string nts = to_nts(type);
    return std::string("NOTIFY * HTTP/1.1\r\n") + "HOST: " + multicast_group + ":" + std::to_string(ssdp_port) + "\r\n"
        + "CACHE-CONTROL: max-age = " + std::to_string(announcement_max_age_s) + "\r\n" + "LOCATION: " + info.location
        + "\r\n" + "NT: " + info.type + "\r\n" + "NTS: " + nts + "\r\n" + "SERVER: " + info.server + "\r\n"
        + "USN: " + info.usn + "\r\n" + "BOOTID.UPNP.ORG: " + std::to_string(bootId) + "\r\n" + "\r\n";
}

std::string search_response_text(const ServiceInfo& info, int bootId)
{
    return std::string("HTTP/1.1 200 OK\r\n") + "CACHE-CONTROL: max-age = " + std::to_string(announcement_max_age_s)
        + "\r\n" + "EXT:\r\n" + "LOCATION: " + info.location + "\r\n" + "SERVER: " + info.server + "\r\n"
        + "ST: " + info.type + "\r\n" + "USN: " + info.usn + "\r\n" + "BOOTID.UPNP.ORG: " + std::to_string(bootId)
        + "\r\n" + "\r\n";
}

/**
 * The sending half: sends the current announcement and repeats it. Every member is used on
 * the responder's worker only; a new text starts a new sequence and ends the older one.
 */
class Announcer {
public:
    explicit Announcer(asio::io_context& io)
        : target(asio::ip::make_address_v4(multicast_group), ssdp_port), socket(io), timer(io)
    {
        socket.open(target.protocol());
    }

    /** Replaces the text and starts its sequence: repeat_limit sends one interval apart, then refreshes. */
    void send(std::string text)
    {
        replace(std::move(text));
        start(generation);
    }

    /** Replaces the text and sends it once, at once (the byebye before the worker stops). */
    void send_now(std::string text)
    {
        replace(std::move(text));
        std::error_code error;
        socket.send_to(asio::buffer(*current), target, 0, error);
        if (error)
            HALVO_LOG(halvo::log::Warning, "SSDP announcement not sent: " << error.message());
    }

private:
    void replace(std::string text)
    {
        current = std::make_shared<const std::string>(std::move(text));
        count = 0;
        ++generation;
        timer.cancel();
    }

    void start(unsigned sequence)
    {
        std::shared_ptr<const std::string> text = current; // stays alive until the send completes
        socket.async_send_to(asio::buffer(*text), target,
            [this, text, sequence](const std::error_code& error, std::size_t) { handle_send(sequence, error); });
    }

    void handle_send(unsigned sequence, const std::error_code& error)
    {
        if (sequence != generation)
            return;
        if (error) {
            HALVO_LOG(halvo::log::Warning, "SSDP announcement not sent: " << error.message());
            return; // the next announce starts a new sequence
        }
        ++count;
        timer.expires_after(count < repeat_limit ? repeat_interval : refresh_interval);
        timer.async_wait([this, sequence](const std::error_code& waitError) { handle_timer(sequence, waitError); });
    }

    void handle_timer(unsigned sequence, const std::error_code& error)
    {
        if (error || sequence != generation)
            return;
        start(sequence);
    }

    asio::ip::udp::endpoint target;
    asio::ip::udp::socket socket;
    asio::steady_timer timer;
    int count = 0;
    std::shared_ptr<const std::string> current;
    unsigned generation = 0;
};

/**
 * The responder.
 * Threading: announce runs on any thread and hands its text to the worker by a post; the
 * worker alone runs the announcer, the receive path and the answers.
 */
class ServiceHandler final : public Session {
public:
    explicit ServiceHandler(ServiceInfo info_)
        : socket(io), sender(asio::ip::address_v4::any(), 0), announcer(io), info(std::move(info_))
    {
        socket.open(asio::ip::udp::v4());
        socket.set_option(asio::socket_base::reuse_address(true));
        socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), ssdp_port));
        const asio::ip::address_v4 group = asio::ip::make_address_v4(multicast_group);
        for (const asio::ip::address& address : utility::local_addresses()) {
            if (!address.is_v4())
                continue;
            std::error_code error;
            socket.set_option(asio::ip::multicast::join_group(group, address.to_v4()), error);
            // Two addresses of one interface: the second join finds the membership in place.
            if (error && error != std::errc::address_in_use)
                throw asio::system_error(error, "set_option");
        }
        arm();
        worker = std::thread([this] { run(); });
        try {
            announce(NotificationType::alive);
        } catch (...) {
            stop(); // nothing stays running when construction fails
            throw;
        }
    }

    ~ServiceHandler() override
    {
        try {
            const std::string byebye = notify_text(info, NotificationType::byebye, bootId.load());
            std::promise<void> sent;
            std::future<void> wait = sent.get_future();
            asio::post(io, [this, &byebye, &sent] {
                announcer.send_now(byebye);
                sent.set_value();
            });
            wait.wait_for(byebye_wait); // bounded: a stuck worker must not hang the owner
            stop();
        } catch (...) {
            stop();
        }
    }

    void announce(NotificationType type)
    {
        if (type == NotificationType::update)
            ++bootId;
        std::string text = notify_text(info, type, bootId.load());
        asio::post(io, [this, text = std::move(text)]() mutable { announcer.send(std::move(text)); });
    }

private:
    void stop()
    {
        work.reset();
        io.stop();
        if (worker.joinable())
            worker.join();
    }

    void run()
    {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& error) {
                HALVO_LOG(halvo::log::Warning, "SSDP responder: " << error.what());
            } catch (...) {
                HALVO_LOG(halvo::log::Error, "SSDP responder worker ended by an unknown exception");
                return;
            }
        }
    }

    void arm()
    {
        socket.async_receive_from(asio::buffer(buffer), sender,
            [this](const std::error_code& error, std::size_t size) { handle_receive_from(error, size); });
    }

    void handle_receive_from(const std::error_code& error, std::size_t size)
    {
        if (error) {
            if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor)
                return;
            HALVO_LOG(halvo::log::Debug, "SSDP responder receive failed: " << error.message());
            arm();
            return;
        }
        if (size < buffer.size()) // a full buffer means a cut-off datagram: not answered
            answer(std::string(buffer.data(), size));
        arm();
    }

    void answer(const std::string& message)
    {
        if (message.compare(0, 8, "M-SEARCH") != 0)
            return;
        std::vector<std::string> lines = utility::split(message, '\n');
        if (lines.empty())
            return;
        const utility::Headers headers = utility::parse_headers(std::move(lines));
        const auto target = headers.find("ST");
        if (target == headers.end() || target->second != info.type)
            return;
        const std::string response = search_response_text(info, bootId.load());
        std::error_code sendError;
        socket.send_to(asio::buffer(response), sender, 0, sendError);
        if (sendError) {
            const std::string to = sender.address().to_string();
            HALVO_LOG(halvo::log::Warning, "SSDP response to " << to << " not sent: " << sendError.message());
        }
    }

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work {asio::make_work_guard(io)};
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint sender;
    Announcer announcer;
    std::array<char, receive_buffer_size> buffer {};
    const ServiceInfo info;
    std::atomic<int> bootId {1};
    std::thread worker;
};

} // namespace

std::unique_ptr<Session> create_service(ServiceInfo info)
{
    return std::make_unique<ServiceHandler>(std::move(info));
}

void update(Session& session)
{
    dynamic_cast<ServiceHandler&>(session).announce(NotificationType::update);
}

std::string interface_address()
{
    for (const asio::ip::address& address : utility::local_addresses())
        if (address.is_v4())
            return address.to_string();
    throw std::runtime_error("no interface address");
}

} // namespace upnp
