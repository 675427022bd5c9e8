/*
 * Drives a simulated room in a child process through files in one temporary folder: a control file
 * holding the position or the word quit, a ready file, and the captured standard output. The
 * constructor spawns the child and waits for it; stop() and kill() reap it, store its output and
 * set child_ to -1, which tells later calls that nothing is left to end. Separately,
 * checkAgainstRoom hands recordings to a Python script and parses its answer.
 */
#include "RoomProcess.h"

#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace halvo::test {

namespace {

constexpr const char* controlFile = "position";
constexpr const char* readyFile = "ready";
constexpr const char* outputFile = "output";

/** Replaces the file at once, so that the room never reads half of it. */
void writeAtomically(const std::filesystem::path& file, const std::string& text)
{
    const auto part = file.string() + ".part";
    {
        // The inner scope closes the stream, flushing its buffer, before the rename. The part file
        // sits beside its target because a rename is atomic only within one file system.
        std::ofstream out(part, std::ios::trunc);
        out << text << "\n";
        if (!out)
            throw std::runtime_error("the simulated room cannot write " + part);
    }
    std::filesystem::rename(part, file);
}

std::string exitText(int status)
{
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

} // namespace

RoomProcess::RoomProcess(std::vector<std::string> argv, int position) : dir_(std::make_unique<TempDir>())
{
    writeAtomically(*dir_ / controlFile, std::to_string(position));
    argv.insert(argv.end(), {"--control", (*dir_ / controlFile).string(), "--ready", (*dir_ / readyFile).string()});
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (*dir_ / outputFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    const int error = posix_spawn(&child_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        child_ = -1;
        throw std::runtime_error("the simulated room cannot start " + argv.front());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(*dir_ / readyFile)) {
        int status = 0;
        // A child that dies early is reaped here, so the wait fails at once with its status
        // instead of running to the deadline.
        if (waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            throw std::runtime_error("the simulated room " + exitText(status) + " before it ran");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run when a constructor throws, so the child has to be ended
            // here.
            stop();
            throw std::runtime_error("the simulated room did not start within 20 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RoomProcess::~RoomProcess()
{
    stop();
}

void RoomProcess::checkPosition(int position)
{
    if (position < 1 || position > 3)
        throw std::runtime_error("the simulated room has positions 1 to 3, not " + std::to_string(position));
}

void RoomProcess::setPosition(int position)
{
    writeAtomically(*dir_ / controlFile, std::to_string(position));
}

void RoomProcess::kill()
{
    if (child_ < 0)
        return;
    ::kill(child_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait may block; exitCode_ is left as it was.
    waitpid(child_, &status, 0);
    child_ = -1;
    output_ = readFile(*dir_ / outputFile);
}

std::string RoomProcess::printed() const
{
    return child_ < 0 ? output_ : readFile(*dir_ / outputFile);
}

std::string RoomProcess::stop()
{
    if (child_ < 0)
        return output_;
    // The destructor calls this method, so a failed write must not escape; SIGTERM then stands in
    // for the quit word.
    try {
        writeAtomically(*dir_ / controlFile, "quit");
    } catch (const std::exception&) {
        ::kill(child_, SIGTERM);
    }
    int status = 0;
    bool ended = false;
    // Polling keeps the wait bounded: 400 sleeps of 10 ms make about 4 s, and step 200 falls at
    // about 2 s.
    for (int step = 0; step < 400 && !ended; ++step) {
        ended = waitpid(child_, &status, WNOHANG) == child_;
        if (!ended && step == 200)
            ::kill(child_, SIGTERM);
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill();
        return output_;
    }
    if (WIFEXITED(status))
        exitCode_ = WEXITSTATUS(status);
    child_ = -1;
    output_ = readFile(*dir_ / outputFile);
    return output_;
}

std::map<std::string, RoomMatch> checkAgainstRoom(int rate, const std::vector<float>& played,
    const std::vector<float>& recorded, const std::filesystem::path& fixtures)
{
    TempDir dir;
    writeFloats(dir / "played.f32", played);
    writeFloats(dir / "recorded.f32", recorded);
    const auto result = runPython("road_room_check.py",
        {std::to_string(rate), (dir / "played.f32").string(), (dir / "recorded.f32").string(), fixtures.string()});
    std::map<std::string, RoomMatch> matches;
    std::istringstream lines(result.out);
    std::string fixture;
    RoomMatch m;
    // A line "p2c1 5 -3 0.4" gives key p2c1 with lag 5, peakLag -3 and db 0.4. Reading stops at
    // the first line that does not parse, and a repeated key keeps the later values.
    while (lines >> fixture >> m.lag >> m.peakLag >> m.db)
        matches[fixture] = m;
    return matches;
}

} // namespace halvo::test
