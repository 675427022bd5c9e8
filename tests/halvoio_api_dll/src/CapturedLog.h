#pragma once
// A log4cplus appender that keeps the root logger's records for a test to read.

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <string>
#include <vector>

namespace halvo::halvoio::test {

/** Keeps the root logger's records (level, text, file) for the test's lifetime. */
class CapturedLog : public log4cplus::Appender {
public:
    struct Record {
        log4cplus::LogLevel level;
        std::string text;
        std::string file;
    };
    std::vector<Record> records; // read after removing the appender

    static log4cplus::SharedAppenderPtr install(CapturedLog*& out)
    {
        out = new CapturedLog();
        log4cplus::SharedAppenderPtr appender(out);
        auto root = log4cplus::Logger::getRoot();
        root.addAppender(appender);
        root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        return appender;
    }
    ~CapturedLog() override { destructorImpl(); }
    void close() override { }

protected:
    // log4cplus serialises the calls of one appender.
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        records.push_back({event.getLogLevel(), event.getMessage(), event.getFile()});
    }
};

} // namespace halvo::halvoio::test
