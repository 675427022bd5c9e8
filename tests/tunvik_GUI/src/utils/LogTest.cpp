/*
 * Exercises the logger from the call site to the sinks. A message passes the process-wide
 * threshold, becomes a record, and is handed in turn to each sink that is alive at that moment. A
 * sink joins the registry when it is constructed and leaves it when it is destroyed, so the tests
 * just declare sinks as locals and read what these collected. Threshold and registry are shared by
 * the whole process, which is why the fixture puts the level back and sinks never outlive their
 * test.
 */
#include "utils/Log.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace halvo;

namespace {

// Keeps copies of every record. Only the registry mutex guards it: delivery is serialised.
class CollectingSink : public log::Logger {
public:
    void write(const log::Record& record) override { records.push_back(record); }
    std::vector<log::Record> records;
};

class ThrowingSink : public log::Logger {
public:
    void write(const log::Record&) override { throw std::runtime_error("sink failed"); }
};

// Restores the process-wide threshold after each test.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { savedLevel = log::getLevel(); }
    void TearDown() override { log::setLevel(savedLevel); }
    int savedLevel = log::Info;
};

// Counts the calls of composed(), so that a test can tell whether the macro evaluated its text at
// all. It is global and must be set to 0 before use.
int compositions = 0;
std::string composed(const char* text)
{
    ++compositions;
    return text;
}

} // namespace

TEST_F(LogTest, LevelNamesAndSettingTheThresholdByName)
{
    struct Case {
        const char* name;
        int expected; // -1: the threshold stays
    };
    // Case does not matter, but the whole name must match: "WARN" and names with a blank at either
    // end leave the threshold alone. "verbose" is a second name for level 0.
    const Case cases[] = {{"verbose", 0}, {"TRACE", 0}, {"debug", 1}, {"Info", 2}, {"Warning", 3}, {"ERROR", 4},
        {"fatal", 5}, {"OFF", 6}, {"NONE", -1}, {"WARN", -1}, {" ERROR", -1}, {"ERROR ", -1}, {"", -1}};
    for (const auto& c : cases) {
        // Starting from 2 each time keeps the previous name's level from passing as the result of
        // a name that was refused.
        log::setLevel(2);
        log::setLevelByName(c.name);
        EXPECT_EQ(log::getLevel(), c.expected < 0 ? 2 : c.expected) << "'" << c.name << "'";
    }
    const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "OFF"};
    for (int level = 0; level <= 6; ++level)
        EXPECT_STREQ(log::levelToString(level), names[level]);
    // Levels outside 0 to 6 read as "OFF" on both sides, so no index runs past the table of names.
    EXPECT_STREQ(log::levelToString(7), "OFF");
    EXPECT_STREQ(log::levelToString(-1), "OFF");
    log::setLevel(3);
    EXPECT_STREQ(log::getLevelName(), "WARNING");
}

TEST_F(LogTest, ThresholdIsTestedBeforeTheTextIsComposed)
{
    CollectingSink a, b;
    log::setLevel(log::Error);
    compositions = 0;
    HALVO_LOG(log::Debug, composed("skipped"));
    EXPECT_EQ(compositions, 0);
    EXPECT_TRUE(a.records.empty());
    // Holds the line number of the macro call directly below; nothing may be put between these two
    // lines.
    const int line = __LINE__ + 1;
    // The operands are streamed into one text, "device 7 lost". Two sinks receive it, yet
    // composed() runs once, because composing happens before delivery.
    HALVO_LOG(log::Error, composed("device ") << 7 << " lost");
    EXPECT_EQ(compositions, 1);
    ASSERT_EQ(a.records.size(), 1u);
    ASSERT_EQ(b.records.size(), 1u);
    const log::Record& r = a.records[0];
    EXPECT_EQ(r.level, log::Error);
    EXPECT_EQ(r.message, "device 7 lost");
    EXPECT_EQ(r.file, __FILE__);
    EXPECT_EQ(r.line, line);
    // GoogleTest turns the body of a TEST_F into a method called TestBody, and that is the
    // function name the macro picks up.
    EXPECT_EQ(r.function, "TestBody");
    EXPECT_EQ(r.threadId, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
    // Timestamps count 100 ns units since the Unix epoch, hence nanoseconds divided by 100. The
    // clock is read after logging, so it bounds the record's time from above; 600,000,000 units
    // are 60 seconds.
    const auto now100ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count()
        / 100;
    EXPECT_LE(r.timestamp, now100ns);
    EXPECT_GT(r.timestamp, now100ns - 600'000'000); // within the last minute
}

TEST_F(LogTest, PercentSignsInAComposedTextArePrintedLiterally)
{
    CollectingSink sink;
    log::setLevel(log::Trace);
    // A text used as a format would make %d and %s read arguments that were not passed.
    HALVO_LOG(log::Trace, "GET http://10.0.0.2/desc%d.xml 100%s");
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].message, "GET http://10.0.0.2/desc%d.xml 100%s");
}

TEST_F(LogTest, OverlongMessagesAreCutAfterAWarning)
{
    CollectingSink sink;
    // 998 characters is the longest message that gets through whole.
    const std::string fits(998, 'a');
    log::logWithLocation(log::Info, "f.cpp", 9, "fn", "%s", fits.c_str());
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].message, fits);

    sink.records.clear();
    // The 999th character is a "c" so that its loss shows: 998 times "b" must remain. The warning
    // comes first and carries the same location as the message that was cut.
    const std::string tooLong = std::string(998, 'b') + "c";
    log::logWithLocation(log::Debug, "f.cpp", 9, "fn", "%s", tooLong.c_str());
    ASSERT_EQ(sink.records.size(), 2u);
    const auto& warning = sink.records[0];
    EXPECT_EQ(warning.level, log::Warning);
    EXPECT_EQ(warning.message, "Failed to construct log message [phase 1])!");
    EXPECT_EQ(warning.file, "f.cpp");
    EXPECT_EQ(warning.line, 9);
    EXPECT_EQ(warning.function, "fn");
    EXPECT_EQ(sink.records[1].level, log::Debug);
    EXPECT_EQ(sink.records[1].message, std::string(998, 'b'));

    sink.records.clear();
    log::log(log::Error, "%d items", 3);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].message, "3 items");
    EXPECT_EQ(sink.records[0].file, "");
    EXPECT_EQ(sink.records[0].line, 0);
}

TEST_F(LogTest, SinksReceiveInRegistrationOrderUntilDestroyed)
{
    std::vector<std::string> order;
    // All sinks of this type append to one vector, which makes the order between sinks visible.
    // The vector is held by reference and must outlive them, so it is declared first.
    struct NamedSink : log::Logger {
        NamedSink(std::string n, std::vector<std::string>& o) : name(std::move(n)), out(o) { }
        void write(const log::Record& r) override { out.push_back(name + ":" + r.message); }
        std::string name;
        std::vector<std::string>& out;
    };
    auto a = std::make_unique<NamedSink>("A", order);
    NamedSink b("B", order);
    log::log(log::Info, "one");
    // Destroying A takes it out of the registry, so "two" reaches B alone.
    a.reset();
    log::log(log::Info, "two");
    EXPECT_EQ(order, (std::vector<std::string> {"A:one", "B:one", "B:two"}));
}

TEST_F(LogTest, ASinksExceptionReachesTheWriterAndReleasesTheRegistry)
{
    {
        // The inner scope removes this sink before the next message; otherwise it would throw
        // again and hide whether the mutex was released.
        ThrowingSink failing;
        EXPECT_THROW(log::log(log::Error, "x"), std::runtime_error);
    }
    CollectingSink sink; // registering takes the registry mutex: it must be free again
    log::log(log::Error, "after");
    ASSERT_EQ(sink.records.size(), 1u);
}

TEST_F(LogTest, RecordRendering)
{
    log::Record r;
    r.level = log::Info;
    r.file = "a.cpp";
    r.line = 42;
    r.function = "find";
    r.threadId = 1234;
    r.message = "abc";
    // The fraction is one unit short of the next second: the rendered time must drop it and show
    // 07, not round up to 08.
    r.timestamp = 1614834367LL * 10'000'000 + 9'999'999; // 2021-03-04 05:06:07.9999999 UTC
    using F = log::Record;
    const unsigned all = F::TimeStamp | F::LevelName | F::SourceLocation | F::FunctionName | F::ThreadId;
    std::string rendered;
    {
        // The time is rendered in the local zone, so TZ is fixed for this block. tzset() makes the
        // C library read the variable again, once after the change and once after its end.
        halvo::test::ScopedEnv tz("TZ", "UTC");
        tzset();
        rendered = r.toString(all);
    }
    tzset();
    EXPECT_EQ(rendered, "2021-03-04 05:06:07 INFO a.cpp:42 [find](1234) abc");
    // The blank belongs to the message and stays when no field is selected. The bracketed function
    // and thread fields add none between themselves, hence "[find](1234) abc".
    EXPECT_EQ(r.toString(0), " abc");
    EXPECT_EQ(r.toString(F::LevelName | F::ThreadId), "INFO (1234) abc");

    r.line = 0;
    r.message.clear();
    EXPECT_EQ(r.toString(F::SourceLocation), "a.cpp ");
    EXPECT_EQ(r.toString(0), "");
    r.file.clear();
    r.line = 12;
    EXPECT_EQ(r.toString(F::SourceLocation), "");
    r.function.clear();
    EXPECT_EQ(r.toString(F::FunctionName), "");
}

TEST_F(LogTest, ConcurrentWritersReachEverySinkWithWholeRecordsInOneOrder)
{
    CollectingSink first, second;
    constexpr int threads = 8;
    constexpr int perThread = 400;
    // A long payload gives writers room to mix their texts if records were not kept whole.
    const std::string payload(200, '#');
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t, &payload] {
            // The thread number is captured by value because the loop changes it; the payload can
            // be a reference since the threads are joined before it goes.
            for (int i = 0; i < perThread; ++i)
                HALVO_LOG(log::Warning, "t" << t << " n" << i << " " << payload);
        });
    for (auto& w : writers)
        w.join();

    ASSERT_EQ(first.records.size(), static_cast<std::size_t>(threads * perThread));
    ASSERT_EQ(second.records.size(), first.records.size());
    // Holds the number expected next from each writer. Threads may interleave freely, but the
    // numbers of one thread must rise by 1: after "t3 n17" the next record of thread 3 is "t3
    // n18".
    std::vector<int> next(threads, 0);
    for (std::size_t k = 0; k < first.records.size(); ++k) {
        const auto& r = first.records[k];
        // Both sinks must agree at each position, so one record reaches both before another is
        // delivered.
        EXPECT_EQ(r.message, second.records[k].message) << k;
        int t = -1, i = -1;
        char rest[256] = {};
        // The width 255 leaves room for the terminator in rest.
        ASSERT_EQ(std::sscanf(r.message.c_str(), "t%d n%d %255s", &t, &i, rest), 3) << r.message;
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(i, next[t]++) << "records of one thread arrive in their order";
        EXPECT_EQ(std::string(rest), payload);
    }
}
