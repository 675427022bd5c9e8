/*
 * Construction saves the process-wide log level and sets it to Trace, and destruction puts the
 * saved level back, so captures that overlap must end in the reverse order of their start.
 */
#pragma once
// Collects the log records of a test, at every level, while it lives.

#include "utils/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vadtest {

class LogCapture : public halvo::log::Logger {
public:
    LogCapture() : previousLevel_(halvo::log::getLevel()) { halvo::log::setLevel(halvo::log::Trace); }
    ~LogCapture() override { halvo::log::setLevel(previousLevel_); }

    void write(const halvo::log::Record& record) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(record.message);
    }

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    bool has(const std::string& text) const
    {
        // Searches the copy that messages() takes under the lock, and matches whole messages, not
        // parts of them.
        const auto all = messages();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

private:
    int previousLevel_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

} // namespace vadtest
