/*
 * Brings three kinds of input to the log4cplus root logger: front-end records through write,
 * diagnostic lines through HALVO_LOG, and printf-style errors formatted here. Diagnostic lines
 * enter at the front end, while errors go straight to the root logger.
 */
#include "controller/LibLogMapper.h"

#include <log4cplus/logger.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

LibLogMapper& LibLogMapper::getInstance()
{
    static LibLogMapper instance;
    return instance;
}

std::optional<log4cplus::LogLevel> LibLogMapper::mapLevel(int level)
{
    switch (level) {
    case halvo::log::Trace:
        return log4cplus::TRACE_LOG_LEVEL;
    case halvo::log::Debug:
        return log4cplus::DEBUG_LOG_LEVEL;
    case halvo::log::Info:
        return log4cplus::INFO_LOG_LEVEL;
    case halvo::log::Warning:
        return log4cplus::WARN_LOG_LEVEL;
    case halvo::log::Error:
        return log4cplus::ERROR_LOG_LEVEL;
    case halvo::log::Fatal:
        return log4cplus::FATAL_LOG_LEVEL;
    default:
        return std::nullopt;
    }
}

void LibLogMapper::write(const halvo::log::Record& record)
{
    const auto level = mapLevel(record.level);
    if (!level)
        return;
    // forcedLog makes no level check of its own, so isEnabledFor has to be asked first.
    auto root = log4cplus::Logger::getRoot();
    if (root.isEnabledFor(*level))
        root.forcedLog(*level, record.message, record.file.empty() ? nullptr : record.file.c_str(), record.line,
            record.function.empty() ? nullptr : record.function.c_str());
}

void libraryDiagnosticCallback(const char* line)
{
    HALVO_LOG(halvo::log::Debug, (line != nullptr ? line : ""));
}

void libraryErrorCallback(void*, const char* format, ...)
{
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // vsnprintf uses up the argument list it is given, and the text is formatted twice: the pass
    // over the copy measures, the second one writes. For "abc" the length is 3 and the buffer 4
    // bytes, because a terminating zero is written too; assign leaves it out.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A length of zero, or a negative one on a format failure, leaves text empty.
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    auto root = log4cplus::Logger::getRoot();
    if (root.isEnabledFor(log4cplus::ERROR_LOG_LEVEL))
        root.forcedLog(log4cplus::ERROR_LOG_LEVEL, text, __FILE__, __LINE__, __func__);
}
