#pragma once
// Where the toolbox's diagnostic lines go: the lines it writes while it works (a filter file's
// tap counts, the model order of a FIR-to-FIIR conversion, a time alignment's shift, a spline
// set-up's refusal). The toolbox prints nothing itself: the program installs a sink that puts
// the lines into its log; without one they are dropped.
//
// Threading: diagnostic may be called from any thread; the sink is read atomically, and is
// called on the writer's thread, so it must be callable from any thread.

#include <sstream>
#include <string>

namespace halvotoolbox {

/** Receives one line, without its line end. */
using DiagnosticSink = void (*)(const char* line);

/** Installs sink (null: lines are dropped); returns the sink it replaces. */
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

/** Hands text to the sink, one line at a time: split at line ends, empty lines left out. */
void diagnostic(const std::string& text);

/** Composes diagnostic text with <<, and hands it over (diagnostic) when it goes, at the end of its statement. */
class DiagnosticStream {
public:
    explicit DiagnosticStream(const std::string& start = {}) { text << start; }
    ~DiagnosticStream() { diagnostic(text.str()); }
    DiagnosticStream(const DiagnosticStream&) = delete;
    DiagnosticStream& operator=(const DiagnosticStream&) = delete;

    template <typename T> DiagnosticStream& operator<<(const T& value)
    {
        text << value;
        return *this;
    }

private:
    std::ostringstream text;
};

} // namespace halvotoolbox
