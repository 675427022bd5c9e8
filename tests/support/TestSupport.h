#pragma once
// Helpers shared by the test executables: scoped temporary folders and environment
// variables, and the bridge to the numpy/scipy reference scripts in tests/scripts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvo::test {

/** A fresh folder under the system temp folder, removed with its contents on destruction. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }

private:
    std::filesystem::path dir;
};

/** Sets (or with nullopt unsets) an environment variable and restores the old value on destruction. */
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> old;
};

/** Result of a finished child process. */
struct ProcessResult {
    int exitCode = -1;
    std::string out; // standard output; standard error goes to the test's own stderr
};

/** In a forked child: replaces the process with argv[0] (no shell); exits with 127 when that fails. */
[[noreturn]] void execOrExit(const std::vector<std::string>& argv);

/**
 * Starts argv[0] (looked up in PATH, no shell) as a child that dies with this process, so that
 * a test killed at its time-out takes it along. Its standard output and error go to
 * outputFile when one is given. Answers the child's process id, -1 when it could not fork.
 */
int startTiedChild(const std::vector<std::string>& argv, const std::filesystem::path& outputFile = {});

/** Runs argv[0] with the given arguments (no shell) and collects its standard output. */
ProcessResult runProcess(const std::vector<std::string>& argv);

/**
 * Runs tests/scripts/<script> with Debian's python3 and the given arguments.
 * Fails the current test (ADD_FAILURE) when the script exits non-zero.
 */
ProcessResult runPython(const std::string& script, const std::vector<std::string>& args = {});

/** Raw little-endian float64 / float32 files, the exchange format with the reference scripts. */
void writeDoubles(const std::filesystem::path& file, const std::vector<double>& values);
std::vector<double> readDoubles(const std::filesystem::path& file);
void writeFloats(const std::filesystem::path& file, const std::vector<float>& values);
std::vector<float> readFloats(const std::filesystem::path& file);

/**
 * Where tests write the pictures they paint for a person to look at: <build>/screenshots, or
 * with HALVO_ARTEFACTS=1 in the environment the kept pictures in <source>/tests/artefacts. No
 * test writes into the source tree unless asked to.
 */
std::filesystem::path pictureFolder();

/** Whole file as bytes, and bytes to a file. */
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

/**
 * The process's peak resident size so far, in KiB (getrusage). The growth over a call bounds
 * what the call allocated and touched at once: a hostile input that makes a reader allocate
 * hundreds of MiB shows here.
 */
long peakResidentKb();

/**
 * Runs work on a new thread whose stack is stackBytes and waits for it; what work throws is
 * thrown here. A reader that recursed once per byte of its input would overflow a small
 * stack at once instead of only on the largest default stacks.
 */
void runWithStack(std::size_t stackBytes, const std::function<void()>& work);

} // namespace halvo::test
