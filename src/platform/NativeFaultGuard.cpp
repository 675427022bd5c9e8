#include "platform/NativeFaultGuard.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace halvo::platform {

namespace {

constexpr std::array<int, 4> trappedSignals {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Handlers that were in place before ours; a fault outside a guarded call goes to them.
// Written once under installOnce, read by the handler afterwards.
struct sigaction previousActions[trappedSignals.size()];
std::once_flag installOnce;

struct RecoveryPoint {
    sigjmp_buf env;
    FaultInfo info;
};

// Per-thread state read by the signal handler. initial-exec keeps the access free of
// lazy allocation, so the handler may read it at any moment.
#define HALVO_SIGNAL_TLS __attribute__((tls_model("initial-exec"))) thread_local
HALVO_SIGNAL_TLS RecoveryPoint* currentRecovery = nullptr;
HALVO_SIGNAL_TLS FaultTranslator currentTranslator = nullptr;
HALVO_SIGNAL_TLS std::uintptr_t stackLow = 0; // lowest usable address of this thread's stack
HALVO_SIGNAL_TLS std::uintptr_t stackGuardBytes = 0;

std::size_t previousIndex(int signal)
{
    for (std::size_t i = 0; i < trappedSignals.size(); ++i)
        if (trappedSignals[i] == signal)
            return i;
    return 0;
}

// Hands a fault that we do not recover to whoever handled it before us. With the default
// action (or an ignored fault, which the kernel would not let pass either) the signal is
// raised again with the default disposition: it is delivered when this handler returns
// and ends the process with the original signal.
void chainToPrevious(int signal, siginfo_t* info, void* ucontext)
{
    const struct sigaction& prev = previousActions[previousIndex(signal)];
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(signal, info, ucontext);
        return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
        prev.sa_handler(signal);
        return;
    }
    struct sigaction dfl { };
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    raise(signal);
}

bool isOnStackGuard(const void* address)
{
    if (stackLow == 0 || address == nullptr)
        return false;
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t margin = std::max<std::uintptr_t>(stackGuardBytes, 65536);
    const std::uintptr_t below = stackLow > margin ? stackLow - margin : 0;
    return a >= below && a < stackLow + 4096;
}

void onFault(int signal, siginfo_t* info, void* ucontext)
{
    RecoveryPoint* point = currentRecovery;
    // Only faults that the kernel raised for this thread's own instruction are recovered;
    // a fault signal sent by kill() or raise() (si_code <= 0) is not a fault of the call.
    if (point != nullptr && info != nullptr && info->si_code > 0) {
        point->info.signal = signal;
        point->info.signalCode = info->si_code;
        point->info.address = info->si_addr;
        point->info.code = faultCodeFor(signal, info->si_code, signal == SIGSEGV && isOnStackGuard(info->si_addr));
        siglongjmp(point->env, 1);
    }
    chainToPrevious(signal, info, ucontext);
}

void installHandlers()
{
    for (std::size_t i = 0; i < trappedSignals.size(); ++i) {
        struct sigaction action { };
        action.sa_sigaction = &onFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(trappedSignals[i], &action, &previousActions[i]);
    }
}

// The alternate signal stack of one thread, made on its first guarded call and removed
// when the thread ends. A stack that someone else installed (a sanitizer runtime does)
// is left alone and used.
class AltStack {
public:
    ~AltStack()
    {
        if (memory == nullptr)
            return;
        stack_t current {};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
            stack_t off {};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(memory, bytes);
    }

    void ensure()
    {
        if (checked)
            return;
        checked = true;
        recordStackBounds();
        stack_t current {};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
            return;
        const long minimum = sysconf(_SC_SIGSTKSZ);
        bytes = std::max<std::size_t>(std::size_t {1} << 16, minimum > 0 ? static_cast<std::size_t>(minimum) * 4 : 0);
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return; // guarded calls still work; only a stack overflow cannot be recovered
        stack_t alt {};
        alt.ss_sp = block;
        alt.ss_size = bytes;
        if (sigaltstack(&alt, nullptr) != 0) {
            munmap(block, bytes);
            return;
        }
        memory = block;
    }

private:
    static void recordStackBounds()
    {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return;
        void* address = nullptr;
        std::size_t size = 0;
        std::size_t guard = 0;
        if (pthread_attr_getstack(&attr, &address, &size) == 0)
            stackLow = reinterpret_cast<std::uintptr_t>(address);
        if (pthread_attr_getguardsize(&attr, &guard) == 0)
            stackGuardBytes = guard;
        pthread_attr_destroy(&attr);
    }

    bool checked = false;
    void* memory = nullptr;
    std::size_t bytes = 0;
};

thread_local AltStack altStack;

// Makes a recovery point current for the duration of one guarded call.
class RecoveryScope {
public:
    explicit RecoveryScope(RecoveryPoint* point) : outer(currentRecovery) { currentRecovery = point; }
    ~RecoveryScope() { currentRecovery = outer; }
    RecoveryScope(const RecoveryScope&) = delete;
    RecoveryScope& operator=(const RecoveryScope&) = delete;

private:
    RecoveryPoint* outer;
};

// The recovery point lives in the caller's frame; this frame holds only the jump target,
// so nothing it keeps in registers can be clobbered by the jump back.
__attribute__((noinline)) bool callWithRecovery(RecoveryPoint* point, void (*body)(void*), void* context)
{
    if (sigsetjmp(point->env, 1) != 0)
        return false;
    body(context);
    return true;
}

} // namespace

FaultTranslator setThreadFaultTranslator(FaultTranslator translator) noexcept
{
    const FaultTranslator previous = currentTranslator;
    currentTranslator = translator;
    return previous;
}

FaultTranslator getThreadFaultTranslator() noexcept
{
    return currentTranslator;
}

std::uint32_t runGuarded(void (*body)(void*), void* context)
{
    if (currentTranslator == nullptr) {
        body(context);
        return 0;
    }
    std::call_once(installOnce, installHandlers);
    altStack.ensure();

    RecoveryPoint point {};
    bool completed = false;
    {
        RecoveryScope scope(&point);
        completed = callWithRecovery(&point, body, context);
    }
    if (completed)
        return 0;
    // The outer recovery point is current again, so a fault inside the translator (or a
    // throw from it) goes to the guarded call around this one.
    if (const FaultTranslator translator = currentTranslator)
        translator(point.info.code, &point.info);
    return point.info.code;
}

std::uint32_t faultCodeFor(int signal, int signalCode, bool onStackGuard) noexcept
{
    switch (signal) {
    case SIGSEGV:
        return onStackGuard ? FaultCode::stackOverflow : FaultCode::accessViolation;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? FaultCode::datatypeMisalignment : FaultCode::inPageError;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV:
            return FaultCode::integerDivideByZero;
        case FPE_INTOVF:
            return FaultCode::integerOverflow;
        case FPE_FLTDIV:
            return FaultCode::floatDivideByZero;
        case FPE_FLTOVF:
            return FaultCode::floatOverflow;
        case FPE_FLTUND:
            return FaultCode::floatUnderflow;
        case FPE_FLTRES:
            return FaultCode::floatInexactResult;
        case FPE_FLTSUB:
            return FaultCode::arrayBoundsExceeded;
        default:
            return FaultCode::floatInvalidOperation;
        }
    case SIGILL:
        return (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG) ? FaultCode::privilegedInstruction
                                                                      : FaultCode::illegalInstruction;
    default:
        return FaultCode::accessViolation;
    }
}

} // namespace halvo::platform
