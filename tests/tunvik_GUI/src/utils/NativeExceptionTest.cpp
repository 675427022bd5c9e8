/*
 * Checks that a memory fault inside a called function arrives as a C++ exception carrying a 32-bit
 * code. Two parts must meet: ScopedSeTranslator installs a translator for the current thread, and
 * callGuarded supplies the point to which a fault can return. With either one absent the process
 * ends. The last test covers the parser that splits device texts into key and value pairs.
 */
#include "utils/NativeException.h"
#include "utils/KeyValuePairs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

using halvo::platform::getThreadFaultTranslator;
using halvo::platform::setThreadFaultTranslator;

namespace {

// A plug-in call that writes through a null pointer: a real access violation, which the
// sanitizers must leave to the fault guard.
__attribute__((noinline, no_sanitize("address", "undefined"))) int brokenPluginCall()
{
    // The pointer itself is volatile, so the compiler cannot assume its value, and so is the
    // target, so the store is kept. Otherwise the write could be optimised away and no fault would
    // occur.
    volatile int* volatile target = nullptr;
    *target = 1;
    return 0;
}

int workingPluginCall()
{
    return 13;
}

// Does nothing; its address is what the nesting test compares.
void otherTranslator(std::uint32_t, const halvo::platform::FaultInfo*) { }

} // namespace

TEST(NativeExceptionTest, MessageIsTheCodeInUpperCaseHex)
{
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    // The code is padded to eight digits, so 0 gives "0x00000000".
    for (const Case& c : {Case {0, "0x00000000"}, Case {0xC0000005u, "0xC0000005"}, Case {0xC00000FDu, "0xC00000FD"},
             Case {0xFFFFFFFFu, "0xFFFFFFFF"}}) {
        const NativeException e(c.code);
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.getCode(), c.code);
        // Exceptions may be copied while they are thrown, so a copy must keep both text and code.
        const NativeException copy = e;
        EXPECT_STREQ(copy.what(), c.text);
        EXPECT_EQ(copy.getCode(), c.code);
    }
}

TEST(NativeExceptionTest, FaultInGuardedCallOnWorkerArrivesAsNativeExceptionAndTheThreadGoesOn)
{
    std::vector<std::uint32_t> caught;
    int afterwards = 0;
    std::thread worker([&] {
        // The translator belongs to a thread, so the guard is created inside the worker.
        ScopedSeTranslator guard;
        // The second round shows that recovering from one fault leaves the handling ready for the
        // next.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                callGuarded([] { return brokenPluginCall(); });
            } catch (const NativeException& e) {
                caught.push_back(e.getCode());
            }
        }
        afterwards = callGuarded(&workingPluginCall);
    });
    // The worker writes the results without a lock; they may be read only after the join.
    worker.join();
    EXPECT_EQ(caught, (std::vector<std::uint32_t> {0xC0000005u, 0xC0000005u}));
    EXPECT_EQ(afterwards, 13);
}

TEST(NativeExceptionTest, GuardsNestAndRestoreWhatTheyReplaced)
{
    ASSERT_EQ(getThreadFaultTranslator(), nullptr);
    // A translator other than null lets the end of the test tell restoring the previous one from
    // merely clearing it.
    setThreadFaultTranslator(&otherTranslator);
    {
        ScopedSeTranslator outer;
        EXPECT_EQ(getThreadFaultTranslator(), &translateSeException);
        try {
            ScopedSeTranslator inner;
            callGuarded(&brokenPluginCall);
            // Reached only if the broken call returns normally.
            ADD_FAILURE() << "no exception";
        } catch (const NativeException& e) {
            EXPECT_EQ(e.getCode(), 0xC0000005u); // inner guard's scope left by the exception
        }
        EXPECT_EQ(getThreadFaultTranslator(), &translateSeException);
        EXPECT_THROW(callGuarded(&brokenPluginCall), NativeException);
    }
    EXPECT_EQ(getThreadFaultTranslator(), &otherTranslator);
    // Leaves this thread as the test found it, since the first check requires that no translator
    // is set.
    setThreadFaultTranslator(nullptr);
}

TEST(NativeExceptionDeathTest, FaultWithoutAGuardEndsTheProcess)
{
    // In this style the child process runs the test binary afresh up to the death statement, so it
    // passes through the guarded block above and has the handlers installed too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        ScopedSeTranslator guard; // installs the fault handlers in this process
        EXPECT_THROW(callGuarded(&brokenPluginCall), NativeException);
    }
    // The handlers are installed by now but the guard is gone, so the fault finds no translator.
    EXPECT_DEATH(callGuarded(&brokenPluginCall), "");
    EXPECT_DEATH(
        {
            ScopedSeTranslator guard;
            brokenPluginCall(); // not through callGuarded: no recovery point
        },
        "");
}

TEST(KeyValuePairsTest, PairsOfDeviceTexts)
{
    struct Case {
        const char* text;
        std::vector<std::pair<juce::String, juce::String>> pairs;
    };
    // Pieces are split at ";" and count only with exactly one "=": "b" and "x=1=2" give nothing. A
    // repeated key takes the later value, so "a=1;A=3" leaves one pair, a with 3.
    const Case cases[] = {
        {"a=1;b=2", {{"a", "1"}, {"b", "2"}}}, {"a=1;A=3", {{"a", "3"}}}, // the key keeps its first spelling
        {"a=1;;b", {{"a", "1"}}}, {"x=1=2", {}}, {"k=", {{"k", ""}}}, {"=v", {{"", "v"}}}, {"", {}},
        {" rate = 48000 ;Sweep=1", {{" rate ", " 48000 "}, {"Sweep", "1"}}}, // nothing is trimmed
        {"\"q=1;2\"=x", {{"\"q", "1"}, {"2\"", "x"}}}, // quotes are plain characters
    };
    for (const auto& c : cases) {
        const juce::StringPairArray got = parseKeyValuePairs(c.text);
        // Must stop here on a mismatch, because the loop below indexes the expected pairs by the
        // parsed size.
        ASSERT_EQ(got.size(), static_cast<int>(c.pairs.size())) << c.text;
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got.getAllKeys()[i], c.pairs[static_cast<std::size_t>(i)].first) << c.text;
            EXPECT_EQ(got.getAllValues()[i], c.pairs[static_cast<std::size_t>(i)].second) << c.text;
        }
    }
    EXPECT_EQ(parseKeyValuePairs("Rate=48000")["RATE"], "48000"); // lookups ignore case
}
