// ThreadSanitizer sees only what is compiled with it. The sound server's client library comes
// as Debian's uninstrumented build: the start of its main-loop thread and its own atomics are
// invisible to it, so it reports races on the loop's mutex that the library's start-up rules
// out. Reports whose accesses lie in that library are suppressed; races in our code that
// drives the loop (under the loop's lock) are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libpulse.so\n"
           "called_from_lib:libpulsecommon\n"
           "race:libpulse.so\n"
           "race:libpulsecommon\n";
}
