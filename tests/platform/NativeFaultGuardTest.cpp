#include "platform/NativeFaultGuard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace halvo::platform;

namespace {

// The faults are real processor faults, so the sanitizers must not catch them first.
#define HALVO_FAULTING __attribute__((noinline, no_sanitize("address", "undefined")))

HALVO_FAULTING void writeThroughNull(void*)
{
    volatile int* volatile target = nullptr;
    *target = 42;
}

HALVO_FAULTING void divideByZero(void*)
{
    volatile int zero = 0;
    volatile int result = 7 / zero;
    (void)result;
}

volatile int recursionLimit = 1 << 30; // far beyond any stack; volatile so the compiler cannot see it

HALVO_FAULTING int recurseForever(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= recursionLimit)
        return frame[0];
    return recurseForever(depth + 1) + frame[0];
}

// Records what the translator saw and throws it, as the application's translator does.
struct Trapped {
    std::uint32_t code;
};

void throwingTranslator(std::uint32_t code, const FaultInfo*)
{
    throw Trapped {code};
}

std::uint32_t lastQuietCode = 0;
void quietTranslator(std::uint32_t code, const FaultInfo*)
{
    lastQuietCode = code;
}

// Installs a translator for one test body and puts the previous one back.
class TranslatorScope {
public:
    explicit TranslatorScope(FaultTranslator t) : previous(setThreadFaultTranslator(t)) { }
    ~TranslatorScope() { setThreadFaultTranslator(previous); }

private:
    FaultTranslator previous;
};

std::uint32_t trapCode(void (*body)(void*))
{
    TranslatorScope scope(&throwingTranslator);
    try {
        runGuarded(body, nullptr);
    } catch (const Trapped& t) {
        return t.code;
    }
    return 0;
}

} // namespace

TEST(NativeFaultGuardTest, FaultsOnWorkerThreadBecomeTheirCodesAndTheThreadGoesOn)
{
    std::vector<std::uint32_t> codes;
    std::thread worker([&] {
        codes.push_back(trapCode(&writeThroughNull));
        codes.push_back(trapCode(&divideByZero));
        codes.push_back(trapCode(&writeThroughNull)); // a second fault on the same thread
        TranslatorScope scope(&throwingTranslator);
        int calls = 0;
        codes.push_back(runGuarded([&] { ++calls; }));
        codes.push_back(static_cast<std::uint32_t>(calls));
    });
    worker.join();
    EXPECT_EQ(codes, (std::vector<std::uint32_t> {0xC0000005u, 0xC0000094u, 0xC0000005u, 0u, 1u}));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(NativeFaultGuardTest, StackOverflowIsRecoveredOnTheAlternateStack)
{
    std::uint32_t code = 0;
    std::thread worker([&] { code = trapCode([](void*) { recurseForever(0); }); });
    worker.join();
    EXPECT_EQ(code, 0xC00000FDu);
}
#endif

TEST(NativeFaultGuardTest, NestedCallsRecoverInnermostAndRestoreTheOuterPoint)
{
    TranslatorScope scope(&quietTranslator);
    lastQuietCode = 0;
    std::uint32_t inner = 1;
    bool outerWentOn = false;
    const std::uint32_t outer = runGuarded([&] {
        inner = runGuarded(&writeThroughNull, nullptr);
        outerWentOn = true;
        writeThroughNull(nullptr); // now the outer call's point must catch it
    });
    EXPECT_EQ(inner, 0xC0000005u); // a translator that returns lets runGuarded return the code
    EXPECT_TRUE(outerWentOn);
    EXPECT_EQ(outer, 0xC0000005u);
    EXPECT_EQ(lastQuietCode, 0xC0000005u);
}

TEST(NativeFaultGuardTest, ExceptionsOfTheBodyPassThroughAndUnwindTheRecoveryPoint)
{
    TranslatorScope scope(&throwingTranslator);
    EXPECT_THROW(runGuarded([] { throw std::runtime_error("plug-in error"); }), std::runtime_error);
    // The point of the call that threw is gone: the next fault goes to the next call.
    EXPECT_EQ(trapCode(&writeThroughNull), 0xC0000005u);
}

TEST(NativeFaultGuardTest, TranslatorIsPerThreadAndSetReturnsThePreviousOne)
{
    EXPECT_EQ(getThreadFaultTranslator(), nullptr);
    EXPECT_EQ(setThreadFaultTranslator(&quietTranslator), nullptr);
    FaultTranslator seenByOther = &quietTranslator;
    std::thread([&] { seenByOther = getThreadFaultTranslator(); }).join();
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(setThreadFaultTranslator(nullptr), &quietTranslator);
}

TEST(NativeFaultGuardTest, CodesOfTheFaultSignals)
{
    struct Case {
        int signal, signalCode;
        bool stackGuard;
        std::uint32_t code;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, 0xC0000005u},
        {SIGSEGV, SEGV_ACCERR, true, 0xC00000FDu},
        {SIGBUS, BUS_ADRERR, false, 0xC0000006u},
        {SIGBUS, BUS_ADRALN, false, 0x80000002u},
        {SIGFPE, FPE_INTDIV, false, 0xC0000094u},
        {SIGFPE, FPE_INTOVF, false, 0xC0000095u},
        {SIGFPE, FPE_FLTDIV, false, 0xC000008Eu},
        {SIGFPE, FPE_FLTINV, false, 0xC0000090u},
        {SIGILL, ILL_ILLOPC, false, 0xC000001Du},
        {SIGILL, ILL_PRVOPC, false, 0xC0000096u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(faultCodeFor(c.signal, c.signalCode, c.stackGuard), c.code) << c.signal << "/" << c.signalCode;
}

using NativeFaultGuardDeathTest = ::testing::Test;

// Without sanitizers the process must end by the fault's own signal; a sanitizer runtime,
// whose handler we chain to, reports the fault and exits on its own terms.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define EXPECT_FAULT_DEATH(statement, signal) EXPECT_DEATH(statement, "")
#else
#define EXPECT_FAULT_DEATH(statement, signal) EXPECT_EXIT(statement, ::testing::KilledBySignal(signal), "")
#endif

TEST_F(NativeFaultGuardDeathTest, FaultsOutsideAGuardedCallStillEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Make sure our handlers are installed, then fault where no recovery point exists.
    {
        TranslatorScope scope(&quietTranslator);
        runGuarded(&writeThroughNull, nullptr);
    }
    EXPECT_FAULT_DEATH(writeThroughNull(nullptr), SIGSEGV);
    EXPECT_FAULT_DEATH(
        {
            TranslatorScope scope(&quietTranslator);
            divideByZero(nullptr);
        },
        SIGFPE);
    // Without a translator a guarded call does not recover either.
    EXPECT_FAULT_DEATH(runGuarded(&writeThroughNull, nullptr), SIGSEGV);
    // A fault signal sent by raise() is not a fault of the call.
    EXPECT_FAULT_DEATH(
        {
            TranslatorScope scope(&quietTranslator);
            runGuarded([] { raise(SIGBUS); });
        },
        SIGBUS);
}
