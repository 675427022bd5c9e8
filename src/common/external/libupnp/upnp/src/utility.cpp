/*
 * Fetches HTTP resources over plain TCP and supplies the text, URL and interface-address helpers
 * that discovery needs. A fetch puts a Completion on its own stack, registers it with the optional
 * FetchCancel, starts an HttpClient and blocks on the Completion's condition. The client's io
 * thread runs connect, write and read handlers in a chain and feeds the bytes to an
 * HttpResponseReader, which decides when the response is whole. The Completion is shared by the
 * waiting thread, the io thread and a cancelling thread, and its mutex guards the outcome.
 * Teardown must stop and join the io thread first, then deregister the Completion, then destroy
 * it.
 */
#include "upnp/utility.h"

#include "utils/Log.h"
#include "utils/Utf8Text.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace utility {

namespace {

// Fixed ASCII set, independent of the process locale. The parameter is unsigned, so callers cast
// and bytes from 0x80 up never turn negative.
bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/** Request-line and header text must not carry control bytes, DEL or blanks: they would end or split a line. */
bool isPlainToken(const std::string& text)
{
    // Read as unsigned char, so UTF-8 bytes from 0x80 up pass; as signed values they would be
    // negative and fail the <= 0x20 test.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F)
            return false;
    // Empty text passes too, so a caller that needs content checks for that itself.
    return true;
}

bool startsWithHttpScheme(const std::string& text)
{
    static constexpr char scheme[] = "http://";
    // sizeof counts the terminating NUL: 8 bytes for a 7-character scheme, hence the - 1 here and
    // the i + 1 in the loop. parse_url skips the same 7 characters.
    if (text.size() < sizeof(scheme) - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof(scheme); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i])
            return false;
    }
    return true;
}

[[noreturn]] void malformedUrl()
{
    throw std::runtime_error("url malformed");
}

} // namespace

Url::Url(std::string host_, std::uint16_t port_, std::string path_)
    : host(std::move(host_)), port(port_), path(std::move(path_))
{
}

std::string trim_left(std::string text)
{
    std::size_t first = 0;
    while (first < text.size() && isSpace(static_cast<unsigned char>(text[first])))
        ++first;
    text.erase(0, first);
    return text;
}

std::string trim_right(std::string text)
{
    std::size_t end = text.size();
    while (end > 0 && isSpace(static_cast<unsigned char>(text[end - 1])))
        --end;
    text.resize(end);
    return text;
}

std::string trim(std::string text)
{
    return trim_left(trim_right(std::move(text)));
}

// Changes ASCII letters alone, so multi-byte UTF-8 text goes through intact.
std::string to_upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A piece is what stands before a delimiter: "a,,b," gives "a" and "b", while text after the last
// delimiter is not returned. Trimming also removes the CR when network text is split at LF, and
// blank lines vanish because empty pieces are dropped.
std::vector<std::string> split(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, start)) {
        std::string piece = trim(text.substr(start, found - start));
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        start = found + 1;
    }
    return pieces;
}

std::pair<std::string, std::string> split_pair(const std::string& line, char separator)
{
    const std::size_t found = line.find(separator);
    if (found == std::string::npos)
        return {line, std::string()};
    return {to_upper(trim(line.substr(0, found))), trim(line.substr(found + 1))};
}

// Names end up in upper case through split_pair, so lookups must use that form, such as "ST". A
// line without a colon becomes a name with an empty value.
Headers parse_headers(std::vector<std::string> lines)
{
    Headers headers;
    for (std::string& line : lines) {
        auto [name, value] = split_pair(line, ':');
        if (!name.empty())
            headers.emplace(std::move(name), std::move(value)); // keeps the first occurrence
    }
    return headers;
}

Url parse_url(const std::string& text)
{
    // The accepted form is "(?:http://|)(\d+\.\d+\.\d+\.\d+):(\d+)(.*)" matched whole, scheme in
    // any case, "." not matching a line feed; read by hand because a regex engine recurses per
    // byte of the path.
    if (text.size() > max_url_length)
        malformedUrl();
    std::size_t pos = startsWithHttpScheme(text) ? 7 : 0;
    const std::size_t hostStart = pos;
    for (int run = 0; run < 4; ++run) {
        const std::size_t runStart = pos;
        while (pos < text.size() && isDigit(text[pos]))
            ++pos;
        if (pos == runStart || pos >= text.size() || text[pos] != (run < 3 ? '.' : ':'))
            malformedUrl();
        if (run < 3)
            ++pos;
    }
    std::string host = text.substr(hostStart, pos - hostStart);
    ++pos; // the colon
    const std::size_t portStart = pos;
    unsigned long port = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        port = port * 10 + static_cast<unsigned long>(text[pos] - '0');
        // Checked after each digit, so the value stays small and cannot overflow however many
        // digits follow.
        if (port > 65535)
            malformedUrl(); // a number taken modulo 2^16 would reach another port
        ++pos;
    }
    if (pos == portStart || port == 0)
        malformedUrl();
    // May be empty or start with something other than a slash; the HttpClient constructor refuses
    // such a path before it connects.
    std::string path = text.substr(pos);
    if (path.find('\n') != std::string::npos)
        malformedUrl();
    return Url(std::move(host), static_cast<std::uint16_t>(port), std::move(path));
}

std::vector<asio::ip::address> local_addresses()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throw asio::system_error(std::error_code(errno, std::system_category()), "getifaddrs");
    std::vector<asio::ip::address> others;
    std::vector<asio::ip::address> loopback;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs also lists interfaces that have no address, with a null ifa_addr, so this
        // test must come before the family is read.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        asio::ip::address address;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // sockaddr_in holds the address in network byte order, while address_v4 takes an
            // integer in host order.
            address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
            // The scope id says which interface a link-local address belongs to; without it the
            // address is ambiguous on a host with several.
            address = asio::ip::address_v6(bytes, in6->sin6_scope_id);
        } else {
            continue;
        }
        if (address.is_unspecified())
            continue;
        (address.is_loopback() ? loopback : others).push_back(address);
    }
    freeifaddrs(list);
    // Loopback goes last so that a caller who takes the first IPv4 address, as interface_address
    // does, gets an outside address where there is one.
    others.insert(others.end(), loopback.begin(), loopback.end());
    return others;
}

// ---------------------------------------------------------------------------------------

HttpResponseReader::HttpResponseReader(std::size_t maxBodyBytes) : maxBody(maxBodyBytes) { }

// Returns true once Content-Length bytes of body are in. With a length of 5, a first chunk of
// headers plus "ab" gives false and a following "cde" gives true. Without a positive length it
// keeps returning false, and the end of the connection completes the response through finish.
bool HttpResponseReader::feed(std::string_view bytes)
{
    if (!headDone) {
        head.append(bytes);
        if (!readHead())
            return false;
    } else {
        bodyText.append(bytes);
    }
    if (bodyText.size() > maxBody)
        throw std::runtime_error("response too large");
    // Also right after the header block: a body that came with the headers may be whole.
    return contentLength >= 1 && bodyText.size() >= static_cast<std::size_t>(contentLength);
}

bool HttpResponseReader::finish()
{
    return headDone;
}

// Runs again on the whole collected head after each chunk until the blank line has come. Returning
// false means more bytes are needed; a malformed or oversized head throws.
bool HttpResponseReader::readHead()
{
    const std::size_t statusEnd = head.find("\r\n");
    if (statusEnd == std::string::npos) {
        if (head.size() > max_header_bytes)
            throw std::runtime_error("response too large");
        return false;
    }
    // The status line is judged as soon as it is whole, so an error code is reported without
    // waiting for the other headers, and it is not parsed again on later calls.
    if (!statusChecked) {
        if (statusEnd > max_header_bytes)
            throw std::runtime_error("response too large");
        // version word, status code, rest of the line
        std::size_t pos = 0;
        const std::string line = head.substr(0, statusEnd);
        while (pos < line.size() && isSpace(static_cast<unsigned char>(line[pos])))
            ++pos;
        const std::size_t versionStart = pos;
        while (pos < line.size() && !isSpace(static_cast<unsigned char>(line[pos])))
            ++pos;
        const std::string version = line.substr(versionStart, pos - versionStart);
        while (pos < line.size() && isSpace(static_cast<unsigned char>(line[pos])))
            ++pos;
        const std::size_t codeStart = pos;
        unsigned long code = 0;
        // At most nine digits are read, so the number fits an unsigned long of 32 bits.
        while (pos < line.size() && isDigit(line[pos]) && pos - codeStart < 9)
            code = code * 10 + static_cast<unsigned long>(line[pos++] - '0');
        if (version.rfind("HTTP/", 0) != 0 || pos == codeStart)
            throw std::runtime_error("invalid response");
        if (code != 200)
            throw std::runtime_error("response code: " + std::to_string(code));
        statusChecked = true;
    }
    // The header block ends with an empty line; it may follow the status line at once.
    const std::size_t blankLine = head.find("\r\n\r\n", statusEnd);
    if (blankLine == std::string::npos) {
        if (head.size() > max_header_bytes)
            throw std::runtime_error("response too large");
        return false;
    }
    const std::size_t headEnd = blankLine + 4;
    if (headEnd > max_header_bytes)
        throw std::runtime_error("response too large");
    // Stops before the blank line but includes the last header's own CRLF. For "HTTP/1.0 200
    // OK\r\n\r\n" statusEnd and blankLine are both 15, so lineStart is 17 and the loop does not
    // run.
    for (std::size_t lineStart = statusEnd + 2; lineStart < blankLine + 2;) {
        const std::size_t lineEnd = head.find('\n', lineStart);
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const std::size_t colon = line.find(':');
        // stoi skips the blank after the colon and stops at the CR still on the line. A value
        // without digits or beyond int throws, which ends the io thread's run and reaches the
        // waiter as the failure.
        if (line.size() >= 14 && line.find("Content-Length") != std::string::npos && colon != std::string::npos)
            contentLength = std::stoi(line.substr(colon + 1));
    }
    // Refuses an announced oversize before the body is transferred; feed still counts the real
    // bytes for responses that announce no length.
    if (contentLength > 0 && static_cast<unsigned long>(contentLength) > maxBody)
        throw std::runtime_error("response too large");
    // The chunk that ended the headers may already hold the start of the body, so the rest is
    // moved over before head is cleared.
    bodyText = head.substr(headEnd);
    head.clear();
    head.shrink_to_fit();
    headDone = true;
    return true;
}

// ---------------------------------------------------------------------------------------

struct HttpClient::Impl {
    Impl(Completion& done_, std::size_t maxBodyBytes) : done(done_), reader(maxBodyBytes) { }

    void handle_connect(const std::error_code& error)
    {
        if (error)
            return; // stalls: the waiter's time-out reports it
        // asio does not copy the buffer, so request is a member and stays unchanged until the
        // write has ended.
        asio::async_write(socket, asio::buffer(request),
            [this](const std::error_code& writeError, std::size_t) { handle_write(writeError); });
    }

    void handle_write(const std::error_code& error)
    {
        if (!error)
            read();
    }

    void read()
    {
        socket.async_read_some(
            asio::buffer(chunk), [this](const std::error_code& error, std::size_t size) { handle_read(error, size); });
    }

    void handle_read(const std::error_code& error, std::size_t size)
    {
        if (error) {
            // The request asks for the connection to be closed, so end of stream is a regular end
            // once the headers are in. Other read errors complete nothing and leave the waiter to
            // its time-out.
            if (error == asio::error::eof && reader.finish())
                complete(nullptr);
            return;
        }
        // An exception from feed leaves through io.run and is passed to the waiter by the worker's
        // catch.
        if (reader.feed(std::string_view(chunk.data(), size)))
            complete(nullptr);
        else
            read();
    }

    // A null failure means success. The first outcome stays; later calls change nothing.
    void complete(std::exception_ptr failure)
    {
        std::lock_guard<std::mutex> lock(done.mutex);
        if (done.done)
            return;
        done.failure = failure;
        done.done = true;
        done.condition.notify_all();
    }

    asio::io_context io;
    asio::ip::tcp::socket socket {io};
    std::string request;
    std::array<char, 16 * 1024> chunk {};
    // Belongs to the waiter and must outlive the io thread, which writes to it in complete.
    Completion& done;
    HttpResponseReader reader;
    std::thread worker;
};

HttpClient::HttpClient(const Url& url, Completion& done, std::string accept, std::size_t maxBodyBytes)
    : impl(std::make_unique<Impl>(done, maxBodyBytes))
{
    if (url.path.empty() || url.path.front() != '/' || !isPlainToken(url.path))
        throw std::runtime_error("url malformed");
    if (!isPlainToken(accept))
        throw std::runtime_error("accept malformed");
    const asio::ip::address_v4 address = asio::ip::make_address_v4(url.host); // numeric only, never resolved
    // HTTP/1.0 keeps servers from sending a chunked body, which HttpResponseReader has no decoding
    // for.
    impl->request = "GET " + url.path + " HTTP/1.0\r\n" + "Host: " + url.host + "\r\n"
        + "Accept: " + (accept.empty() ? std::string("*/xml") : accept) + "\r\n" + "Connection: close\r\n\r\n";
    Impl* state = impl.get();
    // Queued before the thread starts: io.run returns at once when it has no work.
    state->socket.async_connect(asio::ip::tcp::endpoint(address, url.port),
        [state](const std::error_code& error) { state->handle_connect(error); });
    state->worker = std::thread([state] {
        try {
            state->io.run();
        } catch (...) {
            state->complete(std::current_exception()); // the waiter rethrows it
        }
    });
}

HttpClient::~HttpClient()
{
    // Drops the handlers still pending, so the join does not wait for the network. The join must
    // precede the release of impl, whose members the handlers use.
    impl->io.stop();
    if (impl->worker.joinable())
        impl->worker.join();
}

// Call it after the Completion reports success: the io thread fills the reader without a lock and
// leaves it alone from then on.
std::string HttpClient::take_body()
{
    return impl->reader.take_body();
}

// Takes this mutex first and each Completion's mutex inside it. A thread holding a Completion's
// mutex must therefore not call enter, leave or cancelled, or the two could deadlock.
void FetchCancel::cancel()
{
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    for (Completion* completion : waiting) {
        std::lock_guard<std::mutex> woken(completion->mutex);
        completion->cancelled = true;
        completion->condition.notify_all();
    }
}

bool FetchCancel::cancelled() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopped;
}

// Test and registration share one lock, so a concurrent cancel is either seen here or finds the
// Completion in the list and wakes it.
bool FetchCancel::enter(Completion& completion)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped)
        return false;
    waiting.push_back(&completion);
    return true;
}

void FetchCancel::leave(Completion& completion)
{
    std::lock_guard<std::mutex> lock(mutex);
    waiting.erase(std::remove(waiting.begin(), waiting.end(), &completion), waiting.end());
}

namespace {

std::string fetch(const Url& url, std::string accept, const FetchLimits& limits, const std::string& logText)
{
    Completion done;
    if (limits.cancel != nullptr && !limits.cancel->enter(done))
        throw FetchCancelled();
    // Leaves the cancel's list before done goes, whichever way the fetch ends; the client (and
    // its io thread) is gone by then.
    struct Registration {
        FetchCancel* cancel;
        Completion& done;
        ~Registration()
        {
            if (cancel != nullptr)
                cancel->leave(done);
        }
    } registration {limits.cancel, done};
    HttpClient client(url, done, std::move(accept), limits.maxBodyBytes);
    // Declared after client so that it is released first on every exit: the client's destructor
    // joins a worker that may be waiting for this mutex in complete.
    std::unique_lock<std::mutex> lock(done.mutex);
    // One deadline covers connect, request and the whole response; a slow trickle of bytes does
    // not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    // A time-out of zero or less has passed before the wait begins, whatever the client did.
    const bool ended = limits.timeoutMs > 0
        && done.condition.wait_until(lock, deadline, [&done] { return done.done || done.cancelled; });
    // A response that finished before the cancel was noticed still counts and is returned.
    if (done.cancelled && !done.done)
        throw FetchCancelled();
    if (!ended) {
        lock.unlock();
        if (halvo::log::getLevel() <= halvo::log::Error)
            halvo::log::logWithLocation(halvo::log::Error, __FILE__, __LINE__, "utility::read_url",
                "Request timeout for %s", halvo::logText(logText).c_str());
        throw std::runtime_error("request timed out");
    }
    if (done.failure)
        std::rethrow_exception(done.failure);
    lock.unlock();
    return client.take_body();
}

} // namespace

// The URL is parsed before anything is sent, and its parts are returned with the body so the
// caller need not parse it again.
UrlContent read_url(const std::string& url, std::int64_t timeoutMs, FetchCancel* cancel)
{
    Url parsed = parse_url(url);
    std::string body = fetch(parsed, std::string(), FetchLimits {timeoutMs, max_description_bytes, cancel}, url);
    return UrlContent {std::move(parsed), std::move(body)};
}

std::string read_url(const Url& url, std::int64_t timeoutMs, std::string accept)
{
    return fetch(url, std::move(accept), FetchLimits {timeoutMs, max_icon_bytes, nullptr}, url.host);
}

std::string read_url(const Url& url, std::string accept, const FetchLimits& limits)
{
    return fetch(url, std::move(accept), limits, url.host);
}

// The text is passed as an argument to "%s", so a percent sign in it is not read as a format
// directive.
void log_text(int level, const char* file, int line, const char* function, const std::string& text)
{
    // The texts carry what hosts on the network sent (locations, names): one record stays one line.
    if (halvo::log::getLevel() <= level)
        halvo::log::logWithLocation(level, file, line, function, "%s", halvo::logText(text).c_str());
}

} // namespace utility
