/*
 * Runs a Python peer as a child process for endpoint tests and reports the calls it received. The
 * constructor writes the scenario file, spawns the peer and blocks until its standard output names
 * the port. From then on two channels remain: the peer's standard input, whose closing tells it to
 * stop, and a record file of JSON lines that calls and waitFor read afresh each time. The
 * destructor, end and a failed start all finish through stop, which closes the input and reaps the
 * child.
 */
#include "EndpointPeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace halvo::test {

namespace {

// The value text of "key" in one flat JSON record line (string, number, true/false/null).
// Plain searches, not a regular expression: the library's matcher recurses once per character
// and a line that carries a long request (thousands of hex digits) would overflow the stack.
std::optional<std::string> jsonValue(const std::string& line, const std::string& key)
{
    // The closing quote is part of the search, so "deadline" does not match inside
    // "deadline_passed".
    const std::string opener = "\"" + key + "\": ";
    const auto at = line.find(opener);
    if (at == std::string::npos)
        return std::nullopt;
    const auto from = at + opener.size();
    if (from < line.size() && line[from] == '"') {
        const auto end = line.find('"', from + 1);
        if (end == std::string::npos)
            return std::nullopt;
        return line.substr(from + 1, end - from - 1);
    }
    // A bare value runs to the next comma or brace: from "replies": 2} it takes 2.
    const auto end = line.find_first_of(",}", from);
    if (end == from || from >= line.size())
        return std::nullopt;
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::vector<PeerCall> parseRecord(const std::string& file)
{
    std::vector<PeerCall> calls;
    // A file that does not exist yet simply gives no lines, so polling may begin before the peer
    // has recorded anything.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.back() != '}')
            continue; // a line still being written
        PeerCall c;
        c.phase = jsonValue(line, "phase").value_or("");
        c.path = jsonValue(line, "path").value_or("");
        c.requestHex = jsonValue(line, "request_hex").value_or("");
        // A missing or null deadline leaves the field at its default, since stod would throw on
        // "null".
        if (const auto d = jsonValue(line, "deadline"); d && *d != "null")
            c.deadlineS = std::stod(*d);
        c.cancelled = jsonValue(line, "cancelled").value_or("") == "true";
        c.deadlinePassed = jsonValue(line, "deadline_passed").value_or("") == "true";
        c.replies = std::stoi(jsonValue(line, "replies").value_or("0"));
        calls.push_back(c);
    }
    return calls;
}

} // namespace

EndpointPeerProcess::EndpointPeerProcess(
    const std::string& scenarioJson, const std::string& host, const std::vector<std::string>& extraArgs)
{
    writeFile(dir / "scenario.json", scenarioJson);
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of its own input, it would never see that input close. The dup2 copies on 0 and 1
    // do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args {HALVO_PYTHON, HALVO_ENDPOINT_PEER, "--proto-dir", HALVO_ENDPOINT_PROTO_DIR,
        "--scenario", (dir / "scenario.json").string(), "--record", recordFile().string(), "--host", host};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of args, so args must be complete by now and must live
    // until the spawn.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these ends. Were out[1] left open here, read would not
    // report end of file when the peer dies early.
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start the endpoint peer");
    }
    // "PORT <n>" once it serves; compiling the schema takes a moment.
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p {out[0], POLLIN, 0};
        // Short waits of 200 ms let the loop check the 60-second limit even while the peer prints
        // nothing.
        if (poll(&p, 1, 200) > 0) {
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    if (text.rfind("PORT ", 0) != 0) {
        // A constructor that throws does not run the destructor, so the child has to be stopped
        // here.
        stop();
        throw std::runtime_error("the endpoint peer did not start: " + text);
    }
    // Skips "PORT " and stops at the newline, so "PORT 5000\n" gives 5000.
    listenPort = std::stoi(text.substr(5));
}

EndpointPeerProcess::~EndpointPeerProcess()
{
    stop();
}

bool EndpointPeerProcess::end(int signal)
{
    if (pid <= 0)
        return false;
    // Must come before stop, which sets pid to -1. A second call therefore returns false.
    const bool ran = kill(pid, signal) == 0;
    stop(); // waits for it; its input closes too
    return ran;
}

// May be called repeatedly, because the descriptor and the pid are each set to -1 once dealt with.
// The peer gets 10 seconds to leave by itself, then SIGKILL.
void EndpointPeerProcess::stop()
{
    if (toChild >= 0) {
        close(toChild); // the peer stops when its input closes
        toChild = -1;
    }
    if (pid > 0) {
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                // Blocks until the killed child is reaped, so no zombie remains.
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // After reaping, the system may give this number to another process, so it must not be
        // signalled again.
        pid = -1;
    }
}

std::vector<PeerCall> EndpointPeerProcess::calls() const
{
    return parseRecord(recordFile().string());
}

std::optional<PeerCall> EndpointPeerProcess::waitFor(
    const std::string& path, const std::string& phase, std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& c : calls())
            if (c.path == path && c.phase == phase)
                return c;
        // Checked after the search, so even a timeout of zero looks at the record once. Among
        // several matches the earliest in the file is returned.
        if (std::chrono::steady_clock::now() > until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace halvo::test
