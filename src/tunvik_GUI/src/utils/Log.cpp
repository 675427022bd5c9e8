/*
 * Turns log calls into records and hands each one to the registered sinks. The formatting
 * functions meet in logV, which fills a record, formats the message into a fixed buffer and calls
 * dispatch; dispatch writes to the sinks in order of registration while holding the registry's
 * mutex. The threshold is only stored and answered here: neither logV nor dispatch compares a
 * level with it, so a caller that wants filtering asks getLevel first.
 */
#include "utils/Log.h"

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace halvo::log {

namespace {

// Relaxed access is enough, since no other data is published through this value.
std::atomic<int> threshold {Info};

struct LevelName {
    const char* name;
    int level;
};

// Searched by setLevelByName, so names must be in upper case. Two names may share a level:
// "VERBOSE" sets Trace, which levelToString then answers as "TRACE".
constexpr LevelName levelNames[] = {
    {"TRACE", Trace},
    {"VERBOSE", Trace},
    {"DEBUG", Debug},
    {"INFO", Info},
    {"WARNING", Warning},
    {"ERROR", Error},
    {"FATAL", Fatal},
    {"OFF", Off},
};

// System clock time in units of 100 ns: one second is 10,000,000 units, the divisor toString uses
// to get back to seconds.
std::int64_t now100ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

Record makeRecord(int level, const char* file, int line, const char* function)
{
    Record r;
    r.level = level;
    r.file = file != nullptr ? file : "";
    r.line = line;
    r.function = function != nullptr ? function : "";
    r.timestamp = now100ns();
    // The kernel's thread id, which is not the pthread handle.
    r.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return r;
}

// The front end's own buffer: 1000 bytes, of which at most 999 (terminator included) are
// written, so at most 998 characters survive.
constexpr std::size_t formatBufferBytes = 1000;
constexpr std::size_t formatLimit = 999;

void logV(int level, const char* file, int line, const char* function, const char* format, va_list args)
{
    Record record = makeRecord(level, file, line, function);
    char buffer[formatBufferBytes];
    buffer[0] = '\0';
    const int needed = format != nullptr ? std::vsnprintf(buffer, formatLimit, format, args) : -1;
    // vsnprintf answers the length the whole text needs, without its terminator: 998 fits, while
    // 999 is cut to 998 characters. The warning goes out first, then the record itself, with the
    // cut text or, after a failure, an empty one.
    if (needed < 0 || static_cast<std::size_t>(needed) >= formatLimit) {
        Record warning = makeRecord(Warning, file, line, function);
        warning.message = "Failed to construct log message [phase 1])!";
        dispatch(warning);
        if (needed < 0)
            buffer[0] = '\0';
    }
    record.message = buffer;
    dispatch(record);
}

} // namespace

std::string Record::toString(unsigned flags) const
{
    std::string out;
    if ((flags & TimeStamp) != 0) {
        const std::time_t seconds = static_cast<std::time_t>(timestamp / 10'000'000);
        // localtime_r fills a local struct; localtime would share one static result between
        // threads.
        std::tm local {};
        localtime_r(&seconds, &local);
        char text[64];
        if (std::strftime(text, sizeof text, "%F %T ", &local) > 0)
            out += text;
    }
    if ((flags & LevelName) != 0) {
        out += levelToString(level);
        out += ' ';
    }
    if ((flags & SourceLocation) != 0 && !file.empty()) {
        out += file;
        if (line > 0)
            out += ':' + std::to_string(line);
        out += ' ';
    }
    if ((flags & FunctionName) != 0 && !function.empty())
        out += '[' + function + ']';
    if ((flags & ThreadId) != 0)
        out += '(' + std::to_string(threadId) + ')';
    if (!message.empty()) {
        out += ' ';
        out += message;
    }
    return out;
}

Logger::Logger()
{
    Registry& registry = getRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    registry.sinks.push_back(this);
}

Logger::~Logger()
{
    Registry& registry = getRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto it = registry.sinks.begin(); it != registry.sinks.end(); ++it) {
        if (*it == this) {
            registry.sinks.erase(it);
            break;
        }
    }
}

Registry& getRegistry()
{
    // Built on first use, so a static Logger in another source file can register during start-up.
    // It is complete before that Logger's constructor ends, and is therefore destroyed after it.
    static Registry registry;
    return registry;
}

int getLevel()
{
    return threshold.load(std::memory_order_relaxed);
}

void setLevel(int level)
{
    threshold.store(level, std::memory_order_relaxed);
}

// Letter case is ignored; an unknown name leaves the threshold unchanged.
void setLevelByName(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& entry : levelNames) {
        if (upper == entry.name) {
            setLevel(entry.level);
            return;
        }
    }
}

const char* levelToString(int level)
{
    // Indexed by level, so the order must follow the level values from Trace to Off.
    static const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "OFF"};
    return level >= Trace && level <= Off ? names[level] : "OFF";
}

const char* getLevelName()
{
    return levelToString(getLevel());
}

void logWithLocation(int level, const char* file, int line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Building the record or a sink's write may throw, and va_end has to run in the function that
    // called va_start.
    try {
        logV(level, file, line, function, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        logV(level, "", 0, "", format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void dispatch(const Record& record)
{
    Registry& registry = getRegistry();
    // Held during every write, so a sink must not log or create or destroy a Logger from write:
    // the mutex is not recursive. An exception from one sink keeps the record from those after it
    // and reaches the caller.
    const std::lock_guard<std::mutex> lock(registry.mutex);
    for (Logger* sink : registry.sinks)
        sink->write(record);
}

} // namespace halvo::log
