// Fetch of 2 KB to 1 MB bodies from a loopback server: latency per fetch and threads created
// per fetch (each fetch runs its own io thread), beside curl's own time_total for the same
// body from the same server.

#include "upnp/utility.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/** Answers every connection on 127.0.0.1 with a 200 reply of bodyBytes and closes it. */
class BodyServer {
public:
    explicit BodyServer(std::size_t bodyBytes)
        : reply("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n"
            + std::string(bodyBytes, 'b'))
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 128) != 0
            || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~BodyServer()
    {
        stop = true;
        thread.join();
        close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/desc.xml"; }

private:
    void serve()
    {
        while (!stop) {
            pollfd p {listener, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            char request[2048];
            (void)recv(fd, request, sizeof(request), 0); // one segment holds the small request
            for (std::size_t sent = 0; sent < reply.size();) {
                const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            close(fd);
        }
    }

    std::string reply;
    int listener = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop {false};
    std::thread thread;
};

/** Tasks (threads and processes) the system has created since boot, from /proc/stat; 0 when unknown. */
long long createdTasks()
{
    std::ifstream stat("/proc/stat");
    std::string key;
    long long value = 0;
    while (stat >> key) {
        if (key == "processes" && stat >> value)
            return value;
        stat.ignore(1 << 16, '\n');
    }
    return 0;
}

void BM_UpnpFetch(benchmark::State& state)
{
    BodyServer server(static_cast<std::size_t>(state.range(0)));
    const std::string url = server.url();
    const long long tasksBefore = createdTasks();
    for (auto _ : state) {
        utility::UrlContent content = utility::read_url(url, 5000);
        benchmark::DoNotOptimize(content.body.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // System-wide count: other processes' forks add to it, so it is an upper bound.
    state.counters["tasks_per_fetch"]
        = static_cast<double>(createdTasks() - tasksBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpnpFetch)->RangeMultiplier(8)->Range(2 << 10, 1 << 20)->Unit(benchmark::kMicrosecond);

void BM_CurlFetch(benchmark::State& state)
{
    BodyServer server(static_cast<std::size_t>(state.range(0)));
    const std::string command = "/usr/bin/curl -s -o /dev/null -w '%{time_total}' " + server.url();
    for (auto _ : state) {
        FILE* curl = popen(command.c_str(), "r");
        double seconds = 0;
        if (curl == nullptr || std::fscanf(curl, "%lf", &seconds) != 1) {
            if (curl)
                pclose(curl);
            state.SkipWithError("curl did not run");
            return;
        }
        pclose(curl);
        state.SetIterationTime(seconds); // curl's own transfer time, without its start-up
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CurlFetch)
    ->RangeMultiplier(8)
    ->Range(2 << 10, 1 << 20)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

} // namespace
