#pragma once
// Shared helpers of the audio tests: the test ALSA configuration, and the model tests'
// private folders, settings and log capture (their support file is compiled in).

#include "../model/ModelTestSupport.h"
#include "audio/TunvikIo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvo::audiotest {

using halvo::modeltest::LogCapture;
using halvo::modeltest::removeSetting;
using halvo::modeltest::setSetting;

/** Name (as the sound-card plug-in lists it) of the test ALSA output: 4 float channels into a raw file. */
inline constexpr const char* testOutputName = "Halvo test output";
/** Its channel count. */
inline constexpr int testOutputChannels = 4;

/**
 * The file the test output writes raw samples into (interleaved 32-bit float, 4 channels,
 * at the rate the stream was opened with). ALSA reads the test configuration
 * (ALSA_CONFIG_PATH) that the test environment writes into this process's own temporary
 * folder; the file lies beside it.
 */
std::filesystem::path testOutputFile();

/**
 * Takes what the test output plays. The null device takes samples as fast as they come, so
 * a plain file would grow by hundreds of megabytes a second; instead the output file is
 * made a FIFO that a reader thread drains: the stream advances only while the reader reads,
 * which it starts doing at startReading(). The first maxBytes are kept, the rest is
 * discarded. Make one before the device starts; call finish() after the device stopped.
 */
class AlsaOutputCapture {
public:
    explicit AlsaOutputCapture(std::size_t maxBytes);
    ~AlsaOutputCapture();
    AlsaOutputCapture(const AlsaOutputCapture&) = delete;
    AlsaOutputCapture& operator=(const AlsaOutputCapture&) = delete;

    /** Lets the stream run from here on. */
    void startReading();
    /** Waits (at most timeout) until maxBytes are kept; true when they are. */
    bool waitUntilFull(std::chrono::milliseconds timeout);
    /** Ends reading (the device must have stopped) and puts the regular file back. */
    void finish();
    /** What was kept, as interleaved floats. */
    std::vector<float> samples() const;
    /** Writes what was kept to a raw file in the test's folder and returns its path. */
    std::filesystem::path writeRawFile(const std::string& name) const;

private:
    void run();

    int fd = -1;
    std::size_t maxBytes;
    std::vector<char> kept; // the reader's until finish()
    std::mutex keptLock; // guards keptBytes
    std::condition_variable keptChanged;
    std::size_t keptBytes = 0;
    std::atomic<bool> done {false};
    std::thread reader;
};

/** Records the stimulus reports of a device as texts ("started 0", "finished 0", "completed"). */
class RecordingStimulusCallback : public tunvik_io::IStimulusCallback {
public:
    void onStimulusStarted(std::int32_t channel) override { add("started " + std::to_string(channel)); }
    void onStimulusFinished(std::int32_t channel) override { add("finished " + std::to_string(channel)); }
    std::int32_t onStimulusCompleted() override
    {
        add("completed");
        return 0;
    }

    std::vector<std::string> events() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    /** The thread of the first report. */
    std::thread::id firstThread() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return first;
    }
    /** Waits (at most timeout) for the completion report. */
    bool waitForCompletion(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return !recorded.empty() && recorded.back() == "completed"; });
    }

private:
    void add(std::string event)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (recorded.empty())
                first = std::this_thread::get_id();
            recorded.push_back(std::move(event));
        }
        changed.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> recorded;
    std::thread::id first;
};

} // namespace halvo::audiotest
