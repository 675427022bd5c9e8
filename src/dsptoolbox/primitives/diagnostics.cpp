/*
 * Keeps one process-wide sink in an atomic and feeds it text split into lines.
 */
#include "dsptoolbox/primitives/diagnostics.h"

#include <atomic>

namespace halvotoolbox {
namespace {

std::atomic<DiagnosticSink> installed {nullptr};

} // namespace

DiagnosticSink setDiagnosticSink(DiagnosticSink sink)
{
    return installed.exchange(sink);
}

void diagnostic(const std::string& text)
{
    // Loaded once, so a concurrent exchange cannot change the sink between the null check and the
    // calls.
    const DiagnosticSink sink = installed.load();
    if (sink == nullptr)
        return;
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // "a\n\nb" yields "a" and "b".
        if (end > start)
            sink(text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

} // namespace halvotoolbox
