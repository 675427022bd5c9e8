#pragma once
// Logging front end for library code that must not know where its records go. A writer
// tests the threshold, composes its text and calls logWithLocation; the front end stamps
// the record with time and thread and hands it to every registered sink. It has no
// output of its own: the application registers the sink that writes into its log file.
//
// Threading: any thread may log. A record is built and formatted on the writer's thread
// without a lock; delivery to the sinks and every change of the sink list happen under
// one (non-re-entrant) registry mutex, so every sink sees whole records in one order.
// A sink's write must therefore not log through this front end nor register or
// unregister sinks.

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <sstream>
#include <string>

namespace halvo::log {

/** Levels as plain integers. */
enum Level : std::int32_t { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Fatal = 5, Off = 6 };

/** One log record; only valid during a sink's write call. */
struct Record {
    /** Flag bits of toString. */
    enum Flags : unsigned { TimeStamp = 1, LevelName = 2, SourceLocation = 4, FunctionName = 8, ThreadId = 16 };

    std::int32_t level = Info;
    std::string file; // source file of the call site, empty when none
    std::int32_t line = 0; // source line, 0 when none
    std::string function; // function of the call site, empty when none
    std::string message;
    std::int64_t timestamp = 0; // wall-clock time in 100 ns units since 1970-01-01 UTC
    std::uint32_t threadId = 0; // operating-system id of the logging thread

    /**
     * The record as one line: local "%F %T " time, level name and blank, "file:line "
     * (no ":line" for line 0, nothing for an empty file), "[function]", "(thread)", then a
     * blank and the message when it is not empty; each part only when its flag is set.
     */
    std::string toString(unsigned flags) const;
};

/**
 * Sink interface. A sink is registered from the end of this base's constructor to the
 * start of its destructor; a sink being destroyed waits for a delivery in progress.
 */
class Logger {
public:
    Logger();
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    /** Receives one record, under the registry mutex, on the logging thread. */
    virtual void write(const Record& record) = 0;
};

/** The process-wide sink list; created on first use, destroyed at exit after the sinks registered later. */
struct Registry {
    std::mutex mutex;
    std::list<Logger*> sinks; // registration order; not owned
};

Registry& getRegistry();

/** Current threshold; starts at Info. A lock-free read: a writer may see an old value for a moment. */
int getLevel();

/** Sets the threshold as given, without a range check. */
void setLevel(int level);

/**
 * Sets the threshold from a name, compared after upper-casing: "TRACE" or "VERBOSE" (0),
 * "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "OFF" (6). Any other text is ignored.
 */
void setLevelByName(const std::string& name);

/** "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL" for 0..5, "OFF" for anything else. */
const char* levelToString(int level);

/** Name of the current threshold. */
const char* getLevelName();

/**
 * Builds a record, formats format and its values into it (at most 998 characters survive)
 * and hands it to every sink. A message that does not fit, or a failed format, is first
 * reported by a Warning record "Failed to construct log message [phase 1])!" from the
 * same place. Does not test the threshold: that is the writer's step. Null texts count
 * as empty. Exceptions thrown by a sink reach the caller.
 */
void logWithLocation(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

/** logWithLocation without a source location. */
void log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

/** Hands a finished record to every sink, first registered first. */
void dispatch(const Record& record);

} // namespace halvo::log

/**
 * Logs `text` (anything a std::ostream takes, joined with <<) at `level` when the
 * threshold lets it through; the text is composed only then. The text is passed as the
 * value of "%s", so a "%" in it is printed as it is.
 */
#define HALVO_LOG(level, text)                                                                                         \
    do {                                                                                                               \
        if (::halvo::log::getLevel() <= (level)) {                                                                     \
            std::ostringstream halvoLogText_;                                                                          \
            halvoLogText_ << text;                                                                                     \
            ::halvo::log::logWithLocation((level), __FILE__, __LINE__, __func__, "%s", halvoLogText_.str().c_str());   \
        }                                                                                                              \
    } while (false)
