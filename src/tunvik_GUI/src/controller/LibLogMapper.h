#pragma once
// The sink that carries the records of the library logging front end into the application
// log (the log4cplus root logger), level for level.

#include "utils/Log.h"

#include <log4cplus/loglevel.h>

#include <optional>

class LibLogMapper : public halvo::log::Logger {
public:
    /** The one instance, created on first use (thread-safe) and destroyed at process exit. */
    static LibLogMapper& getInstance();

    /** Writes the record to the root logger at its mapped level; Off and unknown levels write nothing. */
    void write(const halvo::log::Record& record) override;

    /** The log4cplus level of a front-end level; nothing for Off and unknown values. */
    static std::optional<log4cplus::LogLevel> mapLevel(int level);

private:
    LibLogMapper() = default;
};

/** The DSP toolbox's diagnostic sink: its lines go to the log at DEBUG, never to the standard output. */
void libraryDiagnosticCallback(const char* line);

/** The DSP toolbox's error callback: formats its printf-style message and logs it at ERROR. */
void libraryErrorCallback(void* userData, const char* format, ...) __attribute__((format(printf, 2, 3)));
