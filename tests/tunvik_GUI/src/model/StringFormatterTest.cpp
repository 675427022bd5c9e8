/*
 * Checks that numbered placeholders in a message are replaced by arguments in the order they are
 * added. Each call of arg fills every occurrence of the next number in the text built so far, so
 * an earlier argument can bring in a placeholder that a later one fills. Converting the formatter
 * to a juce::String gives the result.
 */
#include "model/StringFormatter.h"

#include <gtest/gtest.h>

namespace {

TEST(StringFormatter, FillsPlaceholdersByNumber)
{
    struct Case {
        const char* name;
        const char* message;
        std::vector<const char*> args;
        const char* expected;
    };
    // With "bad {2}" as first argument the text becomes "Save error : bad {2}", and the second
    // argument turns that into "bad disk". An argument's own number is not filled again, which
    // would otherwise never end for "{1}{1}".
    const Case cases[] = {
        {"path between apostrophes", "File not found : '{1}'", {"/tmp/a b.hprj"}, "File not found : '/tmp/a b.hprj'"},
        {"repeated placeholder", "{1} and {1} again", {"x"}, "x and x again"},
        {"number, not position", "{2} before {1}", {"one", "two"}, "two before one"},
        {"argument holding a later placeholder", "Save error : {1}", {"bad {2}", "disk"}, "Save error : bad disk"},
        {"surplus arguments", "only {1}", {"a", "b", "c"}, "only a"},
        {"missing arguments", "{1}, {2}, {3}", {"a"}, "a, {2}, {3}"},
        {"argument holding its own placeholder", "<{1}>", {"{1}{1}"}, "<{1}{1}>"},
        {"no placeholders", "plain", {"a"}, "plain"},
        {"case and braces exact", "{01} { 1} {1}", {"a"}, "{01} { 1} a"},
    };
    for (const auto& c : cases) {
        StringFormatter f(c.message);
        for (const char* a : c.args)
            f.arg(a);
        EXPECT_EQ(juce::String(f), juce::String(c.expected)) << c.name;
    }
}

TEST(StringFormatter, ArgumentKindsChain)
{
    // The null pointer counts as an empty argument: it still uses up number 4, leaving nothing
    // between the two bars.
    const juce::String text = StringFormatter("{1}|{2}|{3}|{4}|{5}")
                                  .arg(juce::String(juce::CharPointer_UTF8("caf\xc3\xa9")))
                                  .arg(-42)
                                  .arg(std::int32_t {0})
                                  .arg(static_cast<const char*>(nullptr))
                                  .arg(2147483647);
    EXPECT_EQ(text, juce::String(juce::CharPointer_UTF8("caf\xc3\xa9|-42|0||2147483647")));
}

TEST(StringFormatter, PlaceholderNumbersBeyondNine)
{
    // The first argument must not touch "{10}": it gives "{10}1", and the tenth then gives "101".
    StringFormatter f("{10}{1}");
    for (int i = 1; i <= 10; ++i)
        f.arg(i);
    EXPECT_EQ(juce::String(f), "101");
}

} // namespace
