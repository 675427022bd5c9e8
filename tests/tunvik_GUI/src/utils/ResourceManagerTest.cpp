/*
 * Checks the resource manager against the archive built into the program: entry positions,
 * decoding of pictures, lookup by name or position, and the unpacking of files into the user's
 * folders. The fixture gives each test a temporary home and resets the manager before and after
 * it, so nothing cached or unpacked carries over. A plain getInstance() is enough to unpack the
 * files, while getInstance(true) resets the manager so that the next call starts anew. The tests
 * address entries by literal position, so adding, removing or reordering entries shifts the
 * numbers expected here.
 */
#include "utils/ResourceManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/ParsedCalibrationFile.h"
#include "utils/ScriptedMessageBoxService.h"
#include "utils/TargetCurveFile.h"

#include "assets/EmbeddedArchive.h"

#include "TempHome.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using halvo::test::ScopedEnv;
using halvo::test::TempDir;

/** A fresh home for the folders the manager unpacks into, and a fresh manager. */
class ResourceManagerTest : public ::testing::Test {
protected:
    // Must stay above the reference below: members are initialised in order of declaration, and
    // that reference binds to a part of this object.
    halvo::test::TempHome temp;
    const halvo::test::TempDir& home = temp.home;

    void SetUp() override { ResourceManager::getInstance(true); }
    // Runs before the members are destroyed, so the manager is reset while its temporary home
    // still exists. Feature overrides are shared by the whole process and would otherwise reach
    // the next test.
    void TearDown() override
    {
        ResourceManager::getInstance(true);
        FeatureHolder::resetToDefaults();
    }

    // Looks at plain files directly in the folder, not in subfolders. The names are sorted because
    // a directory scan has no fixed order and callers compare the whole list.
    static juce::StringArray filesIn(ApplicationDirectory folder)
    {
        juce::StringArray names;
        for (const auto& f : getApplicationDirectory(folder).findChildFiles(juce::File::findFiles, false))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }
};

TEST_F(ResourceManagerTest, EmbeddedArchiveHoldsEveryEntryAtItsPosition)
{
    // The archive is written to disk so that an outside script can check the zip independently of
    // the manager's own reader.
    const auto bytes = halvo::assets::archive();
    const auto zipFile = home / "archive.zip";
    halvo::test::writeFile(zipFile, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(halvo::test::runPython("assets_check_archive.py", {zipFile.string()}).exitCode, 0);

    auto* manager = ResourceManager::getInstance();
    // Valid positions are therefore 0 to 140. A different count ends the test here, since the
    // positions below would then mean little.
    ASSERT_EQ(manager->getNumEntries(), 141);
    // A sample of positions that includes the first and last entry and both ends of the picture
    // range, 42 and 120, which the next test relies on.
    const std::pair<int, const char*> fixed[] = {
        {0, "assets/fonts/DejaVuSans-Bold.ttf"},
        {42, "assets/img/Logo.png"},
        {45, "assets/img/Logos/Vesko/VESKO.png"},
        {58, "assets/img/coaster-knob-right.png"},
        {59, "assets/img/tunvik.png"},
        {60, "assets/img/tunvik_LE.png"},
        {61, "assets/img/error.png"},
        {111, "assets/img/window_button_cl.png"},
        {120, "assets/img/zoom_minus_blue.png"},
        {121, "assets/languages/en_us_generated.txt"},
        {123, "assets/miccalfiles/Brontel_AVRMicCal.txt"},
        {140, "assets/targets/Ultrem/Marvola_EQ_Target_Curve_LE.txt"},
    };
    for (const auto& [position, name] : fixed)
        EXPECT_EQ(manager->getEntryName(position), juce::String(name)) << position;
    // One past the last entry and one before the first: both give an empty name instead of
    // failing.
    EXPECT_EQ(manager->getEntryName(141), "");
    EXPECT_EQ(manager->getEntryName(-1), "");
}

TEST_F(ResourceManagerTest, EveryPictureTheGuiAsksByPositionDecodes)
{
    for (int position = 42; position <= 120; ++position) {
        const juce::Image image = ResourceManager::getImageAt(position);
        EXPECT_TRUE(image.isValid()) << position << " " << ResourceManager::getInstance()->getEntryName(position);
    }
    // A valid image could still be the wrong one, so the width ties this position to the expected
    // picture.
    const juce::Image close = ResourceManager::getImageAt(111);
    EXPECT_EQ(close.getWidth(), 24);
    EXPECT_FALSE(ResourceManager::getImageAt(141).isValid());
    EXPECT_FALSE(ResourceManager::getImageAt(-1).isValid());
    EXPECT_TRUE(ResourceManager::getImageNamed("assets/img/Logos/Vesko/VESKO.png").isValid());
    EXPECT_TRUE(ResourceManager::getImageNamed("assets/img/tunvik.png").isValid());
}

TEST_F(ResourceManagerTest, LookupsByNameFollowThePngRuleAndCache)
{
    // The name ends in "_png", not ".png", yet it must lead to the same bytes as
    // window_button_min.png.
    auto stream = ResourceManager::createInputStreamNamed("assets/img/window_button_min_png");
    ASSERT_NE(stream, nullptr);
    juce::MemoryBlock viaRule;
    stream->readIntoMemoryBlock(viaRule);
    const juce::MemoryBlock* exact = ResourceManager::getDataNamed("assets/img/window_button_min.png");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(viaRule, *exact);
    // Pointers are compared, not contents: lookups by name and by position must share one cached
    // block.
    EXPECT_EQ(ResourceManager::getDataNamed("assets/img/window_button_min.png"), exact); // cached block
    EXPECT_EQ(ResourceManager::getDataAt(117), exact);

    EXPECT_EQ(ResourceManager::createInputStreamNamed("assets/img/nothing_png"), nullptr);
    EXPECT_EQ(ResourceManager::createInputStreamNamed("assets/img/Back.png"), nullptr); // case matters
    EXPECT_EQ(ResourceManager::createInputStreamAt(141), nullptr);
    EXPECT_EQ(ResourceManager::getDataNamed("assets/missing.txt"), nullptr);
    EXPECT_TRUE(ResourceManager::exists("assets/img/back.png"));
    // Only the "_png" ending is translated; a name that simply lacks its extension is not
    // completed.
    EXPECT_FALSE(ResourceManager::exists("assets/img/back"));
    EXPECT_TRUE(ResourceManager::existsAt(0));
    EXPECT_FALSE(ResourceManager::existsAt(141));

    const juce::Image first = ResourceManager::getImageNamed("assets/img/back.png");
    const juce::Image second = ResourceManager::getImageNamed("assets/img/back.png");
    EXPECT_TRUE(first.isValid());
    // Equality of juce::Image compares the shared pixel object, not the colours, so decoding the
    // picture twice would fail here.
    EXPECT_EQ(first, second); // same pixels: decoded once
    EXPECT_FALSE(ResourceManager::getImageNamed("assets/img/nothing.png").isValid());
    // A picture that does not decode stays cached as an invalid image.
    EXPECT_FALSE(ResourceManager::getImageNamed("assets/languages/en_us_generated.txt").isValid());

    EXPECT_TRUE(ResourceManager::getInstance()->getTextAt(121).startsWith("language: English"));
    EXPECT_EQ(ResourceManager::getInstance()->getTextAt(500), "");
}

TEST_F(ResourceManagerTest, UnpacksShippedFilesIntoTheUserFoldersOnEveryStart)
{
    // The result is not needed; obtaining the manager is what unpacks the files.
    ResourceManager::getInstance();
    EXPECT_EQ(
        filesIn(ApplicationDirectory::MicCalFiles), juce::StringArray({"Vesko_AVRMicCal.txt", "Vesko_AVRMicCal2.txt"}));
    EXPECT_EQ(filesIn(ApplicationDirectory::Html).size(), 38);
    // The feature's default "Projects" puts target curves into the projects folder.
    EXPECT_EQ(filesIn(ApplicationDirectory::Projects),
        juce::StringArray(
            {"Marvola_EQ_Target_Curve.txt", "Marvola_EQ_Target_Curve_LE.txt", "Wendel_default_curve.txt"}));

    // The shipped text is kept before the page is edited, so the last comparison shows that a new
    // manager overwrites the user's change.
    const juce::File page = getApplicationDirectory(ApplicationDirectory::Html).getChildFile("Container.html");
    const juce::String shipped = page.loadFileAsString();
    ASSERT_TRUE(page.replaceWithText("edited by the user"));
    ResourceManager::getInstance(true);
    ResourceManager::getInstance();
    EXPECT_EQ(page.loadFileAsString(), shipped);
}

TEST_F(ResourceManagerTest, TargetCurvesGoWhereTheFeatureSays)
{
    // Upper and lower case do not matter for "projects"; the other values listed send the curves
    // to the targets folder.
    const struct {
        const char* value;
        bool toProjects;
    } cases[] = {{"PROJECTS", true}, {"pRoJeCtS", true}, {"Targets", false}, {"", false}};
    for (const auto& c : cases) {
        // A new home for each case, since curves unpacked by an earlier case would otherwise still
        // be counted. HOME is restored before the directory goes, because locals are destroyed in
        // reverse order.
        TempDir caseHome;
        ScopedEnv env("HOME", caseHome.path().string());
        juce::ValueTree overrides(FeatureHolder::treeType);
        overrides.setProperty("3b9f0a6a60c2593e", juce::String(c.value), nullptr);
        // The override has to be in place before the manager is created again, because the
        // destination is chosen while unpacking.
        FeatureHolder::applyOverrides(overrides);
        ResourceManager::getInstance(true);
        ResourceManager::getInstance();
        EXPECT_EQ(filesIn(ApplicationDirectory::Projects).size(), c.toProjects ? 3 : 0) << c.value;
        EXPECT_EQ(filesIn(ApplicationDirectory::Targets).size(), c.toProjects ? 0 : 3) << c.value;
        // Resets the manager while this case's home still exists; both locals end with the
        // iteration.
        ResourceManager::getInstance(true);
    }
}

TEST_F(ResourceManagerTest, ShippedCalibrationFilesAndTargetCurvesRead)
{
    for (int position = 123; position <= 131; ++position) {
        const juce::MemoryBlock* bytes = ResourceManager::getDataAt(position);
        ASSERT_NE(bytes, nullptr) << position;
        // The loader takes a file, not a block of memory, so each entry is written to the same
        // temporary file in turn, replacing the one before.
        const juce::File file(juce::String((home / "cal.txt").string()));
        ASSERT_TRUE(file.replaceWithData(bytes->getData(), bytes->getSize()));
        ParsedCalibrationFile cal;
        EXPECT_GT(cal.loadFromFile(file), 100) << position;
        EXPECT_GT(cal.getNumPoints(), 100) << position;
    }
    // Messages raised by the parser are recorded in this service, so the test can require that
    // there were none. The previous service is put back at the end.
    const auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    const auto previous = halvo::setMessageBoxService(boxes);
    for (int position = 138; position <= 140; ++position) {
        auto stream = ResourceManager::createInputStreamAt(position);
        ASSERT_NE(stream, nullptr);
        halvotoolbox::targetParamS target;
        // Starts as false so that the later check proves the parser set it.
        bool all = false;
        EXPECT_TRUE(halvo::parseTargetCurve(*stream, target, all)) << position;
        EXPECT_TRUE(all) << position;
    }
    EXPECT_TRUE(boxes->shown.empty());
    halvo::setMessageBoxService(previous);
}

} // namespace
