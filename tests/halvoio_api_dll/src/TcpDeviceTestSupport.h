#pragma once
// The TCP device against the processor emulator (tools/halvoio_processor) on loopback: a
// scenario built from parts, the emulator as a child process, the device session and a
// capture callback that keeps what it gets.

#include "halvoio_api/DeviceImpl.h"
#include "halvoio_api/TcpDeviceSession.h"

#include "FilterTestSupport.h"
#include "IpcTestSupport.h"
#include "ProcessorScenarios.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::halvoio::test {

/** Keeps every block of captured audio and the announced block size. */
class CaptureRecorder : public tunvik_io::ICaptureCallback {
public:
    std::int32_t getCaptureChannel() override { return 0; }
    void onCaptureStarted(std::uint32_t samplesPerBlock) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        started.push_back(samplesPerBlock);
        startedAtPacket.push_back(packets.size());
    }
    std::int32_t onCapturedAudio(const float* samples, std::uint32_t count) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        packets.emplace_back(samples, samples + count);
        return 0;
    }
    std::size_t packetCount()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return packets.size();
    }

    std::mutex lock;
    std::vector<std::uint32_t> started;
    std::vector<std::size_t> startedAtPacket;
    std::vector<std::vector<float>> packets;
};

/** Answers setProgress with false from the cancelAt-th call on (never when cancelAt is 0). */
class ProgressRecorder : public tunvik_io::IProgressCallback {
public:
    bool setStatusText(const char* text, std::uint32_t length) override
    {
        statusTexts.emplace_back(text, length);
        return true;
    }
    bool setProgress(float fraction) override
    {
        fractions.push_back(fraction);
        return cancelAt == 0 || fractions.size() < cancelAt;
    }
    std::size_t cancelAt = 0;
    std::vector<std::string> statusTexts;
    std::vector<float> fractions;
};

class TcpDeviceTest : public ::testing::Test {
protected:
    /** Starts the emulator with the scenario for maxSeconds at most; the test fails when it does not come up. */
    void startEmulator(const std::map<std::string, std::string>& parts, int maxSeconds = 90)
    {
        halvo::test::writeFile(dir / "scenario.json", scenarioJson(parts));
        std::filesystem::create_directories(dir / "blocks");
        peer = std::make_unique<halvo::ipc::test::PeerProcess>(
            std::vector<std::string> {HALVOIO_PYTHON, HALVOIO_EMULATOR, "--proto", HALVOIO_PROTO_DIR "/halvoio.proto",
                "--scenario", (dir / "scenario.json").string(), "--record-dir", (dir / "blocks").string(),
                "--max-seconds", std::to_string(maxSeconds)});
        port = peer->tcpPort();
        ASSERT_GT(port, 0);
    }

    std::unique_ptr<DeviceSession> connect()
    {
        return createTcpDeviceSession("127.0.0.1", static_cast<std::uint32_t>(port), "Scanned", &settings);
    }

    /** Starts the emulator and connects; device and impl point into the session. */
    void connectTo(const std::map<std::string, std::string>& parts)
    {
        startEmulator(parts);
        session = connect();
        ASSERT_NE(session, nullptr);
        impl = dynamic_cast<DeviceImpl*>(session->getDevice());
        ASSERT_NE(impl, nullptr);
        device = impl;
    }

    /** Runs one emulator command and waits for its "done"; every line written before it is then in lines(). */
    void command(const std::string& line)
    {
        peer->send(line);
        const std::string name = line.substr(0, line.find(' '));
        ASSERT_TRUE(peer->waitFor("done " + name, 10000).has_value()) << line;
    }

    /** The lines the emulator wrote since mark (an index into lines()) that start with prefix. */
    std::vector<std::string> linesSince(std::size_t mark, const std::string& prefix)
    {
        command("quiet 0");
        std::vector<std::string> found;
        const auto& all = peer->lines();
        for (std::size_t i = mark; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0)
                found.push_back(all[i]);
        return found;
    }
    std::size_t mark() { return peer->lines().size(); }

    std::string lastError()
    {
        char text[4096] = {};
        device->getLastErrorMessage(text, sizeof text);
        return text;
    }

    halvo::test::TempDir dir;
    std::unique_ptr<halvo::ipc::test::PeerProcess> peer;
    int port = 0;
    juce::PropertySet settings;
    std::unique_ptr<DeviceSession> session;
    DeviceImpl* impl = nullptr;
    tunvik_io::Device2* device = nullptr;
};

/** The value after "key=" in a line of "key=value" words, or -1. */
inline long long fieldOf(const std::string& line, const std::string& key)
{
    const auto at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 2));
}

/** The value after "key=" as a double (emulator timestamps). */
inline double secondsOf(const std::string& line)
{
    const auto at = line.find(" t=");
    return at == std::string::npos ? -1.0 : std::stod(line.substr(at + 3));
}

} // namespace halvo::halvoio::test
