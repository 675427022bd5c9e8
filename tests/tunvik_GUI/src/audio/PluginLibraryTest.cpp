// A device plug-in library built with clang (tools/test_plugin), driven through the audio
// manager like any plug-in: its Device2 slots must be reached across the compiler boundary.

#include "AudioTestSupport.h"

#include "audio/AudioManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace halvo::audio;
using namespace tunvik_io;

namespace {

/** Opens the library and takes its plug-in object for the interface version. */
std::unique_ptr<PluginHolder> loadTestPlugin(std::uint32_t version)
{
    void* library = dlopen(HALVO_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (library == nullptr)
        return nullptr;
    using GetFunction = Plugin* (*)(std::uint32_t);
    auto get = reinterpret_cast<GetFunction>(dlsym(library, "GetVersionedPluginObject"));
    EXPECT_NE(get, nullptr);
    EXPECT_EQ(get(6), nullptr); // a version the library does not offer
    return std::make_unique<PluginHolder>(get(version), false, version, library);
}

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

} // namespace

TEST(PluginLibrary, ClangBuiltDevice2IsReachedThroughTheManagersDeviceEntry)
{
    halvo::audiotest::setSetting("Soundcards", false);
    AudioManager manager;
    manager.setProcessorPluginCreators({}, [](auto) { return loadTestPlugin(5); });
    manager.rescanDevices(nullptr, true);
    ASSERT_EQ(manager.getNumDevices(), 1);
    const auto entry = manager.getDevice(0);
    EXPECT_EQ(entry.getKey(), "VESKO:Clang device");
    EXPECT_EQ(entry.getDisplayName(), "Clang device 'Lab'");
    EXPECT_FALSE(entry.isBuiltIn());
    EXPECT_THAT(entry.getPluginBuildDate().toStdString(), ::testing::StartsWith("clang "));
    ASSERT_NE(entry.getDevice2(), nullptr); // the run-time type test works across compilers
    EXPECT_TRUE(entry.isConnected());

    const std::string text = "<Halvo><Channel Number=\"1\"/></Halvo>";
    Progress progress;
    EXPECT_EQ(entry.loadFilter(1, text.c_str(), static_cast<std::uint32_t>(text.size()), &progress), Result_kOk);
    EXPECT_EQ(progress.status, "loading " + std::to_string(text.size()) + " bytes into slot 1");
    EXPECT_EQ(progress.fractions, (std::vector<float> {0.5f, 1.0f}));
    EXPECT_EQ(entry.loadFilter(2, text.c_str(), static_cast<std::uint32_t>(text.size()), &progress), Result_kFailed);
    char serial[4];
    EXPECT_EQ(entry.getSerialNumber(serial, sizeof(serial)), Result_kBufferTooSmall);
    EXPECT_STREQ(serial, "SN-");
    char topology[64];
    EXPECT_EQ(entry.getTopologyInformation("FIIR", 96000, topology, sizeof(topology)), Result_kOk);
    EXPECT_STREQ(topology, "NbrOfFIRTaps=2000;NbrOfIIRSections=30");
    halvo::audiotest::removeSetting("Soundcards");
    // The manager's destruction hands the object back to the library and closes it.
}

TEST(PluginLibrary, OlderInterfaceVersionsAreUsedThroughDeviceOnly)
{
    const auto holder = loadTestPlugin(4);
    ASSERT_NE(holder, nullptr);
    EXPECT_NE(holder->getPluginFunction("ReleaseVersionedPluginObject"), nullptr);
    std::vector<AudioDeviceInfo> list;
    AudioManager::addPluginDevices(list, *holder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].getDevice2(), nullptr);
    Progress progress;
    EXPECT_EQ(list[0].loadFilter(1, "<Halvo/>", 8, &progress), Result_kOk); // the Device slot: no progress
    EXPECT_TRUE(progress.fractions.empty());
    EXPECT_EQ(list[0].getSerialNumber(nullptr, 0), Result_kNotImplemented);
}
