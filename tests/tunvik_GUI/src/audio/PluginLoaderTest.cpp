// Loading device plug-in libraries from folders: name filter, manifest hashes checked before
// any code of a library runs, version negotiation, log path, refusals that do not crash.
// The libraries are the variants of tools/test_plugin/TestLoaderPlugin.cpp, copied into a
// private folder under the names the loader accepts.

#include "AudioTestSupport.h"
#include "CaptureTestSupport.h"
#include "FakeDevices.h"
#include "TestSupport.h"

#include "audio/AudioManager.h"
#include "audio/PluginLibraries.h"
#include "dsp/DspJobManager.h"
#include "dsp/jobs/DspJobBase.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/Utilities.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace halvo::audio;
using halvo::audiotest::LogCapture;
using halvo::audiotest::removeSetting;
using halvo::audiotest::setSetting;

namespace {

// Non-library files in these tests carry this name too, so that they pass the name filter and are
// refused for what they are.
constexpr const char* acceptedName = "VeskoHalvoIO.so";

// Gives each test a private folder, a marker path and a list of loaded libraries. The marker file
// appears when the code of the marker or the blocking library runs, which lets a test tell a
// refusal before loading from one after it.
class PluginLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder of this process's own: a name merely unused when looked at is shared by
        // test processes that look at the same time.
        root = juce::File(tempDir.path().string());
        // The path goes into the environment before any library is loaded, because the library
        // looks for it from its static initialiser. The file itself does not exist yet.
        marker = root.getChildFile("marker.txt");
        ::setenv("HALVO_TEST_PLUGIN_MARKER", marker.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        // The holders are dropped first, while the marker variable and the folder still exist, so
        // no library outlives the surroundings it was loaded in.
        plugins.clear();
        ::unsetenv("HALVO_TEST_PLUGIN_MARKER");
        // Overrides and settings are process-wide, so they are reset here, where gtest also comes
        // after a failed ASSERT, and do not leak into the next test.
        FeatureHolder::resetToDefaults();
        removeSetting("DllPaths");
    }

    /** Copies a test library into root/folder under name and answers the copy. */
    juce::File place(const char* library, const juce::String& folder, const juce::String& name = acceptedName)
    {
        // Creates missing parent folders, so a test can name a new folder freely. EXPECT is used
        // because gtest's ASSERT macros cannot leave a function that returns a value; a failed
        // copy is reported and the loader then meets the missing file.
        const juce::File target = root.getChildFile(folder).getChildFile(name);
        EXPECT_TRUE(target.getParentDirectory().createDirectory());
        EXPECT_TRUE(juce::File(library).copyFileTo(target));
        return target;
    }

    // Declared first and therefore destroyed last, after the holders in plugins.
    halvo::test::TempDir tempDir;
    juce::File root;
    juce::File marker;
    std::vector<std::unique_ptr<PluginHolder>> plugins;
};

/** What `sha512sum` prints for the file (the digest part). */
juce::String sha512sumOf(const juce::File& file)
{
    // Asks the system tool, so the loader's own hash is checked against an independent one. The
    // single quotes keep a path with blanks together in the shell.
    const std::string command = "sha512sum '" + file.getFullPathName().toStdString() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    // SHA-512 has 512 bits, which makes 128 hexadecimal digits at 4 bits each. Reading stops
    // there, before the file name the tool prints after the digest. If the tool fails, fewer
    // characters arrive and the caller's length check catches it.
    char digest[129] = {};
    const std::size_t n = std::fread(digest, 1, 128, pipe);
    ::pclose(pipe);
    return juce::String(digest, n);
}

} // namespace

// A library that offers nothing newer than version 4 is still accepted, because negotiation falls
// back from 5 to 4. Its device object is a FakeDevice, whose log shows which of the two load slots
// was really called.
TEST_F(PluginLoaderTest, VersionFourOnlyLibraryIsAcceptedAndUsedThroughDeviceOnly)
{
    const auto holder = loadPluginDll(place(HALVO_TEST_LOADER_V4_ONLY, "v4"), {});
    ASSERT_NE(holder->getPlugin(), nullptr);
    EXPECT_TRUE(holder->hasLibrary());
    EXPECT_EQ(holder->getInterfaceVersion(), 4u);
    EXPECT_FALSE(holder->hasPlainChannelNames());

    std::vector<AudioDeviceInfo> list;
    AudioManager::addPluginDevices(list, *holder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].getDevice2(), nullptr);
    EXPECT_FALSE(list[0].isBuiltIn());
    EXPECT_EQ(list[0].loadFilter(0, "<Halvo/>", 8, nullptr), tunvik_io::Result_kOk);
    // The cast is valid because this test library is known to build its device as a FakeDevice.
    // One plain load and no progress load prove that the entry went through Device.
    const auto& log = static_cast<halvo::fakes::FakeDevice*>(list[0].getDevice())->log;
    EXPECT_EQ(log.plainLoads, 1);
    EXPECT_EQ(log.progressLoads, 0); // the Device2 slot of the object is never called
}

// Each case writes a manifest named "plugin" beside the same library and searches again. The
// marker file shows whether the library was mapped at all, which the number of holders alone could
// not tell.
TEST_F(PluginLoaderTest, ManifestHashDecidesBeforeAnyCodeOfTheLibraryRuns)
{
    const juce::File library = place(HALVO_TEST_LOADER_MARKER, "lib");
    const juce::String digest = sha512sumOf(library);
    ASSERT_EQ(digest.length(), 128);
    // The loader's hash must equal the tool's character for character, including lower-case
    // digits.
    EXPECT_EQ(sha512HexOfFile(library), digest);

    struct Case {
        const char* name;
        juce::String manifest;
        bool accepted;
    };
    // The hash is compared as exact text: 128 zeros fail, and so does the right digest in upper
    // case. The last manifest puts another line before the hash, so the key has to be found by
    // name and not by position.
    const Case cases[] = {
        {"wrong hash", "hash=" + juce::String::repeatedString("0", 128), false},
        {"upper-case digits", "hash=" + digest.toUpperCase(), false},
        {"no hash value", "name=lab plug-in", false}, // counts as "dummyhash"
        {"sha512sum's digest", "name=lab plug-in\nhash=" + digest + "\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(root.getChildFile("lib/plugin").replaceWithText(c.manifest));
        // Clears any marker of an earlier case, so that its presence after the search speaks for
        // this case alone.
        marker.deleteFile();
        const LogCapture logs;
        searchPluginDlls(root, true, plugins);
        EXPECT_EQ(plugins.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(marker.existsAsFile(), c.accepted); // the static initialiser ran only when accepted
        EXPECT_EQ(logs.count(halvo::log::Error, "', hash mismatch!"), c.accepted ? 0 : 1);
        // Unloads the library before the next case, so the count starts at zero again and a new
        // load would run the static initialiser again.
        plugins.clear();
    }
}

// With manifests required, a folder without one is passed over: the library in it is neither
// returned nor run.
TEST_F(PluginLoaderTest, FoldersWithoutReadableManifestsAreNotSearched)
{
    place(HALVO_TEST_LOADER_MARKER, "unlisted");
    searchPluginDlls(root, true, plugins);
    EXPECT_TRUE(plugins.empty());
    EXPECT_FALSE(marker.existsAsFile());
}

// Three kinds of unusable file: text under a library's name, a real library without the entry
// point, and a path that does not exist. In each case the loader answers a holder whose plug-in is
// null, so the results can be dereferenced without a check.
TEST_F(PluginLoaderTest, UnusableFilesAreRefusedWithALogLine)
{
    const LogCapture logs;
    const juce::File text = root.getChildFile("text").getChildFile(acceptedName);
    ASSERT_TRUE(text.getParentDirectory().createDirectory());
    ASSERT_TRUE(text.replaceWithText("not a shared library\n"));
    EXPECT_EQ(loadPluginDll(text, {})->getPlugin(), nullptr);
    EXPECT_EQ(logs.count(halvo::log::Warning, "AudioManager: Failed to load DLL, @ERR="), 1);

    const auto holder = loadPluginDll(place(HALVO_TEST_LOADER_NO_EXPORTS, "plain"), {});
    EXPECT_EQ(holder->getPlugin(), nullptr);
    // The file could be opened as a library, but without an entry point it is of no use and the
    // holder does not keep it. This is logged as a trace line, not as a warning like a file that
    // cannot be loaded.
    EXPECT_FALSE(holder->hasLibrary());
    EXPECT_EQ(logs.count(halvo::log::Trace, "AudioManager: DLL entry point not found"), 1);

    EXPECT_EQ(loadPluginDll(root.getChildFile("missing").getChildFile(acceptedName), {})->getPlugin(), nullptr);
    // The capture covers the whole test, so the count is 2: one line for the text file and one for
    // the missing path.
    EXPECT_EQ(logs.count(halvo::log::Warning, "AudioManager: Failed to load DLL, @ERR="), 2);
}

// The search has to look at the kind and size of a file before it opens or reads it. The time
// limit and the log counts together show that each entry was refused for its own reason and
// without waiting.
TEST_F(PluginLoaderTest, FilesThatAreNoRegularLibrariesAreRefusedAtOnce)
{
    // Named like the library: a FIFO (whose open used to wait for a writer for ever), a 1 GiB
    // sparse file (copied whole into memory), a directory and a dangling symbolic link.
    const auto inFolder = [&](const char* folder) {
        const juce::File file = root.getChildFile(folder).getChildFile(acceptedName);
        EXPECT_TRUE(file.getParentDirectory().createDirectory());
        return file.getFullPathName().toStdString();
    };
    ASSERT_EQ(::mkfifo(inFolder("fifo").c_str(), 0600), 0);
    {
        const int fd = ::open(inFolder("sparse").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length to 2^30 = 1073741824 bytes without writing data, so the file takes
        // hardly any disk space yet lies above the limit of 268435456 bytes.
        ASSERT_EQ(::ftruncate(fd, off_t {1} << 30), 0);
        ::close(fd);
    }
    ASSERT_TRUE(juce::File(inFolder("directory")).createDirectory());
    ASSERT_EQ(::symlink("/nonexistent/halvo-library.so", inFolder("dangling").c_str()), 0);
    // A manifest that is a FIFO is not waited on either.
    const juce::File manifests = root.getChildFile("manifests");
    ASSERT_TRUE(manifests.createDirectory());
    ASSERT_EQ(::mkfifo(manifests.getChildFile("plugin").getFullPathName().toRawUTF8(), 0600), 0);

    const LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    // The first search runs without manifests, since the folders under root have none and would
    // otherwise be passed over. The second requires them, so that the FIFO named "plugin" is
    // really looked at.
    searchPluginDlls(root, false, plugins);
    searchPluginDlls(manifests, true, plugins);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(plugins.empty());
    // Two lines: the FIFO and the directory. The sparse file, the dangling link and the manifest
    // have their own messages, counted below.
    EXPECT_EQ(logs.count(halvo::log::Warning, "AudioManager: Failed to load DLL, @ERR=not a regular file"), 2);
    EXPECT_EQ(logs.count(halvo::log::Warning, "AudioManager: Failed to load DLL, @ERR=larger than 268435456 bytes"), 1);
    EXPECT_EQ(logs.count(halvo::log::Warning, "AudioManager: Failed to load DLL, @ERR=No such file or directory"), 1);
    EXPECT_EQ(logs.count(halvo::log::Warning, "' refused: not a regular file"), 1);
}

// A lower-case file name passes the filter. The file with the other name is a working marker
// library, so the absent marker shows that the name alone kept it from being loaded.
TEST_F(PluginLoaderTest, NameFilterIgnoresCaseAndSkipsOtherNames)
{
    const LogCapture logs;
    EXPECT_NE(loadPluginDll(place(HALVO_TEST_LOADER_V4_ONLY, "a", "veskohalvoio.so"), {})->getPlugin(), nullptr);
    EXPECT_EQ(loadPluginDll(place(HALVO_TEST_LOADER_MARKER, "b", "other.so"), {})->getPlugin(), nullptr);
    EXPECT_EQ(logs.count(halvo::log::Info, "AudioManager: Skipping DLL due to name filter"), 1);
    EXPECT_FALSE(marker.existsAsFile());
}

// The accepted range runs from a configurable lowest version up to the current one, 5. A lowest
// version of 6 leaves the range empty, so even a version 5 library is refused; with 5, the version
// 4 library falls out.
TEST_F(PluginLoaderTest, LowestAcceptedVersionAboveTheCurrentOneRefusesEveryLibrary)
{
    juce::ValueTree overrides(FeatureHolder::treeType);
    overrides.setProperty(lowestPluginVersionKey, 6, nullptr);
    // Overrides act process-wide and must be applied before the load they are to affect. The
    // changed tree is applied again further down, and TearDown restores the defaults.
    FeatureHolder::applyOverrides(overrides);
    const LogCapture logs;
    const auto holder = loadPluginDll(place(HALVO_TEST_LOADER_MARKER, "lib"), {});
    EXPECT_EQ(holder->getPlugin(), nullptr);
    EXPECT_FALSE(holder->hasLibrary());
    EXPECT_EQ(logs.count(halvo::log::Error, "', plugin is not of supported versions"), 1);

    // With 5 as the lowest, a library that offers only 4 is refused too.
    overrides.setProperty(lowestPluginVersionKey, 5, nullptr);
    FeatureHolder::applyOverrides(overrides);
    EXPECT_EQ(loadPluginDll(place(HALVO_TEST_LOADER_V4_ONLY, "v4"), {})->getPlugin(), nullptr);
}

// Keeps six libraries loaded at once, alternating between the two variants, so that a mix-up would
// show as a wrong version or a shared plug-in object.
TEST_F(PluginLoaderTest, LibrariesLoadedOneAfterAnotherStayDistinct)
{
    // Each library is mapped through a descriptor path; a reused descriptor number must not
    // hand back the library loaded before.
    for (int i = 0; i < 3; ++i) {
        plugins.push_back(loadPluginDll(place(HALVO_TEST_LOADER_V4_ONLY, "v4-" + juce::String(i)), {}));
        plugins.push_back(loadPluginDll(place(HALVO_TEST_LOADER_MARKER, "m-" + juce::String(i)), {}));
    }
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        ASSERT_NE(plugins[i]->getPlugin(), nullptr) << i;
        // Even positions hold the version 4 library and odd ones the marker library with version
        // 5, in the order they were pushed.
        EXPECT_EQ(plugins[i]->getInterfaceVersion(), i % 2 == 0 ? 4u : 5u) << i;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(plugins[i]->getPlugin(), plugins[j]->getPlugin());
    }
    // The same exported name must lead to different code in the two variants, which a library
    // handed back by mistake would not do.
    EXPECT_NE(plugins[0]->getPluginFunction("GetVersionedPluginObject"),
        plugins[1]->getPluginFunction("GetVersionedPluginObject"));
}

// A library learns its log target and level while it is being loaded, so the test loads a fresh
// copy for each set of settings. The exported function returns the level number, a blank and the
// path as one text.
TEST_F(PluginLoaderTest, LibraryIsToldItsLogFileAndLevel)
{
    using LoggedFunction = const char* (*)();
    {
        // The function pointer belongs to the loaded library, so it is called inside this block,
        // while the holder still keeps the library mapped.
        const auto holder = loadPluginDll(place(HALVO_TEST_LOADER_MARKER, "lib"), {});
        const auto logged = reinterpret_cast<LoggedFunction>(holder->getPluginFunction("halvoTestLoggedPath"));
        ASSERT_NE(logged, nullptr);
        const juce::File expected
            = getApplicationDirectory(ApplicationDirectory::Logs).getChildFile("VeskoHalvoIO.log");
        // Without settings the level is 40000, the number of ERROR, and the file is named after
        // the library in the application's log folder.
        EXPECT_EQ(juce::String(logged()), "40000 " + expected.getFullPathName());
    }
    // The setting keys begin with the library's name without its extension. The path holds a blank
    // to show that it is passed on whole.
    setSetting("VeskoHalvoIO_LogTarget", "/var/tmp/plug-in log.txt");
    setSetting("VeskoHalvoIO_LogLevel", "WARN");
    {
        const auto holder = loadPluginDll(place(HALVO_TEST_LOADER_MARKER, "lib2"), {});
        const auto logged = reinterpret_cast<LoggedFunction>(holder->getPluginFunction("halvoTestLoggedPath"));
        ASSERT_NE(logged, nullptr);
        EXPECT_EQ(juce::String(logged()), "30000 /var/tmp/plug-in log.txt");
    }
    removeSetting("VeskoHalvoIO_LogTarget");
    removeSetting("VeskoHalvoIO_LogLevel");

    // Names are matched exactly: "WARN" gives 30000, while "warn" and an empty text give -1, which
    // marks an unknown level.
    const std::pair<const char*, std::int32_t> levels[] = {{"TRACE", 0}, {"DEBUG", 10000}, {"INFO", 20000},
        {"WARN", 30000}, {"ERROR", 40000}, {"FATAL", 50000}, {"OFF", 60000}, {"warn", -1}, {"", -1}};
    for (const auto& [name, number] : levels)
        EXPECT_EQ(pluginLogLevelNumber(name), number) << name;
}

// The two libraries differ in version, so the versions in the result reveal the order of the
// search: 5 from the first folder, then 4 from the second.
TEST_F(PluginLoaderTest, DllPathsFoldersAreSearchedInOrderWithoutManifests)
{
    place(HALVO_TEST_LOADER_MARKER, "first");
    place(HALVO_TEST_LOADER_V4_ONLY, "with blank");
    // A folder with a manifest that does not match: without manifests nothing is compared.
    ASSERT_TRUE(root.getChildFile("first/plugin").replaceWithText("hash=dummy"));
    // The value mixes separators on purpose: a blank and a tab, then a line break. The folder with
    // a blank in its name must stand in quotes, or it would fall into two paths.
    setSetting("DllPaths",
        root.getChildFile("first").getFullPathName() + " \t\"" + root.getChildFile("with blank").getFullPathName()
            + "\"\nrelative/folder");
    const LogCapture logs;
    loadPluginLibraries(true, plugins);
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0]->getInterfaceVersion(), 5u);
    EXPECT_EQ(plugins[1]->getInterfaceVersion(), 4u);
    // Two folders are searched. The relative path is reported with a warning and not searched, and
    // it does not stop the others.
    EXPECT_EQ(logs.count(halvo::log::Info, "Searching for plugin DLLs (API version=5) in '"), 2);
    EXPECT_EQ(logs.count(halvo::log::Info, "Loaded plugin DLL 'VeskoHalvoIO.so'"), 2);
    EXPECT_EQ(logs.count(halvo::log::Warning, "'relative/folder' is no absolute folder path"), 1);
}

// Any run of blanks, tabs and line breaks separates two paths, and a value of nothing else yields
// no token. Quotes keep a path with blanks together but stay part of the token, so the caller has
// to remove them.
TEST(PluginLoaderFunctions, DllPathsTokens)
{
    struct Case {
        const char* value;
        std::vector<juce::String> tokens;
    };
    const Case cases[] = {
        {"", {}},
        {"  \t\n", {}},
        {"/a /b", {"/a", "/b"}},
        {"/a\t\t/b\r\n/c", {"/a", "/b", "/c"}},
        {"\"/my plugins\" /b", {"\"/my plugins\"", "/b"}},
    };
    for (const auto& c : cases) {
        const auto tokens = splitDllPaths(c.value);
        EXPECT_EQ(std::vector<juce::String>(tokens.begin(), tokens.end()), c.tokens) << c.value;
    }
}

namespace {

/** A pool job that scans one plug-in folder, as the device rescan does. */
class ScanFolderJob final : public DspJobBase {
public:
    explicit ScanFolderJob(juce::File folder) : DspJobBase(noJobGroup, "Scan plug-ins"), folder(std::move(folder)) { }

    halvotoolbox::ERR_CODE run() override
    {
        // The holders are local, so whatever the search finds is released on the pool thread when
        // the job returns.
        std::vector<std::unique_ptr<PluginHolder>> found;
        searchPluginDlls(folder, true, found);
        return halvotoolbox::OK;
    }

private:
    const juce::File folder;
};

} // namespace

// The blocking library stays inside its load until the release file appears. The pool must give up
// after the time it was told to wait and report the job by name; later the same call shows that
// the job can still end properly.
TEST_F(PluginLoaderTest, AScanThatNeverReturnsDoesNotHoldTheShutdownBeyondItsWait)
{
    const juce::File library = place(HALVO_TEST_LOADER_BLOCKS, "hangs");
    // The job searches with manifests required, so the library needs a matching hash or it would
    // be refused and never block.
    ASSERT_TRUE(root.getChildFile("hangs/plugin").replaceWithText("hash=" + sha512HexOfFile(library) + "\n"));
    const juce::File release = root.getChildFile("release");
    ::setenv("HALVO_TEST_PLUGIN_RELEASE", release.getFullPathName().toRawUTF8(), 1);
    auto* pool = DspJobManager::getInstance();
    pool->addJob(new ScanFolderJob(root));
    // The marker shows that the library's code has begun to run, so the job is truly inside the
    // load when the pool is asked to stop.
    ASSERT_TRUE(halvo::audiotest::waitFor([&] { return marker.existsAsFile(); }));

    const LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    // False means that a job was still running when the 200 ms were over. The one second allowed
    // below leaves room for a slow machine.
    EXPECT_FALSE(pool->stopJobsWithin(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(logs.count(halvo::log::Error, "Job 'Scan plug-ins' did not return within 200 ms"), 1);

    // Only the test ever lets the call return; the pool then ends normally.
    ASSERT_TRUE(release.create());
    // The job must have returned before the fixture removes the folder the library lies in, so
    // this wait is generous.
    EXPECT_TRUE(pool->stopJobsWithin(10000));
    ::unsetenv("HALVO_TEST_PLUGIN_RELEASE");
}
