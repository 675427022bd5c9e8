/*
 * Gives the audio tests a sound output whose samples they can read back. A GoogleTest environment
 * writes a private ALSA configuration before the first test and points ALSA at it.
 * AlsaOutputCapture then puts a FIFO in place of the configured raw file, and its thread moves the
 * bytes into memory. The kept bytes belong to that thread until finish() has joined it, so
 * samples() and writeRawFile() come after finish().
 */
#include "AudioTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace halvo::audiotest {

namespace {

/**
 * ALSA sees only the devices of a configuration file of its own: "Halvo test output", a
 * multi PCM that fixes 4 channels over a file PCM (raw samples into a file) over the null
 * PCM. Real hardware is never touched.
 */
class AlsaTestConfiguration : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<halvo::test::TempDir>();
        const auto config = dir->path() / "asound.conf";
        std::ofstream out(config);
        out << "pcm.halvo_null { type null }\n"
            << "pcm.halvo_file {\n  type file\n  slave.pcm \"halvo_null\"\n  file \""
            << (dir->path() / "out.raw").string() << "\"\n  format \"raw\"\n  perm 0600\n}\n"
            << "pcm.halvo_test {\n  type multi\n  slaves.a { pcm \"halvo_file\" channels " << testOutputChannels
            << " }\n";
        // Binds each channel to the same channel of the slave, 0 to 0 up to 3 to 3, so the file
        // keeps the playing order.
        for (int c = 0; c < testOutputChannels; ++c)
            out << "  bindings." << c << " { slave a channel " << c << " }\n";
        out << "  hint.description \"" << testOutputName << "\"\n}\n";
        // Closing flushes the text, so ALSA can't read half a configuration.
        out.close();
        env = std::make_unique<halvo::test::ScopedEnv>("ALSA_CONFIG_PATH", config.string());
        file = dir->path() / "out.raw";
    }
    void TearDown() override
    {
        // The variable goes first, so it never names a deleted file.
        env.reset();
        dir.reset();
    }

    // Static, because testOutputFile() has no access to the environment object. Empty until
    // SetUp() has run.
    static inline std::filesystem::path file;

private:
    std::unique_ptr<halvo::test::TempDir> dir;
    std::unique_ptr<halvo::test::ScopedEnv> env;
};

// Registers during static initialisation, before main() runs the tests. GoogleTest owns and
// deletes the object.
[[maybe_unused]] const auto* const alsaConfiguration = ::testing::AddGlobalTestEnvironment(new AlsaTestConfiguration);

} // namespace

std::filesystem::path testOutputFile()
{
    return AlsaTestConfiguration::file;
}

AlsaOutputCapture::AlsaOutputCapture(std::size_t maxBytes_) : maxBytes(maxBytes_)
{
    // mkfifo() fails if the path already exists.
    std::filesystem::remove(testOutputFile());
    if (mkfifo(testOutputFile().c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    // Read-write: opening never blocks, and reads wait for data instead of seeing an end
    // while the device has not opened its side yet.
    fd = open(testOutputFile().c_str(), O_RDWR);
    if (fd < 0)
        throw std::runtime_error("opening the FIFO failed");
    kept.reserve(maxBytes);
}

AlsaOutputCapture::~AlsaOutputCapture()
{
    finish();
}

void AlsaOutputCapture::startReading()
{
    // Assigning to a thread that is still joinable would terminate the program, so a second call
    // does nothing.
    if (!reader.joinable())
        reader = std::thread([this] { run(); });
}

void AlsaOutputCapture::run()
{
    std::vector<char> chunk(65536);
    while (!done.load()) {
        pollfd p {fd, POLLIN, 0};
        // The 20 ms limit bounds how long finish() waits when no data arrives.
        if (poll(&p, 1, 20) <= 0)
            continue; // nothing yet: look at the done flag again
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n <= 0)
            continue;
        // With maxBytes 100000 and full chunks, 65536 bytes are kept, then 34464, then none.
        // Reading goes on regardless, or the full FIFO would stall the device.
        const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), maxBytes - kept.size());
        kept.insert(kept.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
        {
            const std::lock_guard<std::mutex> lock(keptLock);
            keptBytes = kept.size();
        }
        keptChanged.notify_all();
    }
}

bool AlsaOutputCapture::waitUntilFull(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(keptLock);
    // The count is tested before sleeping, so a target reached earlier returns at once.
    return keptChanged.wait_for(lock, timeout, [this] { return keptBytes >= maxBytes; });
}

void AlsaOutputCapture::finish()
{
    if (reader.joinable()) {
        done.store(true);
        reader.join();
    }
    if (fd >= 0) {
        close(fd);
        // Makes a second call, such as the destructor's, harmless.
        fd = -1;
        std::filesystem::remove(testOutputFile());
    }
}

std::vector<float> AlsaOutputCapture::samples() const
{
    // Rounds down, so a sample cut off at the end is dropped: 10 bytes give 2 floats.
    std::vector<float> out(kept.size() / sizeof(float));
    std::memcpy(out.data(), kept.data(), out.size() * sizeof(float));
    return out;
}

std::filesystem::path AlsaOutputCapture::writeRawFile(const std::string& name) const
{
    const auto path = testOutputFile().parent_path() / name;
    halvo::test::writeFile(path, std::string(kept.begin(), kept.end()));
    return path;
}

} // namespace halvo::audiotest
