/*
 * Provides scoped resources, child processes and file exchange for the tests. The scoped objects
 * change the file system or the process-wide environment and undo that on destruction, so nested
 * changes to one variable must end in reverse order. Reference scripts follow one path: runPython
 * builds the argument list, runProcess forks and collects the output, and execOrExit replaces the
 * child. Numbers pass through raw files in the machine's own byte order.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "halvo-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so the string must be writable and afterwards
    // holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    dir = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing out of a destructor.
    std::filesystem::remove_all(dir, ec);
}

ScopedEnv::ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n))
{
    // The text is copied because a later setenv may invalidate getenv's pointer. An unset variable
    // leaves old without a value, which the destructor tells apart from one set to an empty
    // string.
    if (const char* v = std::getenv(name.c_str()))
        old = v;
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (old)
        setenv(name.c_str(), old->c_str(), 1);
    else
        unsetenv(name.c_str());
}

void execOrExit(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH and returns only on failure. _exit then skips exit handlers and
    // the flushing of stdio buffers copied from the parent.
    execv(args[0], args.data());
    _exit(127);
}

int startTiedChild(const std::vector<std::string>& argv, const std::filesystem::path& outputFile)
{
    // Everything the child needs is made before the fork: a forked child of a threaded
    // process must not allocate.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string output = outputFile.string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Linux ties this signal to the thread that forked, so that thread must live as long as the
    // child is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1); // the parent ended before the death signal was armed
    if (!output.empty()) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
    }
    execvp(args[0], args.data());
    _exit(127);
}

ProcessResult runProcess(const std::vector<std::string>& argv)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execOrExit(argv);
    }
    // While the parent holds a write end itself, read would never report the end of the output.
    close(fds[1]);
    ProcessResult r;
    std::array<char, 65536> buf {};
    ssize_t n;
    // Draining comes before waitpid: a child with more output than the pipe holds would block in
    // write and never exit.
    while ((n = read(fds[0], buf.data(), buf.size())) > 0)
        r.out.append(buf.data(), static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

ProcessResult runPython(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv {HALVO_PYTHON, std::string(HALVO_TEST_SCRIPTS_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = runProcess(argv);
    // This failure is not fatal, so the caller still receives whatever the script printed.
    if (r.exitCode != 0)
        ADD_FAILURE() << "reference script " << script << " exited with " << r.exitCode;
    return r;
}

template <typename T> static void writeRaw(const std::filesystem::path& file, const std::vector<T>& values)
{
    std::ofstream os(file, std::ios::binary);
    os.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
    if (!os)
        throw std::runtime_error("cannot write " + file.string());
}

template <typename T> static std::vector<T> readRaw(const std::filesystem::path& file)
{
    const std::string bytes = readFile(file);
    // The division drops an incomplete last value: 10 bytes read as float give 2 values, and 2
    // bytes are ignored.
    std::vector<T> values(bytes.size() / sizeof(T));
    std::copy(bytes.data(), bytes.data() + values.size() * sizeof(T), reinterpret_cast<char*>(values.data()));
    return values;
}

void writeDoubles(const std::filesystem::path& file, const std::vector<double>& values)
{
    writeRaw(file, values);
}
std::vector<double> readDoubles(const std::filesystem::path& file)
{
    return readRaw<double>(file);
}
void writeFloats(const std::filesystem::path& file, const std::vector<float>& values)
{
    writeRaw(file, values);
}
std::vector<float> readFloats(const std::filesystem::path& file)
{
    return readRaw<float>(file);
}

std::filesystem::path pictureFolder()
{
    const char* kept = std::getenv("HALVO_ARTEFACTS");
    // Just the exact text 1 selects the source tree; the folder is not created here.
    if (kept != nullptr && std::string_view(kept) == "1")
        return std::filesystem::path(HALVO_SOURCE_DIR) / "tests" / "artefacts";
    return std::filesystem::path(HALVO_BUILD_DIR) / "screenshots";
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream is(file, std::ios::binary);
    if (!is)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream ss;
    // An empty file sets the failbit of ss because nothing is inserted; str() still answers an
    // empty string.
    ss << is.rdbuf();
    return ss.str();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream os(file, std::ios::binary);
    os << bytes;
    if (!os)
        throw std::runtime_error("cannot write " + file.string());
}

void runWithStack(std::size_t stackBytes, const std::function<void()>& work)
{
    // The new thread reaches this object by pointer, which holds because the join comes before
    // this function returns.
    struct Job {
        const std::function<void()>& work;
        std::exception_ptr thrown;
    } job {work, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    // A failed assertion returns from this function without running work, for instance when
    // stackBytes is below the system's minimum.
    ASSERT_EQ(::pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread;
    const int started = ::pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* running = static_cast<Job*>(argument);
            try {
                running->work();
            } catch (...) {
                // An exception leaving the thread's start function would end the process, so it is
                // kept and rethrown after the join.
                running->thrown = std::current_exception();
            }
            return nullptr;
        },
        &job);
    ::pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    ASSERT_EQ(::pthread_join(thread, nullptr), 0);
    if (job.thrown)
        std::rethrow_exception(job.thrown);
}

long peakResidentKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // This is a high-water mark: a call that stays below an earlier peak shows a growth of 0.
    return usage.ru_maxrss;
}

} // namespace halvo::test
