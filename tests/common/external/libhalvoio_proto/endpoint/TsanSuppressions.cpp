// ThreadSanitizer sees only what is compiled with it. gRPC, its Abseil and protobuf come as
// Debian's uninstrumented libraries: their own atomics are invisible to it, so it reports
// races inside them that their synchronisation rules out. Reports whose accesses lie in those
// libraries are suppressed; races in our code and in the generated and header-only gRPC code
// compiled into this executable are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libgrpc.so\n"
           "called_from_lib:libgpr.so\n"
           "called_from_lib:libabsl_graphcycles_internal.so\n"
           "called_from_lib:libabsl_synchronization.so\n"
           "race:libgrpc.so\n"
           "race:libgpr.so\n"
           "race:libabsl_\n"
           "race:libprotobuf.so\n";
}
