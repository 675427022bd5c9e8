// SSDP responder under 1,000 M-SEARCH per second from a Python sender (tools/upnp), inside a
// network namespace made for the run: answers lost and the responder process's memory growth.
// Needs root for the namespace (ip netns).

#include "upnp/service.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Finds the line that starts with VmRSS: and converts what follows; stol skips the padding and
// stops at the unit, so "VmRSS:     5120 kB" gives 5120. Without such a line the result is 0.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void BM_UpnpResponderUnderSearchLoad(benchmark::State& state)
{
    // The process id keeps the names of two simultaneous runs apart.
    const std::string ns = "hv42b-" + std::to_string(getpid());
    // A new namespace starts with its loopback down and without routes. SSDP multicasts to a 239.x
    // address, so lo must be up, carry multicast and be the route for that range. The && chain
    // stops at the first command that fails.
    const std::string setup = "ip netns add " + ns + " && ip -n " + ns + " link set lo up && ip -n " + ns
        + " link set lo multicast on && ip -n " + ns + " route add 239.0.0.0/8 dev lo";
    if (std::system(setup.c_str()) != 0) {
        state.SkipWithError("cannot make a network namespace (needs root)");
        return;
    }
    // setns moves only the calling thread, so the handle kept for the way back is this thread's
    // own namespace.
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int inside = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || inside < 0 || setns(inside, CLONE_NEWNET) != 0) {
        state.SkipWithError("cannot enter the namespace");
    } else {
        const std::string type = "urn:halvo-bench:service:Load:1";
        const int count = static_cast<int>(state.range(0));
        long lost = 0;
        long growthKiB = 0;
        {
            // Created after setns, because a socket belongs to the namespace of the thread that
            // opens it. The enclosing block destroys the responder before this thread goes home.
            std::unique_ptr<upnp::Session> responder
                = upnp::create_service({type, "uuid:bench::" + type, "http://127.0.0.1:1/d.xml", "bench/1.0"});
            // The baseline comes after creation, so the growth covers the search load and not the
            // responder's set-up.
            const long before = residentKiB();
            for (auto _ : state) {
                const std::string command = "ip netns exec " + ns
                    + " /usr/bin/python3 " HALVO_SOURCE_DIR "/tools/upnp/msearch_flood.py 127.0.0.1 " + type + " "
                    + std::to_string(count) + " 1000";
                // The sender is a separate process, so its memory stays out of this process's
                // VmRSS. A report of 5000 sent and 4990 answered adds 10 to lost.
                FILE* sender = popen(command.c_str(), "r");
                int sent = 0;
                int answered = 0;
                if (sender == nullptr || std::fscanf(sender, "sent %d answered %d", &sent, &answered) != 2)
                    state.SkipWithError("the sender did not report");
                if (sender)
                    pclose(sender);
                lost += sent - answered;
            }
            growthKiB = residentKiB() - before;
        }
        state.counters["requests"] = count;
        state.counters["answers_lost"] = static_cast<double>(lost);
        state.counters["rss_growth_kib"] = static_cast<double>(growthKiB);
        setns(home, CLONE_NEWNET);
    }
    if (home >= 0)
        close(home);
    if (inside >= 0)
        close(inside);
    // Reached whether or not the namespace was entered, after both descriptors to namespaces are
    // closed.
    std::system(("ip netns del " + ns).c_str());
}
// One iteration sends 5000 searches, about 5 s at the requested rate.
BENCHMARK(BM_UpnpResponderUnderSearchLoad)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
