#pragma once
// Text, address and HTTP helpers of the discovery library: the header-text functions that
// turn SSDP datagrams into header maps, the description URL parser, the host's own address
// list, and a one-shot HTTP/1.0 GET with a time-out for device descriptions and icons.
//
// Threading: every free function is stateless and may be called from any thread. One
// HttpClient serves one request; it is created, waited on and destroyed by one caller.

#include <asio/ip/address.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace utility {

/** Host, port and path of a device URL. host is dotted IPv4 text as written; path may be empty. */
struct Url {
    Url() = default;
    Url(std::string host, std::uint16_t port, std::string path);

    std::string host;
    std::uint16_t port = 0;
    std::string path;
};

/** Result of the text form of read_url: the parsed URL and the body, byte for byte. */
struct UrlContent {
    Url url;
    std::string body;
};

/** Header map: upper-cased, trimmed names to trimmed values, first occurrence of a name kept. */
using Headers = std::map<std::string, std::string>;

/** White space as the C locale sees it (blank, \t, \n, \v, \f, \r) removed at the front. */
std::string trim_left(std::string text);
/** The same at the end. */
std::string trim_right(std::string text);
/** Both ends. */
std::string trim(std::string text);
/** Letters a-z upper-cased, every other byte unchanged. */
std::string to_upper(std::string text);

/**
 * The trimmed, non-empty pieces before each delimiter; the text after the last delimiter is
 * dropped, so a text without a delimiter gives an empty list.
 */
std::vector<std::string> split(const std::string& text, char delimiter);

/**
 * Splits a line at the first separator into (upper-cased trimmed name, trimmed value).
 * Without a separator: (the line unchanged, empty text).
 */
std::pair<std::string, std::string> split_pair(const std::string& line, char separator);

/** Header map of the lines (split at ':'); empty names are skipped and the first occurrence wins. */
Headers parse_headers(std::vector<std::string> lines);

/** Longest URL text parse_url accepts, in bytes. */
inline constexpr std::size_t max_url_length = 2048;

/**
 * Parses "[http://]a.b.c.d:port[path]" (scheme in any letter case; four runs of digits,
 * not range-checked; the path is every byte after the port digits, no line feed). Throws
 * std::runtime_error "url malformed" for any other text, for a text longer than
 * max_url_length, and for a port outside 1..65535.
 */
Url parse_url(const std::string& text);

/**
 * The addresses of the host's interfaces that are up, from the kernel's interface list
 * (not from the host name, which Debian maps to 127.0.1.1): IPv4 and IPv6 (with scope id),
 * unspecified addresses skipped, loopback addresses after all others, otherwise in the
 * kernel's order. Throws asio::system_error "getifaddrs" when the list cannot be read.
 */
std::vector<asio::ip::address> local_addresses();

/**
 * Logs text at level through the log front end, when the level is on; the text goes as an
 * argument, never as the format, with its control characters and stray bytes spelled out
 * (halvo::logText), so outside text (URLs, peers' names) can neither break nor forge a line.
 */
void log_text(int level, const char* file, int line, const char* function, const std::string& text);

/**
 * Caps of a fetch: status line with headers, a description body (a processor's is a few KB;
 * every probe of a search may hold one at once) and an icon body.
 */
inline constexpr std::size_t max_header_bytes = 16 * 1024;
inline constexpr std::size_t max_description_bytes = 64 * 1024;
inline constexpr std::size_t max_icon_bytes = 4 * 1024 * 1024;

/**
 * Reads one HTTP/1.0 response from the bytes as they arrive; the fetch's parser, apart so
 * that it can be fed any split of any bytes. Throws std::runtime_error "invalid response"
 * (status line not "HTTP/..." version, code, text), "response code: N" (status not 200),
 * "response too large" (status line and headers beyond max_header_bytes, a content length
 * or a body beyond the body cap), and the standard conversion errors for a Content-Length
 * that is not a number.
 */
class HttpResponseReader {
public:
    explicit HttpResponseReader(std::size_t maxBodyBytes);

    /** Takes the next bytes; true once the body is complete (content length reached). */
    bool feed(std::string_view bytes);

    /** The peer closed: true when the headers were complete (the body is what arrived). */
    bool finish();

    /** The body collected so far. */
    const std::string& body() const { return bodyText; }
    std::string take_body() { return std::move(bodyText); }

private:
    bool readHead();

    std::size_t maxBody;
    std::string head; // status line and headers until their end is seen
    bool headDone = false;
    bool statusChecked = false;
    long contentLength = 0;
    std::string bodyText;
};

/**
 * Meeting point of one fetch's waiter and its io thread: the done flag and the failure are
 * written and read under the mutex only, so a completion before the wait begins is kept.
 * cancelled is set (under the same mutex) by the FetchCancel the fetch was started under.
 */
struct Completion {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool cancelled = false;
    std::exception_ptr failure;
};

/** Thrown by a fetch that its FetchCancel ended: "request cancelled". */
class FetchCancelled : public std::runtime_error {
public:
    FetchCancelled() : std::runtime_error("request cancelled") { }
};

/**
 * Ends the fetches started under it before their time-outs: cancel() wakes every fetch that
 * waits, and a fetch begun after it ends at once; each throws FetchCancelled. It must outlive
 * the fetches that use it.
 * Threading: cancel, cancelled and the fetches may run on any threads at once.
 */
class FetchCancel {
public:
    void cancel();
    bool cancelled() const;

    /** For the fetch: false (nothing registered) when cancel() has already run. */
    bool enter(Completion& waiting);
    void leave(Completion& waiting);

private:
    mutable std::mutex mutex; // before a Completion's mutex, never after it
    bool stopped = false;
    std::vector<Completion*> waiting;
};

/** What one transfer may take: its time, its body's bytes and the owner's cancel (may be null). */
struct FetchLimits {
    std::int64_t timeoutMs = 5000;
    std::size_t maxBodyBytes = max_icon_bytes;
    FetchCancel* cancel = nullptr;
};

/**
 * One HTTP/1.0 GET on an io thread of its own. The constructor checks the request, sends
 * "GET path HTTP/1.0", "Host: host", "Accept: accept" ("*\/xml" when empty) and
 * "Connection: close" and returns at once; done is set (with a failure, or with the body
 * complete) on the io thread. Connect, write and read errors set nothing: the waiter's
 * time-out ends the fetch. Throws, before anything is started, std::runtime_error
 * "url malformed" when the path is not "/..." or holds a control byte, 0x7F or a blank,
 * "accept malformed" for such an Accept text, and asio::system_error for a host that is not
 * dotted IPv4. The destructor stops and joins the io thread and closes the connection.
 */
class HttpClient {
public:
    HttpClient(const Url& url, Completion& done, std::string accept, std::size_t maxBodyBytes);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /** The body; read only after done was seen set without a failure. */
    std::string take_body();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/**
 * Fetches a description: parses the text with parse_url and GETs it with Accept "*\/xml",
 * body capped at max_description_bytes. Waits at most timeoutMs (0 or less: not at all).
 * Throws the failures of parse_url and HttpClient, the failure of the reply at once, and
 * std::runtime_error "request timed out" (logged at ERROR) when nothing completed in time;
 * FetchCancelled when cancel (may be null) ends it first.
 */
UrlContent read_url(const std::string& url, std::int64_t timeoutMs, FetchCancel* cancel = nullptr);

/** The same for a parsed URL and an Accept type (empty: "*\/xml"), body capped at max_icon_bytes. */
std::string read_url(const Url& url, std::int64_t timeoutMs, std::string accept);

/** The same within limits: its time-out, its body cap and its cancel. */
std::string read_url(const Url& url, std::string accept, const FetchLimits& limits);

} // namespace utility
