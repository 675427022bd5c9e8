// A device plug-in library built with clang (tools/test_plugin), driven through the audio
// manager like any plug-in: its Device2 slots must be reached across the compiler boundary.

#include "AudioTestSupport.h"
#include "TestPluginLoader.h"

#include "audio/AudioManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

using namespace halvo::audio;
using namespace tunvik_io;

namespace {

// Progress sink handed to the filter calls. The status arrives as a pointer and a length, so the
// copy relies on no terminator. A new status replaces the previous one, while fractions pile up
// across calls, so an exact comparison of the list needs an object that has served one call. Both
// methods return true, so the tests never ask for an abort.
struct Progress : IProgressCallback {
    bool setStatusText(const char* text, std::uint32_t length) override
    {
        status.assign(text, length);
        return true;
    }
    bool setProgress(float fraction) override
    {
        fractions.push_back(fraction);
        return true;
    }
    std::string status;
    std::vector<float> fractions;
};

/** A manager that finds the library's device as its only one: no sound cards, the library as its only processor
 * plug-in. */
class PluginLibraryTest : public ::testing::Test {
protected:
    // The setting and the plug-in creator have to be in place before the rescan, because the
    // rescan is what builds the device list. A failed ASSERT here makes gtest skip the test body
    // but still run TearDown, so no test works with an empty entry.
    void SetUp() override
    {
        halvo::audiotest::setSetting("Soundcards", false);
        // The argument 5 is the interface version asked of the library. The last test of these
        // asks for 6 and 4 to show what changes with it.
        manager.setProcessorPluginCreators({}, [](auto) { return halvo::audiotest::loadTestPlugin(5); });
        manager.rescanDevices(nullptr, true);
        ASSERT_EQ(manager.getNumDevices(), 1);
        entry = manager.getDevice(0);
    }
    // The manager's destruction hands the object back to the library and closes it.
    void TearDown() override { halvo::audiotest::removeSetting("Soundcards"); }

    // Members are destroyed in reverse order, so the entry goes before the manager that hands the
    // device back to the library.
    AudioManager manager;
    AudioDeviceInfo entry;
};

} // namespace

// Calls the device through the manager's entry and checks results, texts and buffer handling. One
// Progress object serves both loads, so its contents are compared before the second, refused load
// can touch them.
TEST_F(PluginLibraryTest, ClangBuiltDevice2IsReachedThroughTheManagersDeviceEntry)
{
    EXPECT_EQ(entry.getKey(), "VESKO:Clang device");
    EXPECT_EQ(entry.getDisplayName(), "Clang device 'Lab'");
    EXPECT_FALSE(entry.isBuiltIn());
    EXPECT_THAT(entry.getPluginBuildDate().toStdString(), ::testing::StartsWith("clang "));
    ASSERT_NE(entry.getDevice2(), nullptr); // the run-time type test works across compilers
    EXPECT_TRUE(entry.isConnected());

    // The text has 53 characters and its length is passed without a terminator, so the status must
    // read "loading 53 bytes into slot 1".
    const std::string text = "<Halvo><Tunvik><Channel Number=\"1\"/></Tunvik></Halvo>";
    Progress progress;
    EXPECT_EQ(entry.loadFilter(1, text.c_str(), static_cast<std::uint32_t>(text.size()), &progress), Result_kOk);
    EXPECT_EQ(progress.status, "loading " + std::to_string(text.size()) + " bytes into slot 1");
    EXPECT_EQ(progress.fractions, (std::vector<float> {0.5f, 1.0f}));
    // The same text that slot 1 accepted is refused for slot 2, so the failure comes from the slot
    // number and not from the content.
    EXPECT_EQ(entry.loadFilter(2, text.c_str(), static_cast<std::uint32_t>(text.size()), &progress), Result_kFailed);
    // Four bytes hold three characters and the terminator. A buffer that is too small is still
    // filled with the part that fits, and the result code tells the caller that the text was cut.
    char serial[4];
    EXPECT_EQ(entry.getSerialNumber(serial, sizeof(serial)), Result_kBufferTooSmall);
    EXPECT_STREQ(serial, "SN-");
    char topology[64];
    EXPECT_EQ(entry.getTopologyInformation("FIIR", 96000, topology, sizeof(topology)), Result_kOk);
    EXPECT_STREQ(topology, "NbrOfFIRTaps=2000;NbrOfIIRSections=30");
}

// Follows filter sets through load, lookup, refusal, append and discard. The steps build on each
// other: slot 1 holds the golden set from the first load until it is discarded, and slot 0 stays
// empty throughout so that a refused text landing there would show.
TEST_F(PluginLibraryTest, ClangBuiltDeviceKeepsTheFilterSetsLoadedIntoItsSlots)
{
    // Each load gets a Progress of its own, since this test does not look at the reports of
    // loading.
    const auto load = [this](std::uint32_t slot, const std::string& text) {
        Progress progress;
        return entry.loadFilter(slot, text.c_str(), static_cast<std::uint32_t>(text.size()), &progress);
    };
    // Treats a false answer and a null set alike as "(none)", so one string comparison covers both
    // the empty position and the name. The name is copied into a std::string and does not depend
    // on the set living on.
    const auto setName = [this](std::uint32_t slot, std::uint32_t index) -> std::string {
        FilterSet* set = nullptr;
        return entry.getFilterSet(slot, index, &set) && set != nullptr ? set->getName() : "(none)";
    };

    const std::string golden
        = juce::File(HALVO_SOURCE_DIR "/tests/tunvik_GUI/src/model/golden/FilterFileExport_fiir_2ch.filter")
              .loadFileAsString()
              .toStdString();
    // JUCE answers an empty string for a file it cannot read, so a missing golden file stops the
    // test here and is not mistaken for a refused load.
    ASSERT_FALSE(golden.empty());
    ASSERT_EQ(load(1, golden), Result_kOk);
    // This pointer is kept for the rest of the test: it shows later that appending leaves the
    // first set in place, and it names the set to discard.
    FilterSet* set = nullptr;
    ASSERT_TRUE(entry.getFilterSet(1, 0, &set));
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->getName(), "Living Room");
    EXPECT_STREQ(set->getTechnology(), "Tunvik");
    struct Expected {
        const char* name;
        std::uint32_t channelIndex;
        float gainDb, delayMs;
    };
    // The floats are compared exactly. -3.25, 1.5 and 2.5 have exact binary forms, and 1e-05 has
    // to be parsed to the nearest float. The first name holds angle brackets and an ampersand, so
    // it also checks that XML escapes are resolved.
    const Expected channels[] {{"Front <L> & R", 2, -3.25f, 1e-05f}, {"Sub", 3, 1.5f, 2.5f}};
    for (std::uint32_t i = 0; i < std::size(channels); ++i) {
        Filter* filter = nullptr;
        ASSERT_TRUE(entry.getFilter(set, i, &filter)) << i;
        EXPECT_STREQ(filter->getName(), channels[i].name);
        EXPECT_STREQ(filter->getDescription(), "");
        EXPECT_EQ(filter->getChannelIndex(), channels[i].channelIndex) << channels[i].name;
        EXPECT_EQ(filter->getGain(), channels[i].gainDb) << channels[i].name;
        EXPECT_EQ(filter->getDelay(), channels[i].delayMs) << channels[i].name;
        EXPECT_EQ(filter->reservedOp4(), Result_kNotImplemented);
    }
    // Index 2 is one past the two filters, and the null out pointer means the refusal must come
    // before anything is written.
    EXPECT_FALSE(entry.getFilter(set, 2, nullptr));
    EXPECT_EQ(setName(1, 1), "(none)");
    EXPECT_EQ(setName(0, 0), "(none)");

    // Texts without a Tunvik element are refused and land nowhere.
    for (const std::string refused : {"<Halvo><Channel Name=\"X\" Number=\"7\"/></Halvo>",
             "<Halvo><!-- <Tunvik ProjectName=\"Hidden\"> --></Halvo>", "<TunvikRoom ProjectName=\"Near\"/>", ""}) {
        // The four texts lack the element in different ways: a Channel directly under the root, a
        // Tunvik tag inside a comment, an element whose name merely begins with Tunvik, and no
        // text. A plain substring search would wrongly accept the second and third.
        EXPECT_EQ(load(0, refused), Result_kFailed) << refused;
        EXPECT_EQ(setName(0, 0), "(none)") << refused;
    }
    // As on a processor, a slot's sets share no channel: the same set again is refused.
    EXPECT_EQ(load(1, golden), Result_kChannelOverlap);
    // Checks that the refused duplicate was not appended as a second set before the overlap was
    // noticed.
    EXPECT_EQ(setName(1, 1), "(none)");
    // A set for other channels is appended; the first set stays where it was.
    ASSERT_EQ(load(1,
                  "<Tunvik ProjectName='Den &quot;A&quot; &apos;B&apos;' Technology=\"FIIR\">"
                  "<Channel Name=\"C\" Number=\"1\" GaindB=\"0\" Delayms=\"0\"/></Tunvik>"),
        Result_kOk);
    // The golden set uses channels 2 and 3 and this one channel 1, so they can share the slot. The
    // project name is delimited by single quotes and holds escaped quotes of both kinds, which
    // must come back as plain characters.
    EXPECT_EQ(setName(1, 1), "Den \"A\" 'B'");
    FilterSet* first = nullptr;
    ASSERT_TRUE(entry.getFilterSet(1, 0, &first));
    EXPECT_EQ(first, set);

    // Removing the first set closes the gap: the set at index 1 moves to index 0. A second discard
    // of the same pointer must answer false, although the set it named has already been discarded.
    EXPECT_TRUE(entry.discardFilter(set));
    EXPECT_EQ(setName(1, 0), "Den \"A\" 'B'");
    EXPECT_FALSE(entry.discardFilter(set));
    FilterSet* den = nullptr;
    ASSERT_TRUE(entry.getFilterSet(1, 0, &den));
    Progress progress;
    // This call exists on Device2 and reports progress, unlike the entry's discardFilter. The
    // status names the set and its slot, so the name has to be read before the set goes.
    EXPECT_TRUE(entry.getDevice2()->discardFilterWithProgress(den, &progress));
    EXPECT_EQ(progress.status, "discarding 'Den \"A\" 'B'' from slot 1");
    EXPECT_EQ(progress.fractions, (std::vector<float> {0.5f, 1.0f}));
    EXPECT_EQ(setName(1, 0), "(none)");
    EXPECT_FALSE(entry.getDevice2()->discardFilterWithProgress(den, &progress));
    EXPECT_FALSE(entry.discardFilter(nullptr));
}

// Shows what changes with the interface version requested: 6 gives a holder without a plug-in, and
// 4 gives a working device without Device2. The holder itself is non-null in both cases, so
// callers have to look at getPlugin.
TEST(PluginLibrary, OlderInterfaceVersionsAreUsedThroughDeviceOnly)
{
    const auto offered = halvo::audiotest::loadTestPlugin(6);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->getPlugin(), nullptr); // a version the library does not offer
    const auto holder = halvo::audiotest::loadTestPlugin(4);
    ASSERT_NE(holder, nullptr);
    EXPECT_NE(holder->getPluginFunction("ReleaseVersionedPluginObject"), nullptr);
    std::vector<AudioDeviceInfo> list;
    // Fills a plain list from one holder without a manager or a rescan. The holder is declared
    // before the list, so the entries are destroyed first.
    AudioManager::addPluginDevices(list, *holder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].getDevice2(), nullptr);
    Progress progress;
    // 9 is the length of the text without its terminator.
    EXPECT_EQ(list[0].loadFilter(1, "<Tunvik/>", 9, &progress), Result_kOk); // the Device slot: no progress
    EXPECT_TRUE(progress.fractions.empty());
    // The serial number needs Device2, so the entry answers for itself, even with a null buffer of
    // size 0.
    EXPECT_EQ(list[0].getSerialNumber(nullptr, 0), Result_kNotImplemented);
}
