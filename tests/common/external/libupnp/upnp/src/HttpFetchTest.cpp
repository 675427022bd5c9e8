// HTTP/1.0 fetch of descriptions and icons, against Python's http.server, socat and a
// scripted peer on 127.0.0.1.

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "upnp/utility.h"

#include <gtest/gtest.h>

#include <asio/system_error.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using upnp::test::Child;
using upnp::test::waitFor;

/**
 * A TCP peer on 127.0.0.1 that answers every connection the same way: after the request's
 * empty line it sends the parts (one send each), then streamBytes of filler, then closes or
 * keeps the connection open until the peer is destroyed. No parts and no close: silent.
 */
class ScriptedPeer {
public:
    // The tests fill this by position, so the order of the fields matters: {{"..."}, false} sets
    // parts and close and leaves streamBytes at 0.
    struct Script {
        std::vector<std::string> parts;
        bool close = true;
        std::size_t streamBytes = 0;
    };

    explicit ScriptedPeer(Script script_) : script(std::move(script_))
    {
        // The port stays 0 in the bind, so the kernel picks a free one and getsockname writes it
        // back into address. Listening starts before the thread does: a client may connect as soon
        // as the constructor returns and waits in the queue until serve() accepts it.
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 64) != 0
            || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("scripted peer cannot listen");
        peerPort = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }

    // The join must come before the loop over open: serve() fills that vector without a lock, and
    // only its end makes reading it here sound.
    ~ScriptedPeer()
    {
        stop = true;
        thread.join();
        // Sockets of a script with close false end only here, so until then the client sees a
        // reply that never finishes.
        for (int fd : open)
            close(fd);
        close(listener);
    }

    std::uint16_t port() const { return peerPort; }
    /** Requests read so far (the answer follows each). */
    int requests() const { return requestsRead; }
    std::string url(const std::string& path = "/d.xml") const
    {
        return "http://127.0.0.1:" + std::to_string(peerPort) + path;
    }

private:
    // The wait is limited to 20 ms so that the loops in serve() look at stop again soon. A timeout
    // and a poll error both count as not readable.
    bool readable(int fd)
    {
        pollfd p {fd, POLLIN, 0};
        return poll(&p, 1, 20) > 0;
    }

    // Serves one connection at a time on the peer's own thread: the next is accepted only once the
    // current one has its whole answer.
    void serve()
    {
        while (!stop) {
            if (!readable(listener))
                continue;
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            const int one = 1;
            // Without this a small second part could be held back until the client acknowledges
            // the first, which would blur the separate sends.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::string request;
            char buffer[4096];
            // The search covers all bytes collected so far, because the empty line may be split
            // between two reads.
            while (!stop && request.find("\r\n\r\n") == std::string::npos) {
                if (!readable(fd))
                    continue;
                const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
                // Zero means that the client closed, a negative value an error. Either ends the
                // reading, and the count and the answer below still follow.
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // Raised before the answer goes out, so a test that sees the count knows the request
            // has arrived, even when the script has no parts.
            ++requestsRead;
            for (const std::string& part : script.parts)
                send(fd, part.data(), part.size(), MSG_NOSIGNAL);
            const std::string filler(64 * 1024, 'x');
            // Filler goes out in whole 64 KiB blocks, so a streamBytes of 50 MiB makes 800 sends.
            // A client that gives up early makes a send fail, which ends the loop.
            for (std::size_t sent = 0; sent < script.streamBytes && !stop; sent += filler.size())
                if (send(fd, filler.data(), filler.size(), MSG_NOSIGNAL) < 0)
                    break;
            if (script.close)
                close(fd);
            else
                open.push_back(fd);
        }
    }

    Script script;
    int listener = -1;
    std::uint16_t peerPort = 0;
    std::atomic<bool> stop {false};
    std::atomic<int> requestsRead {0};
    std::vector<int> open;
    std::thread thread;
};

// Turns the outcome of a call into text, so one comparison covers both a wrong message and a
// missing exception. Something thrown that is not a std::exception passes through to the caller.
std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Fetches the same files with read_url and with curl and compares the bytes. Random content
// includes zero bytes and line breaks, so handling the body as text would show up.
TEST(UpnpHttpFetch, BodyFromPythonHttpServerEqualsCurls)
{
    halvo::test::TempDir dir;
    // A description at its cap and a larger image, both in many reads.
    std::string image;
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(42);
    for (int i = 0; i < 300000; ++i)
        image += static_cast<char>(random() & 0xFF);
    // substr cuts at the cap, so the document has exactly that size only while the image is at
    // least as long.
    const std::string document = image.substr(0, utility::max_description_bytes);
    halvo::test::writeFile(dir / "desc.xml", document);
    halvo::test::writeFile(dir / "image.png", image);
    const std::uint16_t port = upnp::test::freeTcpPort();
    Child server({HALVO_PYTHON, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                     dir.path().string()},
        dir / "server.log");
    // The server needs time to start; without this wait the first fetch could be refused.
    ASSERT_TRUE(waitFor([port] { return upnp::test::canConnect(port); }, 10s));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/desc.xml";

    const utility::UrlContent content = utility::read_url(url, 5000);
    const halvo::test::ProcessResult curl = halvo::test::runProcess({"/usr/bin/curl", "-s", url});
    ASSERT_EQ(curl.exitCode, 0);
    EXPECT_EQ(content.body.size(), document.size());
    // A mismatch prints only "false" here, where EXPECT_EQ would dump both binary bodies.
    EXPECT_TRUE(content.body == curl.out);
    EXPECT_EQ(content.url.host, "127.0.0.1");
    EXPECT_EQ(content.url.port, port);
    EXPECT_EQ(content.url.path, "/desc.xml");
    const std::string imageUrl = "http://127.0.0.1:" + std::to_string(port) + "/image.png";
    const halvo::test::ProcessResult curlImage = halvo::test::runProcess({"/usr/bin/curl", "-s", imageUrl});
    ASSERT_EQ(curlImage.exitCode, 0);
    EXPECT_EQ(curlImage.out.size(), image.size());
    EXPECT_TRUE(utility::read_url(utility::Url("127.0.0.1", port, "/image.png"), 5000, "image/png") == curlImage.out);
}

TEST(UpnpHttpFetch, RequestBytesAreTheFourLines)
{
    const std::string socat = upnp::test::findProgram("socat");
    ASSERT_FALSE(socat.empty()) << "socat is not installed";
    struct Case {
        std::string accept;
        std::string acceptLine;
    };
    for (const Case& c : {Case {"", "*/xml"}, Case {"image/png", "image/png"}}) {
        halvo::test::TempDir dir;
        const std::uint16_t port = upnp::test::freeTcpPort();
        // -d -d reports "listening" once the socket is ready; the one connection is ours.
        Child capture({"/bin/sh", "-c",
                          "exec " + socat + " -d -d -u TCP-LISTEN:" + std::to_string(port)
                              + ",bind=127.0.0.1,reuseaddr CREATE:" + (dir / "request.bin").string() + " 2>&1"},
            dir / "socat.log");
        // The log is watched instead of calling canConnect, because a probe would use up the
        // single connection that socat accepts.
        ASSERT_TRUE(waitFor(
            [&] { return halvo::test::readFile(dir / "socat.log").find("listening") != std::string::npos; }, 10s));
        EXPECT_EQ(
            failureOf([&] { utility::read_url(utility::Url("127.0.0.1", port, "/description.xml"), 300, c.accept); }),
            "request timed out");
        // socat ends once the fetch has closed its connection. Reading the file only after that
        // exit ensures that it is complete.
        ASSERT_EQ(capture.waitExit(10s), 0);
        // The Host line carries the address without the port, although the request goes to a port
        // other than 80.
        EXPECT_EQ(halvo::test::readFile(dir / "request.bin"),
            "GET /description.xml HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: " + c.acceptLine
                + "\r\nConnection: close\r\n\r\n");
    }
}

// Where the peer keeps the connection open, only the announced length can end the fetch: waiting
// for a close would run into the 20 s limit and throw.
TEST(UpnpHttpFetch, RepliesCompleteAsSoonAsTheBodyIsWhole)
{
    struct Case {
        const char* name;
        ScriptedPeer::Script script;
        std::string body;
    };
    // "hello world" has 11 bytes, matching its header. A length of 0 is treated like a missing
    // one, "X-Content-Length: 5" counts as a length, and a close after 5 of 50 announced bytes
    // still returns those 5 without an error.
    const std::vector<Case> cases = {
        {"body with the headers, peer keeps the connection",
            {{"HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nhello world"}, false}, "hello world"},
        {"body in a later send, peer keeps the connection",
            {{"HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n", "hello world"}, false}, "hello world"},
        {"no content length: body until the close", {{"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nab", "cd"}, true}, "abcd"},
        {"content length 0: body until the close", {{"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, true}, ""},
        {"no headers at all", {{"HTTP/1.0 200 OK\r\n\r\nxyz"}, true}, "xyz"},
        {"name found anywhere in the line", {{"HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n\r\n12345"}, false}, "12345"},
        {"peer closes short of the length", {{"HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nshort"}, true}, "short"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(c.script);
        // Declared outside the macro so that the comparison can still use it; after a throw it
        // stays empty.
        std::string body;
        EXPECT_NO_THROW(body = utility::read_url(peer.url(), 20000).body) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
    }
}

TEST(UpnpHttpFetch, ReplyFailuresAreThrownAtOnce)
{
    struct Case {
        const char* name;
        std::string reply;
        std::string failure;
    };
    // Each failure has to be found from the header bytes alone. A 302 is reported, not followed.
    // The 17000 filler bytes exceed 16384, and the last status line never ends, so the limit must
    // also apply to an unfinished line. "stoi" is the message of the exception from std::stoi
    // itself.
    const std::vector<Case> cases = {
        {"not found", "HTTP/1.0 404 Not Found\r\n\r\n", "response code: 404"},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n\r\n", "response code: 302"},
        {"not http", "ICY 200 OK\r\n\r\n", "invalid response"},
        {"no status code", "HTTP/1.0 OK\r\n\r\n", "invalid response"},
        {"header block beyond 16 KiB", "HTTP/1.0 200 OK\r\nX: " + std::string(17000, 'a') + "\r\n\r\n",
            "response too large"},
        {"status line beyond 16 KiB", "HTTP/1.0 200 " + std::string(17000, 'a'), "response too large"},
        {"content length beyond the cap", "HTTP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n", "response too large"},
        {"content length not a number", "HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\n", "stoi"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({{c.reply}, false});
        // The peer keeps the connection open: only an immediate failure ends the call before 60 s.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failureOf([&] { utility::read_url(peer.url(), 60000); }), c.failure) << c.name;
        // Half of the 60 s limit leaves a slow machine plenty of room and still tells an immediate
        // failure from a timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.name;
    }
}

// The expected messages prove the order of the steps: a connection attempt to port 1 would give a
// different error than "url malformed".
TEST(UpnpHttpFetch, RequestsThatCannotBeSentAreRefusedBeforeAnyConnection)
{
    // The rejected forms are a missing path, a space, the DEL character, a line break that would
    // start a header of its own, and a path without its leading slash.
    EXPECT_EQ(failureOf([] { utility::read_url("http://127.0.0.1:1", 1000); }), "url malformed");
    EXPECT_EQ(failureOf([] { utility::read_url("127.0.0.1:1/a b", 1000); }), "url malformed");
    EXPECT_EQ(failureOf([] { utility::read_url("127.0.0.1:1/a\x7F", 1000); }), "url malformed");
    EXPECT_EQ(failureOf([] { utility::read_url("127.0.0.1:1/a\r\nX: y", 1000); }), "url malformed");
    EXPECT_EQ(failureOf([] { utility::read_url(utility::Url("127.0.0.1", 1, "x.xml"), 1000, ""); }), "url malformed");
    EXPECT_EQ(failureOf([] { utility::read_url(utility::Url("127.0.0.1", 1, "/x"), 1000, "image/png\r\nX: y"); }),
        "accept malformed");
    // Only the exception type is checked for these hosts, not its text. 999 is above 255, so the
    // second is not a valid IPv4 address.
    EXPECT_THROW(utility::read_url(utility::Url("localhost", 1, "/x"), 1000, ""), asio::system_error);
    EXPECT_THROW(utility::read_url("999.1.1.1:80/x", 1000), asio::system_error);
    ScriptedPeer peer({{"HTTP/1.0 200 OK\r\n\r\nx"}, true});
    // A time limit of 0 fails even with a peer that answers at once.
    EXPECT_EQ(failureOf([&] { utility::read_url(peer.url(), 0); }), "request timed out");
}

TEST(UpnpHttpFetch, SilentPeerTimesOutAfterTheTimeOut)
{
    ScriptedPeer peer({{}, false});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { utility::read_url(peer.url(), 5000); }), "request timed out");
    const auto elapsedMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The window of 100 ms on either side catches both a fetch that gives up early and one that
    // overruns its limit.
    EXPECT_GE(elapsedMs, 4900);
    EXPECT_LE(elapsedMs, 5100);
}

TEST(UpnpHttpFetch, CancelEndsTheWaitingFetchesAtOnceAndRefusesLaterOnes)
{
    ScriptedPeer silent({{}, false});
    utility::FetchCancel cancel;
    // Sized before the threads start, so the vector never reallocates and each thread writes only
    // its own element. The strings are read after the joins.
    std::vector<std::string> failures(3);
    std::vector<std::thread> fetches;
    for (std::size_t i = 0; i < failures.size(); ++i)
        fetches.emplace_back(
            [&, i] { failures[i] = failureOf([&] { utility::read_url(silent.url(), 60000, &cancel); }); });
    // Cancelling earlier would test the refusal of a new fetch, not the end of a waiting one. This
    // is an EXPECT because an ASSERT would return with joinable threads, and destroying those ends
    // the process.
    EXPECT_TRUE(waitFor([&] { return silent.requests() == 3; }, 10s)); // all three wait for their answers
    const auto start = std::chrono::steady_clock::now();
    cancel.cancel();
    for (auto& fetch : fetches)
        fetch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(failures, std::vector<std::string>(3, "request cancelled"));
    EXPECT_TRUE(cancel.cancelled());

    // After the cancel nothing is sent at all: a peer that answers at once is not asked.
    ScriptedPeer answering({{"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx"}, true});
    const utility::Url url("127.0.0.1", answering.port(), "/i.png");
    // The next call repeats this one with a null cancel and succeeds, so it is the cancelled
    // object and not the peer that stops this fetch.
    EXPECT_THROW(utility::read_url(url, "image/png", {5000, 1024, &cancel}), utility::FetchCancelled);
    EXPECT_EQ(utility::read_url(url, "image/png", {5000, 1024, nullptr}), "x");
}

// Resident memory of this process in KiB, or 0 without a VmRSS line. From "VmRSS:   5120 kB" the
// first 6 characters are dropped, and stol skips the spaces and stops before "kB", giving 5120.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The reply has no length header, so the limit must be applied while the body arrives. A second
// thread samples memory about every millisecond during the fetch.
TEST(UpnpHttpFetch, FiftyMegabyteBodyEndsAtTheCapWithBoundedMemory)
{
    ScriptedPeer peer({{"HTTP/1.0 200 OK\r\n\r\n"}, true, 50u * 1024 * 1024});
    const long before = residentKiB();
    // Starting at before keeps the growth from being negative, even if memory shrinks.
    std::atomic<long> peak {before};
    std::atomic<bool> done {false};
    std::mutex mutex;
    std::condition_variable wake;
    std::thread sampler([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            peak = std::max(peak.load(), residentKiB());
            wake.wait_for(lock, 1ms);
        }
    });
    const std::string failure = failureOf([&] { utility::read_url(peer.url(), 30000); });
    {
        // done changes under the mutex, so the notification cannot fall between the sampler's
        // check of done and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    sampler.join();
    EXPECT_EQ(failure, "response too large");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Shadow memory and quarantines of the sanitizers grow with every allocation: no bound here.
    (void)peak;
#else
    // The samples are in KiB, hence the factor 1024. Growth may reach the cap plus 10 MiB for
    // buffers and other allocations.
    EXPECT_LT((peak - before) * 1024, static_cast<long>(utility::max_description_bytes) + 10 * 1024 * 1024);
#endif
}

// The peer closes right after the 4 announced bytes, so the end of the body and the close arrive
// almost together. A lost completion would show as a 5 s timeout, reported with the number of its
// fetch.
TEST(UpnpHttpFetch, ThousandInstantRepliesLoseNoCompletion)
{
    ScriptedPeer peer({{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody"}, true});
    int completed = 0;
    for (int i = 0; i < 1000; ++i) {
        try {
            if (utility::read_url(peer.url(), 5000).body == "body")
                ++completed;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "fetch " << i << ": " << e.what();
        }
    }
    EXPECT_EQ(completed, 1000);
}

} // namespace
