#pragma once
// Native faults (access violations, divisions by zero, illegal instructions) raised
// inside device plug-in code, turned into an ordinary exception on the faulting thread.
//
// A thread that calls into plug-in code holds a ScopedSeTranslator and makes each call
// through callGuarded; a fault inside such a call then arrives as NativeException at the
// call, which catches it, logs it and reports a device error. A fault outside callGuarded,
// or on a thread without a translator, ends the process as usual. The frames of the
// faulting call are abandoned without running their destructors (see
// platform/NativeFaultGuard.h), so the plug-in is not to be trusted afterwards.

#include "platform/NativeFaultGuard.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

/** A native fault with its 32-bit code; what() is the code as "0x%08X". Immutable, copyable. */
class NativeException : public std::exception {
public:
    explicit NativeException(std::uint32_t code);

    const char* what() const noexcept override;
    std::uint32_t getCode() const noexcept { return code; }

private:
    std::uint32_t code;
    std::string message;
};

/** The translator of the fault guard: throws NativeException with the code. The details are not used. */
[[noreturn]] void translateSeException(std::uint32_t code, const halvo::platform::FaultInfo* info);

/**
 * Installs translateSeException as the current thread's fault translator for its scope
 * and puts back the one it replaced, also when the scope is left by an exception. Guards
 * nest; being scoped, they end in reverse order. Only affects the thread that made it.
 */
class ScopedSeTranslator {
public:
    ScopedSeTranslator();
    ~ScopedSeTranslator();
    ScopedSeTranslator(const ScopedSeTranslator&) = delete;
    ScopedSeTranslator& operator=(const ScopedSeTranslator&) = delete;

private:
    halvo::platform::FaultTranslator previous;
};

/**
 * Calls f() (a call into plug-in code) and returns its result. On a thread that holds a
 * ScopedSeTranslator a native fault inside f arrives here as NativeException; elsewhere
 * f runs unguarded. Exceptions thrown by f pass through.
 */
template <typename F> std::invoke_result_t<F&> callGuarded(F&& f)
{
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        // A translator that returns instead of throwing still must not let the call look successful.
        if (const std::uint32_t code = halvo::platform::runGuarded(f))
            throw NativeException(code);
    } else {
        std::optional<Result> result;
        if (const std::uint32_t code = halvo::platform::runGuarded([&] { result.emplace(f()); }))
            throw NativeException(code);
        return std::move(*result);
    }
}
