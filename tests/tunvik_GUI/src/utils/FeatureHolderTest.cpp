/*
 * Tests a process-wide table that maps hexadecimal keys to values of mixed type. Built-in values
 * form the base, override trees or an XML file are laid over them, and resetToDefaults removes
 * that layer again. Reads go through the feature helper and are then converted to the type the
 * test expects.
 */
#include "utils/FeatureHolder.h"
#include "utils/Utilities.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Every test starts and ends with the built-in values.
class FeatureHolderTest : public ::testing::Test {
protected:
    void SetUp() override { FeatureHolder::resetToDefaults(); }
    // The table is static, so an override left behind would reach other suites in the same
    // process.
    void TearDown() override { FeatureHolder::resetToDefaults(); }
};

juce::var feature(const char* key)
{
    // The empty fallback makes an unknown key come back void, which the tests can tell from a
    // stored value.
    return FeatureHolder::getFeature(juce::Identifier(key), {});
}

} // namespace

TEST_F(FeatureHolderTest, BuiltInValues)
{
    EXPECT_EQ(feature("179867d417f050aa").toString(), "tunvik.png");
    EXPECT_TRUE(static_cast<bool>(feature("7e0de48297bce343")));
    EXPECT_FALSE(static_cast<bool>(feature("96fcd0706d2dc829")));
    EXPECT_EQ(static_cast<int>(feature("296ccb508a080577")), 96000);
    EXPECT_EQ(static_cast<int>(feature("784855521aab362b")), 4);
    EXPECT_EQ(feature("2817d791211aad91").toString(), "HalvoProject_1");
    EXPECT_EQ(feature("3a227709aa65b0fe").toString(), "Halvo");
    EXPECT_EQ(feature("faf8bf3ca12efe75").toString(), "VESKO.*|Brontel.*|Quastor.*");
    EXPECT_EQ(static_cast<int>(feature("e285c9b34c3ce161")), -1);
    EXPECT_EQ(feature("da9f70c66f43decb").toString(), "Chair;Sofa;Auditorium");
    EXPECT_FALSE(static_cast<bool>(feature("df7dd928c52568f"))); // one of the 15-digit keys
    // Stricter than toString: a missing key also converts to an empty text, but only a stored
    // string passes isString.
    EXPECT_TRUE(feature("9a0e205314b382e9").isString());

    // No bytes in the brand-logo value: the logo comes from the asset archive.
    EXPECT_FALSE(feature("d9112482443e24fa").isBinaryData());
    EXPECT_TRUE(feature("d9112482443e24fa").toString().isEmpty());
    // Target curves live in the projects folder.
    EXPECT_TRUE(feature("3b9f0a6a60c2593e").toString().equalsIgnoreCase("projects"));

    // The microphone warning shows for built-in microphones and not for USB ones.
    const juce::String warnPattern = feature("7e24783e5a65f158").toString();
    EXPECT_TRUE(matchesRegex("Microphone (Realtek Audio)", warnPattern));
    // Both spellings of USB must be turned away, so the exclusion may not depend on upper or lower
    // case.
    EXPECT_FALSE(matchesRegex("USB Audio CODEC", warnPattern));
    EXPECT_FALSE(matchesRegex("usb mic", warnPattern));
}

TEST_F(FeatureHolderTest, UnknownKeysAreEmptyOrTheFallback)
{
    // A void value converts to false, 0 and an empty text, so a caller can read an unknown key as
    // any of these types without asking first.
    const juce::var v = feature("0123456789abcdef");
    EXPECT_TRUE(v.isVoid());
    EXPECT_FALSE(static_cast<bool>(v));
    EXPECT_EQ(static_cast<int>(v), 0);
    EXPECT_EQ(v.toString(), "");
    // A fallback given by the caller takes the place of the void value.
    EXPECT_EQ(FeatureHolder::getFeature("0123456789abcdef", 5), juce::var(5));
}

// Overrides add up: a second tree changes the keys it names and keeps what the first one set. Only
// a reset takes them back.
TEST_F(FeatureHolderTest, OverridesChangeOnlyTheirKeysAndResetRestoresEveryDefault)
{
    juce::ValueTree overrides(FeatureHolder::treeType);
    overrides.setProperty("96fcd0706d2dc829", true, nullptr);
    FeatureHolder::applyOverrides(overrides);
    EXPECT_TRUE(static_cast<bool>(feature("96fcd0706d2dc829")));
    EXPECT_EQ(static_cast<int>(feature("296ccb508a080577")), 96000); // untouched

    juce::ValueTree more(FeatureHolder::treeType);
    more.setProperty("296ccb508a080577", 48000, nullptr);
    // A key without a built-in value is accepted as a new entry. The reset has to remove it, not
    // just restore known keys, so it is void again at the end.
    more.setProperty("00000000000000aa", "added", nullptr);
    FeatureHolder::applyOverrides(more);
    EXPECT_EQ(static_cast<int>(feature("296ccb508a080577")), 48000);
    EXPECT_EQ(feature("00000000000000aa").toString(), "added");
    EXPECT_TRUE(static_cast<bool>(feature("96fcd0706d2dc829"))); // earlier override stays

    FeatureHolder::resetToDefaults();
    EXPECT_FALSE(static_cast<bool>(feature("96fcd0706d2dc829")));
    EXPECT_EQ(static_cast<int>(feature("296ccb508a080577")), 96000);
    EXPECT_TRUE(feature("00000000000000aa").isVoid());
}

// The root element's name identifies an override file. Keys that begin with a letter may be
// attributes of the root, the others need child elements, and one file can mix both forms.
TEST_F(FeatureHolderTest, PlainOverrideFile)
{
    halvo::test::TempDir dir;
    const juce::File file((dir / "features.xml").string());
    // Keys that begin with a digit are no XML names: they come as "feature" children.
    ASSERT_TRUE(file.replaceWithText("<fdf07cf49ad24a798230128a89b31d27 a86d4e57a11ecadb=\"Setup\">"
                                     "<feature key=\"96fcd0706d2dc829\" value=\"1\"/>"
                                     "<feature key=\"296ccb508a080577\" value=\"44100\"/>"
                                     "</fdf07cf49ad24a798230128a89b31d27>"));
    ASSERT_TRUE(FeatureHolder::loadOverrideFile(file));
    // XML holds only text, so these casts also check that "1" reads as true and "44100" as a
    // number.
    EXPECT_TRUE(static_cast<bool>(feature("96fcd0706d2dc829")));
    EXPECT_EQ(static_cast<int>(feature("296ccb508a080577")), 44100);
    EXPECT_EQ(feature("a86d4e57a11ecadb").toString(), "Setup");
    // A key the file does not name keeps its built-in value.
    EXPECT_EQ(feature("2817d791211aad91").toString(), "HalvoProject_1");

    // Back to false for 96fcd0706d2dc829, so that the last check can show whether a refused file
    // changed anything.
    FeatureHolder::resetToDefaults();
    // Refused on two counts: the root has another name, and an attribute name may not begin with a
    // digit.
    ASSERT_TRUE(file.replaceWithText("<other 96fcd0706d2dc829=\"1\"/>"));
    EXPECT_FALSE(FeatureHolder::loadOverrideFile(file));
    // The first text is no XML at all; the second never closes its attribute value.
    for (const char* broken : {"96fcd0706d2dc829=1", "<fdf07cf49ad24a798230128a89b31d27 96fcd0706d2dc829=\"1/>"}) {
        ASSERT_TRUE(file.replaceWithText(broken));
        EXPECT_FALSE(FeatureHolder::loadOverrideFile(file)) << broken;
    }
    EXPECT_FALSE(FeatureHolder::loadOverrideFile(juce::File((dir / "missing.xml").string())));
    // The refused texts above all try to set this key to 1, so a reader that applied values before
    // finding the error would leave it true.
    EXPECT_FALSE(static_cast<bool>(feature("96fcd0706d2dc829")));
}
