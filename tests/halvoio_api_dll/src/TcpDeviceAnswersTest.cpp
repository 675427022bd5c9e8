// Which answers the TCP device takes: late, stray and unasked answers of a processor are
// dropped and logged, a download step that fails says which one, and the connection sequence
// ends at the deadline a scan gives it.

#include "CapturedLog.h"
#include "TcpDeviceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace halvo::halvoio::test {
namespace {

using Clock = std::chrono::steady_clock;
using halvo::ipc::test::elapsedMs;

/** The root logger's records while it lives; read them with texts() once the test is done sending. */
class LogCapture {
public:
    LogCapture() : appender(CapturedLog::install(log)) { }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { detach(); }
    /** Every record's text so far; the appender is taken off first. */
    std::vector<std::string> texts()
    {
        detach();
        std::vector<std::string> all;
        for (const auto& r : log->records)
            all.push_back(r.text);
        return all;
    }
    std::size_t countContaining(const std::string& part)
    {
        const auto all = texts();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& t) { return t.find(part) != t.npos; }));
    }

private:
    void detach()
    {
        if (attached)
            log4cplus::Logger::getRoot().removeAppender(appender);
        attached = false;
    }
    CapturedLog* log = nullptr;
    log4cplus::SharedAppenderPtr appender; // owns log
    bool attached = true;
};

TEST_F(TcpDeviceTest, DownloadStepsThatFailNameWhatFailed)
{
    connectTo(baseScenario());
    struct Case {
        const char* fault; // emulator command before the download
        const char* error;
    };
    const Case cases[] {
        {"noack-for FilterChannel 1",
            "The processor did not acknowledge the settings of channel filter 1 (Left) within 1 s"},
        {"noack-for FilterData 1", "The processor did not acknowledge the filter data for 48000 Hz within 5 s"},
        {"reject ", "The processor refused the filter set"},
        {"noack-for LoadFilter 1", "Timeout sending LoadFilter"},
    };
    const std::string text = twoChannelFixture();
    for (const auto& c : cases) {
        command(c.fault);
        EXPECT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kFailed) << c.fault;
        EXPECT_EQ(lastError(), c.error) << c.fault;
        tunvik_io::FilterSet* set = nullptr;
        EXPECT_FALSE(device->getFilterSet(0, 0, &set)) << c.fault; // the failed set left the slot
    }
    // After all that the processor and the device are in step again.
    ASSERT_EQ(device->loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kOk) << lastError();
}

TEST_F(TcpDeviceTest, LateAnswerIsDroppedNotTakenByTheNextCommand)
{
    auto parts = baseScenario();
    parts["rejectCommands"] = R"({"OperationModeInfo": "mode locked"})";
    connectTo(parts);
    LogCapture log;
    // The volume's acknowledgement comes 1.2 s late, after its 500 ms are over; the processor
    // then reads nothing until 1.5 s: the late yes arrives while measurement mode, which it
    // refuses, waits for its own answer.
    command("lateack 1200");
    EXPECT_FALSE(device->setVolume(0.5f));
    command("stall 1000");
    const std::int32_t channels[] = {0};
    const auto before = Clock::now();
    EXPECT_EQ(device->start(48000, channels, 1, nullptr), tunvik_io::Result_kFailed);
    EXPECT_EQ(lastError(), "mode locked");
    EXPECT_LT(elapsedMs(before), 4000.0);
    EXPECT_TRUE(device->setVolume(0.25f)); // in step again
    EXPECT_EQ(log.countContaining("a late answer to an earlier request"), 1u);
}

TEST_F(TcpDeviceTest, StrayAnswersAreDroppedAndLogged)
{
    connectTo(baseScenario());
    LogCapture log;
    // Answers nobody asked for: a unit of another processor, successes, a volume report.
    command("send Unit manufacturer: 'Stray' name: 'S' capabilities: 0 maxChannelAttenuation_dB: 1");
    command("send Acknowledge ok: true");
    command("send Acknowledge ok: true");
    command("send Volume deviceIndex: 0 volume: 0.07");
    // An answer that arrives while a question waits cannot be told from its own: the strays are
    // all in before the device asks anything, and its own questions are answered as asked.
    ASSERT_TRUE(halvo::ipc::test::waitUntil([&] { return impl->getDroppedAnswers() == 4; }, 5000));
    EXPECT_FLOAT_EQ(device->getVolume(nullptr, 0), 0.5f);
    EXPECT_TRUE(device->setActiveFilterSlot(2));
    EXPECT_STREQ(device->getName(), "Maker|Model|Main");
    // The first is logged; the others within a second are counted into the next line.
    EXPECT_GE(log.countContaining("an answer no request waits for"), 1u);
    EXPECT_EQ(log.countContaining("Dropped Unit"), 1u);
}

TEST_F(TcpDeviceTest, ConnectionSequenceEndsAtTheDeadlineItIsGiven)
{
    // A scan's own budget: a processor that accepts and stays silent costs it that, not the
    // sequence's 7 s.
    startEmulator(baseScenario());
    command("stall 10000");
    const auto start = Clock::now();
    EXPECT_EQ(createTcpDeviceSessionUntil("127.0.0.1", static_cast<std::uint32_t>(port), "Scanned", &settings,
                  start + std::chrono::milliseconds(1200)),
        nullptr);
    EXPECT_GE(elapsedMs(start), 1100.0);
    EXPECT_LT(elapsedMs(start), 2500.0);
}

} // namespace
} // namespace halvo::halvoio::test
