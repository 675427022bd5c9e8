#pragma once
// Recovery from processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised inside calls
// into foreign code such as device plug-in libraries.
//
// Each thread may hold a fault translator. A call made through runGuarded on a thread
// that holds one runs with a recovery point: a fault raised by that thread inside the
// call abandons the call and hands the fault's Windows-style code (0xC0000005 for an
// access violation and so on) to the translator, which normally throws. Without a
// translator, or outside runGuarded, a fault ends the process as it would without this
// layer: the handlers that were installed before ours (the default action, a sanitizer's
// reporter, a debugger's) get the signal.
//
// Recovery is a siglongjmp from the signal handler: the frames of the abandoned call are
// dropped without running their destructors, and locks or heap state that the faulting
// code held stay as they were. It is meant for keeping the program alive long enough to
// report a broken plug-in, not for resuming normal work inside that plug-in.
//
// Threading: translators and recovery points are per thread; the signal handlers are
// installed once per process, on the first guarded call. Each thread that makes a
// guarded call gets an alternate signal stack (unless it already has one), so a stack
// overflow inside the call can be recovered as well.

#include <cstdint>
#include <type_traits>

namespace halvo::platform {

/** Windows-style codes of the faults this layer reports. */
namespace FaultCode {
inline constexpr std::uint32_t accessViolation = 0xC0000005u;
inline constexpr std::uint32_t inPageError = 0xC0000006u;
inline constexpr std::uint32_t illegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t arrayBoundsExceeded = 0xC000008Cu;
inline constexpr std::uint32_t floatDenormalOperand = 0xC000008Du;
inline constexpr std::uint32_t floatDivideByZero = 0xC000008Eu;
inline constexpr std::uint32_t floatInexactResult = 0xC000008Fu;
inline constexpr std::uint32_t floatInvalidOperation = 0xC0000090u;
inline constexpr std::uint32_t floatOverflow = 0xC0000091u;
inline constexpr std::uint32_t floatUnderflow = 0xC0000093u;
inline constexpr std::uint32_t integerDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t integerOverflow = 0xC0000095u;
inline constexpr std::uint32_t privilegedInstruction = 0xC0000096u;
inline constexpr std::uint32_t stackOverflow = 0xC00000FDu;
inline constexpr std::uint32_t datatypeMisalignment = 0x80000002u;
} // namespace FaultCode

/** What the signal handler saw of a recovered fault. */
struct FaultInfo {
    std::uint32_t code = 0; // Windows-style code (FaultCode)
    int signal = 0; // SIGSEGV, SIGBUS, SIGFPE or SIGILL
    int signalCode = 0; // si_code of the signal
    const void* address = nullptr; // si_addr: faulting address or instruction
};

/**
 * Called on the faulting thread after recovery, outside the signal handler, with the
 * fault's code and details (valid during the call only). It may throw; the exception
 * leaves runGuarded like any other.
 */
using FaultTranslator = void (*)(std::uint32_t code, const FaultInfo* info);

/** Installs the calling thread's translator (null removes it) and returns the one it replaces. */
FaultTranslator setThreadFaultTranslator(FaultTranslator translator) noexcept;

/** The calling thread's translator, null when none is installed. */
FaultTranslator getThreadFaultTranslator() noexcept;

/**
 * Runs body(context). When the calling thread holds a translator, a fault that this
 * thread raises inside the body abandons the body and the translator is called with the
 * fault's code; should it return, runGuarded returns that code. Returns 0 when the body
 * ran to its end. Exceptions thrown by the body pass through. Calls nest: a fault is
 * recovered by the innermost guarded call, and each call restores the recovery point of
 * the call around it. Without a translator the body runs unguarded.
 */
std::uint32_t runGuarded(void (*body)(void*), void* context);

/** runGuarded for any callable without arguments (its result is dropped). */
template <typename F> std::uint32_t runGuarded(F&& body)
{
    using Callable = std::remove_reference_t<F>;
    return runGuarded(
        [](void* c) { (*static_cast<Callable*>(c))(); }, const_cast<void*>(static_cast<const void*>(&body)));
}

/**
 * The Windows-style code of a fault signal from its number, its si_code and whether the
 * faulting address lies in the thread's stack guard area. Pure.
 */
std::uint32_t faultCodeFor(int signal, int signalCode, bool onStackGuard) noexcept;

} // namespace halvo::platform
