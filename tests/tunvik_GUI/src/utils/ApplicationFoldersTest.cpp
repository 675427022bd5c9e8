/*
 * Checks where the application's folders lie and when they are created. The expected paths are
 * built from the fixture's ScopedHome and compared with what the lookups return, first for the
 * built-in edition and then for copies of it with another OEM name or the all-users flag set. A
 * lookup is also expected to create its folder, so the order of calls matters: a path whose
 * absence or replacement by a file is under test must not be looked up beforehand. GoogleTest
 * builds a new fixture for each test, so each one starts with a ScopedHome of its own.
 */
#include "utils/ApplicationFolders.h"
#include "utils/Utilities.h"

#include "CoreTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Works on a copy, so the global editionConstants that calls without an edition argument rely on
// stays as it is. Fields other than these two keep the built-in values.
EditionConstants withOem(const char* oem, bool common = false)
{
    EditionConstants e = editionConstants;
    e.oemName = oem;
    e.useCommonApplicationData = common;
    return e;
}

class ApplicationFoldersTest : public ::testing::Test {
protected:
    halvo::test::ScopedHome home;
};

} // namespace

TEST_F(ApplicationFoldersTest, EveryFolderNumberHasItsPathAndIsCreated)
{
    // Projects alone lies under the documents folder, and there the OEM name stands directly,
    // without the Halvo/OEM levels of the data root.
    const juce::File root = home.file("home/.local/share/Halvo/OEM/Vesko");
    const juce::File documents = home.file("home/Documents");
    struct Case {
        ApplicationDirectory folder;
        juce::File expected;
    };
    const Case cases[] = {
        {ApplicationDirectory::Base, root},
        {ApplicationDirectory::Filters, root.getChildFile("Filters")},
        {ApplicationDirectory::Projects, documents.getChildFile("Vesko/Projects")},
        {ApplicationDirectory::Plugins, root.getChildFile("Plugins")},
        {ApplicationDirectory::MicCalFiles, root.getChildFile("MicCalFiles")},
        {ApplicationDirectory::Logs, root.getChildFile("Logs")},
        {ApplicationDirectory::Wav, root.getChildFile("Wav")},
        {ApplicationDirectory::Targets, root.getChildFile("Targets")},
        {ApplicationDirectory::Html, root.getChildFile("HTML")},
    };
    for (const auto& c : cases) {
        const juce::File f = getApplicationDirectory(c.folder);
        EXPECT_EQ(f, c.expected) << static_cast<int>(c.folder);
        EXPECT_TRUE(f.isDirectory()) << static_cast<int>(c.folder);
        // The overload that takes a plain number must agree with the one that takes the enum.
        EXPECT_EQ(getApplicationDirectory(static_cast<int>(c.folder)), c.expected);
    }
    EXPECT_EQ(getOemSubPath(), "Halvo/OEM/Vesko");
    EXPECT_EQ(getHtmlFileUrl("start.html"), "file://" + root.getChildFile("HTML/start.html").getFullPathName());
}

TEST_F(ApplicationFoldersTest, WithoutOemTheMakerNameAloneIsUsed)
{
    const auto edition = withOem("");
    // The whole OEM/Vesko part drops out here, while under Documents the maker name takes the OEM
    // name's place.
    EXPECT_EQ(getOemSubPath(edition), "Halvo");
    EXPECT_EQ(getApplicationDirectory(ApplicationDirectory::Logs, edition), home.file("home/.local/share/Halvo/Logs"));
    EXPECT_EQ(
        getApplicationDirectory(ApplicationDirectory::Projects, edition), home.file("home/Documents/Halvo/Projects"));
}

TEST_F(ApplicationFoldersTest, AllUsersDataAndTheDocumentsFolderFollowTheXdgSettings)
{
    EXPECT_EQ(getApplicationDataRoot(withOem("Vesko", true)), home.file("usr/share/Halvo/OEM/Vesko"));

    // user-dirs.dirs names the documents folder relative to $HOME or absolutely.
    const juce::File dirs = home.file("home/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.create().wasOk());
    // The comment and the desktop entry come first, so the lookup has to pick its line by key and
    // not by position.
    ASSERT_TRUE(dirs.replaceWithText("# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"));
    EXPECT_EQ(getApplicationDirectory(ApplicationDirectory::Projects), home.file("home/Docs/Vesko/Projects"));
    const juce::File elsewhere = home.file("elsewhere");
    ASSERT_TRUE(dirs.replaceWithText("XDG_DOCUMENTS_DIR=\"" + elsewhere.getFullPathName() + "\"\n"));
    // The file changed between two calls and the second must see it, so a documents path cached
    // for the process would fail here.
    EXPECT_EQ(getApplicationDirectory(ApplicationDirectory::Projects), elsewhere.getChildFile("Vesko/Projects"));

    // Without XDG_DATA_HOME the data folder is ~/.local/share; relative values are ignored.
    halvo::test::ScopedEnv relative("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(getApplicationDataRoot(), home.file("home/.local/share/Halvo/OEM/Vesko"));
}

TEST_F(ApplicationFoldersTest, UnknownNumbersGiveTheEmptyPathAndCreateNothing)
{
    for (const int folder : {9, -1, 100}) {
        EXPECT_EQ(getApplicationDirectory(folder), juce::File()) << folder;
        EXPECT_EQ(getApplicationDirectory(folder).getFullPathName(), "") << folder;
    }
    // Even the data root must not appear, so an unknown number has to be turned away before any
    // folder is made.
    EXPECT_FALSE(home.file("home/.local").exists());
}

TEST_F(ApplicationFoldersTest, DeletedFoldersComeBackAndPlainFilesAreLeftAlone)
{
    const juce::File logs = getApplicationDirectory(ApplicationDirectory::Logs);
    ASSERT_TRUE(logs.deleteRecursively());
    EXPECT_TRUE(getApplicationDirectory(ApplicationDirectory::Logs).isDirectory());

    // The path is put together by hand because looking up Wav would create the folder and leave no
    // room for the file.
    const juce::File wav = getApplicationDataRoot().getChildFile("Wav");
    ASSERT_TRUE(wav.replaceWithText("not a folder"));
    EXPECT_EQ(getApplicationDirectory(ApplicationDirectory::Wav), wav);
    EXPECT_TRUE(wav.existsAsFile());
    EXPECT_EQ(wav.loadFileAsString(), "not a folder");
}

TEST_F(ApplicationFoldersTest, StartUpCheckOfTheApplicationDataFolder)
{
    EXPECT_TRUE(ensureApplicationFolderExists());
    EXPECT_TRUE(getApplicationDataRoot().isDirectory());

    ASSERT_TRUE(getApplicationDataRoot().deleteRecursively());
    // The folder has to go first, since a file cannot take the name of an existing folder. The
    // check must then report failure and not replace the file.
    ASSERT_TRUE(getApplicationDataRoot().replaceWithText("a file where the folder belongs"));
    EXPECT_FALSE(ensureApplicationFolderExists());
}
