// ThreadSanitizer sees only what is compiled with it, and reports what uninstrumented
// libraries leave to rules of their own. One list for every test executable that needs one:
// the runtime reads a single __tsan_default_suppressions, and the road tests meet all of these
// libraries in one process.
//
// gRPC, its Abseil and protobuf come as Debian's uninstrumented libraries: their own atomics
// are invisible to it, so it reports races inside them that their synchronisation rules out.
// Reports whose accesses lie in those libraries are suppressed; races in our code and in the
// generated and header-only gRPC code compiled into the executable are still reported.
//
// PulseAudio's client library comes as Debian's uninstrumented build: the start of its
// main-loop thread and its own atomics are invisible to it, so it reports races on the loop's
// mutex that the library's start-up rules out. Reports whose accesses lie in that library are
// suppressed; races in our code that drives the loop (under the loop's lock) are still
// reported.
//
// The framework's JACK device connects its ports after it has activated its client, and then
// records which channels are connected while the client's process thread already reads that
// record unlocked, block by block (a block may see the old set). Only races with that record's
// update are suppressed; the process thread's calls into our callback are still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libgrpc.so\n"
           "called_from_lib:libgpr.so\n"
           "called_from_lib:libabsl_graphcycles_internal.so\n"
           "called_from_lib:libabsl_synchronization.so\n"
           "race:libgrpc.so\n"
           "race:libgpr.so\n"
           "race:libabsl_\n"
           "race:libprotobuf.so\n"
           "called_from_lib:libpulse.so\n"
           "called_from_lib:libpulsecommon\n"
           "race:libpulse.so\n"
           "race:libpulsecommon\n"
           "race:juce::JackAudioIODevice::updateActivePorts\n";
}
