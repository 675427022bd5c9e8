#pragma once
// The toolbox's diagnostic lines during part of a test, read back as text (each line ended by
// "\n"), and checked to have gone nowhere else: the standard output stays empty meanwhile.

#include "dsptoolbox/primitives/diagnostics.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace halvotest {

class DiagnosticCapture {
public:
    DiagnosticCapture()
    {
        {
            const std::lock_guard<std::mutex> guard(lock());
            text().clear();
        }
        previous = halvotoolbox::setDiagnosticSink(&append);
        testing::internal::CaptureStdout();
    }
    ~DiagnosticCapture()
    {
        if (!taken)
            take();
        halvotoolbox::setDiagnosticSink(previous);
    }
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    /** The lines so far; ends the capture of the standard output, which must have stayed empty. */
    std::string take()
    {
        if (!taken) {
            taken = true;
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(printed, "") << "the toolbox wrote to the standard output";
        }
        const std::lock_guard<std::mutex> guard(lock());
        return text();
    }

private:
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static std::string& text()
    {
        static std::string t;
        return t;
    }
    static void append(const char* line)
    {
        const std::lock_guard<std::mutex> guard(lock());
        text() += std::string(line) + "\n";
    }

    halvotoolbox::DiagnosticSink previous = nullptr;
    bool taken = false;
};

} // namespace halvotest
